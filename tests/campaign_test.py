#!/usr/bin/python3
"""The parts of a cluster campaign that need no cluster: how the command
line is split between sbatch and the batch, how table lines are grouped into
tasks, the summary --status reads from run directories, and the collecting
job's merge of the tasks' job logs.  slurm_test.py runs whole campaigns on a
real cluster.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN and SOURCE_DIR in the environment.
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("SOURCE_DIR", Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(SOURCE / "tools"))
sys.dont_write_bytecode = True
from scanlist_batch import slurm  # noqa: E402
import small_disk  # noqa: E402

BATCH = str(SOURCE / "tools" / "scanlist-batch")
SCANLIST = os.environ.get("SCANLIST_BIN")
SCANGEN = os.environ.get("SCANGEN_BIN")
HEADER = "#    recording                    exit   scans  result             directory\n"


class CommandLine(unittest.TestCase):
    def test_sbatch_options_are_those_between_slurm_and_the_next_double_dash(self):
        cases = [
            (["--slurm", "t.tab"], ["--slurm", "t.tab"], []),
            (["-z", "--slurm", "-p", "short", "--time=10", "--", "t.tab"],
             ["-z", "--slurm", "t.tab"], ["-p", "short", "--time=10"]),
            (["--slurm", "--", "--", "-odd.tab"], ["--slurm", "--", "-odd.tab"], []),
            (["--slurm", "--per-task", "2", "--", "t.tab"], ["--slurm", "t.tab"], ["--per-task", "2"]),
            (["--", "--slurm"], ["--", "--slurm"], []),
            (["--resume", "t.tab"], ["--resume", "t.tab"], []),
        ]
        for argv, rest, sbatch in cases:
            with self.subTest(argv=argv):
                self.assertEqual(slurm.split_sbatch_options(argv), (rest, sbatch))

    def test_tasks_group_table_lines_and_name_them_for_sbatch(self):
        rows = list(range(5))
        self.assertEqual(slurm.groups_of(rows, 1), {i: [i] for i in range(1, 6)})
        self.assertEqual(slurm.groups_of(rows, 2), {1: [1, 2], 2: [3, 4], 3: [5]})
        self.assertEqual(slurm.groups_of(rows, 9), {1: [1, 2, 3, 4, 5]})
        for tasks, ranges in [([1], "1"), ([1, 2, 3], "1-3"), ([9, 1, 2, 3, 5, 7, 8], "1-3,5,7-9"),
                            ([2, 4, 6], "2,4,6")]:
            self.assertEqual(slurm.array_ranges(tasks), ranges)

    def test_bad_combinations_are_refused_with_status_2(self):
        d = Path(tempfile.mkdtemp(prefix="campaign-test-"))
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        (d / "t.tab").write_text("a.bin 9 0 1 end t t\n")
        (d / "plain").write_text("")
        cases = [
            (["--per-task", "2", "t.tab"], "--per-task goes with --slurm"),
            (["--per-task", "0", "--slurm", "t.tab"], "--per-task wants a number of 1 or more"),
            (["--slurm", "-l", "1", "t.tab"], "-l and --slurm cannot be combined"),
            (["--status"], "give exactly one OUTDIR"),
            (["--status", "--collect", "."], "--status and --collect cannot be combined"),
            (["--status", "plain"], "'plain' is not a directory"),
            (["--status", "."], "holds no run directory of scanlist-batch"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([BATCH, "-s", SCANLIST or "/bin/true", *args], cwd=d,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)


    def test_without_a_scheduler_nothing_is_submitted_and_one_line_says_why(self):
        d = Path(tempfile.mkdtemp(prefix="campaign-test-"))
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        (d / "t.tab").write_text("a.bin 9 0 1 end t t\n")
        (d / "bin").mkdir()  # a PATH without sbatch
        r = subprocess.run([BATCH, "-s", SCANLIST or "/bin/true", "--slurm", "t.tab"], cwd=d,
                           env=dict(os.environ, PATH=str(d / "bin")), capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "scanlist-batch: the array job was not submitted: "
                                   "cannot run sbatch: No such file or directory\n")
        self.assertFalse((d / "t.runs" / "a").exists())
        self.assertFalse((d / "t.runs" / slurm.CAMPAIGN_DIR / slurm.CAMPAIGN).exists())


@unittest.skipUnless(SCANLIST and SCANGEN, "SCANLIST_BIN and SCANGEN_BIN name the programs")
class FromRunDirectories(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="campaign-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def batch(self, *args):
        return subprocess.run([BATCH, "-s", SCANLIST, *args], cwd=self.dir, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)

    def test_status_tells_each_run_from_its_directory_and_changes_nothing(self):
        subprocess.run([SCANGEN, "-o", str(self.dir / "a.bin"), "--seed", "1", "--seconds", "1"], check=True)
        table = self.dir / "t.tab"
        table.write_text("a.bin 9 0 1 40 t t\nmissing.bin 9 0 1 40 t t\n")
        first = self.batch("-j", "1", "t.tab")
        self.assertEqual(first.returncode, 1, first.stdout)
        ran = (HEADER +
               "1    a.bin                           0      40  ok                 t.runs/a\n"
               "2    missing.bin                     8       -  error              t.runs/missing\n")
        reason = ("failed:\n  2 missing.bin: The file does not exist, but opening it requires an "
                  "existing file (file number 10)\n")
        before = sorted((str(p), p.lstat().st_mtime_ns) for p in self.dir.rglob("*"))
        # A local batch's directory: the run directories it holds.
        r = self.batch("--status", "t.runs")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, ran + reason +
                         "2 recordings: 1 done, 0 warned, 1 failed, 0 running, 0 not started.\n")
        self.assertEqual(sorted((str(p), p.lstat().st_mtime_ns) for p in self.dir.rglob("*")), before)
        # Collected, it has no task logs to merge: the summary is all there is to write.
        r = self.batch("--collect", "t.runs")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual((self.dir / "t.runs" / slurm.SUMMARY).read_text(), r.stdout)
        self.assertFalse((self.dir / "t.runs" / slurm.CAMPAIGN_DIR).exists())

        # A campaign's: every line of its table, with those not run yet; a
        # run of another table line (lastscan 30 now) is not taken for this
        # one's.
        table.write_text("a.bin 9 0 1 30 t t\nmissing.bin 9 0 1 40 t t\nb.bin 9 0 1 40 t t\n")
        (self.dir / "t.runs" / slurm.CAMPAIGN_DIR).mkdir()
        (self.dir / "t.runs" / slurm.CAMPAIGN_DIR / slurm.CAMPAIGN).write_text('{"table": "%s"}\n' % table)
        r = self.batch("--status", "t.runs")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, HEADER +
                         "1    a.bin                           -       -  not started        t.runs/a\n"
                         "2    missing.bin                     8       -  error              t.runs/missing\n"
                         "3    b.bin                           -       -  not started        t.runs/b\n"
                         + reason + "3 recordings: 0 done, 0 warned, 1 failed, 0 running, 2 not started.\n")

    def test_a_campaign_record_that_is_no_regular_file_stalls_nothing(self):
        subprocess.run([SCANGEN, "-o", str(self.dir / "a.bin"), "--seed", "1", "--scans", "4"], check=True)
        (self.dir / "t.tab").write_text("a.bin 9 0 1 4 t t\n")
        self.assertEqual(self.batch("t.tab").returncode, 0)
        (self.dir / "t.runs" / slurm.CAMPAIGN_DIR).mkdir()
        os.mkfifo(self.dir / "t.runs" / slurm.CAMPAIGN_DIR / slurm.CAMPAIGN)
        # Taken for no record: the run directories tell the status.
        for args in (["--status", "t.runs"], ["--collect", "t.runs"]):
            with self.subTest(args=args):
                r = subprocess.run([BATCH, *args], cwd=self.dir, capture_output=True, text=True, timeout=20)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.endswith("1 recording: 1 done, 0 warned, 0 failed, 0 running, "
                                                  "0 not started.\n"), r.stdout)

    def test_a_run_holding_its_directory_is_running_and_one_that_died_is_interrupted(self):
        subprocess.run([SCANGEN, "-o", str(self.dir / "a.bin"), "--seed", "1", "--seconds", "1"], check=True)
        (self.dir / "t.tab").write_text("a.bin 9 0 1 40 t t\n")
        self.assertEqual(self.batch("t.tab").returncode, 0)
        run = self.dir / "t.runs" / "a"
        def line(exitv, scans, result):
            return f"1    {'a.bin':<28} {exitv:>4} {scans:>7}  {result:<18} t.runs/a\n"
        # Another process holds the run's lock, as a run does from start to
        # end (on this machine: found without taking the lock).
        holder = subprocess.Popen(["flock", "-x", str(run / ".scanlist-batch.lock"), "-c", "echo held; sleep 60"],
                                  stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(lambda: holder.poll() is None and os.killpg(holder.pid, signal.SIGKILL))
        self.assertEqual(holder.stdout.readline(), b"held\n")
        r = self.batch("--status", "t.runs")
        self.assertEqual(r.stdout, HEADER + line("-", "-", "running") +
                         "1 recording: 0 done, 0 warned, 0 failed, 1 running, 0 not started.\n")
        # A second batch meeting the held directory is refused, so the
        # status did not take the lock in passing.
        self.assertIn("in use by another run", self.batch("t.tab").stdout)
        os.killpg(holder.pid, signal.SIGKILL)  # flock and the shell that holds the lock with it
        holder.wait()
        deadline = time.monotonic() + 30
        while "  running  " in self.batch("--status", "t.runs").stdout and time.monotonic() < deadline:
            time.sleep(0.05)  # the shell of the group may end a moment after flock
        r = self.batch("--status", "t.runs")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.splitlines()[1], line("0", "40", "ok").rstrip("\n"))
        # A run killed outright: its record still says running, it has no
        # exit status, and nobody holds the lock.
        (run / "status").unlink()
        record = json.loads((run / "run.json").read_text())
        record.update(status="running", reason="")
        (run / "run.json").write_text(json.dumps(record))
        r = self.batch("--status", "t.runs")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, HEADER + line("-", "40", "interrupted") + "failed:\n"
                         "  1 a.bin: the run ended before it was finished (killed?)\n"
                         "1 recording: 0 done, 0 warned, 1 failed, 0 running, 0 not started.\n")

    def test_a_stopped_task_converts_no_further_line(self):
        # The task script as --slurm writes it (sbatch a stand-in that
        # takes the job), run as Slurm runs a task, with a scanlist that
        # takes its time; then SIGTERM to all its processes, as Slurm stops
        # a task.
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        for name, text in [("sbatch", "#!/bin/sh\necho 7\n"),
                           ("scanlist", "#!/bin/sh\ncat > /dev/null\nexec sleep 60\n")]:
            (bin_dir / name).write_text(text)
            (bin_dir / name).chmod(0o755)
        for name in ("a.bin", "b.bin"):
            (self.dir / name).write_bytes(b"\0" * 1666)
        (self.dir / "t.tab").write_text("a.bin 9 0 1 1 t f\nb.bin 9 1 1 1 t f\n")
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", SCANINFO="/nonexistent")
        r = subprocess.run([BATCH, "-s", str(bin_dir / "scanlist"), "--per-task", "2", "--slurm", "t.tab"],
                           cwd=self.dir, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("array job 7: 1 task for 2 recordings (--array=1)\n", r.stdout)
        script = self.dir / "t.runs" / slurm.CAMPAIGN_DIR / slurm.TASKS_SCRIPT
        task = subprocess.Popen(["bash", str(script)], cwd="/", env=dict(env, SLURM_ARRAY_TASK_ID="1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(task.wait)
        self.addCleanup(lambda: task.poll() is None and os.killpg(task.pid, signal.SIGKILL))
        deadline = time.monotonic() + 60
        while "1 running" not in self.batch("--status", "t.runs").stdout:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        os.killpg(task.pid, signal.SIGTERM)
        self.assertEqual(task.wait(timeout=60), 143)
        r = self.batch("--status", "t.runs")
        self.assertIn("2 recordings: 0 done, 0 warned, 1 failed, 0 running, 1 not started.\n", r.stdout)
        self.assertFalse((self.dir / "t.runs" / "b").exists())

    def test_collecting_merges_the_task_logs_after_the_lines_already_there(self):
        outdir = self.dir / "c.runs"
        campaign = outdir / slurm.CAMPAIGN_DIR
        campaign.mkdir(parents=True)
        head = "# start\tseconds\texit\tscans\tresult\trecording\tdirectory\n"
        (outdir / "scanlist-batch.log").write_text(head + "2026-01-01T08:00:00Z\t1.0\t0\t40\tok\told.bin\td/old\n")
        (campaign / "log.2").write_text(head + "2026-01-02T09:00:02Z\t1.0\t0\t40\tok\tb.bin\td/b\n")
        (campaign / "log.1").write_text(head + "2026-01-02T09:00:01Z\t1.0\t0\t40\tok\ta.bin\td/a\n"
                                        "2026-01-02T09:00:03Z\t1.0\t4\t-\tbad answer\tc.bin\td/c\n")
        (self.dir / "c.tab").write_text("")
        (campaign / slurm.CAMPAIGN).write_text('{"table": "%s"}\n' % (self.dir / "c.tab"))
        r = self.batch("--collect", "c.runs")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((outdir / "scanlist-batch.log").read_text().splitlines(), [
            head.rstrip("\n"),
            "2026-01-01T08:00:00Z\t1.0\t0\t40\tok\told.bin\td/old",
            "2026-01-02T09:00:01Z\t1.0\t0\t40\tok\ta.bin\td/a",
            "2026-01-02T09:00:02Z\t1.0\t0\t40\tok\tb.bin\td/b",
            "2026-01-02T09:00:03Z\t1.0\t4\t-\tbad answer\tc.bin\td/c"])
        self.assertEqual(sorted(os.listdir(campaign)), [slurm.CAMPAIGN])
        self.assertEqual((outdir / slurm.SUMMARY).read_text(), r.stdout)

    def test_two_collecting_jobs_at_once_merge_each_task_log_once(self):
        outdir = self.dir / "c.runs"
        campaign = outdir / slurm.CAMPAIGN_DIR
        campaign.mkdir(parents=True)
        lines = [f"2026-01-02T09:00:0{i}Z\t1.0\t0\t40\tok\t{n}.bin\td/{n}\n" for i, n in enumerate("abc")]
        for i, line in enumerate(lines, start=1):
            (campaign / f"log.{i}").write_text(line)
        (self.dir / "c.tab").write_text("")
        record = campaign / slurm.CAMPAIGN
        record.write_text('{"table": "%s"}\n' % (self.dir / "c.tab"))
        # Both start while a third holds the campaign: neither merges until
        # it is let go, and then one merges and the other finds nothing left.
        with open(record) as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            both = [subprocess.Popen([BATCH, "--collect", "c.runs"], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True) for _ in range(2)]
            time.sleep(1.5)
            self.assertEqual([p.poll() for p in both], [None, None])
            self.assertFalse((outdir / "scanlist-batch.log").exists())
        for p in both:
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, err), (0, ""))
        log = (outdir / "scanlist-batch.log").read_text().splitlines(keepends=True)
        self.assertEqual(log[1:], lines)
        self.assertEqual(sorted(os.listdir(campaign)), [slurm.CAMPAIGN])

    def test_a_full_disk_leaves_the_job_log_as_it_was_and_the_task_logs_for_later(self):
        small = self.dir / "small"
        small_disk.mount(self, small, "200k")
        outdir = small / "c.runs"
        campaign = outdir / slurm.CAMPAIGN_DIR
        campaign.mkdir(parents=True)
        (self.dir / "c.tab").write_text("")
        (campaign / slurm.CAMPAIGN).write_text('{"table": "%s"}\n' % (self.dir / "c.tab"))
        before = b"# start\tseconds\n2026-01-01T08:00:00Z\t1.0\n"
        (outdir / "scanlist-batch.log").write_bytes(before)
        task = "".join(f"2026-01-02T09:{i // 60:02d}:{i % 60:02d}Z\t1.0\t0\t40\tok\tr{i}.bin\td/r{i}\t\n"
                       for i in range(300)).encode()
        (campaign / "log.1").write_bytes(task)
        filler = small_disk.fill(small, leave=8192)  # room for part of the lines only

        r = self.batch("--collect", "c.runs".join([str(small) + "/", ""]))
        self.assertEqual(r.returncode, 1)
        self.assertIn("No space left on device", r.stderr)
        self.assertEqual((outdir / "scanlist-batch.log").read_bytes(), before)
        self.assertEqual((campaign / "log.1").read_bytes(), task)

        os.unlink(filler)
        r = self.batch("--collect", str(outdir))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((outdir / "scanlist-batch.log").read_bytes(), before + task)
        self.assertFalse((campaign / "log.1").exists())


if __name__ == "__main__":
    unittest.main()
