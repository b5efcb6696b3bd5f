"""pyodbc against the driver through the Driver Manager: connecting by data
source and by string, autocommit, several connections at once, and the
driver's diagnostics in pyodbc's errors.

Usage: /usr/bin/python3 pyodbc_test.py /path/to/libvelodbc.so /path/to/veltool
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

DRIVER = sys.argv.pop(1)
VELTOOL = sys.argv.pop(1)
DIR = tempfile.mkdtemp(prefix="vellum-pyodbc-")
with open(os.path.join(DIR, "odbcinst.ini"), "w") as f:
    f.write("[Vellum]\nDescription=Vellum ODBC driver\nDriver=%s\n" % DRIVER)
with open(os.path.join(DIR, "odbc.ini"), "w") as f:
    f.write("[good]\nDriver=Vellum\nPath=%s\n" % os.path.join(DIR, "good.vdb"))
    f.write("[nopath]\nDriver=Vellum\n")
# unixODBC reads its configuration once per process: before pyodbc loads it.
os.environ["ODBCSYSINI"] = DIR
os.environ["ODBCINI"] = os.path.join(DIR, "odbc.ini")
os.environ["ODBCINSTINI"] = "odbcinst.ini"
os.environ.pop("DISPLAY", None)
os.environ.pop("WAYLAND_DISPLAY", None)

import pyodbc  # noqa: E402


def string_for(name, **keys):
    text = "DRIVER=%s;DATABASE=%s" % (DRIVER, os.path.join(DIR, name))
    for key, value in keys.items():
        text += ";%s=%s" % (key, value)
    return text


class ConnectTest(unittest.TestCase):
    def test_data_source_and_autocommit(self):
        cnxn = pyodbc.connect("DSN=good")
        self.assertFalse(cnxn.autocommit)  # pyodbc's default: manual commit
        cnxn.commit()
        cnxn.rollback()
        cnxn.autocommit = True
        self.assertTrue(cnxn.autocommit)
        cnxn.autocommit = False
        cnxn.close()
        self.assertTrue(os.path.exists(os.path.join(DIR, "good.vdb")))

    def test_connection_string(self):
        with pyodbc.connect(string_for("s.vdb", PWD="secret"), autocommit=True) as cnxn:
            self.assertTrue(cnxn.autocommit)
        self.assertTrue(os.path.exists(os.path.join(DIR, "s.vdb")))

    def test_connections_of_one_file_at_once(self):
        connections = [pyodbc.connect(string_for("shared.vdb")) for _ in range(3)]
        for cnxn in connections:
            cnxn.commit()
        for cnxn in connections:
            cnxn.close()

    def test_connections_on_threads(self):
        errors = []

        def work(n):
            try:
                for i in range(5):
                    text = "DSN=good" if i % 2 else string_for("thread%d.vdb" % n)
                    cnxn = pyodbc.connect(text)
                    cnxn.rollback()
                    cnxn.close()
            except pyodbc.Error as e:
                errors.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])

    def test_errors_carry_the_driver_text(self):
        cases = [
            ("DSN=nopath", "Data source 'nopath' has no Path"),
            (string_for("missing.vdb", Create=0),
             'The database "%s" does not exist' % os.path.join(DIR, "missing.vdb")),
            ("DRIVER=%s;PWD=abc" % DRIVER, "No database given"),
        ]
        for text, part in cases:
            with self.assertRaises(pyodbc.Error) as caught:
                pyodbc.connect(text)
            state, message = caught.exception.args[0], caught.exception.args[1]
            self.assertEqual(state, "08001", message)
            self.assertIn("[Vellum][velodbc] " + part, message)
            self.assertNotIn("abc", message)
        self.assertFalse(os.path.exists(os.path.join(DIR, "missing.vdb")))


class CatalogTest(unittest.TestCase):
    """Discovering a database made by veltool: tables, columns, indexes and
    row identity as pyodbc's catalog calls see them."""

    @classmethod
    def setUpClass(cls):
        cls.db = os.path.join(DIR, "catalog.vdb")

        def veltool(*args):
            subprocess.run([VELTOOL, *args], check=True, stdout=subprocess.DEVNULL)

        veltool("create", cls.db, "People", "--field", "ID:autoinc",
                "--field", "Name:string:40:required", "--field", "Born:date",
                "--index", "ByName:Name:unique")
        veltool("create", cls.db, "Order Details", "--field", "OrderID:integer:required",
                "--field", "Line:smallint:required", "--field", "Price:currency",
                "--index", "PK:OrderID;Line:primary")
        cls.cnxn = pyodbc.connect(string_for("catalog.vdb", Create=0), autocommit=True)

    @classmethod
    def tearDownClass(cls):
        cls.cnxn.close()

    def test_tables(self):
        cursor = self.cnxn.cursor()
        rows = cursor.tables().fetchall()
        self.assertEqual([r.table_name for r in rows], ["Order Details", "People"])
        self.assertEqual({r.table_type for r in rows}, {"TABLE"})
        self.assertEqual(cursor.tables(table="Peo%").fetchall()[0][2], "People")
        self.assertEqual(cursor.tables(tableType="VIEW").fetchall(), [])

    def test_columns(self):
        cursor = self.cnxn.cursor()
        rows = cursor.columns(table="People").fetchall()
        # name, SQL type, type name, column size, nullable
        self.assertEqual([(r[3], r[4], r[5], r[6], r[10]) for r in rows],
                         [("Name", pyodbc.SQL_VARCHAR, "STRING", 40, 0),
                          ("Born", 9, "DATE", 10, 1),  # SQL_DATE
                          ("ID", pyodbc.SQL_INTEGER, "AUTOINC", 10, 0)])
        self.assertEqual([d[0].lower() for d in cursor.description][:4],
                         ["table_qualifier", "table_owner", "table_name", "column_name"])
        self.assertEqual(len(cursor.columns(table="Order Details").fetchall()), 3)

    def test_statistics_and_keys(self):
        cursor = self.cnxn.cursor()
        rows = cursor.statistics("Order Details").fetchall()
        self.assertEqual([(r[5], r[7], r[8]) for r in rows],
                         [(None, None, None), ("PK", 1, "OrderID"), ("PK", 2, "Line")])
        self.assertEqual([r[3] for r in cursor.primaryKeys("Order Details").fetchall()],
                         ["OrderID", "Line"])
        self.assertEqual([r[1] for r in cursor.rowIdColumns("People").fetchall()], ["ID"])
        self.assertEqual([r[1] for r in cursor.rowIdColumns("Order Details").fetchall()],
                         ["OrderID", "Line"])

    def test_type_info(self):
        cursor = self.cnxn.cursor()
        self.assertEqual([r[0] for r in cursor.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall()],
                         ["WIDESTRING"])
        self.assertEqual(len(cursor.getTypeInfo().fetchall()), 19)
        self.assertEqual(self.cnxn.getinfo(pyodbc.SQL_DRIVER_NAME), "libvelodbc.so")
        self.assertEqual(self.cnxn.getinfo(pyodbc.SQL_SEARCH_PATTERN_ESCAPE), "\\")


if __name__ == "__main__":
    try:
        unittest.main(verbosity=1)
    finally:
        shutil.rmtree(DIR, ignore_errors=True)
