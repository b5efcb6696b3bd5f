#!/usr/bin/python3
"""veltool sql on a terminal: a statement typed over two lines, a dot
command, Ctrl-C on an unfinished statement, and the history file."""
import os
import pty
import select
import stat
import subprocess
import sys
import tempfile
import time

VELTOOL = sys.argv[1]


def main(tmp):
    db = os.path.join(tmp, "shop.vdb")
    csv = os.path.join(tmp, "c.csv")
    with open(csv, "w") as f:
        f.write('Name,City\n"Smith, Jo",Oslo\nAnn,\n')
    subprocess.run([VELTOOL, "sql", db, ".import %s Customers" % csv], check=True,
                   capture_output=True)

    pid, fd = pty.fork()
    if pid == 0:
        os.environ["HOME"] = tmp
        os.environ["TERM"] = "dumb"
        os.execv(VELTOOL, [VELTOOL, "sql", db])
    seen = b""

    def wait_for(token, timeout=60):
        nonlocal seen
        end = time.time() + timeout
        while time.time() < end:
            if token in seen:
                at = seen.index(token) + len(token)
                before, seen = seen[:at], seen[at:]
                return before.decode(errors="replace")
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                seen += data
        raise AssertionError("no %r in %r" % (token, seen))

    def type_line(text):
        time.sleep(0.1)  # the editor sets the terminal up after its prompt
        os.write(fd, text.encode() + b"\r")

    wait_for(b"veltool> ")
    type_line("SELECT Name, City")
    wait_for(b"...> ")
    type_line("  FROM Customers ORDER BY Name;")
    shown = wait_for(b"veltool> ")
    for text in ["Name       City", "Ann        NULL", "Smith, Jo  Oslo", "(2 rows"]:
        assert text in shown, "no %r in %r" % (text, shown)
    type_line("SELECT 'unfinished;")
    wait_for(b"...> ")
    time.sleep(0.1)
    os.write(fd, b"\x03")  # Ctrl-C drops it
    wait_for(b"veltool> ")
    type_line(".tables")
    shown = wait_for(b"veltool> ")
    assert "Customers" in shown, shown
    type_line(".quit")
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status

    history = os.path.join(tmp, ".veltool_history")
    mode = stat.S_IMODE(os.stat(history).st_mode)
    assert mode == 0o600, oct(mode)
    with open(history) as f:
        text = f.read().replace("\\040", " ")  # the file escapes blanks
    assert "SELECT Name, City   FROM Customers ORDER BY Name;" in text, text
    assert ".tables" in text and "unfinished" not in text, text


with tempfile.TemporaryDirectory() as tmp:
    main(tmp)
print("ok")
