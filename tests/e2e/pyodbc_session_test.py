"""A pyodbc session as applications write it, through the Driver Manager:
tables made and changed with SQL, parameters of every Python type, results
fetched and described, row counts, errors, commit and rollback, and several
cursors open on one connection.

Usage: /usr/bin/python3 pyodbc_session_test.py /path/to/libvelodbc.so
"""
import datetime
import decimal
import os
import shutil
import sys
import tempfile
import unittest

DRIVER = sys.argv.pop(1)
DIR = tempfile.mkdtemp(prefix="vellum-pyodbc-session-")
with open(os.path.join(DIR, "odbcinst.ini"), "w") as f:
    f.write("[Vellum]\nDescription=Vellum ODBC driver\nDriver=%s\n" % DRIVER)
with open(os.path.join(DIR, "odbc.ini"), "w") as f:
    f.write("")
# unixODBC reads its configuration once per process: before pyodbc loads it.
os.environ["ODBCSYSINI"] = DIR
os.environ["ODBCINI"] = os.path.join(DIR, "odbc.ini")
os.environ["ODBCINSTINI"] = "odbcinst.ini"

import pyodbc  # noqa: E402


def connect(name, **kw):
    # pyodbc's own defaults: statement texts, parameters and values travel
    # as UTF-16 (SQL_C_WCHAR).
    return pyodbc.connect("DRIVER={Vellum};DATABASE=%s" % os.path.join(DIR, name), **kw)


class SessionTest(unittest.TestCase):
    def test_create_fill_query_change(self):
        with connect("session.vdb", autocommit=True) as cnxn:
            cur = cnxn.cursor()
            cur.execute("CREATE TABLE people (id INTEGER, name VARCHAR(30), "
                        "born DATE, score FLOAT, PRIMARY KEY (id))")
            rows = [(i, "person %d" % i, datetime.date(1980 + i % 30, 1 + i % 12, 1 + i % 28),
                     i * 1.25) for i in range(200)]
            cur.executemany("INSERT INTO people VALUES (?, ?, ?, ?)", rows)
            cur.execute("SELECT COUNT(*) FROM people")
            self.assertEqual(cur.fetchone()[0], 200)

            cur.execute("SELECT id, name, born, score FROM people WHERE id = ?", 17)
            self.assertEqual([d[0].lower() for d in cur.description],
                             ["id", "name", "born", "score"])
            row = cur.fetchone()
            self.assertEqual(tuple(row), rows[17])
            self.assertIsNone(cur.fetchone())

            cur.execute("UPDATE people SET score = score + 1 WHERE id < ?", 10)
            self.assertEqual(cur.rowcount, 10)
            cur.execute("DELETE FROM people WHERE id >= ?", 150)
            self.assertEqual(cur.rowcount, 50)
            cur.execute("SELECT id FROM people WHERE name LIKE ? ORDER BY id", "person 1_")
            self.assertEqual([r.id for r in cur.fetchall()], list(range(10, 20)))

    def test_python_values_round_trip(self):
        with connect("types.vdb", autocommit=True) as cnxn:
            cur = cnxn.cursor()
            cur.execute("CREATE TABLE v (i INTEGER, l LARGEINT, f FLOAT, s VARCHAR(40), "
                        "d DATE, ts TIMESTAMP, b BOOLEAN, m MEMO, bl BLOB)")
            values = (-2147483648, 2 ** 53 + 1, -0.125, "grüße, 'quoted' ?",
                      datetime.date(2024, 2, 29),
                      datetime.datetime(2023, 12, 31, 23, 59, 58, 123000),
                      True, "x" * 5000, bytes(range(256)) * 4)
            cur.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", values)
            cur.execute("INSERT INTO v (i) VALUES (?)", None)
            cur.execute("SELECT i, l, f, s, d, ts, b, m, bl FROM v ORDER BY i")
            got = [tuple(r) for r in cur.fetchall()]
            self.assertEqual(got[1], values)
            self.assertEqual(got[0], (None,) * 9)

    def test_non_ascii_text_round_trips(self):
        texts = ["Århus", "Köln €", "Ærø 𝄞", "ünïcödé " * 700]
        for narrow in (False, True):
            with connect("wide%d.vdb" % narrow, autocommit=True) as cnxn:
                if narrow:
                    # Texts as UTF-8 through the narrow calls work as well.
                    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
                    cnxn.setdecoding(pyodbc.SQL_WCHAR, encoding="utf-8")
                    cnxn.setencoding(encoding="utf-8")
                cur = cnxn.cursor()
                cur.execute("CREATE TABLE städte (id INTEGER, straße VARCHAR(30), "
                            "größe NVARCHAR(30), notiz MEMO)")
                # VARCHAR(30) holds 30 bytes of UTF-8, NVARCHAR(30) 30 units.
                for i, t in enumerate(texts):
                    cur.execute("INSERT INTO städte VALUES (?, ?, ?, ?)", i, t[:12], t[:30], t)
                cur.execute("INSERT INTO städte VALUES (9, 'Ä literal', 'Ö literal', 'Ü')")
                cur.execute("SELECT straße, größe, notiz FROM städte WHERE straße <> ? "
                            "ORDER BY id", "x")
                self.assertEqual([d[0] for d in cur.description], ["straße", "größe", "notiz"])
                got = [tuple(r) for r in cur.fetchall()]
                self.assertEqual(got, [(t[:12], t[:30], t) for t in texts] +
                                 [("Ä literal", "Ö literal", "Ü")])
                cur.execute("SELECT id FROM städte WHERE größe = ?", "Köln €")
                self.assertEqual(cur.fetchone()[0], 1)
                with self.assertRaises(pyodbc.Error) as raised:
                    cur.execute("SELECT höhe FROM städte")
                self.assertIn("höhe", str(raised.exception))

    def test_fast_executemany_sends_arrays_of_parameters(self):
        # pyodbc binds the rows as one array (SQL_ATTR_PARAMSET_SIZE),
        # row-wise with a bind offset, its indicators at odd addresses.
        with connect("fast.vdb", autocommit=True) as cnxn:
            cur = cnxn.cursor()
            cur.execute("CREATE TABLE f (id INTEGER, s NVARCHAR(20), d DATE, x FLOAT)")
            rows = [(i, "zeile ü%d" % i if i % 7 else None,
                     datetime.date(2000 + i % 20, 1 + i % 12, 1 + i % 28), i / 4)
                    for i in range(1000)]
            cur.fast_executemany = True
            cur.executemany("INSERT INTO f VALUES (?, ?, ?, ?)", rows)
            cur.execute("SELECT id, s, d, x FROM f ORDER BY id")
            self.assertEqual([tuple(r) for r in cur.fetchall()], rows)

    def test_decimal_parameters(self):
        # NUMERIC and DECIMAL columns hold doubles: a Decimal travels as its
        # exact digits and comes back as the nearest float; a character
        # column keeps the digits.
        with connect("decimal.vdb", autocommit=True) as cnxn:
            cur = cnxn.cursor()
            cur.execute("CREATE TABLE m (k INTEGER, n NUMERIC(14,3), s VARCHAR(30))")
            values = [decimal.Decimal("12.25"), decimal.Decimal("-1234567.125"),
                      decimal.Decimal("0.1"), decimal.Decimal("1E+3")]
            for k, v in enumerate(values):
                cur.execute("INSERT INTO m VALUES (?, ?, ?)", k, v, v)
            cur.execute("SELECT n, s FROM m ORDER BY k")
            rows = cur.fetchall()
            self.assertEqual([r.n for r in rows], [float(v) for v in values])
            self.assertEqual([decimal.Decimal(r.s) for r in rows], values)
            cur.execute("SELECT k FROM m WHERE n = ?", decimal.Decimal("-1234567.125"))
            self.assertEqual(cur.fetchone()[0], 1)

    def test_errors_carry_the_state_and_the_engine_text(self):
        with connect("errors.vdb", autocommit=True) as cnxn:
            cur = cnxn.cursor()
            cur.execute("CREATE TABLE e (a INTEGER, PRIMARY KEY (a))")
            cur.execute("INSERT INTO e VALUES (1)")
            with self.assertRaises(pyodbc.IntegrityError):
                cur.execute("INSERT INTO e VALUES (1)")
            with self.assertRaises(pyodbc.Error) as caught:
                cur.execute("SELECT FROM WHERE")
            self.assertIn("[Vellum][velodbc]", str(caught.exception))
            # The connection goes on after errors.
            cur.execute("SELECT COUNT(*) FROM e")
            self.assertEqual(cur.fetchone()[0], 1)

    def test_commit_and_rollback(self):
        cnxn = connect("tx.vdb")  # pyodbc's default: manual commit
        cur = cnxn.cursor()
        cur.execute("CREATE TABLE t (a INTEGER)")
        cnxn.commit()
        cur.execute("INSERT INTO t VALUES (1)")
        cnxn.rollback()
        cur.execute("SELECT COUNT(*) FROM t")
        self.assertEqual(cur.fetchone()[0], 0)
        cur.execute("INSERT INTO t VALUES (2)")
        cnxn.commit()
        cnxn.close()
        with connect("tx.vdb") as again:
            self.assertEqual(again.execute("SELECT a FROM t").fetchall()[0][0], 2)

    def test_cursors_open_side_by_side(self):
        with connect("cursors.vdb", autocommit=True) as cnxn:
            cnxn.execute("CREATE TABLE c (a INTEGER)")
            cnxn.cursor().executemany("INSERT INTO c VALUES (?)", [(i,) for i in range(30)])
            outer = cnxn.cursor().execute("SELECT a FROM c ORDER BY a")
            inner = cnxn.cursor()
            total = 0
            for row in outer:
                inner.execute("SELECT COUNT(*) FROM c WHERE a <= ?", row.a)
                total += inner.fetchone()[0]
            self.assertEqual(total, sum(range(1, 31)))


if __name__ == "__main__":
    try:
        unittest.main(verbosity=1)
    finally:
        shutil.rmtree(DIR, ignore_errors=True)
