"""pyodbc against the driver through the Driver Manager: connecting by data
source and by string, autocommit, several connections at once, and the
driver's diagnostics in pyodbc's errors.

Usage: /usr/bin/python3 pyodbc_test.py /path/to/libvelodbc.so
"""
import os
import shutil
import sys
import tempfile
import threading
import unittest

DRIVER = sys.argv.pop(1)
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


if __name__ == "__main__":
    try:
        unittest.main(verbosity=1)
    finally:
        shutil.rmtree(DIR, ignore_errors=True)
