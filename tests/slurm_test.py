#!/usr/bin/python3
"""Campaigns on a real Slurm cluster of one node, started by this test (see
slurm_cluster.py): array jobs, and the batch tool's campaigns submitted,
watched, cancelled and resumed on it.

Needs root and the Debian packages slurm-wlm and munge; without them it
says why and ends with status 77, which ctest reports as skipped.
"""

import lzma
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_cluster  # noqa: E402

SOURCE = Path(os.environ.get("SOURCE_DIR", Path(__file__).resolve().parent.parent))
BATCH = str(SOURCE / "tools" / "scanlist-batch")
SCANLIST = os.environ.get("SCANLIST_BIN")
SCANGEN = os.environ.get("SCANGEN_BIN")

cluster = None


def setUpModule():
    global cluster
    # Two processors: the stopped-task campaign counts on two tasks at a time.
    cluster = slurm_cluster.Cluster(cpus=2)
    cluster.start()


def tearDownModule():
    if cluster:
        cluster.stop()


class ClusterCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="slurm-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)


def readme_block(name):
    """The text of the fenced block between the README's markers NAME: begin/end."""
    text = (SOURCE / "README.md").read_text()
    begin = text.index(f"<!-- {name}: begin -->")
    body = text[begin:text.index(f"<!-- {name}: end -->", begin)]
    return body[body.index("\n```") + 1:].split("\n", 1)[1].rsplit("```", 1)[0]


def zstd_decompress(path):
    return subprocess.run(["zstd", "-dc", str(path)], capture_output=True, check=True).stdout


def counts(text):
    """The count line of a summary, as a dict."""
    last = text.rstrip("\n").split("\n")[-1]
    found = re.fullmatch(r"\d+ recordings?: (\d+) done, (\d+) warned, (\d+) failed, "
                         r"(\d+) running, (\d+) not started\.", last)
    if not found:
        raise AssertionError(f"no count line at the end of:\n{text}")
    return dict(zip(("done", "warned", "failed", "running", "not started"), map(int, found.groups())))


class Campaigns(ClusterCase):
    def setUp(self):
        super().setUp()
        if not SCANLIST or not SCANGEN:
            self.skipTest("SCANLIST_BIN and SCANGEN_BIN name the programs")

    def generate(self, name, *args):
        subprocess.run([SCANGEN, "-o", str(self.dir / name), *args], check=True)

    def batch(self, *args, check=True):
        r = subprocess.run([BATCH, "-s", SCANLIST, *args], cwd=self.dir, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
        if check and r.returncode not in (0, 1):
            raise AssertionError(f"scanlist-batch {' '.join(args)}: status {r.returncode}\n{r.stderr}")
        return r

    def submit(self, *args):
        """scanlist-batch --slurm ...: the ids of the array and collecting jobs."""
        r = self.batch(*args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        array = re.search(r"^array job (\d+): ", r.stdout, re.M)
        collect = re.search(r"^collecting job (\d+): runs when job (\d+) has ended$", r.stdout, re.M)
        self.assertTrue(array and collect, r.stdout)
        self.assertEqual(collect.group(2), array.group(1))
        return array.group(1), collect.group(1), r.stdout

    def status(self, outdir):
        return self.batch("--status", outdir).stdout

    def test_the_readme_campaign_gives_the_listings_of_a_local_batch(self):
        # The README's commands, run here; they print the submission.
        script = readme_block("cluster campaign").replace("cd /data/campaign\n", "")
        env = dict(os.environ, SCANLIST=SCANLIST,
                   PATH=f"{SOURCE / 'tools'}:{os.path.dirname(SCANGEN)}:{os.environ['PATH']}")
        r = subprocess.run(["bash", "-e", "-c", script], cwd=self.dir, env=env, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        array = re.search(r"^array job (\d+): ", r.stdout, re.M).group(1)
        collect = re.search(r"^collecting job (\d+): ", r.stdout, re.M).group(1)
        def ids_out(text):
            return re.sub(r"\b(array job|collecting job|when job) \d+", r"\1 N", text)
        self.assertEqual(ids_out(r.stdout), ids_out(readme_block("cluster campaign submitted")))
        cluster.wait([array, collect])
        self.assertEqual(set(cluster.states(array).values()), {"COMPLETED"})
        self.assertEqual(cluster.states(collect), {"": "COMPLETED"})

        local = self.batch("-z", "-o", "local.runs", "flights.tab")
        self.assertEqual(local.returncode, 0, local.stdout)
        runs, here = self.dir / "flights.runs", self.dir / "local.runs"
        names = ["f01", "f02 east", "f03", "f04", "f05"]
        self.assertEqual(sorted(n for n in os.listdir(runs) if (runs / n).is_dir()),
                         sorted(names + ["scanlist-batch.slurm"]))
        for name in names:
            for f in ("console.out", "console.err", "status", "answers"):
                self.assertEqual((runs / name / f).read_bytes(), (here / name / f).read_bytes(), f"{name}/{f}")
            listing = runs / name / "scanlist.out.zst"
            if name == "f05":  # a console report only
                self.assertFalse(listing.exists())
            else:
                self.assertEqual(zstd_decompress(listing), zstd_decompress(here / name / "scanlist.out.zst"),
                                 name)

        summary = (runs / "scanlist-batch.summary").read_text()
        self.assertEqual(summary, readme_block("cluster campaign summary"))
        self.assertEqual(summary, self.status("flights.runs"))
        # The job log: the tasks' lines merged, one whole line per run, as
        # the local batch logged them but for times and directories.
        def logged(path):
            lines = path.read_text().splitlines()
            return lines[0], sorted(tuple(f[2:6] + f[7:]) for f in (line.split("\t") for line in lines[1:]))
        self.assertEqual(logged(runs / "scanlist-batch.log"), logged(here / "scanlist-batch.log"))
        self.assertEqual(len(logged(runs / "scanlist-batch.log")[1]), 5)
        self.assertEqual([n for n in os.listdir(runs / "scanlist-batch.slurm") if n.startswith("log.")], [])

    def test_names_of_any_kind_reach_the_tasks_unchanged(self):
        # Blanks, quotes, a newline and sbatch's own % in the output
        # directory's and the table's names.
        self.generate("a b.bin", "--seed", "1", "--seconds", "1")
        (self.dir / "it's $HOME.tab").write_text("a b.bin\t9\t0\t1\tend\tt\tt\n")
        outdir = "runs 100%j 'q'\n\"x\""
        array, collect, _ = self.submit("-o", outdir, "--slurm", "--", "it's $HOME.tab")
        cluster.wait([array, collect])
        self.assertEqual(cluster.states(array), {"1": "COMPLETED"})
        runs = self.dir / outdir
        self.assertTrue((runs / "scanlist-batch.slurm" / f"task-{array}_1.out").is_file())
        # Converted (with a warning that the name cannot be typed at the
        # dialogue, where the run answers a short one instead).
        found = counts((runs / "scanlist-batch.summary").read_text())
        self.assertEqual(found["done"] + found["warned"], 1)
        self.assertEqual((runs / "a b" / "scanlist.out").read_bytes()[:8], b"      1 ")

    def test_tasks_stopped_by_the_scheduler_are_not_done_and_are_resumed(self):
        # Lines 1 and 2 run long enough (xz on 30 s of recording) to be
        # stopped mid-run, the first as a time limit or scancel stops it
        # (SIGTERM, then SIGKILL), the second killed outright (as by the
        # kernel's out-of-memory killer or a node going down) before it can
        # record anything; the short ones wait for a processor meanwhile.
        for name in ("long1", "long2"):
            self.generate(f"{name}.bin", "--seed", name[-1], "--seconds", "30")
        for i in (1, 2, 3):
            self.generate(f"s{i}.bin", "--seed", str(i), "--seconds", "1")
        table = "long1.bin 8 0 1 end t t\nlong2.bin 8 30 1 end t t\n" + \
            "".join(f"s{i}.bin 9 {i} 1 end t t\n" for i in (1, 2, 3))
        (self.dir / "day.tab").write_text(table)

        array, collect, out = self.submit("--compress=xz", "--slurm", "--", "day.tab")
        self.assertIn(f"array job {array}: 5 tasks for 5 recordings (--array=1-5)\n", out)
        deadline = time.monotonic() + 120
        while True:
            text = self.status("day.runs")
            if counts(text) == {"done": 0, "warned": 0, "failed": 0, "running": 2, "not started": 3}:
                break
            self.assertLess(time.monotonic(), deadline, text)
            self.assertNotIn(cluster.states(array).get("1"), slurm_cluster.ENDED, text)
            time.sleep(0.2)
        self.assertRegex(text, r"\n1    long1\.bin +- +-  running +day\.runs/long1\n"
                               r"2    long2\.bin +- +-  running +day\.runs/long2\n"
                               r"3    s1\.bin +- +-  not started +day\.runs/s1\n")
        # A resume meanwhile submits nothing: what runs or waits is left alone.
        r = self.batch("--compress=xz", "--resume", "--slurm", "day.tab")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split("\n")[0],
                         "nothing to submit: none left to convert, 2 still running, 3 waiting in the queue.")
        subprocess.run(["scancel", f"{array}_1"], check=True)
        killed = cluster.kill_task(array, 2)
        self.assertGreaterEqual(killed, 3, "the task's shell, scanlist-batch, scanlist, xz")
        cluster.wait([array, collect])
        states = cluster.states(array)
        self.assertEqual(states["1"], "CANCELLED")
        self.assertEqual(states["2"], "FAILED")
        self.assertEqual([states[t] for t in "345"], ["COMPLETED"] * 3)

        summary = (self.dir / "day.runs" / "scanlist-batch.summary").read_text()
        self.assertEqual(summary, self.status("day.runs"))
        self.assertEqual(counts(summary), {"done": 3, "warned": 0, "failed": 2, "running": 0,
                                           "not started": 0})
        self.assertRegex(summary, r"\n2    long2\.bin +- +-  interrupted +day\.runs/long2\n")
        for name in ("long1", "long2"):
            self.assertFalse((self.dir / "day.runs" / name / "scanlist.out.xz").exists())
        # The stopped run's log line was written before the collecting job
        # merged the tasks' lines; the run killed outright wrote none.
        log = [line.split("\t") for line in
               (self.dir / "day.runs" / "scanlist-batch.log").read_text().splitlines()[1:]]
        self.assertEqual(sorted((f[5], f[2]) for f in log),
                         [("long1.bin", "143"), ("s1.bin", "0"), ("s2.bin", "0"), ("s3.bin", "0")])
        self.assertEqual([n for n in os.listdir(self.dir / "day.runs" / "scanlist-batch.slurm")
                          if n.startswith("log.")], [])

        array, collect, out = self.submit("--compress=xz", "--resume", "--slurm", "--", "day.tab")
        self.assertIn(f"array job {array}: 2 tasks for 2 recordings (--array=1-2)\n", out)
        cluster.wait([array, collect])
        summary = (self.dir / "day.runs" / "scanlist-batch.summary").read_text()
        self.assertEqual(counts(summary), {"done": 5, "warned": 0, "failed": 0, "running": 0,
                                           "not started": 0})
        local = self.batch("-o", "local.runs", "day.tab")
        self.assertEqual(local.returncode, 0, local.stdout)
        for name in ("long1", "long2", "s1", "s2", "s3"):
            self.assertEqual(lzma.decompress((self.dir / "day.runs" / name / "scanlist.out.xz").read_bytes()),
                             (self.dir / "local.runs" / name / "scanlist.out").read_bytes(), name)
        # Nothing left to do: nothing submitted.
        r = self.batch("--compress=xz", "--resume", "--slurm", "day.tab")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.split("\n")[0], "nothing to submit: no recording is left to convert.")


class ArrayJobs(ClusterCase):
    def test_every_task_of_an_array_job_runs_once(self):
        script = self.dir / "task.sh"
        script.write_text('#!/bin/bash\necho "task $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_JOB_ID"\n')
        job = cluster.submit(["--array=1-4", f"--output={self.dir}/out-%a.txt", str(script)],
                             cwd=self.dir)
        cluster.wait([job])
        self.assertEqual(cluster.states(job), {str(i): "COMPLETED" for i in range(1, 5)})
        for i in range(1, 5):
            self.assertEqual((self.dir / f"out-{i}.txt").read_text(), f"task {i} of {job}\n")


if __name__ == "__main__":
    reason = slurm_cluster.unavailable()
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        sys.exit(77)
    # Stopped from outside (a time limit), the cluster is still stopped.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    unittest.main()
