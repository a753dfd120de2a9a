"""The program: the table read, the runs side by side, the summary."""

import os
from pathlib import Path
import shutil
import signal
import sys
from concurrent.futures import ThreadPoolExecutor, wait

from .batch import Batch
from .layout import COMPRESSORS
from .options import PROG, UsageError, parse_options, usage_error
from .programs import find_program
from .resume import earlier_success, request_text
from .rundirs import earlier_attempt, settle_name
from .runs import run_row
from .report_page import records_from_outdir, write_campaign_page
from .slurm import split_sbatch_options, submit
from .status import check_outdir, collect, show_status
from .summary import OutputLost, emit, summary_text
from .table import TableError, candidates, read_table
from .text import is_true, shown
from .transcripts import scans_of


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


def catch_signals(batch):
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # A signal the batch was started with ignored stays ignored.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, batch.stop)


class Stopped(KeyboardInterrupt):
    """SIGTERM or a hang-up outside a batch's runs: ends the program as a
    Ctrl-C does, so that what it was writing is taken back."""

    def __init__(self, signum):
        super().__init__()
        self.signum = signum


def _stopped(signum, _frame):
    raise Stopped(signum)


def stop_like_ctrl_c():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, _stopped)


def run(argv):
    stop_like_ctrl_c()
    argv, sbatch_args = split_sbatch_options(argv)
    opts = parse_options(argv)
    if opts.status:
        return show_status(opts.table, PROG)
    if opts.collect:
        status = collect(opts.table, PROG)
        return report(opts.table) or status if opts.report else status
    if opts.report and os.path.isdir(opts.table):
        if opts.slurm or opts.resume or opts.retry_failed or opts.only is not None:
            usage_error("--report with a directory only writes its page: no other option goes with it")
        if not check_outdir(opts.table, PROG):
            return 2
        return report(opts.table)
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
            usage_error(f"the table has {len(rows)} recording{'' if len(rows) == 1 else 's'}, no recording {opts.only}")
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
            futures = [pool.submit(run_row, batch, row) for row in todo if not batch.stopped]
            # The system may hand a signal to a worker thread, but only this
            # thread runs the handler, and only when it wakes: a wait without
            # end would let the runs go on until the one it waits for ends.
            pending = futures
            while pending:
                pending = wait(pending, timeout=0.2).not_done
            for future in futures:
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
    if opts.report and report(opts.outdir):
        return 1
    return 0 if all_ok else 1


def report(outdir):
    """Writes the campaign page of outdir, the program's last step; 0 when
    it is written, 1 (with one line saying why) when not."""
    if not os.path.isdir(outdir):
        say(f"{shown(outdir)}: not a directory of runs")
        return 1
    try:
        page = write_campaign_page(Path(outdir), records_from_outdir(Path(outdir)), last_step=True)
    except OSError as e:
        say(f"cannot write the campaign page in {shown(outdir)}: {e.strerror or e}")
        return 1
    try:
        shown_page = os.path.relpath(page) if str(page).startswith(os.getcwd() + os.sep) else str(page)
        sys.stderr.write(f"{PROG}: campaign page: {shown(shown_page)}\n")
    except (OSError, ValueError):
        pass
    return 0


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
    except KeyboardInterrupt as e:  # before the batch took over the signal, or none runs
        say("interrupted")
        return 128 + getattr(e, "signum", signal.SIGINT)
    except MemoryError:
        say("out of memory")
        return 1
    except OutputLost as e:
        quiet_stdout()
        say(f"cannot write to standard output: {e.strerror}")
        return 1
    except OSError as e:
        quiet_stdout()
        where = f"{shown(os.fsdecode(e.filename))}: " if e.filename else ""
        say(f"{where}{shown(e.strerror or str(e))}")
        return 1
    except Exception as e:  # anything else is still one line and a status
        say(shown(f"{type(e).__name__}: {e}"))
        return 1
