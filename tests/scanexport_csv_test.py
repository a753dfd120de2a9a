#!/usr/bin/python3
"""scanexport's CSV as another tool reads it: Python's csv module, on
recordings with hostile names in the file column and a header line; TSV
and blank-separated output split the same way."""
import csv
import io
import os
import shutil
import subprocess
import tempfile
import unittest

EXPORT = os.environ["SCANEXPORT_BIN"]
SCANGEN = os.environ["SCANGEN_BIN"]

NAMES = [
    b"plain.bin",
    b"comma,in it.bin",
    b'quote"d "name".bin',
    b"line\nbreak.bin",
    b"carriage\rreturn.bin",
    b"-leading dash.bin",
    b" blanks around .bin",
    b"latin1 \xe9t\xe9.bin",
    b"\xef\xbb\xbfbom and \xe2\x80\x8b.bin",
    b'",\n"',
]
SCANS, NMEAS = 3, 208
COLUMNS = "file,scan,index,range,time,clock,thr"
HEADER = ["file", "scan", "index", "range_m", "time_s", "clock", "thr_h"]


def run(args, cwd):
    return subprocess.run([os.fsencode(EXPORT), *args], cwd=cwd, capture_output=True)


class Csv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.rec = os.path.join(cls.dir, "rec.bin")
        subprocess.run([SCANGEN, "-o", cls.rec, "--scans", str(SCANS), "--glitch-rate", "0.01"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def rows(self, data, **kw):
        text = data.decode("utf-8", "surrogateescape")
        return list(csv.reader(io.StringIO(text, newline=""), **kw))

    def test_hostile_names_read_back_whole(self):
        for name in NAMES:
            with self.subTest(name=name):
                path = os.path.join(os.fsencode(self.dir), name)
                shutil.copyfile(self.rec, path)
                for crlf in ([], ["--crlf"]):
                    r = run(["--start", "10:30", "--columns", COLUMNS, "--header-line", *crlf, "--", name],
                            self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    rows = self.rows(r.stdout)
                    self.assertEqual(rows[0], HEADER)
                    self.assertEqual(len(rows), 1 + SCANS * NMEAS)
                    want = os.fsdecode(name)
                    for k, row in enumerate(rows[1:]):
                        self.assertEqual(len(row), len(HEADER), row)
                        self.assertEqual(row[0], want)
                        self.assertEqual((int(row[1]), int(row[2])), (k // NMEAS + 1, k % NMEAS + 1))
                        # Reals are the shortest text of their double, as
                        # Python writes the same double.
                        for text in (row[3], row[4], row[6]):
                            self.assertEqual(repr(float(text)), text)
                os.remove(path)

    def test_other_separators_split_the_same(self):
        base = run(["--start", "10:30", "--columns", COLUMNS, "--header-line", "rec.bin"], self.dir)
        self.assertEqual(base.returncode, 0, base.stderr)
        want = self.rows(base.stdout)
        for fmt, split in (("tsv", lambda line: line.split("\t")), ("blank", lambda line: line.split(" "))):
            with self.subTest(fmt=fmt):
                r = run(["--start", "10:30", "--columns", COLUMNS, "--header-line", "--format", fmt, "rec.bin"],
                        self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = [split(line) for line in r.stdout.decode().splitlines()]
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
