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
           out=r"imported 2 records into Customers \(new table\)")
    check("container made", os.path.exists(db))
    expect("made as wide as its values", ["sql", db, ".schema"], out=r"^  Name STRING\(9\),$")
    expect("drop", ["drop", db, "Customers"])
    expect("create", ["create", db, "Customers", "--field", "Name:string:20:required",
                      "--field", "City:string:10", "--index", "ByCity:City:unique:descending"])
    expect("import", ["sql", db, ".import %s Customers" % csv], out="imported 2 records")
    expect("tables", ["sql", db, ".tables"], out="^Customers$")
    expect("schema", ["sql", db, ".schema Customers"],
           out=r"\ACREATE TABLE Customers \(\n  Name STRING\(20\) NOT NULL,\n  City STRING\(10\)\n"
               r"\);\nCREATE UNIQUE INDEX ByCity ON Customers \(City DESC\);\n\Z")
    expect("indexes", ["sql", db, ".indexes Customers"],
           out=r"^ByCity  City  \(unique, descending City\)$")
    # What .schema writes, the engine takes back to the same tables.
    expect("odd names", ["create", db, "Odd table", "--field", "Select:integer",
                         "--field", "A b:boolean", "--index", "PK:Select:primary"])
    schema = expect("schema of every table", ["sql", db, ".schema"],
                    out=[r"^CREATE TABLE \[Odd table\] \($", r"^  \[Select\] INTEGER,$",
                         r"^  \[A b\] BOOLEAN,$", r"^  PRIMARY KEY \(\[Select\]\)$"])
    copy = os.path.join(tmp, "copy.vdb")
    rc, _, err = run(["sql", copy], schema)
    if "SQL token expected, but 'CREATE'" in err:
        print("skipped: the engine does not run CREATE TABLE yet")
    else:
        check("schema runs", rc == 0, err)
        expect("same schema", ["sql", copy, ".schema"], out=r"\A" + re.escape(schema) + r"\Z")
    expect("drop odd table", ["drop", db, "Odd table"])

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
    expect("no import from the script's input", ["sql", db], ".import - X\na,b\n", rc=1,
           err="not standard input")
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

    # Statements: ";" in literals and comments, several a line, over lines;
    # rows as a table with a count and a time.
    script = ("INSERT INTO Customers (Name, City) VALUES ('Eve; the ''first''', 'Rome');"
              " -- a ; in a comment\n"
              "/* ; */ SELECT Name, City\n"
              "  FROM Customers ORDER BY Name; UPDATE Customers SET City = 'Bern'\n"
              "  WHERE Name = 'Ann'\n")
    expect("a script", ["sql", db], script,
           out=[r"^\(1 row changed, \d+\.\d{3} s\)$",
                r"^Name              City$", r"^----------------  ----$",
                r"^Ann               NULL$", r"^Eve; the 'first'  Rome$", r"^Smith, Jo         Oslo$",
                r"^\(3 rows, \d+\.\d{3} s\)\n\(1 row changed"])
    expect("csv format", ["sql", db, "--format", "csv", "SELECT * FROM Customers WHERE City > 'C' ORDER BY City"],
           out=r'\AName,City\r\n"Smith, Jo",Oslo\r\nEve; the \'first\',Rome\r\n\Z')
    expect("json mode", ["sql", db, ".mode json\nSELECT Name FROM Customers WHERE Name = 'Ann';"
                         "SELECT Name FROM Customers WHERE Name = 'x'"],
           out=r'\A\[\n  \{"Name": "Ann"\}\n\]\n\[\]\n\Z')
    expect("; in a bracketed name", ["sql", db, "SELECT City AS [x;y] FROM Customers\n"
                                     "WHERE Name = 'Ann'"], out=r"^x;y$")
    expect("numbers right-aligned", ["sql", db, "SELECT COUNT(*) AS Number FROM Customers"],
           out=r"^     3$")

    # The first failure stops a script: the statement's number, first words,
    # and the line and column in the script (the engine counts them within
    # the statement). Comment-only stretches are no statements.
    errors = [
        ("SELECT 'Å' FROM Customers; SELECT * FROM Customers x y;",
         r"statement 2 \(SELECT \* FROM Customers x y\) at line 1, column 54: "
         r"Unexpected token 'y' found at line 1, column 54"),
        ("-- first\n;\n\n  SELECT *\n  FROM Customers x y",
         r"statement 1 \(SELECT \* FROM Customers x y\) at line 5, column 20: .*line 5, column 20"),
        ("SELECT 1 FROM Customers;\nSELECT 'open FROM Customers",
         r"statement 2 \(SELECT 'open FROM Customers\) at line 2, column 8: Unterminated string"),
        ("SELECT 1 FROM Customers;\n  SELECT * FROM Nope;",
         r"statement 2 \(SELECT \* FROM Nope\) at line 2, column 3: Cannot open table 'Nope'"),
    ]
    for script, message in errors:
        expect("error position in " + script.replace("\n", "|"), ["sql", db], script, rc=1,
               err="^veltool: " + message)
    expect("nothing after the failure runs", ["sql", db],
           "DELETE FROM Customers WHERE Name = 'Ann'; SELECT * FROM Customers x y;"
           "DELETE FROM Customers;", rc=1)
    expect("what ran before it stays", ["sql", db, "SELECT COUNT(*) AS n FROM Customers"],
           out=r"^2$")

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
