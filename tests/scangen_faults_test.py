#!/usr/bin/python3
"""scangen where it writes: a FIFO nobody reads, a full file system, an
interrupt half-way, names that are not files.  The former file stays whole
and nothing half-written is left beside it.

Run by ctest with SCANGEN_BIN in the environment.
"""

import os
import resource
import signal
import stat
import subprocess
import tempfile
import time
import shutil
import unittest

import small_disk

SCANGEN = os.environ["SCANGEN_BIN"]
FORMER = b"a former recording\n" * 64


STOP_AT = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

FILE* fopen(const char* name, const char* mode) {
  FILE* (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "fopen");
  FILE* f = real(name, mode);
  if (f && strchr(mode, 'x') && strcmp(getenv("STOP_AT"), "made") == 0) raise(SIGTERM);
  return f;
}

int rename(const char* from, const char* to) {
  static int calls;
  int (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "rename");
  int r = real(from, to);
  if (++calls == 1 && strcmp(getenv("STOP_AT"), "renamed") == 0) raise(SIGTERM);
  return r;
}
"""


def leftovers(d):
    return sorted(n for n in os.listdir(d) if n.endswith(".part"))


class Where(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scangen-faults-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def former(self, name):
        with open(self.path(name), "wb") as f:
            f.write(FORMER)
        return self.path(name)

    def scangen(self, *args, timeout=60):
        return subprocess.run([SCANGEN, *args], capture_output=True, timeout=timeout)

    def test_a_fifo_nobody_reads_is_refused_at_once_and_one_with_a_reader_is_written(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        r = self.scangen("-o", fifo, "--seconds", "1", timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no process reads the FIFO", r.stderr)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        time.sleep(0.2)
        r = self.scangen("-o", fifo, "--seconds", "1", timeout=10)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(reader.communicate(timeout=10)[0]), 66687)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_names_that_are_not_files_are_left_as_they_are(self):
        os.mkdir(self.path("dir"))
        cases = [("dir", stat.S_ISDIR)]
        if os.geteuid() == 0:
            os.mknod(self.path("block"), 0o600 | stat.S_IFBLK, os.makedev(7, 250))
            cases.append(("block", stat.S_ISBLK))
        for name, kind in cases:
            with self.subTest(name):
                r = self.scangen("-o", self.path(name), "--seconds", "1")
                self.assertEqual(r.returncode, 1)
                self.assertIn(name.encode(), r.stderr)
                self.assertTrue(kind(os.lstat(self.path(name)).st_mode))
        self.assertEqual(leftovers(self.dir), [])

    def test_an_interrupt_half_way_leaves_the_former_file_and_nothing_beside_it(self):
        out, truth = self.former("rec.bin"), self.former("truth.json")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                p = subprocess.Popen([SCANGEN, "-o", out, "--truth", truth, "--seconds", "36000",
                                      "--glitch-rate", "0.0001"], stderr=subprocess.PIPE)
                # Wait until the recording is being written beside its name.
                end = time.monotonic() + 20
                while not leftovers(self.dir) and time.monotonic() < end:
                    time.sleep(0.01)
                time.sleep(0.1)
                p.send_signal(sig)
                p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig)
                for name in (out, truth):
                    with open(name, "rb") as f:
                        self.assertEqual(f.read(), FORMER)
                self.assertEqual(leftovers(self.dir), [])

    def test_a_signal_at_the_two_fragile_steps_leaves_both_files_alike(self):
        # A preloaded library sends SIGTERM from inside the C library: right
        # after the file beside a name is made, and between the recording's
        # rename and the truth file's.
        if not shutil.which("cc"):
            self.skipTest("no C compiler for the preloaded library")
        source = self.path("stop.c")
        with open(source, "w") as f:
            f.write(STOP_AT)
        shim = self.path("stop.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True)
        for at in ["made", "renamed"]:
            with self.subTest(at=at):
                rec, truth = self.former("r.bin"), self.former("r.json")
                # A sanitizer's runtime wants to come first; the library is
                # only put before it.
                asan = os.environ.get("ASAN_OPTIONS", "")
                env = dict(os.environ, LD_PRELOAD=shim, STOP_AT=at,
                           ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")
                r = subprocess.run([SCANGEN, "-o", rec, "--truth", truth, "--seconds", "1"],
                                   capture_output=True, env=env, timeout=60)
                self.assertEqual(r.returncode, -signal.SIGTERM, r.stderr)
                self.assertEqual(leftovers(self.dir), [])
                with open(rec, "rb") as a, open(truth, "rb") as b:
                    news = [a.read() != FORMER, b.read() != FORMER]
                self.assertEqual(news, [at == "renamed"] * 2, "the recording and its truth from one run")

    def test_a_truth_file_naming_the_recording_however_spelt_is_refused(self):
        out = self.former("rec.bin")
        os.mkdir(self.path("sub"))
        for truth in ("./rec.bin", "sub/../rec.bin", out):
            with self.subTest(truth=truth):
                r = subprocess.run([SCANGEN, "-o", "rec.bin", "--truth", truth, "--seconds", "1"],
                                   capture_output=True, cwd=self.dir, timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, b"scangen: " + truth.encode() +
                                 b": the truth file cannot be the recording\n")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), FORMER)
                self.assertEqual(leftovers(self.dir), [])

    def test_an_output_link_is_followed_and_kept_and_a_link_to_nothing_refused(self):
        os.mkdir(self.path("data"))
        rec = self.former("data/rec.bin")
        os.symlink("data/rec.bin", self.path("link.bin"))
        os.symlink("link.bin", self.path("chain.bin"))
        os.symlink("nowhere.bin", self.path("dangling.bin"))
        run = lambda *args: subprocess.run([SCANGEN, *args], capture_output=True, cwd=self.dir, timeout=60)
        r = run("-o", "chain.bin", "--seconds", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(rec), 66687)
        r = run("-o", "dangling.bin", "--seconds", "1")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"scangen: cannot write dangling.bin: a symbolic link to nothing, so it is not followed\n")
        self.assertFalse(os.path.lexists(self.path("nowhere.bin")))
        r = run("-o", "data/rec.bin", "--truth", "chain.bin", "--seconds", "1")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"scangen: chain.bin: the truth file cannot be the recording\n")
        for name in ("link.bin", "chain.bin", "dangling.bin"):
            self.assertTrue(os.path.islink(self.path(name)), name)
        self.assertEqual(leftovers(self.dir) + leftovers(self.path("data")), [])

    def test_standard_output_closed_is_a_failed_write_and_not_the_truth_file(self):
        r = subprocess.run([SCANGEN, "-o", "-", "--truth", "truth.json", "--seconds", "1"], stderr=subprocess.PIPE,
                           cwd=self.dir, preexec_fn=lambda: os.close(1), timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"scangen: writing standard output failed: Bad file descriptor\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_reader_that_goes_away_is_a_failed_write_and_leaves_no_truth_behind(self):
        truth = self.former("truth.json")
        p = subprocess.Popen([SCANGEN, "-o", "-", "--truth", truth, "--seconds", "3600",
                              "--glitch-rate", "0.001"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(100000)
        p.stdout.close()
        err = p.stderr.read()
        p.wait(timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(err, b"scangen: writing standard output failed: Broken pipe\n")
        with open(truth, "rb") as f:
            self.assertEqual(f.read(), FORMER)
        self.assertEqual(leftovers(self.dir), [])

    def test_names_and_values_with_line_ends_or_odd_bytes_are_told_in_one_line(self):
        missing = os.fsencode(self.dir) + b"/no\n\xff\xc3\xa9\x1b[2J\\/rec.bin"
        shown = os.fsencode(self.dir) + b"/no\\x0a\\xff\xc3\xa9\\x1b[2J\\x5c/rec.bin"
        cases = [
            ([b"-o", missing], 1, b"scangen: cannot open " + shown + b": No such file or directory\n"),
            ([b"-o", b"r.bin", b"--seconds", b"1\n2"], 2,
             b"scangen: bad value '1\\x0a2' for --seconds; usage: scangen -o FILE [options], see scangen --help\n"),
            ([b"--x\r\x9b"], 2,
             b"scangen: unknown option '--x\\x0d\\x9b'; usage: scangen -o FILE [options], see scangen --help\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([SCANGEN, *args], capture_output=True, cwd=self.dir, timeout=60)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stderr, message)

    def test_a_full_file_system_leaves_the_former_file_and_says_so(self):
        mnt = self.path("small")
        small_disk.mount(self, mnt, "64k")
        out = os.path.join(mnt, "rec.bin")
        with open(out, "wb") as f:
            f.write(FORMER)
        r = self.scangen("-o", out, "--seconds", "10")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"No space left on device", r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), FORMER)
        self.assertEqual(leftovers(mnt), [])

    def test_the_file_size_limit_is_a_failed_write_that_leaves_the_former_file(self):
        out = self.former("rec.bin")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        r = subprocess.run([SCANGEN, "-o", out, "--seconds", "10"], capture_output=True,
                           preexec_fn=limit, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"File too large", r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), FORMER)
        self.assertEqual(leftovers(self.dir), [])

    def test_a_truth_file_on_a_full_file_system_keeps_the_former_recording_too(self):
        mnt = self.path("small")
        small_disk.mount(self, mnt, "64k")
        small_disk.fill(mnt)
        out = self.former("rec.bin")
        truth = os.path.join(mnt, "truth.json")
        # A short list, which the last write alone takes to the disk.
        r = self.scangen("-o", out, "--truth", truth, "--seconds", "1", "--bad-syncseq", "3")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, ("scangen: writing %s failed: No space left on device\n" % truth).encode())
        with open(out, "rb") as f:
            self.assertEqual(f.read(), FORMER)
        self.assertFalse(os.path.exists(truth))
        self.assertEqual(leftovers(self.dir) + leftovers(mnt), [])


if __name__ == "__main__":
    unittest.main()
