#!/usr/bin/python3
"""The batch summary scored against the generator's own list of the faults it
injected: every kind of fault injected is named in the run's record and its
summary line, at the block where it was put, and a clean recording is plain
`ok`.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN, SCANINFO_BIN and SOURCE_DIR in
the environment.
"""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from batch_test import SCANINFO, BatchCase, generate  # noqa: E402

# scangen's options per case; glitches at a rate high enough that some reach
# thr, timer faults larger than the tolerance a block start is allowed.
CASES = [
    ("clean", ["--seconds", "5"]),
    ("syncseq", ["--seconds", "5", "--bad-syncseq", "37"]),
    ("jump", ["--seconds", "5", "--jump", "90:0.3"]),
    ("back", ["--seconds", "5", "--jump", "120:-0.2"]),
    ("late", ["--seconds", "5", "--late", "150:0.05"]),
    ("glitch", ["--seconds", "5", "--glitch-rate", "0.0005"]),
    ("all", ["--seconds", "8", "--glitch-rate", "0.0005", "--bad-syncseq", "20",
             "--jump", "200:0.3", "--late", "260:0.08"]),
    ("noheader", ["--seconds", "5", "--no-header", "--jump", "60:0.3", "--bad-syncseq", "9"]),
]


class ScoredAgainstTruth(BatchCase):
    def test_every_injected_kind_is_reported_where_it_was_put(self):
        lines = []
        for name, args in CASES:
            generate(self.dir / f"{name}.bin", *args, "--truth", str(self.dir / f"{name}.json"))
            header = "f" if "--no-header" in args else "t"
            lines.append(f"{name}.bin 9 0 1 end t {header}\n")
        (self.dir / "t.tab").write_text("".join(lines))
        r = self.batch("-j", "2", "t.tab", env={"SCANINFO": SCANINFO})
        self.assertEqual(r.returncode, 0, r.stderr)
        summary = self.summary(r)
        for name, _ in CASES:
            with self.subTest(name):
                truth = json.loads((self.dir / f"{name}.json").read_text())
                record = json.loads((self.dir / "t.runs" / name / "run.json").read_text())
                kinds = {w["kind"]: w["text"] for w in record["warnings"]}
                if not truth:
                    self.assertEqual(record["status"], "ok")
                    self.assertEqual(record["warnings"], [])
                    self.assertRegex(summary, rf"\n\d+ +{name}\.bin +0 +\d+ +ok +")
                    continue
                self.assertEqual(record["status"], "warned")
                self.assertIn(f"{name}.bin", summary.split("warnings:")[1])
                for fault in truth:
                    kind = fault["kind"]
                    if kind == "glitch":
                        # Only glitches whose off time reaches thr are worth a
                        # warning; whether one does is the tracker's business.
                        continue
                    self.assertIn(kind, kinds, f"{fault} not reported: {record['warnings']}")
                    self.assertIn(f"block {fault['block']}", kinds[kind])
                    if kind == "jump":
                        # The timer counts within the second, so a jump that
                        # crosses a second's end may end a whole second away.
                        off = (record["drift_seconds"] - fault["size"]) % 1.0
                        self.assertAlmostEqual(min(off, 1.0 - off), 0.0, delta=2e-5)
                if any(f["kind"] == "glitch" for f in truth):
                    self.assertIn("glitch", kinds)


if __name__ == "__main__":
    unittest.main()
