#!/usr/bin/python3
"""scanlist-plot: the fast column reader against the line-by-line one, the
running medians against numpy's, and whole runs of the tool on generated
recordings converted by scanlist, checked against a plain reading of the
listing.

Run by ctest with one group at a time (Reading, Plotting, Drift, Malformed,
Faults, Usage); SCANLIST_BINARY, SCANGEN_BINARY, SCANINFO_BINARY (default:
beside scangen), SCANLIST_BUILD_DIR and SCANLIST_SOURCE_DIR say where things
are.
"""

import bz2
import gzip
import html.parser
import json
import lzma
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy as np

SOURCE = os.environ.get("SCANLIST_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
TOOL = os.path.join(SOURCE, "tools", "scanlist-plot")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.dont_write_bytecode = True

from scanlist_plot import fields  # noqa: E402
from scanlist_plot.picture_rows import RangeImage, cell_medians  # noqa: E402
from scanlist_plot.range_counts import RangeCounts  # noqa: E402
import scanlist_plot.range_counts as range_counts  # noqa: E402
import small_disk  # noqa: E402


def run_tool(*args, cwd=None, timeout=300, **kw):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout, **kw)


def make_listing(directory, seconds, extra=(), name="flight.lst"):
    """Generates a recording with scangen and converts all of it with
    scanlist (start 10:30), leaving the listing as `name`."""
    scangen, scanlist = os.environ["SCANGEN_BINARY"], os.environ["SCANLIST_BINARY"]
    scans = int(seconds * 40)
    subprocess.run([scangen, "-o", "rec.bin", "--seconds", str(seconds), *extra], cwd=directory, check=True)
    subprocess.run([scanlist], cwd=directory, input=f"rec.bin\n10 30 1 {scans} t t\n".encode(),
                   stdout=subprocess.DEVNULL, check=True)
    os.replace(os.path.join(directory, "scanlist.out"), os.path.join(directory, name))
    return os.path.join(directory, name)


def plain_reading(path):
    """The listing read the simple way: per block its scan, first thr (in
    1e-7 h) and whether thr jumps inside it; all ranges in thousandths."""
    blocks, ranges = [], []
    prev = None
    with open(path, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\r\n").decode()
            scan = int(line[0:7])
            thr = int(line[48:59].replace(".", ""))
            ranges.append(int(line[11:20].replace(".", "")))
            if prev is None or scan != prev[0]:
                blocks.append([scan, thr, False])
            elif (thr - prev[1]) * 0.36 > 5 or thr < prev[1]:
                blocks[-1][2] = True
            prev = (scan, thr)
    return blocks, ranges


def png_size(path):
    """Width and height from the IHDR of a well-formed PNG (checked: the
    signature, the CRC of every chunk and the closing IEND)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    return struct.unpack(">II", chunks[0][1][:8])


def summary_items(text):
    """The summary's block-step and jump sections as sets of scan numbers."""
    off, jumps, section = set(), set(), None
    for line in text.splitlines():
        if line.startswith("block step:"):
            section = off
        elif line.startswith("thr jumps within a block"):
            section = jumps
        elif not line.startswith("  "):
            section = None
        elif section is not None and (m := re.match(r"  scan (\d+):", line)):
            section.add(int(m.group(1)))
    return off, jumps


class Reading(unittest.TestCase):
    """The pieces that read and reduce a listing, against plain references."""

    @staticmethod
    def _line(rnd):
        def i(v, w):
            s = str(v)
            return s.rjust(w) if len(s) <= w else "*" * w

        def f(v, w, d):
            s = f"{v:.{d}f}"
            if rnd.random() < 0.2 and s.startswith(("0.", "-0.")):
                s = s.replace("0.", ".", 1)      # the form without room for the 0
            return s.rjust(w) if len(s) <= w else "*" * w

        return (i(rnd.choice([rnd.randint(1, 9999999), rnd.randint(-999999, 99999999)]), 7)
                + i(rnd.choice([rnd.randint(1, 208), rnd.randint(-999, 99999)]), 4)
                + f(rnd.choice([rnd.uniform(0, 600), rnd.uniform(-1, 1), rnd.uniform(-99999, 99999)]), 9, 3)
                + i(rnd.randint(-128, 127), 4)
                + f(rnd.choice([rnd.uniform(0, 200), rnd.uniform(-99999, 99999)]), 9, 3)
                + i(rnd.randint(0, 999999), 6) + f(rnd.random(), 9, 5)
                + f(rnd.choice([rnd.uniform(0, 24), rnd.uniform(-99, 1000), rnd.uniform(-1, 1)]), 11, 7))

    def test_fast_reader_agrees_with_the_line_reader(self):
        rnd = random.Random(5)
        lines = []
        for _ in range(30000):
            text = list(self._line(rnd))
            if rnd.random() < 0.3:
                for _ in range(rnd.randint(1, 3)):
                    text[rnd.randrange(59)] = rnd.choice(" -.0123456789*+x\x00/")
            lines.append("".join(text).encode("latin-1"))
        for end in (b"\r\n", b"\n"):
            buf = end.join(lines) + end
            stride = 59 + len(end)
            ok, values = fields.parse_rows(buf, 0, len(lines), stride)
            angles_ok, angles = fields.parse_angles(buf, 0, stride, np.arange(len(lines)))
            accepted = 0
            for k, line in enumerate(lines):
                for names, got_ok, got in ((("scan", "index", "range", "thr"), ok[k],
                                            lambda: tuple(int(values[n][k]) for n in ("scan", "index", "range", "thr"))),
                                           (("angle",), angles_ok[k], lambda: (int(angles[k]),))):
                    try:
                        want = fields.parse_line(line, names)
                    except fields.FieldError:
                        want = None
                    if got_ok:
                        self.assertEqual(got(), want, line)
                        accepted += 1
            self.assertGreater(accepted, 10000)

    def test_fast_reader_takes_every_usual_line(self):
        # Lines it declines are read at the line reader's pace.
        rnd = random.Random(6)
        lines = [(f"{rnd.randint(1, 9999999):7d}{rnd.randint(1, 208):4d}{rnd.uniform(0, 9999.999):9.3f}"
                  f"{rnd.randint(-128, 127):4d}{rnd.uniform(0, 9999.999):9.3f}{rnd.randint(0, 999999):6d}"
                  f"{rnd.random():9.5f}{rnd.uniform(-99.9999999, 999.9999999):11.7f}\r\n").encode()
                 for _ in range(5000)]
        ok, _ = fields.parse_rows(b"".join(lines), 0, len(lines), 61)
        self.assertTrue(ok.all(), [l for l, good in zip(lines, ok) if not good][:3])
        ok, _ = fields.parse_angles(b"".join(lines), 0, 61, np.arange(len(lines)))
        self.assertTrue(ok.all())

    def test_line_reader_table(self):
        line = b"      1 105  325.744  84  164.960     0  0.42312 10.5001175"
        self.assertEqual(fields.parse_line(line), (1, 105, 325744, 164960, 105001175))
        cases = [  # (column, replacement, value of that field or the message)
            (11, b"   -0.500", ("range", -500)),
            (11, b"    -.500", ("range", -500)),
            (48, b" -0.0000010", ("thr", -10)),
            (48, b"  -.0000010", ("thr", -10)),
            (0, b"1234567", ("scan", 1234567)),
            (11, b"*********", "range field '*********' is asterisks"),
            (7, b" 1x2", "index field ' 1x2' is not a number"),
            (7, b" 1 2", "index field ' 1 2' is not a number"),
            (7, b"   -", "index field '   -' is not a number"),
            (0, b"  -1-  ", "scan field '  -1-  ' is not a number"),
            (11, b"  325,744", "range field '  325,744' is not a number"),
            (11, b"  325.74 ", "range field '  325.74 ' is not a number"),
            (48, b"10.50011750", "thr field '10.50011750' is not a number"),
        ]
        for col, text, want in cases:
            changed = line[:col] + text + line[col + len(text):]
            with self.subTest(changed=changed):
                self.assertEqual(len(changed), 59)
                ok, values = fields.parse_rows(changed + b"\r\n", 0, 1, 61)
                if isinstance(want, str):
                    with self.assertRaisesRegex(fields.FieldError, re.escape(want)):
                        fields.parse_line(changed)
                    self.assertFalse(ok[0])
                else:
                    name, value = want
                    got = fields.parse_line(changed, (name,))[0]
                    self.assertEqual(got, value)
                    if ok[0]:
                        self.assertEqual(values[name][0], value)

    def test_range_counts_give_numpys_median(self):
        rnd = np.random.default_rng(3)
        for size, spread in ((1, 10), (2, 10), (1001, 500000), (5000, 3), (20000, 10**9)):
            with self.subTest(size=size, spread=spread):
                values = rnd.integers(-spread, spread, size)
                counts = RangeCounts()
                for part in np.array_split(values, 7):
                    counts.add(part)
                self.assertEqual((counts.min, counts.max), (values.min(), values.max()))
                if counts.width == 1:
                    self.assertEqual(counts.median(), np.median(values))
                else:  # counted in bins: within half a bin
                    self.assertLessEqual(abs(counts.median() - np.median(values)), counts.width)
        self.assertLess(len(counts.counts), range_counts.MAX_BINS + 1)

    def test_picture_rows_whole_scans_and_ragged_ones_alike(self):
        rnd = np.random.default_rng(4)
        nmeas, scans = 9, 40
        scan = np.repeat(np.arange(1, scans + 1), nmeas)
        index = np.tile(np.arange(1, nmeas + 1), scans)
        rng = rnd.integers(0, 500000, len(scan))
        # Whole scans take the stacked median; the same lines with one line
        # missing per row go the general way, which must agree with numpy on
        # what is left.
        image = RangeImage(1, 6, 7, nmeas)
        for a, b in ((0, 100), (100, 101), (101, len(scan))):
            image.add(image.row_of(scan[a:b]), index[a:b], rng[a:b])
        whole = image.finish()
        drop = np.ones(len(scan), dtype=bool)
        drop[[5, 60, 200]] = False
        ragged = RangeImage(1, 6, 7, nmeas)
        ragged.add(ragged.row_of(scan[drop]), index[drop], rng[drop])
        ragged = ragged.finish()
        for row in range(7):
            in_row = (scan - 1) // 6 == row
            for col in range(nmeas):
                cell = in_row & (index == col + 1)
                self.assertAlmostEqual(whole[row, col], np.median(rng[cell]) / 1000, places=3)
                self.assertAlmostEqual(ragged[row, col], np.median(rng[cell & drop]) / 1000, places=3)
        self.assertTrue(np.isnan(cell_medians(np.array([0]), np.array([5]), 2)[1]))


    def test_a_row_of_endless_lines_is_thinned_not_grown(self):
        import scanlist_plot.picture_rows as picture_rows
        rnd = np.random.default_rng(8)
        old, picture_rows.ROW_LINES = picture_rows.ROW_LINES, 1000
        try:
            image = RangeImage(1, 1, 2, 4)
            index = np.tile(np.arange(1, 5), 5000)       # one scan of 20000 lines, every index alike
            rng = rnd.integers(1000, 2000, len(index)) + 1000 * (index - 1)
            for a in range(0, len(index), 300):
                image.add(np.zeros(300, dtype=np.int64)[:len(index[a:a + 300])], index[a:a + 300], rng[a:a + 300])
                self.assertLessEqual(image._kept, 1000 + 300)
            counts = np.bincount(np.concatenate(image._index))[1:]
            self.assertLessEqual(counts.max() - counts.min(), 1, counts)     # each index keeps its share
            row = image.finish()[0]
        finally:
            picture_rows.ROW_LINES = old
        for col in range(4):       # medians of a sample, near the whole row's
            self.assertLess(abs(row[col] - np.median(rng[index == col + 1]) / 1000), 0.1, row)

    def test_time_rows_fold_what_a_per_block_reading_gives(self):
        from scanlist_plot.time_rows import TimeRows
        rnd = np.random.default_rng(7)
        for per_row, nblocks in ((1, 50), (3, 1000), (17, 5000)):
            with self.subTest(per_row=per_row):
                scans = 5 + np.cumsum(rnd.choice([1, 1, 1, 2, 7], nblocks)) - 1
                # 25 ms a block in 1e-7 h, with outliers and a lasting jump.
                thr = 100_000_000 + (scans - scans[0]) * 2500 // 36 + rnd.integers(-1, 2, nblocks)
                thr[nblocks // 3:] += 833
                thr[rnd.integers(0, nblocks, 5)] -= 2000
                rows = -(-(scans[-1] - scans[0] + 1) // per_row)
                t = TimeRows(int(scans[0]), per_row, rows)
                # Lines of a block may come in two stretches: the block again.
                cuts = np.sort(rnd.integers(1, nblocks, 20))
                for a, b in zip(np.r_[0, cuts], np.r_[cuts, nblocks]):
                    lo = max(0, a - 1) if rnd.random() < 0.5 else a
                    t.add_blocks(scans[lo:b], thr[lo:b])
                    t.add_jumps(np.repeat(scans[a:b][::7], 2))
                want_lo, want_hi = np.full(rows, np.inf), np.full(rows, -np.inf)
                step_lo, step_hi = np.full(rows, np.inf), np.full(rows, -np.inf)
                off = []
                for k in range(nblocks):
                    row = (scans[k] - scans[0]) // per_row
                    drift = (thr[k] - thr[0]) * 0.36 - (scans[k] - scans[0]) * 25
                    want_lo[row], want_hi[row] = min(want_lo[row], drift), max(want_hi[row], drift)
                    if k:
                        step = (thr[k] - thr[k - 1]) * 0.36 / (scans[k] - scans[k - 1])
                        step_lo[row], step_hi[row] = min(step_lo[row], step), max(step_hi[row], step)
                        if abs(step - 25) > 5:
                            off.append(int(scans[k]))
                np.testing.assert_allclose(t.drift_lo, want_lo)
                np.testing.assert_allclose(t.drift_hi, want_hi)
                np.testing.assert_allclose(t.step_lo, step_lo)
                np.testing.assert_allclose(t.step_hi, step_hi)
                self.assertEqual([s for s, _ in t.off_list], off)
                self.assertEqual(t.total_blocks, nblocks)
                self.assertAlmostEqual(t.drift_end, (thr[-1] - thr[0]) * 0.36 - (scans[-1] - scans[0]) * 25)
                self.assertEqual(t.jump_total, sum(len(scans[a:b][::7]) for a, b in zip(np.r_[0, cuts], np.r_[cuts, nblocks])))
                self.assertGreater(len(off), 5)

    def test_rows_reckoned_are_the_image_height_drawn(self):
        from scanlist_plot import figure
        fig, axes = figure._layout()
        drawn = axes["image"].get_position().height * figure.HEIGHT_PX
        self.assertEqual(figure.image_rows(), int(drawn + 1e-9))


class Plotting(unittest.TestCase):
    """Whole runs on a recording with a lasting jump and timer glitches."""

    JUMP_SCAN = 320   # the timer reads 0.3 s late from here on: a block step of 325 ms

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plot-test-")
        cls.listing = make_listing(cls.dir, 20, ("--seed", "11", "--glitch-rate", "0.0005",
                                                  "--jump", f"{cls.JUMP_SCAN}:0.3", "--late", "600:0.05"))
        cls.blocks, cls.ranges = plain_reading(cls.listing)
        r = run_tool(cls.listing, "-o", os.path.join(cls.dir, "flight.png"))
        cls.run_result = r

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_picture_and_summary(self):
        r = self.run_result
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        picture = os.path.join(self.dir, "flight.png")
        self.assertEqual(png_size(picture), (1200, 1200))
        import matplotlib.image
        pixels = matplotlib.image.imread(picture)
        self.assertEqual(pixels.shape[:2], (1200, 1200))
        self.assertGreater(pixels[..., :3].std(), 0.1)   # a picture, not a blank page

        out = r.stdout
        self.assertIn("lines: 166400\n", out)
        self.assertIn("malformed lines skipped: 0\n", out)
        self.assertIn("scans: 800 (1 to 800)\n", out)
        self.assertIn(f"  scan {self.JUMP_SCAN}: step 325.08 ms\n", out)
        self.assertIn("  scan 600: step 74.88 ms\n", out)
        self.assertRegex(out, r"time: 10:30:00\.420 to 10:30:20\.\d{3}, span 20\.\d{3} s\n")
        nonzero = np.array([v for v in self.ranges if v])
        self.assertIn(f"range (m): min {nonzero.min() / 1000:.3f} median {np.median(nonzero) / 1000:.3f} "
                      f"max {nonzero.max() / 1000:.3f} ({len(nonzero)} lines with a return, "
                      f"{len(self.ranges) - len(nonzero)} with range 0)", out)

        # Blocks off and blocks with jumps, against the plain reading.
        want_off = {b[0] for a, b in zip(self.blocks, self.blocks[1:]) if abs((b[1] - a[1]) * 0.36 - 25) > 5}
        want_jumps = {b[0] for b in self.blocks if b[2]}
        self.assertIn(self.JUMP_SCAN, want_off)
        self.assertGreaterEqual(len(want_jumps), 2, "the recording should have accepted glitches")
        self.assertLessEqual(len(want_jumps), 50)
        self.assertEqual(summary_items(out), (want_off, want_jumps))
        self.assertIn(f"blocks off by more than 5 ms: {len(want_off)}\n", out)

    def test_compressed_and_bare_lf_listings_read_the_same(self):
        want = self.run_result.stdout
        variants = {"gz": ["gzip", "-k", "-1"], "zst": ["zstd", "-q", "-k"], "xz": ["xz", "-k", "-0", "-T1"]}
        for kind, command in variants.items():
            with self.subTest(kind=kind):
                if shutil.which(command[0]) is None:
                    self.skipTest(f"{command[0]} is not installed")
                subprocess.run(command + [self.listing], check=True)
                packed = f"{self.listing}.{kind}"
                r = run_tool(packed, "-o", os.path.join(self.dir, f"{kind}.png"))
                os.unlink(packed)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.body(r.stdout), self.body(want))
        bare = os.path.join(self.dir, "bare.lst")
        with open(self.listing, "rb") as f, open(bare, "wb") as g:
            g.write(f.read().replace(b"\r\n", b"\n"))
        r = run_tool(bare, "-o", os.path.join(self.dir, "bare.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.body(r.stdout), self.body(want))

    def test_many_listings_each_named_by_its_run_record(self):
        d = tempfile.mkdtemp(dir=self.dir)
        runs = []
        for k, record in enumerate([{"recording": "flights/f01.bin", "start": "10:30", "line": 1},
                                    {"recording": "f\udcff\x1b.bin", "start": "11:05:30.5"},
                                    "not an object", None]):
            run = os.path.join(d, f"run{k}")
            os.mkdir(run)
            shutil.copy(self.listing, os.path.join(run, "scanlist.out"))
            if record is not None:
                with open(os.path.join(run, "run.json"), "w", encoding="utf-8", errors="surrogateescape") as f:
                    json.dump(record, f)
            runs.append(os.path.join(run, "scanlist.out"))
        runs.append(os.path.join(d, "missing.out"))
        r = run_tool(*runs, "--to", "20", cwd="/")
        # The missing one is told and the others drawn, each beside its listing.
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, f"scanlist-plot: {runs[-1]}: No such file or directory\n")
        titles = [l for l in r.stdout.splitlines() if l.startswith("title: ")]
        self.assertEqual(titles, ["title: flights/f01.bin, started 10:30",
                                  "title: f\\xff\\x1b.bin, started 11:05:30.5",
                                  "title: scanlist.out, first line at 10:30:00.420",
                                  "title: scanlist.out, first line at 10:30:00.420"])
        for listing in runs[:-1]:
            self.assertEqual(png_size(os.path.join(os.path.dirname(listing), "scanlist.png")), (1200, 1200))
        # Options name it alone; --outdir gathers many.
        r = run_tool(runs[0], "--recording", "other.bin", "--start", "09:00", "--to", "20")
        self.assertIn("title: other.bin, started 09:00\n", r.stdout)
        out = os.path.join(d, "pictures")  # made when missing
        r = run_tool(runs[0], self.listing, "--outdir", out, "--to", "20", "--format", "svg")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["flight.svg", "scanlist.svg"])
        for where, why in [(runs[0], "not a directory"),
                           (os.path.join(d, "no", "such"), "cannot make the directory: No such file or directory")]:
            r = run_tool(self.listing, "--outdir", where)
            self.assertEqual((r.returncode, r.stderr), (1, f"scanlist-plot: {where}: {why}\n"))

    @staticmethod
    def body(summary):
        """The summary without the names of listing and picture."""
        return [l for l in summary.splitlines() if not l.startswith(("listing:", "title:", "picture:"))]

    def test_scan_range_and_other_formats(self):
        r = run_tool(self.listing, "--from", "310", "--to", "330", "-o", os.path.join(self.dir, "part.svg"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("scans asked for: 310 to 330\n", r.stdout)
        self.assertIn(f"lines: {21 * 208}\n", r.stdout)
        self.assertIn("scans: 21 (310 to 330)\n", r.stdout)
        self.assertIn(f"  scan {self.JUMP_SCAN}: step 325.08 ms\n", r.stdout)
        with open(os.path.join(self.dir, "part.svg"), "rb") as f:
            self.assertIn(b"<svg", f.read(4096))
        r = run_tool(self.listing, "--to=5", "--format", "pdf", "-o", os.path.join(self.dir, "part.out"), cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("scans: 5 (1 to 5)\n", r.stdout)
        with open(os.path.join(self.dir, "part.out"), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        # Default name: the listing's, beside it, wherever the tool is run.
        os.unlink(os.path.join(self.dir, "flight.png"))
        r = run_tool(self.listing, "--from", "700", cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(os.path.join(self.dir, "flight.png")), (1200, 1200))


def scaninfo_drift_ms(recording):
    scaninfo = os.environ.get("SCANINFO_BINARY") or os.path.join(os.path.dirname(os.environ["SCANGEN_BINARY"]),
                                                                  "scaninfo")
    r = subprocess.run([scaninfo, "--json", recording], capture_output=True, text=True, check=True)
    return json.loads(r.stdout)["files"][0]["timer"]["drift_seconds"] * 1000


def summary_drift(text):
    m = re.search(r"^drift \(thr minus 25 ms a scan from the first block\): end ([-+0-9.]+) ms, "
                  r"least ([-+0-9.]+) ms, greatest ([-+0-9.]+) ms$", text, re.M)
    return tuple(float(v) for v in m.groups())


class Drift(unittest.TestCase):
    """The drift panel against scaninfo's drift, and the step of a lasting
    jump where scangen put it, in the numbers and in the picture."""

    # A listing's thr has steps of 1e-7 h: two of them differ by up to 0.36 ms.
    RESOLUTION_MS = 0.36 + 0.01

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plot-drift-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_end_value_is_scaninfos_drift(self):
        cases = [  # scangen's faults, the drift scaninfo should see (ms), greatest drift (ms)
            ("lasting jump", ["--jump", "320:0.3"], 300, 300),
            ("backward jump", ["--jump", "300:-0.3"], -300, 0),
            ("late block", ["--late", "600:0.05"], 0, 50),
            ("a whole second gained", ["--jump", "320:-0.5", "--jump", "330:-0.5"], 1000, 1000),
            ("glitches", ["--glitch-rate", "0.0005", "--seed", "11"], 0, 0),
        ]
        for name, faults, drift, greatest in cases:
            with self.subTest(name):
                d = tempfile.mkdtemp(dir=self.dir)
                listing = make_listing(d, 20, faults)
                want = scaninfo_drift_ms(os.path.join(d, "rec.bin"))
                self.assertAlmostEqual(want, drift, delta=0.02)
                r = run_tool(listing)
                self.assertEqual(r.returncode, 0, r.stderr)
                end, least, most = summary_drift(r.stdout)
                self.assertLessEqual(abs(end - want), self.RESOLUTION_MS, r.stdout)
                self.assertLessEqual(abs(most - greatest), self.RESOLUTION_MS)

    def test_lasting_jump_steps_where_it_was_put(self):
        jump = 320
        listing = make_listing(self.dir, 20, ("--jump", f"{jump}:0.3"))
        from scanlist_plot import figure
        from scanlist_plot.reading import read_listing
        p, first = read_listing(listing, figure.image_rows())
        t = p.time
        rows = np.arange(len(t.blocks))
        lo_scan, hi_scan = first + rows * p.per_row, first + (rows + 1) * p.per_row - 1
        before, holding = hi_scan < jump, lo_scan > jump
        self.assertTrue((np.abs(t.drift_hi[before]) < 1).all())
        self.assertTrue((np.abs(t.drift_lo[holding] - 300) < 1).all())
        step_row = int(np.flatnonzero((lo_scan <= jump) & (jump <= hi_scan))[0])
        self.assertGreater(t.drift_hi[step_row], 299)
        self.assertEqual([s for s, _ in t.off_list], [jump])

        # In the picture: the drift line's top leaves the zero line at the
        # column of scan 320 and stays up.
        picture = os.path.join(self.dir, "jump.png")
        r = run_tool(listing, "-o", picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        import matplotlib.image
        pixels = (matplotlib.image.imread(picture)[..., :3] * 255).round().astype(int)
        fig, axes = figure._layout()
        box = axes["drift"].get_position()
        left, right = int(round(box.x0 * figure.WIDTH_PX)), int(round(box.x1 * figure.WIDTH_PX))
        top, bottom = int(round((1 - box.y1) * figure.HEIGHT_PX)), int(round((1 - box.y0) * figure.HEIGHT_PX))
        green = (np.abs(pixels[top + 3:bottom - 3, left + 3:right - 3] - (44, 160, 44)).sum(axis=2) < 40)
        columns = np.flatnonzero(green.any(axis=0))
        highest = np.array([np.flatnonzero(green[:, c])[0] for c in columns])
        up = highest < green.shape[0] / 2
        self.assertFalse(up[:len(up) // 4].any())
        self.assertTrue(up[-len(up) // 4:].all())
        first_up = columns[np.flatnonzero(up)[0]] + left + 3
        xlim = (first - 0.5, first + len(p.image) * p.per_row - 0.5)
        scan_at = xlim[0] + (first_up + 0.5 - box.x0 * figure.WIDTH_PX) / ((box.x1 - box.x0) * figure.WIDTH_PX) \
            * (xlim[1] - xlim[0])
        self.assertLessEqual(abs(scan_at - jump), p.per_row + 2, scan_at)


class Malformed(unittest.TestCase):
    """Bad lines are skipped and named; unreadable listings end with one
    clear line and status 1; never a traceback."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plot-bad-")
        cls.listing = make_listing(cls.dir, 0.1, ("--seed", "2"))       # 4 scans, 832 lines
        with open(cls.listing, "rb") as f:
            cls.lines = f.read().split(b"\r\n")[:-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def with_line(self, number, col, text):
        lines = list(self.lines)
        line = lines[number - 1]
        lines[number - 1] = line[:col] + text + line[col + len(text):]
        return b"".join(l + b"\r\n" for l in lines)

    def test_bad_lines_are_skipped_and_named(self):
        whole = b"".join(l + b"\r\n" for l in self.lines)
        cases = [
            ("short line", whole.replace(self.lines[99] + b"\r\n", self.lines[99][1:] + b"\r\n"),
             "line 100: 58 characters before its line end, a listing line has 59"),
            ("long line", whole.replace(self.lines[99] + b"\r\n", self.lines[99] + b" \r\n"),
             "line 100: 60 characters before its line end, a listing line has 59"),
            ("asterisks", self.with_line(200, 11, b"*********"),
             "line 200: range field '*********' is asterisks: the value was too wide for its column"),
            ("thr asterisks", self.with_line(201, 48, b"***********"),
             "line 201: thr field '***********' is asterisks"),
            ("not a number", self.with_line(300, 7, b" 1x2"), "line 300: index field ' 1x2' is not a number"),
            ("scan back", self.with_line(400, 0, b"      1"), "line 400: scan 1 after scan 2: scan numbers go back"),
            ("no last line end", whole[:-2], "line 832: the last line has no line end (59 bytes)"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.write("bad.lst", data)
                r = run_tool(path, "-o", os.path.join(self.dir, "bad.png"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertIn("malformed lines skipped: 1\n", r.stdout)
                self.assertIn(f"  {message}", r.stdout)
                self.assertIn("lines: 831\n", r.stdout)
                self.assertEqual(png_size(os.path.join(self.dir, "bad.png")), (1200, 1200))

    def test_unreadable_listings_end_with_a_clear_message(self):
        garbage = self.lines[0] + b"\r\n" + (b"x" * 59 + b"\r\n") * 1500
        ragged = b"".join((l if k % 2 == 0 else l[1:]) + b"\r\n" for k, l in enumerate(self.lines * 3))
        recording = os.path.join(self.dir, "rec.bin")
        cases = [
            ("missing", os.path.join(self.dir, "none.lst"), [], "none.lst: No such file or directory"),
            ("directory", self.dir, [], "is a directory"),
            ("empty", self.write("empty.lst", b""), [], "empty.lst: is empty: no listing lines"),
            ("a recording", recording, [], "rec.bin: line 1 is not a listing line"),
            ("no line end at all", self.write("one.lst", b"x" * 70000), [], "line 1 is not a listing line"),
            ("mostly garbage", self.write("garbage.lst", garbage), [],
             "not a listing: 1001 of the first 1501 lines are malformed (line 2: scan field 'xxxxxxx' is not a number)"),
            ("every other line short", self.write("ragged.lst", ragged), [],
             "lines are malformed (line 2: 58 characters before its line end, a listing line has 59)"),
            ("gz that is not", self.write("fake.lst.gz", b"not gzip at all"), [],
             "fake.lst.gz: cannot decompress it: its name ends in .gz, but it is not gzip data"),
            ("gz cut short", self.write("cut.lst.gz", gzip.compress(b"".join(l + b"\r\n" for l in self.lines))[:3000]),
             [], "cut.lst.gz: cannot decompress it as gzip"),
            ("xz cut short", self.write("cut.lst.xz", lzma.compress(b"".join(l + b"\r\n" for l in self.lines))[:3000]),
             [], "cut.lst.xz: cannot decompress it as xz"),
            ("bzip2", self.write("flight.lst.bz2", bz2.compress(b"".join(l + b"\r\n" for l in self.lines))), [],
             "flight.lst.bz2: is bzip2-compressed, a format scanlist-plot does not read "
             "(it reads plain listings and .gz, .zst and .xz ones)"),
            ("a zip archive", self.write("flight.zip", b"PK\x03\x04" + b"\0" * 100), [], "is a zip archive"),
            ("nothing in the scans asked for", self.listing, ["--from", "9"],
             "no scans from 9 to 4 (the listing has scans 1 to 4)"),
            ("picture onto the listing", self.listing, ["-o", self.listing], "would overwrite the listing"),
            ("picture where it cannot go", self.listing, ["-o", os.path.join(self.dir, "no", "such", "x.png")],
             "No such file or directory"),
        ]
        if shutil.which("zstd"):
            cases.append(("zst that is not", self.write("fake.lst.zst", b"not zstd"), [],
                          "fake.lst.zst: cannot decompress it: its name ends in .zst, but it is not zstd data"))
            packed = subprocess.run(["zstd", "-q", "-c"], input=b"".join(l + b"\r\n" for l in self.lines),
                                    capture_output=True, check=True).stdout
            cases.append(("zst cut short", self.write("cut.lst.zst", packed[:len(packed) // 2]), [],
                          "cut.lst.zst: zstd cannot decompress it"))
        with open(self.listing, "rb") as f:
            before = f.read()
        for name, path, extra, message in cases:
            with self.subTest(name):
                picture = os.path.join(self.dir, "never.png")
                r = run_tool(path, "-o", picture, *extra)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(message, r.stderr)
                self.assertTrue(r.stderr.startswith("scanlist-plot: "), r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertFalse(os.path.exists(picture))
        with open(self.listing, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".scanlist-plot-")], [])


def one_line_blocks(path, n, chunk=1 << 20):
    """A listing of n lines, each its own scan block (scans 1..n, index 1,
    25 ms apart): the most blocks a listing of its size can hold."""
    def digits(values, width):
        out = np.full((len(values), width), ord(" "), dtype=np.uint8)
        v = values.copy()
        for col in range(width - 1, -1, -1):
            out[:, col] = np.where((v > 0) | (col == width - 1), (v % 10) + ord("0"), ord(" "))
            v //= 10
        return out

    template = np.frombuffer(b"      1   1  325.744  84  164.960     0  0.42312 10.5001175\r\n", dtype=np.uint8)
    with open(path, "wb") as f:
        for a in range(0, n, chunk):
            k = np.arange(a, min(n, a + chunk), dtype=np.int64)
            lines = np.tile(template, (len(k), 1))
            lines[:, 0:7] = digits(k + 1, 7)
            thr = digits(105001175 + k * 25 * 10_000_000 // 3_600_000, 9)
            lines[:, 49:51], lines[:, 52:59] = thr[:, 0:2], thr[:, 2:9]
            f.write(lines.tobytes())


def leftovers(directory):
    return [n for n in os.listdir(directory) if n.startswith(".scanlist-plot-")]


class Faults(unittest.TestCase):
    """Each fault built for real: FIFOs, device nodes, a memory limit, a
    signal, a full device, a name that is not UTF-8."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plot-faults-")
        cls.listing = make_listing(cls.dir, 1, ("--seed", "3"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def assert_one_line(self, r, status, start):
        self.assertEqual(r.returncode, status, r.stdout + r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith(start), r.stderr)

    def test_picture_replaces_only_a_regular_file_or_a_free_name(self):
        d = tempfile.mkdtemp(dir=self.dir)
        fifo = os.path.join(d, "picture.png")
        os.mkfifo(fifo)
        os.mkdir(os.path.join(d, "dir.png"))
        cases = [  # picture, its kind afterwards, message
            ("/dev/null", stat.S_ISCHR, "is a character device, not a regular file: "
                                        "a picture replaces only a regular file or takes a free name"),
            (fifo, stat.S_ISFIFO, "is a FIFO, not a regular file"),
            (os.path.join(d, "dir.png"), stat.S_ISDIR, "is a directory, not a regular file"),
            (os.path.join(d, "new") + "/", None, "names a directory, not a picture"),
            (os.path.join(self.listing, "x.png"), None, "cannot write it: Not a directory"),
        ]
        # A device node of our own first: a tool that replaced it must not
        # get as far as the system's /dev/null.
        if os.geteuid() == 0:
            node = os.path.join(d, "null.png")
            os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            r = run_tool(self.listing, "-o", node)
            self.assertTrue(stat.S_ISCHR(os.stat(node).st_mode), "a device node was replaced")
            self.assert_one_line(r, 1, f"scanlist-plot: {node}: is a character device, not a regular file")
        # The picture is looked at before the listing is read: a listing that
        # is not there is not even reached.
        for listing in (self.listing, os.path.join(d, "missing.lst")):
            for picture, kind, message in cases:
                with self.subTest(picture=picture, listing=listing):
                    r = run_tool(listing, "-o", picture)
                    self.assert_one_line(r, 1, f"scanlist-plot: {picture}: {message}")
                    self.assertEqual(r.stdout, "")
                    if kind is not None:
                        self.assertTrue(kind(os.stat(picture).st_mode))
        self.assertEqual(leftovers(d) + leftovers(self.dir) + leftovers("/dev"), [])
        # A regular file is replaced, and the temporary file was beside it.
        old = os.path.join(d, "old.png")
        with open(old, "w") as f:
            f.write("old")
        r = run_tool(self.listing, "-o", old)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(old), (1200, 1200))

    def test_listing_that_is_not_a_regular_file_is_refused_without_blocking(self):
        d = tempfile.mkdtemp(dir=self.dir)
        for name in ("scanlist.out", "scanlist.out.zst", "scanlist.out.xz"):
            os.mkfifo(os.path.join(d, name))
        cases = [(os.path.join(d, n), "is a FIFO, not a regular file") for n in os.listdir(d)]
        cases.append(("/dev/zero", "is a character device, not a regular file"))
        for listing, message in cases:
            with self.subTest(listing=listing):
                r = run_tool(listing, "-o", os.path.join(self.dir, "never.png"), timeout=60)
                self.assert_one_line(r, 1, f"scanlist-plot: {listing}: {message}")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "never.png")))
        # A run record that is a FIFO only leaves the title to the listing.
        shutil.copy(self.listing, os.path.join(d, "flight.lst"))
        os.mkfifo(os.path.join(d, "run.json"))
        r = run_tool(os.path.join(d, "flight.lst"), timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("title: flight.lst, first line at 10:30:00.420\n", r.stdout)

    def test_memory_stays_bounded_whatever_the_number_of_blocks(self):
        blocks = os.path.join(self.dir, "blocks.lst")
        one_line_blocks(blocks, 2_000_000)        # 122 MB, two million blocks

        def limited(megabytes, listing):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            return subprocess.run([TOOL, listing, "-o", os.path.join(self.dir, "limited.png")],
                                  capture_output=True, text=True, preexec_fn=limit, timeout=300,
                                  env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
        # The limit that an ordinary listing passes is enough for any.
        for listing in (self.listing, blocks):
            with self.subTest(listing=listing):
                r = limited(280, listing)
                self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("scans: 2000000 (1 to 2000000)\n", r.stdout)
        self.assertIn("blocks off by more than 5 ms: 0\n", r.stdout)
        # Below what it needs: one line and status 1, never a traceback.
        r = limited(100, blocks)
        self.assert_one_line(r, 1, "scanlist-plot: ")
        self.assertEqual(leftovers(self.dir), [])
        os.unlink(blocks)

    def test_interrupt_at_any_moment(self):
        picture = os.path.join(self.dir, "interrupted.png")
        # From 50 ms on: before that the interpreter itself is starting up.
        for delay in (0.05, 0.08, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0, 1.5):
            with self.subTest(delay=delay):
                p = subprocess.Popen([TOOL, self.listing, "-o", picture], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                time.sleep(delay)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=120)
                self.assertNotIn("Traceback", err)
                # Killed before Python took the signal over, interrupted, or done.
                self.assertIn(p.returncode, (-signal.SIGINT, 130, 0), err)
                if p.returncode == 130:
                    self.assertEqual(err, "scanlist-plot: interrupted\n")
                self.assertEqual(leftovers(self.dir), [])
                if os.path.exists(picture):
                    self.assertEqual(png_size(picture), (1200, 1200))
                    os.unlink(picture)

    def test_stopped_by_a_batch_or_a_hang_up(self):
        # SIGTERM is what a batch or a scheduler stops a run with, SIGHUP what
        # a closed session sends: like Ctrl-C, neither may leave the
        # temporary picture behind.
        picture = os.path.join(self.dir, "stopped.png")
        for signum in (signal.SIGTERM, signal.SIGHUP):
            statuses = []
            for delay in (0.3, 0.6, 1.0):
                with self.subTest(signal=signum.name, delay=delay):
                    p = subprocess.Popen([TOOL, self.listing, "-o", picture], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                    time.sleep(delay)
                    p.send_signal(signum)
                    out, err = p.communicate(timeout=120)
                    statuses.append(p.returncode)
                    # Ended by the signal before Python took it over (a
                    # loaded machine), interrupted, or done.
                    self.assertIn(p.returncode, (-signum, 128 + signum, 0), err)
                    if p.returncode > 0:
                        self.assertEqual(err, "scanlist-plot: interrupted\n")
                    self.assertEqual(leftovers(self.dir), [])
                    if os.path.exists(picture):
                        self.assertEqual(png_size(picture), (1200, 1200))
                        os.unlink(picture)
            self.assertIn(128 + signum, statuses, "never taken over")

    def test_picture_on_a_full_file_system(self):
        small = os.path.join(self.dir, "small")
        small_disk.mount(self, small, "16k")
        picture = os.path.join(small, "flight.png")
        with open(picture, "w") as f:
            f.write("the picture before")
        r = run_tool(self.listing, "-o", picture)
        self.assert_one_line(r, 1, f"scanlist-plot: {picture}: cannot write it: No space left on device")
        self.assertEqual(r.stdout, "")
        with open(picture) as f:
            self.assertEqual(f.read(), "the picture before")
        self.assertEqual(os.listdir(small), ["flight.png"])

    def test_summary_to_a_full_device(self):
        picture = os.path.join(self.dir, "full.png")
        with open("/dev/full", "w") as full:
            r = subprocess.run([TOOL, self.listing, "-o", picture], stdout=full, stderr=subprocess.PIPE,
                               text=True, timeout=300)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "scanlist-plot: cannot write the summary: No space left on device\n"))
        self.assertEqual(png_size(picture), (1200, 1200))

    def test_closed_standard_output_or_error(self):
        picture = os.path.join(self.dir, "closed.png")
        lost = "scanlist-plot: cannot write the summary: Bad file descriptor\n"
        cases = [  # arguments, the stream closed, status, standard error
            ([self.listing, "-o", picture], ">&-", 1, lost),
            (["--version"], ">&-", 1, lost),
            ([self.listing, "-o", picture], "2>&-", 0, ""),
            ([os.path.join(self.dir, "missing.lst")], "2>&-", 1, ""),
        ]
        for args, closed, status, err in cases:
            with self.subTest(args=args, closed=closed):
                r = subprocess.run(["sh", "-c", f'exec "$@" {closed}', "sh", TOOL, *args],
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual((r.returncode, r.stderr), (status, err))
                if status == 0:
                    self.assertIn("picture: " + picture, r.stdout)
        self.assertEqual(png_size(picture), (1200, 1200))

    def test_name_that_is_not_utf8_or_has_no_glyphs(self):
        d = os.fsencode(tempfile.mkdtemp(dir=self.dir))
        env = dict(os.environ, LC_ALL="C.UTF-8", PYTHONIOENCODING="utf-8:strict")
        for name, shown in ((b"fl\xff\x1b[31might", b"fl\\xff\\x1b[31might"),
                            ("\u98de\u884c".encode(), "\u98de\u884c".encode())):
            with self.subTest(name=name):
                listing = os.path.join(d, name + b".lst")
                shutil.copy(self.listing, listing)
                r = subprocess.run([TOOL.encode(), listing], capture_output=True, env=env, timeout=300)
                self.assertEqual((r.returncode, r.stderr), (0, b""))     # nor a glyph warning
                self.assertIn(b"listing: " + shown + b".lst\n", r.stdout)
                self.assertNotIn(b"\x1b", r.stdout)
                self.assertEqual(png_size(os.path.join(d, name + b".png")), (1200, 1200))


class _Tags(html.parser.HTMLParser):
    """The elements, attributes and texts of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.texts = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attrs += [(tag, k, v) for k, v in attrs]

    def handle_data(self, data):
        self.texts.append(data)


def parse_page(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = _Tags()
    parser.feed(data.decode("utf-8"))     # strict: the page is valid UTF-8
    return parser


def row_statuses(parser):
    return [v for tag, k, v in parser.attrs if tag == "tr" and k == "class"]


HOSTILE = "<script>alert(1)</script>&\"'\x1b[2J\udcff.bin"   # \udcff: the byte 0xff of a name


class Page(unittest.TestCase):
    """The campaign page from hand-made run records."""

    ELEMENTS = {"html", "head", "meta", "title", "style", "body", "h1", "p", "table", "thead", "tbody",
                "tr", "th", "td", "a", "img", "br", "small", "span", "ul", "li", "b"}

    def setUp(self):
        from scanlist_batch import report_page
        self.page = report_page
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="plot-page-"))
        self.addCleanup(shutil.rmtree, self.dir)

    def run_dir(self, name, record, picture=True):
        d = os.path.join(os.fsencode(self.dir), os.fsencode(name))
        os.mkdir(d)
        if record is not None:
            with open(os.path.join(d, b"run.json"), "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(record if isinstance(record, str) else json.dumps(record))
        if picture:
            with open(os.path.join(d, b"quicklook.png"), "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n")
        return d

    def test_hostile_names_are_text(self):
        name = "w\udcff <b>\"x\" onerror=alert(1)"
        self.run_dir(name, {"recording": HOSTILE, "status": "warned", "line": 1, "plot": "quicklook.png",
                            "reason": "</td><script>x</script>", "start": "10:30",
                            "warnings": [{"kind": "<i>glitch", "count": 3, "text": "a & b \x07"}]})
        page = self.page.write_campaign_page(self.dir, self.page.records_from_outdir(self.dir))
        self.assertEqual(page, self.dir / "index.html")
        parsed = parse_page(page)
        self.assertLessEqual(set(parsed.tags), self.ELEMENTS)
        self.assertNotIn("script", parsed.tags)
        self.assertFalse([a for a in parsed.attrs if a[1].startswith("on")], parsed.attrs)
        text = "".join(parsed.texts)
        for shown in ("<script>alert(1)</script>&\"'\\x1b[2J\\xff.bin", "</td><script>x</script>",
                      "<i>glitch", "a & b \\x07", "w\\xff <b>\"x\" onerror=alert(1)"):
            self.assertIn(shown, text)
        links = {v for tag, k, v in parsed.attrs if k in ("href", "src")}
        self.assertEqual(links, {"w%FF%20%3Cb%3E%22x%22%20onerror%3Dalert%281%29/",
                                 "w%FF%20%3Cb%3E%22x%22%20onerror%3Dalert%281%29/quicklook.png"})

    def test_a_record_made_by_hand_cannot_blow_up_the_page(self):
        long = "x" * 200_000
        for n in range(3):
            self.run_dir(f"r{n}", {"status": "warned", "reason": long, "recording": long,
                                   "warnings": [{"kind": "glitch", "text": "t" * 200}] * 1000})
        page = self.page.write_campaign_page(self.dir, self.page.records_from_outdir(self.dir))
        self.assertLess(page.stat().st_size, 200_000)
        text = "".join(parse_page(page).texts)
        self.assertIn("x" * 1000 + "\u2026", text)
        self.assertEqual(text.count("and 980 more (run.json)"), 3)

    def test_troubled_runs_first_and_any_record_tolerated(self):
        records = [
            {"status": "ok", "line": 1}, {"status": "warned", "line": 5}, {"status": "failed", "line": 9},
            {"status": "not started", "line": 2}, {"status": "warned", "line": 3}, {"status": "refused"},
            {"status": "interrupted", "line": 4}, {"status": "running", "line": 6}, {"status": "failed", "line": 7},
            {},                                                  # an older run directory's record
            {"status": 3, "line": "x", "warnings": "many", "firstscan": "1", "lastscan": None,
             "span_seconds": "long", "drift_seconds": True, "listing_bytes": -1.5, "forced": "yes",
             "plot": 7, "dir": None},
            {"status": "ok", "warnings": [None, 5, {"count": "x"}], "firstscan": 1, "lastscan": 4800,
             "span_seconds": 119.98, "drift_seconds": -1.0, "listing_bytes": 12_345_678, "dir": "r"},
            "not a record",
        ]
        page = self.page.write_campaign_page(self.dir, records)
        parsed = parse_page(page)
        self.assertEqual(row_statuses(parsed), ["failed", "failed", "refused", "interrupted", "warned", "warned",
                                                "running", "not-started", "ok", "ok", "unknown", "unknown"])
        text = "".join(parsed.texts)
        self.assertIn("4800 (1 to 4800)", text)
        self.assertIn("1 min 59.980 s", text)
        self.assertIn("-1.000 s", text)
        self.assertIn("12.3 MB", text)
        self.assertNotIn("img", parsed.tags)     # no picture is there to show

    def test_records_read_from_run_directories(self):
        self.run_dir("a", {"status": "ok", "line": 2})
        self.run_dir("b", "{not json")
        self.run_dir("c", "[1, 2]")
        self.run_dir("d", None)                                   # no record: not a run
        os.mkfifo(os.path.join(self.run_dir("e", None), b"run.json"))   # never opened for good
        self.run_dir("f\udcfe", {"status": "failed"}, picture=False)
        os.symlink(self.dir / "a", self.dir / "link")
        (self.dir / "file").write_text("x")
        records = self.page.records_from_outdir(self.dir)
        self.assertEqual([(r["dir"], r["status"]) for r in records],
                         [("a", "ok"), ("b", "unknown"), ("c", "unknown"), ("f\udcfe", "failed")])
        self.assertEqual(records[0]["line"], 2)
        self.assertEqual(self.page.records_from_outdir(self.dir / "missing"), [])

    def test_page_replaces_only_a_page_of_its_own(self):
        page = self.dir / "index.html"
        os.mkfifo(page)
        with self.assertRaises(OSError):
            self.page.write_campaign_page(self.dir, [])
        self.assertTrue(stat.S_ISFIFO(os.stat(page).st_mode))
        os.unlink(page)
        page.write_text("someone's own page")
        with self.assertRaises(OSError):
            self.page.write_campaign_page(self.dir, [])
        self.assertEqual(page.read_text(), "someone's own page")
        os.unlink(page)
        self.page.write_campaign_page(self.dir, [])
        self.page.write_campaign_page(self.dir, [{"status": "ok"}])
        self.assertIn("1 recordings: 1 ok", page.read_text())
        self.assertEqual([n for n in os.listdir(self.dir) if n != "index.html"], [])


def viridis_bands(shot):
    """Bands of screenshot rows that hold the yellow end of the range
    scale, which every quick-look picture has (its colour bar) and nothing
    else on the page: one band per picture shown."""
    import matplotlib.image
    pixels = (matplotlib.image.imread(shot)[..., :3] * 255).astype(int)
    yellow = (np.abs(pixels - (253, 231, 37)).sum(axis=2) < 60).any(axis=1)
    rows = np.flatnonzero(yellow)
    if not len(rows):
        return 0, pixels
    return 1 + int((np.diff(rows) > 20).sum()), pixels


class Browser(unittest.TestCase):
    """The page of a three-recording campaign in headless Chromium."""

    CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"]

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plot-browser-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def chromium(self, *args):
        if shutil.which("chromium") is None:
            self.fail("chromium is not installed (tools/ensure-packages test)")
        with tempfile.TemporaryDirectory(prefix="chromium-") as profile:
            return subprocess.run(self.CHROMIUM + [f"--user-data-dir={profile}", *args],
                                  capture_output=True, text=True, timeout=120)

    def test_campaign_page_renders_with_every_thumbnail(self):
        from scanlist_batch import report_page
        out = os.path.join(self.dir, "campaign.runs")
        os.mkdir(out)
        runs = [  # run directory, faults, record
            ("f01", ("--seed", "5"), {"recording": "flights/f01.bin", "status": "ok", "line": 1, "warnings": []}),
            ("w\udcff <i>", ("--seed", "11", "--glitch-rate", "0.0005", "--jump", "320:0.3"),
             {"recording": HOSTILE, "status": "warned", "line": 2, "reason": "timer warnings",
              "warnings": [{"kind": "jump", "count": 1, "text": "1 lasting jump (block 320)"}]}),
            ("f03", None, {"recording": "f03.bin", "status": "failed", "line": 3, "exit": 16,
                           "reason": "scanlist ended with status 16", "listing": None, "plot": None}),
        ]
        for name, faults, record in runs:
            d = os.path.join(out, name)
            os.mkdir(d)
            if faults is not None:
                listing = make_listing(d, 20, faults, name="scanlist.out")
                r = run_tool(listing, "-o", os.path.join(d, "quicklook.png"), "--recording", record["recording"])
                self.assertEqual(r.returncode, 0, r.stderr)
                record.update(listing="scanlist.out", listing_bytes=os.path.getsize(listing), plot="quicklook.png",
                              firstscan=1, lastscan=800, span_seconds=20.0, start="10:30", exit=0,
                              drift_seconds=scaninfo_drift_ms(os.path.join(d, "rec.bin")) / 1000)
            with open(os.path.join(d, "run.json"), "w", encoding="utf-8", errors="surrogateescape") as f:
                json.dump(record, f)
        page = report_page.write_campaign_page(pathlib.Path(out), report_page.records_from_outdir(pathlib.Path(out)))
        url = pathlib.Path(page).as_uri()

        dom = self.chromium("--dump-dom", url)
        self.assertEqual(dom.returncode, 0, dom.stderr)
        self.assertEqual(dom.stdout.count("<img "), 2)
        self.assertNotIn("<script", dom.stdout)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;&amp;\"'\\x1b[2J\\xff.bin", dom.stdout)
        self.assertLess(dom.stdout.index('class="failed"'), dom.stdout.index('class="warned"'))
        self.assertLess(dom.stdout.index('class="warned"'), dom.stdout.index('class="ok"'))

        def shot(name):
            path = os.path.join(self.dir, name)
            r = self.chromium(f"--screenshot={path}", "--window-size=1400,1200", "--hide-scrollbars", url)
            self.assertEqual(r.returncode, 0, r.stderr)
            return viridis_bands(path)

        bands, pixels = shot("page.png")
        self.assertEqual(bands, 2)                                  # both thumbnails drawn
        self.assertGreater((pixels.sum(axis=2) < 200).sum(), 2000)  # text on the page
        self.assertGreater(pixels.std(), 20)
        # A picture that cannot be decoded is told apart: one band fewer.
        with open(os.path.join(out, "f01", "quicklook.png"), "r+b") as f:
            f.truncate(100)
        self.assertEqual(shot("broken.png")[0], 1)


class Usage(unittest.TestCase):
    def test_options(self):
        r = run_tool("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("usage: scanlist-plot [-o PICTURE | --outdir DIR]"), r.stdout)
        with open(os.path.join(SOURCE, "VERSION")) as f:
            version = f.readline().strip()
        r = run_tool("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"scanlist-plot {version}\n", ""))
        cases = [
            (["--bogus", "x.lst"], "unknown option '--bogus'"),
            (["-x"], "unknown option '-x'"),
            (["--out", "x", "a.lst"], "unknown option '--out'"),
            ([], "no listing given"),
            (["a.lst", "b.lst", "-o", "x.png"], "-o goes with one listing only; use --outdir for many"),
            (["a.lst", "b.lst", "--recording", "r"], "--recording goes with one listing only"),
            (["a.lst", "-o", "x.png", "--outdir", "d"], "-o and --outdir do not go together"),
            (["a/x.lst", "b/x.lst.zst", "--outdir", "d"], "'a/x.lst' and 'b/x.lst.zst' would both be drawn to 'd/x.png'"),
            (["a/x.lst", "a/x.lst"], "'a/x.lst' and 'a/x.lst' would both be drawn to 'a/x.png'"),
            (["a.lst", "-o"], "-o needs a value"),
            (["a.lst", "-o", ""], "-o needs a name, not an empty one"),
            (["a.lst", "--outdir="], "--outdir needs a name, not an empty one"),
            (["a.lst", "--from", "x"], "--from needs a scan number, not 'x'"),
            (["a.lst", "--to", "0"], "--to needs a scan number of 1 or more"),
            (["a.lst", "--from", "5", "--to", "3"], "--from 5 is after --to 3"),
            (["a.lst", "--format", "gif"], "--format is png, svg or pdf, not 'gif'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run_tool(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(f"scanlist-plot: {message}"), r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.endswith("(try 'scanlist-plot --help')\n"), r.stderr)

    def test_manual_page_renders_without_warnings(self):
        page = os.path.join(SOURCE, "doc", "scanlist-plot.1")
        with open(page) as f:
            text = f.read()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertIn(f".SH {section}", text)
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        r = subprocess.run(["groff", "-ww", "-man", "-Tutf8", page], capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"")

    def test_installed_copy_runs_on_its_own(self):
        build = os.environ.get("SCANLIST_BUILD_DIR")
        if not build or shutil.which("cmake") is None:
            self.skipTest("no build directory or no cmake")
        with tempfile.TemporaryDirectory(prefix="plot-install-") as d:
            prefix = os.path.join(d, "prefix")
            r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(SOURCE, "doc", "scanlist-plot.1"), "rb") as f, \
                    open(os.path.join(prefix, "share", "man", "man1", "scanlist-plot.1"), "rb") as g:
                self.assertEqual(f.read(), g.read())
            installed = os.path.join(prefix, "bin", "scanlist-plot")
            with open(os.path.join(SOURCE, "VERSION")) as f:
                version = f.readline().strip()
            env = {"PATH": "/usr/bin:/bin"}
            r = subprocess.run([installed, "--version"], capture_output=True, text=True, cwd=d, env=env)
            self.assertEqual((r.returncode, r.stdout), (0, f"scanlist-plot {version}\n"), r.stderr)
            listing = make_listing(d, 0.05)
            r = subprocess.run([installed, listing, "-o", "x.png"], capture_output=True, text=True, cwd=d, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(png_size(os.path.join(d, "x.png")), (1200, 1200))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=1)
