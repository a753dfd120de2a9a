#!/usr/bin/python3
"""The batch tool as a campaign uses it: compressed listings and recordings,
an interrupted batch resumed, file names of any kind, run directories that
are not its own, GNU parallel across jobs, and its command-line conventions.

Run by ctest with SCANLIST_BIN, SCANGEN_BIN and SOURCE_DIR in the environment.
"""

import gzip
import json
import lzma
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

SCANLIST = os.environ["SCANLIST_BIN"]
SCANGEN = os.environ["SCANGEN_BIN"]
SCANINFO = os.environ.get("SCANINFO_BIN", "")
SOURCE = Path(os.environ["SOURCE_DIR"])
BATCH = str(SOURCE / "tools" / "scanlist-batch")
HEADER = "#    recording                    exit   scans  result             directory\n"


def zstd_decompress(data):
    return subprocess.run(["zstd", "-dc"], input=data, capture_output=True, check=True).stdout


DECOMPRESS = {".zst": zstd_decompress, ".gz": gzip.decompress, ".xz": lzma.decompress}


def wait_caught(pid, signum, seconds=60):
    """Waits until the process handles signum itself: Python has started
    (SIGINT) or the batch has taken over its signals (SIGTERM)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            status = Path(f"/proc/{pid}/status").read_text()
        except OSError:
            return
        caught = int(re.search(r"^SigCgt:\s*([0-9a-f]+)", status, re.M).group(1), 16)
        if caught & (1 << (signum - 1)):
            return
        time.sleep(0.002)


def generate(path, *args):
    subprocess.run([SCANGEN, "-o", str(path), *args], check=True)


def tree(root):
    """Every entry under root: file contents, link targets, directories."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("dir",)
            else:
                out[rel] = ("file", Path(p).read_bytes())
    return out


class BatchCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="batch-test-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.bin = self.dir / "bin"  # stand-ins for helper programs go here
        self.bin.mkdir()

    def batch(self, *args, env=None, stdin=subprocess.DEVNULL, path_first=True):
        environ = dict(os.environ)
        environ.pop("SCANLIST", None)
        environ["SCANINFO"] = "/nonexistent/scaninfo"  # each test that wants one names it
        if path_first:
            environ["PATH"] = f"{self.bin}:{environ['PATH']}"
        environ.update(env or {})
        return subprocess.run([BATCH, "-s", SCANLIST, *args], cwd=self.dir, env=environ,
                              stdin=stdin, capture_output=True)

    def stand_in(self, name, script):
        path = self.bin / name
        path.write_text("#!/bin/sh\n" + script)
        path.chmod(0o755)
        return path

    def summary(self, r):
        return r.stdout.decode(errors="replace")


class Compression(BatchCase):
    def setUp(self):
        super().setUp()
        (self.dir / "data").mkdir()
        generate(self.dir / "data/first flight.bin", "--seed", "4", "--seconds", "1")
        generate(self.dir / "data/plain.bin", "--seed", "5", "--seconds", "0.5", "--no-header")
        generate(self.dir / "data/cut.bin", "--seed", "6", "--scans", "30", "--cut", "20000")
        (self.dir / "t.tab").write_text(
            "data/first flight.bin\t10\t30\t1\tend\tt\tt\n"
            "data/plain.bin 12 15.5 1 end t f\n"
            "data/cut.bin 9 0 1 30 t t\n"       # ends inside block 4: status 0
            "data/plain.bin 12 15.5 1 99 t f\n")  # past the end: status 8, lines kept

    def test_compressed_listings_decompress_to_the_plain_listings(self):
        plain = self.batch("-o", "plain", "t.tab")
        self.assertEqual(plain.returncode, 1, plain)
        for option, suffix in [("-z", ".zst"), ("--compress=zstd", ".zst"),
                               ("--compress=gzip", ".gz"), ("--compress=xz", ".xz")]:
            with self.subTest(option=option):
                out = "z" + suffix
                r = self.batch(option, "-o", out, "t.tab")
                self.assertEqual(r.returncode, 1, r)
                # The run that failed keeps its whole lines under the partial name.
                archive = {"plain-4": "scanlist.out" + suffix + ".part"}
                self.assertEqual(r.stdout.decode().replace(out + "/", "plain/"),
                                 plain.stdout.decode().replace(
                                     "(file number 10)\n",
                                     f"(file number 10) ({archive['plain-4']} keeps its 4160 whole lines)\n"))
                self.assertEqual(r.stderr, b"")
                for name in ["first flight", "plain", "cut", "plain-4"]:
                    run, ref = self.dir / out / name, self.dir / "plain" / name
                    listing = (ref / "scanlist.out").read_bytes()
                    self.assertGreater(len(listing), 0)
                    kept = archive.get(name, "scanlist.out" + suffix)
                    self.assertEqual(DECOMPRESS[suffix]((run / kept).read_bytes()), listing, name)
                    self.assertEqual((run / "console.out").read_bytes(), (ref / "console.out").read_bytes())
                    self.assertEqual((run / "status").read_text(), (ref / "status").read_text())
                    left = sorted(p.name for p in run.iterdir() if p.name.startswith("scanlist.out"))
                    self.assertEqual(left, [kept], "no FIFO or other archive left")

    def test_a_failing_compressor_fails_the_recording_and_leaves_no_archive(self):
        cases = {
            # reads everything, then fails: scanlist itself ends with 0
            "fails at the end": "cat >/dev/null; echo 'zstd: write error: No space left on device' >&2; exit 1",
            # stops reading early: scanlist cannot write on
            "fails early": "head -c 1000 >/dev/null; echo 'zstd: cannot write' >&2; exit 1",
            "killed": "head -c 5000; kill -KILL $$",
            # ends well but too soon
            "quits": "head -c 5000; exit 0",
            # lets go of its input, then takes its time to end
            "lets go": "head -c 5000 >/dev/null; exec 0<&-; sleep 1; exit 0",
        }
        for what, script in cases.items():
            with self.subTest(what):
                self.stand_in("zstd", script)
                out = "bad-" + what.replace(" ", "-")
                r = self.batch("-z", "-o", out, "t.tab")
                self.assertEqual(r.returncode, 1)
                rows = self.summary(r).splitlines()[1:5]
                for row in rows:
                    self.assertRegex(row, r"compressor failed", row)
                for name in ["first flight", "plain", "cut", "plain-4"]:
                    left = sorted(p.name for p in (self.dir / out / name).iterdir()
                                  if p.name.startswith("scanlist.out"))
                    self.assertEqual(left, [], f"{what}: an archive or FIFO was left in {name}")
                self.assertIn("1 first flight.bin: zstd", self.summary(r))

    def test_compressed_recording_converts_like_its_plain_twin(self):
        twins = self.dir / "twins"
        twins.mkdir()
        source = (self.dir / "data/first flight.bin").read_bytes()
        (twins / "f.bin").write_bytes(source)
        for suffix, tool in [(".zst", ["zstd", "-q"]), (".gz", ["gzip"]), (".xz", ["xz"])]:
            sub = twins / suffix[1:]
            sub.mkdir()
            (sub / "f.bin").write_bytes(source)
            subprocess.run(tool + [str(sub / "f.bin")], check=True)
        (self.dir / "twins.tab").write_text(
            "twins/f.bin 10 30 1 end t t\n"
            "twins/zst/f.bin.zst 10 30 1 end t t\n"
            "twins/gz/f.bin.gz 10 30 1 end t t\n"
            "twins/xz/f.bin.xz 10 30 1 end t t\n")
        r = self.batch("twins.tab")
        self.assertEqual(r.returncode, 0, r)
        runs = self.dir / "twins.runs"
        plain = runs / "f"
        for name in ["f-2", "f-3", "f-4"]:
            for file in ["answers", "console.out", "console.err", "status", "scanlist.out"]:
                self.assertEqual((runs / name / file).read_bytes(), (plain / file).read_bytes(), f"{name}/{file}")
            self.assertFalse((runs / name / "f.bin").exists(), "the decompressed copy was removed")
        self.assertEqual((plain / "answers").read_text(), "f.bin\n10 30 1 40 t t\n")
        # Kept on request; a damaged archive fails that recording alone.
        (twins / "zst" / "f.bin.zst").write_bytes(b"not zstd at all")
        r = self.batch("--keep-recordings", "twins.tab")
        self.assertEqual(r.returncode, 1)
        self.assertRegex(self.summary(r), r"\n2 +f\.bin\.zst +- +- +decompress failed +twins\.runs/f-2\n")
        self.assertIn("\n  2 f.bin.zst: zstd: ", self.summary(r))
        self.assertEqual((runs / "f-3" / "f.bin").read_bytes(), source)
        self.assertFalse((runs / "f-2" / "f.bin").exists())


class Resume(BatchCase):
    maxDiff = None
    def test_resume_after_an_interrupted_batch_converts_only_what_was_not_done(self):
        for name in "abc":
            generate(self.dir / f"{name}.bin", "--seed", str(ord(name)), "--seconds", "1")
        (self.dir / "t.tab").write_text("".join(f"{n}.bin 10 0 1 40 t t\n" for n in "abc"))
        # A scanlist that stops the batch when it gets to b, and waits.
        stopper = self.stand_in("stopper", f'grep -q "^b.bin" answers && {{ kill -TERM $PPID; exec sleep 60; }}\n'
                                           f'exec "{SCANLIST}"\n')
        r = self.batch("-j", "1", "-z", "-s", str(stopper), "t.tab")
        self.assertEqual(r.returncode, 128 + signal.SIGTERM, r)
        self.assertEqual(self.summary(r),
                         HEADER +
                         "1    a.bin                           0      40  ok                 t.runs/a\n"
                         "2    b.bin                         143       -  killed by signal 15 t.runs/b\n"
                         "3    c.bin                           -       -  not run            t.runs/c\n"
                         "failed:\n"
                         "  2 b.bin: exit status 143 (no whole listing line, scanlist.out.zst.part removed)\n"
                         "1 of 3 recordings converted; 1 failed; 1 not run.\n")
        runs = self.dir / "t.runs"
        first = (runs / "a" / "scanlist.out.zst").stat()
        records = {n: json.loads((runs / n / "run.json").read_text()) for n in "ab"}
        self.assertEqual([(r["status"], r["exit"], r["listing"]) for r in records.values()],
                         [("ok", 0, "scanlist.out.zst"), ("interrupted", 143, None)])
        self.assertFalse((runs / "c").exists())

        # --retry-failed: b alone; c was never tried.
        r = self.batch("-j", "1", "-z", "--retry-failed", "t.tab")
        self.assertEqual(r.returncode, 1, r)
        self.assertEqual(self.summary(r),
                         HEADER +
                         "1    a.bin                           0      40  ok (earlier run)   t.runs/a\n"
                         "2    b.bin                           0      40  ok                 t.runs/b\n"
                         "3    c.bin                           -       -  not run            t.runs/c\n"
                         "2 of 3 recordings converted (1 by an earlier run); 0 failed; 1 not run.\n")
        # --resume: c alone.
        r = self.batch("-j", "1", "-z", "--resume", "t.tab")
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.summary(r).splitlines()[-1],
                         "3 of 3 recordings converted (2 by an earlier run); 0 failed.")
        log = [line.split("\t") for line in (runs / "scanlist-batch.log").read_text().splitlines()]
        self.assertEqual(log[0], ["# start", "seconds", "exit", "scans", "result", "recording", "directory",
                                  "warnings"])
        self.assertEqual([(l[2], l[3], l[4], l[5]) for l in log[1:]],
                         [("0", "40", "ok", "a.bin"), ("143", "-", "killed by signal 15", "b.bin"),
                          ("0", "40", "ok", "b.bin"), ("0", "40", "ok", "c.bin")])
        for line in log[1:]:
            self.assertRegex(line[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertRegex(line[1], r"^\d+\.\d$")
        self.assertEqual((runs / "a" / "scanlist.out.zst").stat().st_mtime_ns, first.st_mtime_ns)
        self.assertEqual(zstd_decompress((runs / "c" / "scanlist.out.zst").read_bytes()).count(b"\n"), 40 * 208)

        # A changed line, or a listing no longer compressed, is run again.
        (self.dir / "t.tab").write_text("a.bin 10 0 1 20 t t\nb.bin 10 0 1 40 t t\nc.bin 10 0 1 40 t t\n")
        r = self.batch("--resume", "-z", "t.tab")
        self.assertRegex(self.summary(r), r"\n1 +a\.bin +0 +20  ok ")
        r = self.batch("--resume", "t.tab")
        self.assertEqual(self.summary(r).splitlines()[-1], "3 of 3 recordings converted; 0 failed.")
        self.assertFalse((runs / "b" / "scanlist.out.zst").exists())
        self.assertEqual((runs / "b" / "scanlist.out").stat().st_size, 40 * 208 * 61)


class Names(BatchCase):
    def test_names_with_blanks_long_names_and_awkward_output_paths(self):
        long_name = "survey 2026-06-01 line 17 north to south, second pass.bin"
        generate(self.dir / long_name, "--seed", "8", "--seconds", "0.25")
        generate(self.dir / "-dash.bin", "--seed", "9", "--seconds", "0.25")
        (self.dir / "t.tab").write_text(f"{long_name}\t8\t0\t1\tend\tt\tt\n"
                                        f" -dash.bin\t8 \t0\t1\t10\tf\tt\n")
        out = "runs\twith tab\nand newline"
        r = self.batch("-o", out, "--", "t.tab")
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.summary(r),
                         HEADER +
                         "1    survey 2026-06-01 line 17...    0      10  ok                 "
                         "runs\\twith tab\\nand newline/survey 2026-06-01 line 17 north to south, second pass\n"
                         "2    -dash.bin                       0      10  ok                 "
                         "runs\\twith tab\\nand newline/-dash\n"
                         "2 of 2 recordings converted; 0 failed.\n")
        run = self.dir / out / "survey 2026-06-01 line 17 north to south, second pass"
        self.assertEqual((run / "answers").read_text(), "recording\n8 0 1 10 t t\n")
        self.assertEqual(os.readlink(run / "recording"), str(self.dir / long_name))
        self.assertEqual((run / "scanlist.out").stat().st_size, 10 * 208 * 61)
        log = (self.dir / out / "scanlist-batch.log").read_text().splitlines()
        self.assertEqual(len(log), 3, "one line per run, whatever the names hold")

    def test_what_the_batch_did_not_make_is_refused_and_left_alone(self):
        generate(self.dir / "data.bin", "--seed", "1", "--scans", "4")
        generate(self.dir / "notes.bin", "--seed", "1", "--scans", "4")
        generate(self.dir / "ok.bin", "--seed", "1", "--scans", "4")
        (self.dir / "data").mkdir()  # the user's own directory, in the way
        (self.dir / "data" / "scanlist.out").write_text("precious\n")
        os.symlink("/etc/hostname", self.dir / "data" / "link")
        (self.dir / "notes").write_text("a file of that name\n")
        (self.dir / "elsewhere").mkdir()
        os.symlink("elsewhere", self.dir / "linked")
        generate(self.dir / "linked.bin", "--seed", "1", "--scans", "4")
        (self.dir / "t.tab").write_text(
            "data.bin 1 0 1 4 t t\n"
            "notes.bin 1 0 1 4 t t\n"
            "linked.bin 1 0 1 4 t t\n"
            "... 1 0 1 4 t t\n"
            ".. 1 0 1 4 t t\n"
            "sub/ 1 0 1 4 t t\n"
            "ok.bin 1 0 1 4 t t\n"
            "ok.bin 1 0 1 4 t t extra\n"
            "ok.bin\t1 0\t1\t4\t5\tt\tt\n")
        before = tree(self.dir)
        r = self.batch("-o", ".", "t.tab")
        self.assertEqual(r.returncode, 1, r)
        after = tree(self.dir)
        for entry, value in before.items():
            self.assertEqual(after.get(entry), value, f"{entry} was changed")
        made = {entry.split("/")[0] for entry in after} - {entry.split("/")[0] for entry in before}
        self.assertEqual(made, {"ok", "scanlist-batch.log"})
        self.assertEqual(self.summary(r),
                         HEADER +
                         "1    data.bin                        -       -  refused            ./data\n"
                         "2    notes.bin                       -       -  refused            ./notes\n"
                         "3    linked.bin                      -       -  refused            ./linked\n"
                         "4    ...                             -       -  refused            -\n"
                         "5    ..                              -       -  refused            -\n"
                         "6    sub/                            -       -  refused            -\n"
                         "7    ok.bin                          0       4  ok                 ./ok\n"
                         "8    ok.bin                          -       -  bad table line\n"
                         "9    ok.bin                          -       -  bad table line\n"
                         "failed:\n"
                         f"  1 data.bin: ./data already exists and was not made by scanlist-batch; "
                         "it is left alone (move it away or choose another -o)\n"
                         f"  2 notes.bin: ./notes already exists and was not made by scanlist-batch; "
                         "it is left alone (move it away or choose another -o)\n"
                         f"  3 linked.bin: ./linked already exists and was not made by scanlist-batch; "
                         "it is left alone (move it away or choose another -o)\n"
                         "  4 ...: '...' gives the run directory name '..', which names no directory of its own\n"
                         "  5 ..: '..' gives the run directory name '.', which names no directory of its own\n"
                         "  6 sub/: 'sub/' gives the run directory name '', which names no directory of its own\n"
                         "  8 ok.bin: table line 8 has 8 fields, not 7\n"
                         "  9 ok.bin: table line 9: '1 0' is not a single value\n"
                         "1 of 9 recordings converted; 8 failed.\n")


class ParallelAndConventions(BatchCase):
    def setUp(self):
        super().setUp()
        for i in range(1, 5):
            generate(self.dir / f"r{i}.bin", "--seed", str(i), "--seconds", "0.5")
        (self.dir / "t.tab").write_text("# four recordings, one of them missing\n" +
                                        "".join(f"r{i}.bin 7 0 1 end t t\n" for i in range(1, 5)) +
                                        "gone.bin 7 0 1 20 t t\n")

    def test_gnu_parallel_across_jobs_gives_the_same_run_directories(self):
        if not shutil.which("parallel"):
            self.skipTest("GNU parallel is not installed")
        plain = self.batch("-o", "plain", "t.tab")
        self.assertEqual(plain.returncode, 1)
        env = dict(os.environ, PATH=f"{SOURCE / 'tools'}:{os.environ['PATH']}", SCANLIST=SCANLIST,
                   SCANINFO="/nonexistent/scaninfo", HOME=str(self.dir))  # parallel keeps state in HOME
        r = subprocess.run("seq 5 | parallel --will-cite -k -j 2 scanlist-batch -j 1 -l {} -o par t.tab",
                           shell=True, cwd=self.dir, env=env, capture_output=True)
        self.assertEqual(r.returncode, 1, "parallel exits with the number of failed jobs")
        def strip(t):
            """Less the log and the times of each run."""
            return {k: (v if not k.endswith("run.json") else
                        re.sub(rb'"(started|ended)": "[^"]*"', b"", v[1]))
                    for k, v in t.items() if k != "scanlist-batch.log"}
        self.assertEqual(strip(tree(self.dir / "par")), strip(tree(self.dir / "plain")))
        blocks = r.stdout.decode().split(HEADER)[1:]
        self.assertEqual(len(blocks), 5, r.stdout)
        self.assertEqual(blocks[0], "1    r1.bin                          0      20  ok                 par/r1\n"
                                    "1 of 1 recordings converted; 0 failed.\n")
        self.assertEqual(blocks[4], "5    gone.bin                        8       -  error              par/gone\n"
                                    "failed:\n"
                                    "  5 gone.bin: The file does not exist, but opening it requires an "
                                    "existing file (file number 10)\n"
                                    "0 of 1 recordings converted; 1 failed.\n")
        self.assertEqual(len((self.dir / "par" / "scanlist-batch.log").read_text().splitlines()), 6)

    def test_progress_lines_on_a_terminal_only(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(BATCH, [BATCH, "-s", SCANLIST, "-j", "1", "t.tab"])
        text = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        lines = text.decode().replace("\r\n", "\n").splitlines()
        progress = [l for l in lines if l.startswith("[")]
        self.assertEqual(len(progress), 10, text)
        for k, (started, ended) in enumerate(zip(progress[::2], progress[1::2]), start=1):
            name = f"r{k}" if k < 5 else "gone"
            self.assertRegex(started, rf"^\[\d+:\d\d:\d\d\] {name}\.bin: started$")
            self.assertRegex(ended, rf"^\[{k}/5 \d+:\d\d:\d\d\] {name}\.bin: (ok|error)$")
        self.assertIn("4 of 5 recordings converted; 1 failed.", lines[-1])

    def test_help_version_and_bad_options(self):
        version = (SOURCE / "VERSION").read_text().split()[0]
        cases = [
            (["--help"], 0, "usage: scanlist-batch", ""),
            (["-h"], 0, "usage: scanlist-batch", ""),
            (["--version"], 0, f"scanlist-batch {version}\n", ""),
            (["--frobnicate", "t.tab"], 2, "", "--frobnicate"),
            (["-j", "0", "t.tab"], 2, "", "-j"),
            (["--compress=lz4", "t.tab"], 2, "", "lz4"),
            (["-l", "9", "t.tab"], 2, "", "no recording 9"),
            ([], 2, "", "TABLE"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = self.batch(*args)
                self.assertEqual(r.returncode, status, r)
                self.assertTrue(r.stdout.decode().startswith(out), r.stdout)
                if status == 2:
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(err, r.stderr.decode())
                    self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertFalse((self.dir / "t.runs").exists(), "a usage error makes nothing")

    def test_manual_page_renders_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        r = subprocess.run(["groff", "-ww", "-man", "-Tutf8", str(SOURCE / "doc" / "scanlist-batch.1")],
                           capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"")
        text = re.sub(r".\x08", "", r.stdout.decode()).replace("\u2212", "-").replace("\u2010", "-")
        for words in ["--resume", "--retry-failed", "--compress", "scanlist.out.zst", ".scanlist-batch",
                      "scanlist-batch.log", "parallel", "EXIT STATUS"]:
            self.assertIn(words, text)


class Helpers(BatchCase):
    """scaninfo's block count for "end", and scanlist-plot per run."""

    def test_end_comes_from_scaninfo_when_it_agrees_on_the_header(self):
        generate(self.dir / "h.bin", "--seed", "1", "--scans", "12")
        generate(self.dir / "n.bin", "--seed", "1", "--scans", "12", "--no-header")
        (self.dir / "t.tab").write_text("h.bin 1 0 1 end f t\nn.bin 1 0 1 end f f\n")
        # A stand-in that counts 7 blocks and always sees a header.
        info = self.stand_in("scaninfo", 'printf \'{"version":"x","files":[{"path":"%s","ok":true,'
                                         '"has_header":true,"whole_blocks":7,"trailing_bytes":0}]}\\n\' "$3"\n')
        r = self.batch("t.tab", env={"SCANINFO": str(info)})
        self.assertEqual(r.returncode, 1, r)
        self.assertEqual((self.dir / "t.runs/h/answers").read_text(), "h.bin\n1 0 1 7 f t\n")
        # It disagrees with the table on n.bin: refused, or with --force the
        # file's size decides.
        self.assertIn("\n  2 n.bin: the table answers header f, but the recording begins with a header "
                      "(scaninfo: lheader t)\n", self.summary(r))
        self.assertFalse((self.dir / "t.runs/n/answers").exists())
        r = self.batch("--force", "t.tab", env={"SCANINFO": str(info)})
        self.assertEqual(r.returncode, 0, r)
        self.assertIn("\n2    n.bin                           0      12  ok, forced         t.runs/n\n", self.summary(r))
        self.assertEqual((self.dir / "t.runs/n/answers").read_text(), "n.bin\n1 0 1 12 f f\n")

    def test_end_from_the_real_scaninfo_converts_every_whole_block(self):
        scaninfo = Path(SCANLIST).parent / "scaninfo"
        if not scaninfo.exists():
            self.skipTest("scaninfo is not built")
        cases = {"whole": ["--seconds", "1"], "cut": ["--scans", "30", "--cut", "20000"],
                 "bare": ["--seconds", "0.5", "--no-header"], "five": ["--seconds", "0.5", "--nbytes", "5"]}
        for name, args in cases.items():
            generate(self.dir / f"{name}.bin", "--seed", "3", *args)
        (self.dir / "t.tab").write_text("".join(f"{n}.bin 1 0 1 end t {'f' if n == 'bare' else 't'}\n"
                                                for n in cases))
        r = self.batch("-o", "with", "t.tab", env={"SCANINFO": str(scaninfo)})
        self.assertEqual(r.returncode, 0, r)
        without = self.batch("-o", "without", "t.tab")
        self.assertEqual(r.stdout.decode().replace("with/", "without/"), without.stdout.decode())
        for n in cases:
            answers = (self.dir / "with" / n / "answers").read_text()
            self.assertEqual(answers, (self.dir / "without" / n / "answers").read_text())
            # ... and scaninfo was asked: it agrees on the header and the count.
            info = json.loads(subprocess.run([scaninfo, "--json", "--", str(self.dir / f"{n}.bin")],
                                             capture_output=True).stdout)["files"][0]
            self.assertEqual(info["has_header"], n != "bare")
            self.assertEqual(answers.split()[4], str(info["whole_blocks"]), n)

    def test_plot_with_the_real_scanlist_plot_reads_a_compressed_listing(self):
        plot = SOURCE / "tools" / "scanlist-plot"
        if not plot.exists() or subprocess.run(["/usr/bin/python3", "-c", "import matplotlib, numpy"],
                                               capture_output=True).returncode != 0:
            self.skipTest("scanlist-plot or its Python packages are missing")
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "8")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 8 t t\n")
        for option, suffix in (("-z", ".zst"), ("--compress=gzip", ".gz"), ("--compress=xz", ".xz")):
            with self.subTest(option):
                r = self.batch(option, "--plot", "-o", suffix, "t.tab", env={"SCANLIST_PLOT": str(plot)})
                self.assertEqual(r.returncode, 0, r)
                self.assertNotIn(b"note", r.stderr)
                run = self.dir / suffix / "a"
                self.assertEqual((run / "quicklook.png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
                self.assertIn("scanlist.out" + suffix, (run / "plot.out").read_text())

    def test_plot_drawn_per_successful_run_or_skipped_with_a_note(self):
        generate(self.dir / "a.bin", "--seed", "1", "--scans", "8")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 8 t t\nmissing.bin 1 0 1 8 t t\n")
        plot = self.stand_in("scanlist-plot", 'echo "$@" > plot.args; printf PNG > "$3"\n')
        r = self.batch("-z", "--plot", "t.tab", env={"SCANLIST_PLOT": str(plot)})
        self.assertEqual(r.returncode, 1, r)
        self.assertEqual((self.dir / "t.runs/a/plot.args").read_text(), "scanlist.out.zst -o quicklook.png\n")
        self.assertEqual((self.dir / "t.runs/a/quicklook.png").read_text(), "PNG")
        self.assertFalse((self.dir / "t.runs/missing/quicklook.png").exists())
        r = self.batch("--plot", "-o", "none", "t.tab", env={"SCANLIST_PLOT": "/nonexistent/scanlist-plot"})
        self.assertEqual(r.stderr.decode(),
                         "scanlist-batch: note: scanlist-plot not found; no quick-look plots are drawn\n")
        self.assertEqual(r.returncode, 1)


class Campaign(BatchCase):
    """The recordings judged before they are converted, and their warnings
    carried through, with the real scaninfo."""

    def setUp(self):
        super().setUp()
        if not SCANINFO or not os.access(SCANINFO, os.X_OK):
            self.skipTest("scaninfo is not built")

    def batch(self, *args, **kw):
        env = dict(kw.pop("env", None) or {})
        env.setdefault("SCANINFO", SCANINFO)
        return super().batch(*args, env=env, **kw)

    def record(self, run):
        return json.loads((self.dir / run / "run.json").read_text())

    def test_lines_that_cannot_be_right_are_refused_and_converted_only_when_forced(self):
        generate(self.dir / "h.bin", "--seed", "1", "--scans", "40")
        generate(self.dir / "n.bin", "--seed", "2", "--scans", "20", "--no-header")
        shutil.copy(self.dir / "h.bin", self.dir / "h2.bin")
        subprocess.run(["zstd", "-q", "-f", "-o", str(self.dir / "packed.bin"), str(self.dir / "h.bin")], check=True)
        (self.dir / "t.tab").write_text("h.bin 7 45 1 40 t f\n"      # header answered f
                                        "n.bin 7 45 1 20 t t\n"      # no header answered t
                                        "h2.bin 7 45 1 41 t t\n"     # past the last block
                                        "h2.bin 7 45 41 50 t t\n"    # begins past the end
                                        "packed.bin 7 45 1 end t t\n")
        r = self.batch("t.tab")
        self.assertEqual(r.returncode, 1, r)
        self.assertEqual(self.summary(r).split("failed:\n")[1],
                         "  1 h.bin: the table answers header f, but the recording begins with a header "
                         "(scaninfo: lheader t)\n"
                         "  2 n.bin: the table answers header t, but the recording has no header "
                         "(scaninfo: lheader f)\n"
                         "  3 h2.bin: lastscan 41 is past the last whole scan block, 40\n"
                         "  4 h2.bin: firstscan 41 is past the end: the recording has 40 whole scan blocks\n"
                         "  5 packed.bin: the recording is zstd-compressed data: name it *.zst to have it "
                         "decompressed for the run\n"
                         "0 of 5 recordings converted; 5 failed.\n")
        for run in ("h", "n", "h2", "h2-4", "packed"):
            self.assertFalse((self.dir / "t.runs" / run / "answers").exists(), "nothing converted")
            self.assertEqual(self.record(f"t.runs/{run}")["status"], "refused")
        self.assertEqual(self.record("t.runs/h")["reason"], "the table answers header f, but the recording "
                                                            "begins with a header (scaninfo: lheader t)")

        r = self.batch("--force", "-l", "1", "t.tab")
        self.assertEqual(r.returncode, 0, r)
        # As written: the header read as a block, a meaningless listing.
        self.assertIn("\n1    h.bin                           0      39  ok, forced, 1 warning t.runs/h\n",
                      self.summary(r))
        self.assertIn("\n  1 h.bin: forced: the table answers header f, but the recording begins with a header "
                      "(scaninfo: lheader t); 40 console warnings: *** warning - syncseq not ok 1972 1664\n",
                      self.summary(r))
        record = self.record("t.runs/h")
        self.assertEqual((record["status"], record["forced"], record["exit"]), ("warned", True, 0))
        self.assertEqual(record["warnings"][0]["kind"], "forced")

    def test_warnings_reach_the_summary_the_log_and_the_run_record(self):
        generate(self.dir / "clean.bin", "--seed", "1", "--seconds", "2")
        generate(self.dir / "faulty.bin", "--seed", "2", "--seconds", "3", "--bad-syncseq", "5",
                 "--jump", "40:0.3", "--late", "80:0.2", "--glitch-rate", "0.01")
        (self.dir / "t.tab").write_text("clean.bin 7 45 1 end t t\nfaulty.bin 7 45.5 1 end t t\n")
        r = self.batch("-z", "t.tab")
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.summary(r),
                         HEADER +
                         "1    clean.bin                       0      80  ok                 t.runs/clean\n"
                         "2    faulty.bin                      0     120  ok, 6 warnings     t.runs/faulty\n"
                         "warnings:\n"
                         "  2 faulty.bin: 1 wrong syncseq (block 5); 115 timer glitches reach thr "
                         "(blocks 3, 4, 5, ...); 1 lasting timer jump (block 40); 1 late block (block 80); "
                         "the times end 0.300 s off the block count; "
                         "1 console warning: *** warning - syncseq not ok 1665 1664\n"
                         "2 of 2 recordings converted (1 with warnings); 0 failed.\n")
        log = [line.split("\t") for line in (self.dir / "t.runs/scanlist-batch.log").read_text().splitlines()]
        self.assertEqual(sorted((l[5], l[4], l[7][:20]) for l in log[1:]),
                         [("clean.bin", "ok", ""), ("faulty.bin", "warned", "1 wrong syncseq (blo")])
        clean, faulty = self.record("t.runs/clean"), self.record("t.runs/faulty")
        self.assertEqual((clean["status"], clean["warnings"], clean["reason"]), ("ok", [], ""))
        self.assertEqual(faulty["status"], "warned")
        self.assertEqual([(w["kind"], w["count"]) for w in faulty["warnings"]],
                         [("syncseq", 1), ("glitch", 115), ("jump", 1), ("late", 1), ("drift", 1), ("console", 1)])
        self.assertEqual({k: faulty[k] for k in ("recording", "line", "forced", "exit", "start", "firstscan",
                                                  "lastscan", "span_seconds", "drift_seconds", "listing", "plot")},
                         {"recording": "faulty.bin", "line": 2, "forced": False, "exit": 0, "start": "07:45:30",
                          "firstscan": 1, "lastscan": 120, "span_seconds": 3.0, "drift_seconds": 0.29999,
                          "listing": "scanlist.out.zst", "plot": None})
        self.assertEqual(faulty["listing_bytes"], (self.dir / "t.runs/faulty/scanlist.out.zst").stat().st_size)
        for key in ("started", "ended"):
            self.assertRegex(faulty[key], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$")

    def test_resume_with_plot_draws_only_the_missing_pictures(self):
        for name in "ab":
            generate(self.dir / f"{name}.bin", "--seed", str(ord(name)), "--scans", "8")
        (self.dir / "t.tab").write_text("a.bin 1 0 1 end t t\nb.bin 1 0 1 end t t\n")
        plot = self.stand_in("scanlist-plot", 'echo "$@" >> ../plot.calls; printf PNG > "$3"\n')
        self.assertEqual(self.batch("-z", "t.tab").returncode, 0)
        runs = self.dir / "t.runs"
        before = {n: (runs / n / "console.out").stat().st_mtime_ns for n in "ab"}
        r = self.batch("-z", "--resume", "--plot", "t.tab", env={"SCANLIST_PLOT": str(plot)})
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.summary(r).splitlines()[-1], "2 of 2 recordings converted (2 by an earlier run); 0 failed.")
        self.assertEqual({n: (runs / n / "console.out").stat().st_mtime_ns for n in "ab"}, before, "converted again")
        self.assertEqual((runs / "plot.calls").read_text(), "scanlist.out.zst -o quicklook.png\n" * 2)
        self.assertEqual(self.record("t.runs/a")["plot"], "quicklook.png")
        # Nothing is missing now; a recording that changed is converted again.
        generate(self.dir / "b.bin", "--seed", "99", "--scans", "8")
        r = self.batch("-z", "--resume", "--plot", "t.tab", env={"SCANLIST_PLOT": str(plot)})
        self.assertEqual(r.returncode, 0, r)
        self.assertIn("\n2    b.bin                           0       8  ok                 t.runs/b\n", self.summary(r))
        self.assertEqual((runs / "a" / "console.out").stat().st_mtime_ns, before["a"])
        self.assertEqual((runs / "plot.calls").read_text().count("\n"), 3)

    def test_a_spreadsheet_table_and_a_recording_given_as_the_table(self):
        generate(self.dir / "a b.bin", "--seed", "1", "--scans", "8")
        (self.dir / "t.csv").write_text("file,hour,minutes,firstscan,lastscan,listing,header\r\n"
                                        "a b.bin,7,45,1,end,t,t\r\n")
        r = self.batch("t.csv")
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual((self.dir / "t.runs/a b/answers").read_text(), "recording\n7 45 1 8 t t\n")
        before = tree(self.dir)
        r = self.batch("a b.bin")
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertEqual(r.stderr.decode(), "scanlist-batch: 'a b.bin' is not a table but binary data (a NUL byte "
                                            "at offset 1); a table is text, one line per recording "
                                            "(try 'scanlist-batch --help')\n")
        self.assertEqual(tree(self.dir), before, "nothing created")


if __name__ == "__main__":
    unittest.main(verbosity=2)
