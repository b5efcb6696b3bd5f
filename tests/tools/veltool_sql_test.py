#!/usr/bin/python3
"""veltool sql without a terminal: the SQL argument and scripts on standard
input, their outputs, exit statuses and the positions of errors."""
import os
import re
import subprocess
import sys
import tempfile

VELTOOL = sys.argv[1]
failures = []
checks = 0


def run(args, stdin=""):
    p = subprocess.run([VELTOOL] + args, input=stdin.encode(), capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def check(name, ok, detail=""):
    global checks
    checks += 1
    if not ok:
        failures.append(name)
        print("FAIL: %s\n%s" % (name, detail))


def expect(name, args, stdin="", rc=0, out=None, err=None, no_out=None):
    """Runs veltool; checks the status and that the regular expressions
    `out` and `err` match standard output and error (multi-line mode)."""
    got_rc, got_out, got_err = run(args, stdin)
    detail = "status %d\n--- stdout\n%s--- stderr\n%s" % (got_rc, got_out, got_err)
    check(name + " (status %d)" % rc, got_rc == rc, detail)
    for pattern in [out] if isinstance(out, str) else (out or []):
        check(name + ": stdout has " + pattern, re.search(pattern, got_out, re.M), detail)
    for pattern in [err] if isinstance(err, str) else (err or []):
        check(name + ": stderr has " + pattern, re.search(pattern, got_err, re.M), detail)
    if no_out:
        check(name + ": stdout lacks " + no_out, not re.search(no_out, got_out, re.M), detail)
    return got_out


with tempfile.TemporaryDirectory() as tmp:
    db = os.path.join(tmp, "shop.vdb")
    csv = os.path.join(tmp, "c.csv")
    with open(csv, "w") as f:
        f.write('Name,City\n"Smith, Jo",Oslo\nAnn,\n')

    # Dot commands; the container is made on first use.
    expect("import into a new container", ["sql", db, ".import %s Customers" % csv],
           out="imported 2 records into Customers")
    check("container made", os.path.exists(db))
    expect("tables", ["sql", db, ".tables"], out="^Customers$")
    expect("schema", ["sql", db, ".schema Customers"],
           out=[r"^CREATE TABLE Customers \($", r"^  Name STRING\(9\),$", r"^  City STRING\(4\)$",
                r"^\);$"])
    exported = os.path.join(tmp, "out dir.csv")
    expect("export to a quoted name", ["sql", db, '.export Customers "%s"' % exported],
           out="exported Customers")
    with open(exported, newline="") as f:
        check("export content", f.read() == 'Name,City\r\n"Smith, Jo",Oslo\r\nAnn,\r\n')
    expect("export of a missing table", ["sql", db, '.export Nope "%s"' % exported], rc=1,
           err="line 1: no table Nope")
    check("a failed export keeps the file", os.path.exists(exported))

    # A script stops at its first failure and names its line.
    expect("unknown command", ["sql", db], ".tables\n.bogus\n.tables\n", rc=1,
           err=r"^veltool: line 2: unknown command \.bogus")
    expect("usage of a command", ["sql", db], ".indexes\n", rc=1, err="usage: .indexes TABLE")
    expect(".quit ends a script", ["sql", db], ".quit\n.bogus\n")
    loop = os.path.join(tmp, "loop.sql")
    with open(loop, "w") as f:
        f.write(".read %s\n" % loop)
    expect(".read loop", ["sql", db, ".read " + loop], rc=1, err="deeper than 16 files")
    expect(".read missing", ["sql", db, ".read " + loop + "x"], rc=1, err="not found")
    expect("mode", ["sql", db, ".mode json\n.mode"], out="^json$")
    expect("bad mode", ["sql", db, ".mode xml"], rc=1, err="unknown mode xml")
    expect("bad format option", ["sql", db, "--format", "xml"], rc=2, err="unknown format xml")
    expect("too many arguments", ["sql", db, "a", "b"], rc=2)

    # Passwords: from standard input before the script, never shown.
    enc = os.path.join(tmp, "enc.vdb")
    expect("encrypted container", ["init", enc, "--password", "s3cret"])
    out = expect("password from standard input", ["sql", enc, "--password", "-"],
                 "s3cret\n.tables\n.help\n", out=r"^  \.tables")
    check("password not shown", "s3cret" not in out)
    expect("wrong password", ["sql", enc, "--password", "-"], "nope\n.tables\n", rc=1,
           err="wrong password for")

if failures:
    print("%d of %d checks failed" % (len(failures), checks))
    sys.exit(1)
print("%d checks passed" % checks)
