#!/usr/bin/python3
"""scanlist-batch --report: the campaign page written after a batch, and
after the fact from an output directory without converting anything.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN, SCANINFO_BIN and SOURCE_DIR in
the environment.
"""

import json
import os
import signal
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from batch_test import BATCH, SCANINFO, BatchCase, generate, tree  # noqa: E402


class CampaignPage(BatchCase):
    def setUp(self):
        super().setUp()
        generate(self.dir / "a.bin", "--seconds", "2")
        generate(self.dir / "b.bin", "--seconds", "2", "--jump", "40:0.3")
        (self.dir / "t.tab").write_text("a.bin 9 0 1 end t t\nb.bin 9 0 1 end t t\nmissing.bin 9 0 1 end t t\n")

    def test_a_batch_with_report_writes_the_page_of_its_runs(self):
        r = self.batch("--report", "t.tab", env={"SCANINFO": SCANINFO})
        self.assertEqual(r.returncode, 1, r.stderr)     # the missing recording
        self.assertIn(b"campaign page: t.runs/index.html", r.stderr)
        page = (self.dir / "t.runs" / "index.html").read_text()
        # Troubled rows first: failed, then warned, then ok.
        self.assertLess(page.index("missing.bin"), page.index("b.bin"))
        self.assertLess(page.index("b.bin"), page.index("a.bin"))

    def test_report_of_a_directory_converts_nothing_and_refuses_what_is_not_one(self):
        self.assertEqual(self.batch("t.tab", env={"SCANINFO": SCANINFO}).returncode, 1)
        before = tree(self.dir / "t.runs")
        r = self.batch("--report", "t.runs")
        self.assertEqual(r.returncode, 0, r.stderr)
        after = tree(self.dir / "t.runs")
        self.assertEqual(set(after) - set(before), {"index.html"})
        self.assertEqual({k: v for k, v in after.items() if k != "index.html"}, before)
        for args, status in ((["--report", "--resume", "t.runs"], 2), (["--report", "--status", "t.runs"], 2)):
            with self.subTest(args=args):
                self.assertEqual(self.batch(*args).returncode, status)
        os.mkfifo(self.dir / "fifo")
        self.assertNotEqual(self.batch("--report", "fifo").returncode, 0)

    def test_a_page_or_directory_it_did_not_make_is_left_alone(self):
        site = self.dir / "site"
        site.mkdir()
        (site / "index.html").write_text("<p>my own page</p>")
        r = self.batch("--report", "site")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"holds no run directory", r.stderr)
        self.batch("-o", "site", "t.tab", env={"SCANINFO": SCANINFO})
        r = self.batch("--report", "site")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"not a campaign page of scanlist-batch", r.stderr)
        self.assertEqual((site / "index.html").read_text(), "<p>my own page</p>")
        self.assertEqual([n for n in os.listdir(site) if n.startswith(".index-")], [])


class StoppedWhileWriting(BatchCase):
    def test_a_signal_while_the_page_is_written_leaves_the_page_before_and_no_temporary_file(self):
        runs = self.dir / "t.runs"
        # Rows as long as a page shows them: tens of megabytes, written for a while.
        record = json.dumps({"status": "failed", "reason": "<" * 1000,
                             "warnings": [{"kind": "<", "text": "<" * 1000}] * 20})
        for i in range(500):
            (runs / f"r{i}").mkdir(parents=True)
            (runs / f"r{i}" / ".scanlist-batch").write_text("mark\n")
            (runs / f"r{i}" / "run.json").write_text(record)
        self.assertEqual(self.batch("--report", "t.runs").returncode, 0)
        before = (runs / "index.html").read_bytes()

        def temporary():
            return [n for n in os.listdir(runs) if n.startswith(".index-")]
        # The signal races the page's last write and its rename: a run the
        # signal reaches too late must have finished whole, so each signal is
        # tried until it has stopped a run, with both outcomes checked.
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signum.name):
                stopped = False
                for _ in range(20):
                    p = subprocess.Popen([BATCH, "--report", "t.runs"], cwd=self.dir, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, start_new_session=True)
                    while p.poll() is None and not temporary():
                        pass
                    p.send_signal(signum)
                    out, err = p.communicate(timeout=120)
                    self.assertEqual(temporary(), [])
                    page = (runs / "index.html").read_bytes()
                    if p.returncode == 0:
                        self.assertEqual(err, b"scanlist-batch: campaign page: t.runs/index.html\n")
                        self.assertEqual(len(page), len(before))
                        self.assertTrue(page.endswith(b"</html>\n"))
                        before = page
                        continue
                    self.assertEqual((p.returncode, err), (128 + signum, b"scanlist-batch: interrupted\n"))
                    self.assertEqual(page, before)
                    stopped = True
                    break
                self.assertTrue(stopped, "no run was stopped while its page was written")


if __name__ == "__main__":
    unittest.main()
