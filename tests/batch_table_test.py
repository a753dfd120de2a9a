#!/usr/bin/python3
"""The batch tool's table rules, in-process: how a line is split, which run
directory name and which entry name a recording gets, and lastscan "end"
counted from a file's size and header."""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))

from scanlist_batch.findings import scaninfo_warnings  # noqa: E402
from scanlist_batch.lastscan import last_block_by_size  # noqa: E402
from scanlist_batch.preflight import judge  # noqa: E402
from scanlist_batch.table import candidates, entry_name, not_text, parse_table, run_name, split_line  # noqa: E402
from scanlist_batch.text import shown  # noqa: E402


class Splitting(unittest.TestCase):
    def test_lines_split_at_six_tabs_or_at_blank_runs(self):
        cases = [
            ("a b.bin\t1\t2\t3\t4\tt\tt", ["a b.bin", "1", "2", "3", "4", "t", "t"]),
            (" a.bin \t 1\t2 \t3\t4\tt\tt", ["a.bin", "1", "2", "3", "4", "t", "t"]),
            ("a.bin  1 2\t3 4 t t", ["a.bin", "1", "2", "3", "4", "t", "t"]),
            ("  a.bin 1 2 3 4 t t  ", ["a.bin", "1", "2", "3", "4", "t", "t"]),
            ("a b.bin 1 2 3 4 t t", ["a", "b.bin", "1", "2", "3", "4", "t", "t"]),
            ("a\t1\t2\t3\t4\tt", ["a", "1", "2", "3", "4", "t"]),
        ]
        for line, fields in cases:
            with self.subTest(line=line):
                self.assertEqual(split_line(line), fields)

    def test_problems_of_a_line(self):
        data = (b"# comment\n\n   \n  # indented comment\r\n"
                b"ok.bin 1 0 1 4 t t\r\n"
                b"short.bin 1 0 1 4 t\n"
                b"long.bin 1 0 1 4 t t x\n"
                b"empty.bin\t1\t\t1\t4\tt\tt\n"
                b"comma.bin 1 0,5 1 4 t t\n"
                b"slash.bin 1 0 1 4 t/ t\n"
                b"star.bin 1 0 1 3*4 t t\n"
                b"quote.bin 1 0 1 4 't' t\n"
                b"\xff\xfe\x1b.bin 1 0 1 end t t\n")
        rows = parse_table(data)
        got = [(r.number, r.lineno, r.problem[1] if r.problem else None) for r in rows]
        self.assertEqual(got, [
            (1, 5, None),
            (2, 6, "table line 6 has 6 fields, not 7"),
            (3, 7, "table line 7 has 8 fields, not 7"),
            (4, 8, "table line 8 has an empty field"),
            (5, 9, "table line 9: '0,5' is not a single value"),
            (6, 10, "table line 10: 't/' is not a single value"),
            (7, 11, "table line 11: '3*4' is not a single value"),
            (8, 12, "table line 12: ''t'' is not a single value"),
            (9, 13, None),
        ])
        self.assertEqual(rows[0].fields, ["ok.bin", "1", "0", "1", "4", "t", "t"])
        self.assertEqual(shown(rows[8].fields[0]), "\\xff\\xfe\\x1b.bin")

    def test_comma_separated_tables_with_or_without_a_header_row(self):
        cases = [
            (b"file,hour,minutes,firstscan,lastscan,listing,header\r\n"
             b"a b.bin,7,45,1,end,t,t\r\n\"c,d.bin\", 8 ,0.5,1,40,t,f\r\n,,,,,,\r\n",
             [["a b.bin", "7", "45", "1", "end", "t", "t"], ["c,d.bin", "8", "0.5", "1", "40", "t", "f"]]),
            (b"# no header row\na.bin,7,45,1,end,t,t\nb.bin,7,45,1,end,t\n",
             [["a.bin", "7", "45", "1", "end", "t", "t"], ["b.bin", "7", "45", "1", "end", "t"]]),
            # Blank-separated as before, commas in a name included.
            (b"a,b.bin 7 45 1 end t t\n", [["a,b.bin", "7", "45", "1", "end", "t", "t"]]),
            (b"a,b,c,d,e,f,g.bin\t7\t45\t1\tend\tt\tt\n", [["a,b,c,d,e,f,g.bin", "7", "45", "1", "end", "t", "t"]]),
            # A spreadsheet's or an editor's byte order mark is no part of the first name.
            (b"\xef\xbb\xbfa.bin,7,45,1,end,t,t\r\n", [["a.bin", "7", "45", "1", "end", "t", "t"]]),
            (b"\xef\xbb\xbfa.bin 7 45 1 end t t\n", [["a.bin", "7", "45", "1", "end", "t", "t"]]),
            (b"\xef\xbb\xbf# a comment\na.bin 7 45 1 end t t\n", [["a.bin", "7", "45", "1", "end", "t", "t"]]),
        ]
        for data, fields in cases:
            with self.subTest(data=data):
                self.assertEqual([r.fields for r in parse_table(data)], fields)

    def test_binary_data_is_no_table(self):
        cases = [
            (b"a.bin 1 0 1 4 t t\nnul\0.bin 1 0 1 4 t t\n", "a NUL byte at offset 21"),
            (b"\x28\xb5\x2f\xfd\x04\x58", "the control byte 0x04 at offset 4"),
            (b"x" * 70000, "no line end in its first 65536 bytes"),
            (b"a.bin 1 0 1 4 t t\n", None),
            (b"\xff\x1b[31m.bin 1 0 1 4 t t\r\n\f\n", None),
        ]
        for data, why in cases:
            with self.subTest(data=data[:20]):
                self.assertEqual(not_text(data), why)


class Names(unittest.TestCase):
    def test_run_directory_names(self):
        cases = {
            "a.bin": "a", "a": "a", "a.bin.zst": "a", "a.bin.gz": "a", "a.bin.xz": "a",
            "a.tar.gz": "a", "a.zst": "a", ".zst": ".zst", ".hidden": ".hidden",
            "x.y.z.bin": "x.y.z", "f02 east.bin": "f02 east", "...": "..", "..": ".", "": "",
        }
        for base, name in cases.items():
            with self.subTest(base=base):
                self.assertEqual(run_name(base), name)

    def test_entry_names_in_the_run_directory(self):
        cases = {
            "f.bin": "f.bin", "f.bin.zst": "f.bin", "f.bin.xz": "f.bin", "F_1+2-3.dat": "F_1+2-3.dat",
            "f east.bin": "recording", ".f.bin": "recording", "x" * 72: "x" * 72,
            "x" * 73: "recording", "answers": "recording", "status": "recording",
            "scanlist.out.bin": "recording", "console.err.bin": "recording",
            ".scanlist-batch.lock": "recording", "run.json": "recording", "f\u00e9.bin": "recording",
        }
        for base, entry in cases.items():
            with self.subTest(base=base):
                self.assertEqual(entry_name(base), entry)

    def test_names_are_unique_within_the_table(self):
        def names(*files):
            rows = parse_table("".join(f"{f} 1 0 1 4 t t\n" for f in files).encode())
            return [r.name for r in rows]

        cases = [
            (["a.bin", "b.bin"], ["a", "b"]),
            (["a.bin", "a.bin.zst", "d/a.bin"], ["a", "a-2", "a-3"]),
            # A repeated name's suffix would be a later line's own name.
            (["a.bin", "a-3.bin", "a.bin"], ["a", "a-3", "a-3-2"]),
            (["a.bin", "a.bin", "a-2.bin"], ["a", "a-2-2", "a-2"]),
            (["a.bin", "a.bin", "a-2-2.bin", "a-2.bin"], ["a", "a-2-3", "a-2-2", "a-2"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                got = names(*files)
                self.assertEqual(got, expected)
                self.assertEqual(len(set(got)), len(got))

    def test_further_names_avoid_every_name_of_the_table(self):
        rows = parse_table(b"a.bin 1 0 1 4 t t\na-2.bin 1 0 1 4 t t\na-4.bin 1 0 1 4 t t\n")
        self.assertEqual(list(candidates(rows[0]))[:4], ["a", "a-3", "a-5", "a-6"])
        self.assertEqual(list(candidates(rows[1]))[:2], ["a-2", "a-2-2"])
        self.assertEqual(len(list(candidates(rows[2]))), 50)

    def test_names_that_name_no_directory_are_refused(self):
        rows = parse_table(b"... 1 0 1 4 t t\nsub/ 1 0 1 4 t t\n.. 1 0 1 4 t t\n")
        for row in rows:
            self.assertIsNone(row.name)
            self.assertEqual(row.problem[0], "refused")


class LastBlockBySize(unittest.TestCase):
    def file(self, data):
        fd, path = tempfile.mkstemp()
        self.addCleanup(os.unlink, path)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return path

    def header(self, nbytes, nmeas):
        h = bytearray(47)
        h[10:12] = nbytes.to_bytes(2, "little", signed=True)
        h[12:14] = nmeas.to_bytes(2, "little", signed=True)
        return bytes(h)

    def test_whole_blocks_from_size_and_layout(self):
        cases = [
            ("no header, 3 blocks and a bit", b"\0" * (1674 + 3 * 1666 + 10), False, 3),
            ("no header, exactly 2 blocks", b"\0" * (1674 + 2 * 1666), False, 2),
            ("no header, shorter than a block", b"\0" * 2000, False, 1),
            ("empty", b"", False, 1),
            ("header, 8-byte records", self.header(8, 208) + b"\0" * (4 * 1666 + 1665), True, 4),
            ("header, 5-byte records", self.header(5, 100) + b"\0" * (2 * 502 + 1), True, 2),
            ("header of no layout", self.header(0, 0) + b"\0" * 5000, True, 1),
            ("header cut short", b"\0" * 12, True, 1),
        ]
        for what, data, header, blocks in cases:
            with self.subTest(what):
                self.assertEqual(last_block_by_size(self.file(data), header), blocks)

    def test_a_fifo_is_not_waited_for(self):
        path = os.path.join(tempfile.mkdtemp(), "fifo")
        self.addCleanup(os.rmdir, os.path.dirname(path))
        os.mkfifo(path)
        self.addCleanup(os.unlink, path)
        self.assertEqual(last_block_by_size(path, True), 1)


class PreFlight(unittest.TestCase):
    """A table line against scaninfo's report of its recording, including
    reports of an older scaninfo without the keys of a newer one."""

    def setUp(self):
        fd, self.path = tempfile.mkstemp()
        os.write(fd, b"\0" * 64)
        os.close(fd)
        self.addCleanup(os.unlink, self.path)

    def info(self, **changes):
        info = {"ok": True, "has_header": True, "header_layout_fits": True, "no_header_layout_fits": False,
                "convertible": True, "whole_blocks": 40, "warnings": []}
        info.update(changes)
        return {k: v for k, v in info.items() if v is not None}

    def test_what_is_refused_and_what_only_warned(self):
        line = ["r.bin", "7", "45", "1", "40", "t"]
        cases = [
            ("agrees", line + ["t"], self.info(), [], []),
            ("header contradicted", line + ["f"], self.info(),
             ["the table answers header f, but the recording begins with a header (scaninfo: lheader t)"], []),
            ("no header contradicted", line + ["t"],
             self.info(has_header=False, header_layout_fits=False, no_header_layout_fits=True),
             ["the table answers header t, but the recording has no header (scaninfo: lheader f)"], []),
            ("both layouts fit", line + ["f"], self.info(no_header_layout_fits=True), [], ["header"]),
            ("neither fits", line + ["t"], self.info(header_layout_fits=False), [], ["header"]),
            ("older report, header only", line + ["f"],
             self.info(header_layout_fits=None, no_header_layout_fits=None),
             ["the table answers header f, but the recording begins with a header (scaninfo: lheader t)"], []),
            ("lastscan past the end", ["r.bin", "7", "45", "1", "41", "t", "t"], self.info(),
             ["lastscan 41 is past the last whole scan block, 40"], []),
            ("end", ["r.bin", "7", "45", "1", "end", "t", "t"], self.info(), [], []),
            ("firstscan past the end", ["r.bin", "7", "45", "41", "end", "t", "t"], self.info(),
             ["firstscan 41 is past the end: the recording has 40 whole scan blocks"], []),
            ("no whole block", line + ["t"], self.info(whole_blocks=0),
             ["the recording holds no whole scan block"], []),
            ("compressed, as a newer scaninfo says", line + ["t"], self.info(compression="gzip"),
             ["the recording is gzip-compressed data: name it *.gz to have it decompressed for the run"], []),
            ("foreign", line + ["t"],
             self.info(ok=False, convertible=False, foreign="a text file", error="a text file, not a recording"),
             ["not a recording scanlist can convert: a text file, not a recording"], []),
            ("no scaninfo", line + ["f"], None, [], []),
        ]
        for what, fields, info, refusals, warnings in cases:
            with self.subTest(what):
                got = judge(self.path, fields, fields[6] == "t", info)
                self.assertEqual(got[0], refusals)
                self.assertEqual([w["kind"] for w in got[1]], warnings)

    def test_compressed_data_under_a_plain_name_is_found_by_its_magic_bytes(self):
        for magic, name in [(b"\x28\xb5\x2f\xfd", "zstd"), (b"\x1f\x8b\x08", "gzip"),
                            (b"\xfd7zXZ\x00", "xz")]:
            with self.subTest(name):
                with open(self.path, "wb") as f:
                    f.write(magic + b"\0" * 60)
                refusals, _ = judge(self.path, ["r.bin", "7", "45", "1", "end", "t", "t"], True, None)
                self.assertEqual(len(refusals), 1)
                self.assertIn(f"the recording is {name}-compressed data", refusals[0])

    def test_findings_of_a_report_with_keys_missing_or_present(self):
        self.assertEqual(scaninfo_warnings({}), [])
        self.assertEqual(scaninfo_warnings(None), [])
        info = {"syncseq_mismatches": {"count": 12, "first_blocks": [3, 4, 9, 10]},
                "timer": {"glitches": {"count": 30, "off_time_taken": 2, "first_blocks": [7]},
                          "jumps": {"count": 0}, "late_blocks": {"count": 1, "first_blocks": [80]},
                          "drift_seconds": -0.02},
                "warnings": ["the name ends in a blank, which scanlist drops"]}
        self.assertEqual([(w["kind"], w["count"], w["text"]) for w in scaninfo_warnings(info)], [
            ("syncseq", 12, "12 wrong syncseqs (blocks 3, 4, 9, ...)"),
            ("glitch", 2, "2 timer glitches reach thr (blocks 7, ...)"),
            ("late", 1, "1 late block (block 80)"),
            ("scaninfo", 1, "the name ends in a blank, which scanlist drops"),
        ])
        info["timer"]["drift_seconds"] = 0.025
        self.assertEqual(scaninfo_warnings(info)[-2]["text"], "the times end 0.025 s off the block count")


class Shown(unittest.TestCase):
    def test_what_a_name_or_reason_shows(self):
        cases = {
            "plain name.bin": "plain name.bin",
            "a\tb\nc\rd": "a\\tb\\nc\\rd",
            "\x1b[31mred": "\\x1b[31mred",
            "\x7f\x9b2J": "\\x7f\\x9b2J",
            os.fsdecode(b"\xe9t\xe9.bin"): "\\xe9t\\xe9.bin",
            "caf\u00e9": "caf\u00e9",
        }
        for text, escaped in cases.items():
            with self.subTest(text=text):
                self.assertEqual(shown(text), escaped)
                self.assertEqual(shown(escaped), escaped, "escaping twice changes nothing")


if __name__ == "__main__":
    unittest.main(verbosity=2)
