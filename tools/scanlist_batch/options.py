"""The command line's options and usage: argparse, whose errors become one
line and exit status 2."""

import os
import re
import sys

from scanlist_cli.usage import Parser, UsageError, version

from .layout import COMPRESSORS
from .summary import emit
from .text import shown

PROG = "scanlist-batch"

HELP = """\
usage: scanlist-batch [OPTIONS] [--slurm [SBATCH OPTIONS...] --] [--] TABLE
       scanlist-batch --status DIR
       scanlist-batch --report DIR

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
  --report          write the campaign page DIR/index.html at the end: every
                    run's result, warnings, scans, span, drift and listing
                    size, linked to its run directory with its picture, the
                    troubled runs first; given a DIR instead of a TABLE, only
                    write the page, converting nothing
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


def usage_error(message):
    raise UsageError(message)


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
    p.add_argument("--report", action="store_true")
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
    if opts.help or opts.version:
        emit(HELP if opts.help else f"{PROG} {version()}\n")
        sys.exit(0)
    if opts.status and opts.collect:
        usage_error("--status and --collect cannot be combined")
    if opts.report and opts.status:
        usage_error("--status and --report cannot be combined")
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
