"""The command line: options, the table, the runs side by side, the summary."""

import argparse
import os
import re
import shutil
import signal
import sys
from concurrent.futures import ThreadPoolExecutor

from .batch import Batch
from .layout import COMPRESSORS
from .programs import find_program
from .resume import earlier_success
from .rundirs import earlier_attempt, settle_name
from .runs import run_row, scans_of
from .slurm import split_sbatch_options, submit
from .status import collect, show_status
from .summary import emit, summary_text
from .table import TableError, candidates, read_table
from .text import is_true, shown

PROG = "scanlist-batch"

HELP = """\
usage: scanlist-batch [OPTIONS] [--slurm [SBATCH OPTIONS...] --] [--] TABLE
       scanlist-batch --status DIR

Converts every recording named in TABLE with scanlist, each in a run
directory of its own under DIR, several at a time, and prints a summary.

TABLE has one line per recording with seven fields:

  file  hour  minutes  firstscan  lastscan  listing  header

  file       the recording; a relative path is taken from TABLE's directory.
             A name ending in .zst, .gz or .xz is decompressed for the run.
  hour       hour at which the recording started (integer)
  minutes    minutes past that hour (may have a fraction)
  firstscan  first scan block to convert, from 1
  lastscan   last scan block to convert (40 blocks per second of recording),
             or end for the last whole block in the file
  listing    t to write the listing, f for the console report only
  header     t when the recording begins with a header, f when not

A line holding exactly six TABs is split at its TABs, so a file name may hold
blanks; any other line is split at runs of blanks and TABs.  Blanks around a
field are dropped, and each of the six answers must be a single value.
Lines starting with # and blank lines are skipped.  A comma-separated table
(as a spreadsheet exports it, with or without a header row) is read the same
way; a file that is not text is refused.

Before converting, each line is checked against scaninfo's judgement of its
recording (where scaninfo is found): a header answer it contradicts, a
lastscan past the last whole block, a firstscan past the end, compressed
data under a plain name.  Such a line is refused with the reason; --force
converts it as written and marks it.

Options:
  -j N              run N conversions at once (default: one per processor)
  -o DIR            directory for the run directories (default: TABLE's
                    name without its extension, plus .runs, in the current
                    directory)
  -s SCANLIST       the scanlist program (default: $SCANLIST, else scanlist on
                    PATH, beside this program, or in the source tree's build/)
  -l N              convert only the N-th recording of TABLE (for array jobs)
  -z                write each listing compressed with zstd (scanlist.out.zst)
  --compress=TOOL   the same with zstd, gzip or xz (.zst, .gz, .xz)
  --keep-recordings keep the decompressed copy of a compressed recording
  --resume          skip recordings whose run directory holds a converted run
                    of the same table line, compression and recording (with
                    --plot, draw only the missing pictures)
  --retry-failed    run only the recordings whose earlier run did not succeed
  --plot            draw quicklook.png with scanlist-plot for each successful
                    run with a listing (skipped with a note where it is
                    missing)
  --force           convert the lines the pre-flight refuses, as written
  --slurm           submit the batch to Slurm: an array job with a task per
                    recording, and a collecting job that writes the summary
                    to DIR/scanlist-batch.summary once every task has ended;
                    the arguments between --slurm and a -- go to sbatch
                    unchanged (without a --, none do)
  --per-task N      with --slurm, N recordings per task, one after another
  --status          print how far the batch in DIR is, from its run
                    directories: done, warned, failed, running, not started
  --collect         what the collecting job runs: merges the tasks' job logs
                    into DIR/scanlist-batch.log and writes the summary
  --job-log FILE    write the job log lines to FILE instead
  -h, --help        show this text
  --version         show the version

Each run directory DIR/NAME (NAME: the recording's file name less a
compression suffix and its extension) holds a link to the recording, the
dialogue answers (answers), the console transcript (console.out,
console.err), the exit status (status), the listing when asked for, the run
record run.json, and the file .scanlist-batch that marks it as made by this
program: any other file or directory of that name is left alone and the
recording is reported failed.  A run holds the directory's lock
(.scanlist-batch.lock) from start to end; another batch meeting it refuses
that recording.  DIR/scanlist-batch.log gets a line per run.

"ok" in the summary means a clean run; "ok, N warnings" one that converted
with scaninfo's findings or console warnings, named under "warnings:".  In
run.json, "status" is "ok" only for a clean run and "warned" for that case.

On a terminal, lines on standard error tell when each recording starts and
ends, with a live elapsed time for long runs.

Exit status: 0 when every recording was converted (clean or warned), 1 when
any was not, 2 on bad usage, 128+N when stopped by signal N.  With --slurm:
0 when the jobs were submitted; with --status: 0 when every recording is
converted, 1 when not; with --collect: 0 when the summary is written.
"""


def version():
    """The product's version: VERSION installed beside this package, or the
    source tree's."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "VERSION"), os.path.join(here, "..", "..", "VERSION")):
        try:
            with open(path, encoding="ascii") as f:
                return f.readline().strip()
        except OSError:
            pass
    return "unknown"


class UsageError(Exception):
    """Bad usage: one line on standard error, exit status 2, nothing made."""


def usage_error(message):
    raise UsageError(message)


def request_text(row, recording, compress):
    return "\t".join([recording] + row.fields[1:]) + f"\ncompress\t{compress or 'none'}\n"


class Parser(argparse.ArgumentParser):
    """argparse with this program's usage errors: raised as one line, which
    main() writes before exiting with status 2."""

    def error(self, message):
        missing = re.match(r"argument ([^/: ]+)[^:]*: expected one argument$", message)
        if missing:
            raise UsageError(f"{missing.group(1)} needs a value")
        raise UsageError(re.sub(r"^argument [^:]+: ", "", message))


def parse_options(argv):
    p = Parser(prog=PROG, add_help=False, allow_abbrev=False)
    p.add_argument("-h", "--help", action="store_true")
    p.add_argument("--version", action="store_true")
    p.add_argument("-j", dest="jobs")
    p.add_argument("-o", dest="outdir")
    p.add_argument("-s", dest="scanlist")
    p.add_argument("-l", dest="only")
    p.add_argument("-z", dest="compress", action="store_const", const="zstd")
    p.add_argument("--compress", dest="compress", choices=sorted(COMPRESSORS))
    p.add_argument("--keep-recordings", action="store_true")
    p.add_argument("--resume", action="store_true")
    p.add_argument("--retry-failed", action="store_true")
    p.add_argument("--plot", action="store_true")
    p.add_argument("--force", action="store_true")
    p.add_argument("--slurm", action="store_true")
    p.add_argument("--per-task", dest="per_task")
    p.add_argument("--status", action="store_true")
    p.add_argument("--collect", action="store_true")
    p.add_argument("--job-log", dest="job_log")
    p.add_argument("table", nargs="?")
    opts, extra = p.parse_known_args(argv)
    names_only = argv.index("--") if "--" in argv else len(argv)
    for arg in extra:
        if arg.startswith("-") and arg != "-" and argv.index(arg) < names_only:
            usage_error(f"unknown option '{shown(arg)}'")
        usage_error(f"one table at a time ('{shown(opts.table)}' and '{shown(arg)}')")
    if opts.help:
        sys.stdout.write(HELP)
        sys.exit(0)
    if opts.version:
        print(f"{PROG} {version()}")
        sys.exit(0)
    if opts.status and opts.collect:
        usage_error("--status and --collect cannot be combined")
    if opts.table is None:
        usage_error("give exactly one " + ("OUTDIR" if opts.status or opts.collect else "TABLE"))
    if opts.per_task is not None:
        if not opts.slurm:
            usage_error("--per-task goes with --slurm")
        if not re.fullmatch(r"[1-9][0-9]*", opts.per_task):
            usage_error(f"--per-task wants a number of 1 or more, not '{shown(opts.per_task)}'")
    opts.per_task = int(opts.per_task or 1)
    if opts.slurm and opts.only is not None:
        usage_error("-l and --slurm cannot be combined: the tasks choose their lines")
    if opts.jobs is None:
        opts.jobs = str(len(os.sched_getaffinity(0)))
    if not re.fullmatch(r"[1-9][0-9]*", opts.jobs):
        usage_error(f"-j wants a number of 1 or more, not '{shown(opts.jobs)}'")
    opts.jobs = int(opts.jobs)
    if opts.only is not None:
        if not re.fullmatch(r"[1-9][0-9]*", opts.only):
            usage_error(f"-l wants a line number of 1 or more, not '{shown(opts.only)}'")
        opts.only = int(opts.only)
    return opts


def find_programs(opts):
    given = opts.scanlist or os.environ.get("SCANLIST") or None
    opts.scanlist = find_program("scanlist", given)
    if not opts.scanlist:
        if given:
            usage_error(f"scanlist not found or not executable: {shown(given)}")
        usage_error("scanlist not found: put it on PATH, set SCANLIST or use -s")
    opts.compress_program = None
    if opts.compress:
        opts.compress_program = shutil.which(COMPRESSORS[opts.compress][0])
        if not opts.compress_program:
            usage_error(f"{opts.compress} is not installed, so --compress={opts.compress} cannot work")
    opts.scaninfo = find_program("scaninfo", os.environ.get("SCANINFO") or None)
    opts.plot_tool = None
    if opts.plot:
        opts.plot_tool = find_program("scanlist-plot", os.environ.get("SCANLIST_PLOT") or None)
        if not opts.plot_tool:
            print(f"{PROG}: note: scanlist-plot not found; no quick-look plots are drawn",
                  file=sys.stderr)
        elif opts.compress == "xz":
            print(f"{PROG}: note: scanlist-plot does not read .xz listings; no quick-look plots are drawn",
                  file=sys.stderr)
            opts.plot_tool = None


def catch_signals(batch):
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # A signal the batch was started with ignored stays ignored.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, batch.stop)


def run(argv):
    argv, sbatch_args = split_sbatch_options(argv)
    opts = parse_options(argv)
    if opts.status:
        return show_status(opts.table, PROG)
    if opts.collect:
        return collect(opts.table, PROG)
    batch = Batch(opts)
    catch_signals(batch)
    find_programs(opts)
    table = opts.table
    tabledir = os.path.dirname(os.path.abspath(table))
    try:
        rows = read_table(table)
    except TableError as e:
        usage_error(str(e))
    if opts.only is not None:
        if opts.only > len(rows):
            usage_error(f"the table has {len(rows)} recordings, no recording {opts.only}")
        rows = [rows[opts.only - 1]]
    if opts.outdir is None:
        name = os.path.basename(table)
        dot = name.rfind(".")
        opts.outdir = (name[:dot] if dot >= 0 else name) + ".runs"
    if os.path.lexists(opts.outdir) and not os.path.isdir(opts.outdir):
        usage_error(f"'{shown(opts.outdir)}' is not a directory")
    try:
        os.makedirs(opts.outdir, exist_ok=True)
    except OSError as e:
        usage_error(f"cannot create the directory '{shown(opts.outdir)}': {e.strerror}")
    opts.outdir = os.path.abspath(opts.outdir)
    cwd = os.getcwd()
    if opts.outdir == cwd:
        shown_outdir = "."
    elif opts.outdir.startswith(cwd + "/"):
        shown_outdir = opts.outdir[len(cwd) + 1:]
    else:
        shown_outdir = opts.outdir

    todo = []
    for row in rows:
        if batch.stopped:
            break
        if row.problem:
            row.result, row.reason = row.problem
            continue
        recording = row.fields[0]
        row.recording = recording if recording.startswith("/") else os.path.join(tabledir, recording)
        row.name = settle_name(candidates(row), row.recording, opts.outdir)
        row.dir = os.path.join(opts.outdir, row.name)
        row.shown_dir = shown_outdir + "/" + row.name
        row.request = request_text(row, row.recording, opts.compress if is_true(row.fields[5]) else None)
        if opts.resume or opts.retry_failed:
            if earlier_success(row, opts):
                row.earlier = True
                row.status = 0
                row.scans = scans_of(os.path.join(row.dir, "console.out"))
                if row.plot_only:
                    todo.append(row)
                continue
            if opts.retry_failed and not earlier_attempt(row):
                continue
        todo.append(row)

    if opts.slurm:
        return submit(opts, rows, todo, sbatch_args, shown_outdir, PROG)

    batch.total = len(todo)
    batch.start_ticker()
    try:
        with ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            for future in [pool.submit(run_row, batch, row) for row in todo if not batch.stopped]:
                future.result()
    finally:
        batch.stop_ticker()

    text, all_ok = summary_text(rows, shown_outdir, batch.log_trouble)
    try:
        emit(text)
    except OSError as e:
        # The terminal went away (a hang-up follows) or the disk is full:
        # the runs are done and their directories tell the rest.
        quiet_stdout()
        if not batch.stopped:
            say(f"cannot write the summary: {e.strerror or e}")
            return 1
    if batch.stopped:
        return 128 + batch.stopped
    return 0 if all_ok else 1


def say(message):
    try:
        sys.stderr.write(f"{PROG}: {message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def quiet_stdout():
    """Nothing more reaches a standard output that failed, not even Python's
    flush at exit."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except OSError:
        pass



def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        return run(argv)
    except UsageError as e:
        say(f"{e} (try '{PROG} --help')")
        return 2
    except KeyboardInterrupt:  # before the batch took over the signal
        say("interrupted")
        return 130
    except MemoryError:
        say("out of memory")
        return 1
    except OSError as e:
        quiet_stdout()
        where = f"{shown(os.fsdecode(e.filename))}: " if e.filename else ""
        say(f"{where}{shown(e.strerror or str(e))}")
        return 1
    except Exception as e:  # anything else is still one line and a status
        say(shown(f"{type(e).__name__}: {e}"))
        return 1
