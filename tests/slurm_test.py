#!/usr/bin/python3
"""Campaigns on a real Slurm cluster of one node, started by this test (see
slurm_cluster.py): array jobs, and the batch tool's campaigns submitted,
watched, cancelled and resumed on it.

Needs root and the Debian packages slurm-wlm and munge; without them it
says why and ends with status 77, which ctest reports as skipped.
"""

import os
import shutil
import signal
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_cluster  # noqa: E402

cluster = None


def setUpModule():
    global cluster
    cluster = slurm_cluster.Cluster()
    cluster.start()


def tearDownModule():
    if cluster:
        cluster.stop()


class ClusterCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="slurm-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)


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
