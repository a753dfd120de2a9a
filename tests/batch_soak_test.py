#!/usr/bin/python3
"""scanlist-batch -z interrupted at random moments by SIGINT, SIGTERM or
SIGKILL, then resumed: a listing under its finished name is always whole
and complete, and the last resume converts what is left.  A few seconds
long; the seed is printed, and SOAK_SEED repeats a run.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN and SOURCE_DIR in the environment.
"""

import fcntl
import os
import random
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from batch_test import BATCH, SCANLIST, BatchCase, generate, wait_caught, zstd_decompress  # noqa: E402

BLOCKS = {"a": 2400, "b": 1600, "c": 800}  # 60, 40 and 20 seconds of recording
SECONDS = float(os.environ.get("SOAK_SECONDS", "6"))


class Soak(BatchCase):
    def setUp(self):
        super().setUp()
        for k, (name, blocks) in enumerate(BLOCKS.items()):
            generate(self.dir / f"{name}.bin", "--seed", str(k + 1), "--scans", str(blocks))
        (self.dir / "t.tab").write_text("".join(f"{n}.bin 1 0 1 {b} t t\n" for n, b in BLOCKS.items()))
        self.runs = self.dir / "t.runs"

    def wait_until_free(self):
        """After a SIGKILL the batch's programs go on: their run directories
        stay locked until they end."""
        for lock in self.runs.glob("*/.scanlist-batch.lock"):
            fd = os.open(lock, os.O_RDWR)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)  # waits
            finally:
                os.close(fd)

    def check_finished_archives(self, when):
        for name, blocks in BLOCKS.items():
            archive = self.runs / name / "scanlist.out.zst"
            if archive.exists():
                listing = zstd_decompress(archive.read_bytes())
                self.assertEqual(len(listing), blocks * 208 * 61, f"{when}: {name}'s finished archive")
                self.assertTrue(listing.endswith(b"\r\n"), f"{when}: {name}")

    def test_random_interrupts_never_leave_a_finished_archive_cut_short(self):
        seed = int(os.environ.get("SOAK_SEED", random.randrange(1 << 30)))
        print(f"\nsoak seed {seed}", file=sys.stderr)
        rnd = random.Random(seed)
        env = dict(os.environ, SCANINFO="/nonexistent/scaninfo")
        end = time.monotonic() + SECONDS
        rounds = []
        while time.monotonic() < end:
            # Half the rounds resume, half start over, so that interrupts meet
            # every stage of every run.
            args = [BATCH, "-s", SCANLIST, "-z", "-j", "2"] + (["--resume"] if rnd.random() < 0.5 else []) + ["t.tab"]
            p = subprocess.Popen(args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_caught(p.pid, signal.SIGINT)
            time.sleep(rnd.uniform(0.03, 0.6))  # past the interpreter's own start-up
            signum = rnd.choice([signal.SIGINT, signal.SIGTERM, signal.SIGKILL])
            p.send_signal(signum)
            _, err = p.communicate(timeout=120)
            self.assertNotIn(b"Traceback", err)
            rounds.append((signum, p.returncode))
            self.wait_until_free()
            self.check_finished_archives(f"seed {seed}, round {len(rounds)} ({signal.Signals(signum).name})")
        self.assertGreater(len(rounds), 3)
        r = subprocess.run([BATCH, "-s", SCANLIST, "-z", "--resume", "t.tab"], cwd=self.dir, env=env,
                           capture_output=True)
        self.assertEqual(r.returncode, 0, (seed, r))
        self.check_finished_archives(f"seed {seed}, after the last resume")
        for name in BLOCKS:
            left = sorted(p.name for p in (self.runs / name).iterdir() if p.name.startswith("scanlist.out"))
            self.assertEqual(left, ["scanlist.out.zst"], f"seed {seed}: {name}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
