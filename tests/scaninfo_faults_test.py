#!/usr/bin/python3
"""scaninfo where its report cannot go: standard output on a full file
system, closed, or a pipe whose reader has gone.  A report that was not
written is never called a success.

Run by ctest with SCANINFO_BIN and SCANGEN_BIN in the environment.
"""

import os
import resource
import shutil
import subprocess
import tempfile
import unittest

import small_disk

SCANINFO = os.environ["SCANINFO_BIN"]


def sanitized(program):
    """Whether the program was built with AddressSanitizer's runtime."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


SANITIZED = sanitized(SCANINFO)
SCANGEN = os.environ["SCANGEN_BIN"]


class ReportNotWritten(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scaninfo-faults-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.rec = os.path.join(self.dir, "rec.bin")
        subprocess.run([SCANGEN, "-o", self.rec, "--seconds", "2"], check=True)

    def scaninfo(self, args, stdout):
        return subprocess.run([SCANINFO, *args], stdout=stdout, stderr=subprocess.PIPE, timeout=60)

    def assertFailedOnce(self, r, reason):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, b"scaninfo: standard output: write failed: " + reason + b"\n")

    def test_a_full_file_system(self):
        mnt = os.path.join(self.dir, "small")
        small_disk.mount(self, mnt, "64k")
        small_disk.fill(mnt)
        for args in (["--json", self.rec], [self.rec], ["--start", "07:45", self.rec],
                     ["--table", "--start", "07:45", self.rec, self.rec]):
            with self.subTest(args=args[:-1]):
                with open(os.path.join(mnt, "report"), "wb") as out:
                    r = self.scaninfo(args, out)
                self.assertFailedOnce(r, b"No space left on device")

    def test_standard_output_closed(self):
        for args in (["--json", self.rec], ["--start", "07:45", self.rec]):
            with self.subTest(args=args[:-1]):
                r = subprocess.run([SCANINFO, *args], stderr=subprocess.PIPE, timeout=60,
                                   preexec_fn=lambda: os.close(1))
                self.assertFailedOnce(r, b"Bad file descriptor")

    def test_a_pipe_whose_reader_has_gone(self):
        # More report than a pipe holds, for a reader that reads nothing.
        names = [self.rec] * 400
        read_end, write_end = os.pipe()
        os.close(read_end)
        with os.fdopen(write_end, "wb") as out:
            r = self.scaninfo(names, out)
        self.assertFailedOnce(r, b"Broken pipe")


class MemoryRefused(unittest.TestCase):
    """Data whose decoder needs less than the 128 MiB allowed, on a system
    that gives less than that: told as the lack of memory it is, not as
    damaged data or data asking too much."""

    def test_the_system_gives_less_than_the_decoder_needs(self):
        d = tempfile.mkdtemp(prefix="scaninfo-memory-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        zeros = b"\0" * (64 << 20)
        for fmt, command in (("zstd", ["zstd", "-q", "-c", "--long=27"]),
                             ("xz", ["xz", "-c", "--lzma2=dict=96MiB"])):
            with self.subTest(fmt=fmt):
                if not shutil.which(command[0]):
                    self.skipTest(command[0] + " is not installed")
                path = os.path.join(d, "zeros." + fmt)
                with open(path, "wb") as f:
                    subprocess.run(command, input=zeros, stdout=f, check=True)
                told = f"scaninfo: {path}: not enough memory to decompress the {fmt} data\n".encode()
                if SANITIZED:
                    # Its runtime reserves more address space than any limit
                    # leaves; its allocator refuses large blocks instead.
                    env = dict(os.environ, ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=32")
                    r = subprocess.run([SCANINFO, path], capture_output=True, env=env, timeout=120)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertTrue(r.stderr.endswith(b"\n" + told), r.stderr)
                    continue
                limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20))
                r = subprocess.run([SCANINFO, path], capture_output=True, preexec_fn=limit, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, told)


if __name__ == "__main__":
    unittest.main()
