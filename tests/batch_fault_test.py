#!/usr/bin/python3
"""The batch tool under faults built for real: two batches on one output
directory at once, FIFOs where files are expected, a full file system, a
terminal that goes away, signals at start-up, bytes that are no text.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN and SOURCE_DIR in the environment.
"""

import json
import os
import pty
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from batch_test import BATCH, SCANLIST, BatchCase, generate, wait_caught, zstd_decompress  # noqa: E402
import small_disk  # noqa: E402


def wait_for(path, seconds=30):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise AssertionError(f"{path} did not appear")
        time.sleep(0.02)


class FaultCase(BatchCase):
    def start(self, *args, env=None, **kw):
        environ = dict(os.environ, SCANINFO="/nonexistent/scaninfo", PATH=f"{self.bin}:{os.environ['PATH']}")
        environ.pop("SCANLIST", None)
        environ.update(env or {})
        return subprocess.Popen([BATCH, *args], cwd=self.dir, env=environ, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def held_scanlist(self, flag):
        """A scanlist that says it has started, waits until flag is gone, then
        converts."""
        return self.stand_in("held", f'touch "{flag}.started"; while [ -e "{flag}" ]; do sleep 0.02; done\n'
                                     f'exec "{SCANLIST}"\n')

    def no_traceback(self, r):
        self.assertNotIn(b"Traceback", r.stderr)
        self.assertNotIn(b"Traceback", r.stdout)


class OneRunPerDirectory(FaultCase):
    def test_a_second_batch_on_the_same_directory_leaves_the_running_one_alone(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "40")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 40 t t\n")
        flag = self.dir / "hold"
        flag.touch()
        first = self.start("-s", str(self.held_scanlist(flag)), "-z", "t.tab")
        wait_for(f"{flag}.started")
        for second_args in (["-z", "t.tab"], ["-z", "-l", "1", "t.tab"], ["-z", "--resume", "t.tab"]):
            with self.subTest(second_args):
                r = self.batch(*second_args)
                self.assertEqual(r.returncode, 1, r)
                self.assertIn("1    a.bin                           -       -  refused            t.runs/a\n",
                              self.summary(r))
                self.assertIn("t.runs/a is in use by another run of scanlist-batch; it is left alone",
                              self.summary(r))
        flag.unlink()
        out, err = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 0, (out, err))
        self.assertIn(b"1    a.bin                           0      40  ok ", out)
        listing = zstd_decompress((self.dir / "t.runs/a/scanlist.out.zst").read_bytes())
        self.assertEqual(len(listing), 40 * 208 * 61)
        # Once it has ended, the directory is free again.
        self.assertEqual(self.batch("-z", "--resume", "t.tab").returncode, 0)

    def test_names_repeated_in_a_table_or_held_on_disk_never_share_a_directory(self):
        for name, seed in [("a", 1), ("a-3", 2)]:
            generate(self.dir / f"{name}.bin", "--seed", str(seed), "--scans", str(4 * seed))
        (self.dir / "other").mkdir()
        generate(self.dir / "other/a.bin", "--seed", "3", "--scans", "12")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\na-3.bin 1 0 1 8 t t\na.bin 1 0 1 2 t t\n")
        (self.dir / "other/o.tab").write_text("a.bin 1 0 1 12 t t\n")
        # The other table's a.bin first: its run takes out/a.
        r = self.batch("-o", "out", "other/o.tab")
        self.assertEqual(r.returncode, 0, r)
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                r = self.batch("-j", jobs, "-o", "out", "t.tab")
                self.assertEqual(r.returncode, 0, r)
                dirs = [line.split()[-1] for line in self.summary(r).splitlines()[1:4]]
                self.assertEqual(dirs, ["out/a-2", "out/a-3", "out/a-3-2"])
                sizes = {d: (self.dir / d / "scanlist.out").stat().st_size // (208 * 61) for d in dirs}
                self.assertEqual(sizes, {"out/a-2": 4, "out/a-3": 8, "out/a-3-2": 2})
                self.assertEqual((self.dir / "out/a/scanlist.out").stat().st_size, 12 * 208 * 61,
                                 "the other table's run is untouched")
        # Array tasks of the table agree on the names.
        r = self.batch("-l", "3", "-o", "out", "t.tab")
        self.assertIn(" out/a-3-2\n", self.summary(r))


class CutListings(FaultCase):
    def test_an_archive_of_a_run_that_did_not_end_well_keeps_only_whole_lines(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\n")
        cases = [
            # What scanlist wrote before it ended, its status, the note, the whole lines kept.
            ("line one\\r\\nline two\\r\\nhalf", 130, "scanlist.out.zst.part keeps its 2 whole lines",
             b"line one\r\nline two\r\n"),
            ("line one\\r\\n", 8, "scanlist.out.zst.part keeps its 1 whole line", b"line one\r\n"),
            ("half a line", 0, None, None),
            ("half a line", 143, "no whole listing line, scanlist.out.zst.part removed", None),
        ]
        for written, status, note, kept in cases:
            with self.subTest(written=written, status=status):
                stop = self.stand_in("stop", f"printf '{written}' > scanlist.out; exit {status}\n")
                run = self.dir / "t.runs/a"
                if run.exists():  # as a batch killed during a repair leaves it
                    (run / "scanlist.out.zst.part.new").write_bytes(b"stale")
                r = self.batch("-z", "-s", str(stop), "t.tab")
                left = sorted(p.name for p in run.iterdir() if p.name.startswith("scanlist.out"))
                if status == 0:
                    # A listing that ends inside a line with status 0 is
                    # scanlist's own; it is archived as written.
                    self.assertEqual(r.returncode, 0, r)
                    self.assertEqual(left, ["scanlist.out.zst"])
                    continue
                self.assertEqual(r.returncode, 1, r)
                self.assertTrue(self.summary(r).splitlines()[-2].endswith(f"({note})"), self.summary(r))
                self.assertEqual(left, ["scanlist.out.zst.part"] if kept else [])
                if kept:
                    self.assertEqual(zstd_decompress((run / left[0]).read_bytes()), kept)


class FifosAndDevices(FaultCase):
    def run_bounded(self, *args):
        p = self.start("-s", SCANLIST, *args)
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail(f"scanlist-batch {args} hangs")
        return subprocess.CompletedProcess(p.args, p.returncode, out, err)

    def test_nothing_waits_on_a_fifo_or_writes_into_a_device(self):
        for name in ("fifo.bin", "fifo.bin.zst", "fifo.tab"):
            os.mkfifo(self.dir / name)
        (self.dir / "t.tab").write_text("fifo.bin 1 0 1 end t t\nfifo.bin.zst 1 0 1 4 t t\n"
                                        "/dev/zero 1 0 1 4 t t\n")
        r = self.run_bounded("t.tab")
        self.no_traceback(r)
        self.assertEqual(r.returncode, 1)
        text = self.summary(r)
        self.assertIn(f"  1 fifo.bin: {self.dir}/fifo.bin is a FIFO, not a recording\n", text)
        self.assertIn(f"  2 fifo.bin.zst: {self.dir}/fifo.bin.zst is a FIFO, not a recording\n", text)
        self.assertIn("  3 zero: /dev/zero is a character device, not a recording\n", text)

        r = self.run_bounded("fifo.tab")
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertEqual(r.stderr.decode(), "scanlist-batch: cannot read the table 'fifo.tab': not a "
                                            "regular file but a FIFO (try 'scanlist-batch --help')\n")
        r = self.run_bounded("-o", "/dev/null", "t.tab")
        self.assertEqual(r.returncode, 2)
        self.assertIn("'/dev/null' is not a directory", r.stderr.decode())

    def test_a_fifo_in_place_of_a_file_of_the_run_fails_that_run_alone(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        generate(self.dir / "b.bin", "--seed", "2", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\nb.bin 1 0 1 4 t t\n")
        self.assertEqual(self.batch("t.tab").returncode, 0)
        os.unlink(self.dir / "t.runs/a/console.out")
        os.mkfifo(self.dir / "t.runs/a/console.out")
        os.mkfifo(self.dir / "t.runs/scanlist-batch.log.tmp")
        os.rename(self.dir / "t.runs/scanlist-batch.log", self.dir / "log.saved")
        os.rename(self.dir / "t.runs/scanlist-batch.log.tmp", self.dir / "t.runs/scanlist-batch.log")
        r = self.run_bounded("t.tab")
        self.no_traceback(r)
        self.assertEqual(r.returncode, 1)
        self.assertIn("  1 a.bin: " + str(self.dir / "t.runs/a/console.out") +
                      ": not a regular file but a FIFO\n", self.summary(r))
        self.assertIn("2    b.bin                           0       4  ok ", self.summary(r))
        self.assertTrue(self.summary(r).endswith("note: the job log could not be written: "
                                                 "not a regular file but a FIFO\n"), self.summary(r))


class Terminal(FaultCase):
    def test_hangup_after_the_terminal_went_away_ends_with_129(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\n")
        flag = self.dir / "hold"
        flag.touch()
        held = self.held_scanlist(flag)
        errors = self.dir / "stderr"
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.dir)
                fd = os.open(errors, os.O_WRONLY | os.O_CREAT, 0o644)
                os.dup2(fd, 2)
                os.execv(BATCH, [BATCH, "-s", str(held), "t.tab"])
            finally:
                os._exit(127)
        wait_for(f"{flag}.started")
        os.close(master)  # the terminal goes away: a hang-up follows
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 128 + signal.SIGHUP, errors.read_text())
        self.assertEqual(errors.read_text(), "")


class StoppedWhileDrawing(FaultCase):
    def test_a_batch_stopped_while_a_picture_is_drawn_records_the_run_interrupted(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\n")
        flag = self.dir / "hold"
        flag.touch()
        plot = self.stand_in("scanlist-plot", f'touch "{flag}.started"; while [ -e "{flag}" ]; do sleep 0.02; done\n')
        p = self.start("-s", SCANLIST, "--plot", "t.tab", env={"SCANLIST_PLOT": str(plot)})
        wait_for(f"{flag}.started")
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        record = json.loads((self.dir / "t.runs/a/run.json").read_text())
        self.assertEqual(record["status"], "interrupted")
        self.assertIsNone(record["plot"])


class StoppedThroughAWorker(FaultCase):
    def test_a_signal_the_system_hands_to_a_worker_thread_stops_the_batch_at_once(self):
        for name in "ab":
            generate(self.dir / f"{name}.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\nb.bin 1 0 1 4 t t\n")
        flag = self.dir / "hold"
        flag.touch()
        self.addCleanup(lambda: flag.unlink(missing_ok=True))
        p = self.start("-j", "1", "-s", str(self.held_scanlist(flag)), "t.tab")
        wait_for(f"{flag}.started")
        # A signal sent to a thread's own id goes to that thread: the case
        # of a signal the system gives to whichever thread is free.
        workers = [int(t) for t in os.listdir(f"/proc/{p.pid}/task") if int(t) != p.pid]
        self.assertTrue(workers)
        for tid in workers:
            os.kill(tid, signal.SIGTERM)
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            flag.unlink()
            p.communicate(timeout=60)
            self.fail("the batch went on with its run after SIGTERM")
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertFalse((self.dir / "t.runs" / "b").exists())
        self.assertEqual(json.loads((self.dir / "t.runs/a/run.json").read_text())["status"], "interrupted")


class StartUp(FaultCase):
    def test_an_interrupt_while_a_large_table_is_read_ends_in_one_line(self):
        (self.dir / "big.tab").write_bytes(b"x.bin 1 0 1 4 t t\n" * 100_000 + b"# a note\n" * 2_000_000)
        # Past the interpreter's own start-up, whose first milliseconds no program
        # written in it can cover.
        for delay in (0.03, 0.06, 0.1, 0.3):
            with self.subTest(delay=delay):
                p = self.start("-s", SCANLIST, "-o", "out", "big.tab")
                wait_caught(p.pid, signal.SIGINT)
                time.sleep(delay)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=120)
                self.assertNotIn(b"Traceback", err)
                self.assertEqual(p.returncode, 130, err)
                self.assertLessEqual(err.count(b"\n"), 1, err)


class ClosedStreams(FaultCase):
    def test_a_closed_standard_output_or_error_is_told_by_the_status(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\n")
        lost = "scanlist-batch: cannot write to standard output: Bad file descriptor\n"
        cases = [  # arguments, the stream closed, status, standard error
            (["--version"], ">&-", 1, lost),
            (["--help"], ">&-", 1, lost),
            (["-o", "out1", "t.tab"], ">&-", 1, "scanlist-batch: cannot write the summary: Bad file descriptor\n"),
            (["--status", "out1"], ">&-", 1, lost),
            (["-o", "out2", "t.tab"], "2>&-", 0, None),
            (["--status", "out2"], "2>&-", 0, None),
            (["missing.tab"], "2>&-", 2, None),
            (["-o", "out3", "t.tab"], "<&-", 0, ""),
        ]
        for args, closed, status, err in cases:
            with self.subTest(args=args, closed=closed):
                r = subprocess.run(["sh", "-c", f'exec "$@" {closed}', "sh", BATCH, "-s", SCANLIST, *args],
                                   cwd=self.dir, capture_output=True, text=True, timeout=120,
                                   env=dict(os.environ, SCANINFO="/nonexistent/scaninfo"))
                self.assertEqual(r.returncode, status, r.stderr)
                if err is not None:
                    self.assertEqual(r.stderr, err)
                if closed != ">&-" and "t.tab" in args:
                    self.assertTrue(r.stdout.endswith("1 of 1 recordings converted; 0 failed.\n"), r.stdout)
        for out in ("out1", "out2", "out3"):
            self.assertIn('"status": "ok"', (self.dir / out / "a/run.json").read_text())


class LongTranscript(FaultCase):
    def test_a_console_longer_than_the_memory_allowed_is_read_a_line_at_a_time(self):
        # A recording with a fault in every block makes scanlist warn once a
        # block: here 120 MB of warnings, read with 100 MB of memory.
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 4 t t\n")
        # The limit is the batch's own: scanlist (a sanitizer build maps far
        # more) lifts it again.
        warns = self.stand_in("warns", "yes '*** warning - syncseq not ok 1665 1664' | head -c 120000000\n"
                                       f'ulimit -S -d unlimited; exec "{SCANLIST}"\n')

        def limited(*args):
            def limit():
                resource.setrlimit(resource.RLIMIT_DATA, (100 << 20, resource.RLIM_INFINITY))
            return subprocess.run([BATCH, *args], cwd=self.dir, capture_output=True, text=True, timeout=300,
                                  preexec_fn=limit, env=dict(os.environ, SCANINFO="/nonexistent/scaninfo"))
        r = limited("-s", str(warns), "t.tab")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("1    a.bin                           0       4  ok, 1 warning      t.runs/a\n", r.stdout)
        self.assertIn("  1 a.bin: 3076923 console warnings: *** warning - syncseq not ok 1665 1664\n", r.stdout)
        r = limited("--status", "t.runs")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("1    a.bin                           0       4  ok", r.stdout)


class NotText(FaultCase):
    def test_failure_reasons_are_escaped_whatever_the_locale(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "4")
        (self.dir / os.fsdecode(b"\xff\x1b.bin")).symlink_to("a.bin")
        (self.dir / "t.tab").write_bytes(b"a.bin 1 0 1 4 t t\n\xff\x1b.bin 1 0 1 4 t t\n")
        bad = self.stand_in("bad", "printf '\\033[2J\\377 wrong\\r\\n' >&2; exit 8\n")
        for env in ({"PYTHONIOENCODING": "utf-8:strict", "LC_ALL": "C.UTF-8"},
                    {"PYTHONIOENCODING": "ascii:strict", "LC_ALL": "C"}):
            with self.subTest(env=env):
                r = self.batch("-s", str(bad), "t.tab", env=env)
                self.no_traceback(r)
                self.assertEqual(r.returncode, 1, r)
                self.assertIn(b"\n  1 a.bin: \\x1b[2J\\xff wrong\n", r.stdout)
                self.assertIn(b"\n  2 \\xff\\x1b.bin: \\x1b[2J\\xff wrong\n", r.stdout)
                self.assertNotIn(b"\x1b", r.stdout)
                self.assertNotIn(b"\xff", r.stdout)


class HugeTable(FaultCase):
    def test_a_table_too_large_is_refused_in_bounded_memory_with_nothing_created(self):
        with open(self.dir / "sparse.tab", "wb") as f:
            f.truncate(4 << 30)
        lines = "a.bin 1 0 1 4 t t\n" * 100_001
        (self.dir / "many.tab").write_text(lines)
        (self.dir / "tiny.tab").write_text("a\n" * (30 << 20))  # rows of one field each
        for table, why in [("sparse.tab", "is larger than 64 MiB, too large for a table of recordings"),
                           ("many.tab", "the table has more than 100000 recordings"),
                           ("tiny.tab", "the table has more than 100000 recordings")]:
            with self.subTest(table=table):
                before = sorted(os.listdir(self.dir))
                r = subprocess.run(["prlimit", "--as=" + str(300 << 20), BATCH, "-o", "runs", table],
                                   cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True)
                self.no_traceback(r)
                self.assertEqual(r.returncode, 2, r)
                self.assertIn(why, r.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.dir)), before, "nothing created")


class FullDisk(FaultCase):
    """A tmpfs of a few hundred kilobytes as the output directory."""

    def setUp(self):
        super().setUp()
        self.small = self.dir / "small"
        small_disk.mount(self, self.small, "400k")
        for name, seed in [("a", 1), ("b", 2), ("c", 3)]:
            generate(self.dir / f"{name}.bin", "--seed", str(seed), "--seconds", "1")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 40 t t\nb.bin 1 0 1 40 t t\nc.bin 1 0 1 40 t t\n")

    def fill(self, leave=0):
        return Path(small_disk.fill(self.small, leave))

    def test_listings_that_do_not_fit_fail_with_whole_lines_and_a_summary(self):
        decompress = {"": None, ".zst": ["zstd", "-dcq"], ".xz": ["xz", "-dcq"]}
        for option, suffix in ([], ""), (["-z"], ".zst"), (["--compress=xz"], ".xz"):
            with self.subTest(option=option):
                out = self.small / ("runs" + suffix)
                out.mkdir()
                filler = self.fill(leave=40 << 10)  # less than any listing needs
                self.addCleanup(shutil.rmtree, out, ignore_errors=True)
                self.addCleanup(filler.unlink, missing_ok=True)
                r = self.batch(*option, "-j", "1", "-o", str(out), "t.tab")
                self.no_traceback(r)
                self.assertEqual(r.returncode, 1, r)
                self.assertRegex(self.summary(r), r"\n0 of 3 recordings converted; 3 failed\.\n")
                for run in out.iterdir():
                    if not run.is_dir():
                        continue
                    name = run.name
                    left = {p.name for p in run.iterdir()}
                    self.assertFalse(left & {"scanlist.out.zst", "scanlist.out.xz"},
                                     "a finished name for a failed run")
                    if suffix:
                        self.assertNotIn("scanlist.out", left, "the FIFO is gone")
                    for listing in left & {"scanlist.out", "scanlist.out" + suffix + ".part"}:
                        data = (out / name / listing).read_bytes()
                        if suffix:
                            data = subprocess.run(decompress[suffix], input=data, capture_output=True,
                                                  check=True).stdout
                        self.assertEqual(len(data) % 61, 0, f"{name}/{listing} is cut inside a line")
                shutil.rmtree(out)
                filler.unlink()
                subprocess.run(["sync"])

    def test_a_directory_made_while_the_disk_was_full_is_taken_later(self):
        out = self.small / "runs"
        out.mkdir()
        (out / "b").mkdir()  # left by a run that could not write its mark
        filler = self.fill()
        r = self.batch("-z", "-o", str(out), "t.tab")
        self.no_traceback(r)
        self.assertEqual(r.returncode, 1, r)
        self.assertIn("No space left on device", self.summary(r))
        self.assertEqual(sorted(os.listdir(out)), ["b"], "directories it could not mark are taken back")
        filler.unlink()
        r = self.batch("-z", "-o", str(out), "-l", "2", "t.tab")
        self.assertEqual(r.returncode, 0, r)
        self.assertIn(" ok                 small/runs/b\n", self.summary(r))

    def test_a_disk_that_fills_during_a_run_fails_it_and_notes_the_job_log(self):
        out = self.small / "runs"
        filling = self.stand_in("filling", f'cat /dev/zero > "{self.small}/filler" 2>/dev/null; exit 0\n')
        r = self.batch("-s", str(filling), "-o", str(out), "-l", "1", "t.tab")
        self.no_traceback(r)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.summary(r).splitlines()[-3:], [
            f"  1 a.bin: {out}/a/status: No space left on device",
            "0 of 1 recordings converted; 1 failed.",
            "note: the job log could not be written: No space left on device"])

    def test_a_job_log_line_the_disk_cuts_short_is_taken_back(self):
        # The log's page has 20 bytes left and the file system none, so the
        # line's write stops after 20 bytes.
        log = self.small / "batch.log"
        whole = b"# start\tseconds\n" + b"# earlier run\n" * 200
        log.write_bytes(whole + b"#" * (4096 - 20 - len(whole) - 1) + b"\n")
        before = log.read_bytes()
        self.addCleanup(self.fill().unlink)
        r = self.batch("--job-log", str(log), "-o", "runs", "-l", "1", "t.tab")
        self.no_traceback(r)
        self.assertEqual(r.returncode, 0, r)
        self.assertIn("note: the job log could not be written", self.summary(r))
        self.assertEqual(log.read_bytes(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
