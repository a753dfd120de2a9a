"""How far a campaign is, from its run directories alone (nothing is
converted): each recording done, warned, failed, running or not started; and
the collecting job's summary and merged job log."""

import fcntl
import os
import stat
import sys
import time
from types import SimpleNamespace

from .files import NotRegular, first_line, read_bytes, read_text, remove_own
from .joblog import HEAD
from .layout import JOBLOG, MARKER
from .record import read_record
from .resume import earlier_success, request_text
from .rundirs import is_running, own_dir, settle_name
from .slurm import CAMPAIGN, CAMPAIGN_DIR, SUMMARY, read_campaign, write_file
from .summary import HEADING, emit, reason_line, row_line, warnings_line
from .table import Row, TableError, candidates, read_table
from .text import is_true, shown
from .transcripts import exit_meaning, scans_of

# The five counts, in the order the summary gives them.
KINDS = ("done", "warned", "failed", "running", "not started")


def read_status(d):
    try:
        return int(read_text(os.path.join(d, "status"), 64).strip())
    except ValueError:
        return None


def judge(row, opts):
    """Fills in the row from its run directory as the batch that ran it
    would have; the kind it counts as."""
    if row.problem:
        row.result, row.reason = row.problem
        return "failed"
    d = row.dir
    if not os.path.lexists(d):
        row.result = "not started"
        return "not started"
    if not own_dir(d):
        row.result = "refused"
        row.reason = f"{shown(d)} was not made by scanlist-batch"
        return "failed"
    if is_running(d):
        row.result = "running"
        return "running"
    if read_text(os.path.join(d, "request"), 1 << 16) != row.request:
        # Never run, or run for another table line or compression.
        row.result = "not started"
        return "not started"
    record = read_record(d) or {}
    row.status = read_status(d)
    row.scans = scans_of(os.path.join(d, "console.out"))
    if earlier_success(row, opts):
        row.result = "ok"
        return "warned" if record.get("status") == "warned" or row.warnings else "done"
    told = record.get("status")
    if told in ("ok", "warned") and row.status == 0:
        # Converted, but from a recording that has changed since.
        row.result = "not started"
        return "not started"
    told = told if told in ("failed", "refused", "interrupted") else None
    if row.status is None:
        # Stopped before it could record its end: killed outright.
        row.result = told or "interrupted"
        row.reason = record.get("reason") or "the run ended before it was finished (killed?)"
    elif row.status == 0:
        row.result = told or "incomplete"
        row.reason = record.get("reason") or "exit status 0, but the listing or plot is missing"
    else:
        row.result = "refused" if told == "refused" else exit_meaning(row.status)
        row.reason = (record.get("reason") or first_line(os.path.join(d, "console.err"))
                      or f"exit status {row.status}")
    return "failed"


def status_text(rows, kinds, shown_outdir):
    """The summary of a local batch, a line per recording, the reasons and
    warnings, then the counts."""
    out = [HEADING] + [row_line(row, shown_outdir) for row in rows]
    failed = [reason_line(row) for row, kind in zip(rows, kinds) if kind == "failed"]
    if failed:
        out += ["failed:"] + failed
    warned = [warnings_line(row) for row, kind in zip(rows, kinds) if kind == "warned" and row.warnings]
    if warned:
        out += ["warnings:"] + warned
    counts = ", ".join(f"{kinds.count(k)} {k}" for k in KINDS)
    out.append(f"{len(rows)} recording{'s' if len(rows) != 1 else ''}: {counts}.")
    return "\n".join(out) + "\n"


def shown_path(path):
    cwd = os.getcwd()
    if path == cwd:
        return "."
    if path.startswith(cwd + "/"):
        return path[len(cwd) + 1:]
    return path


def campaign_of(outdir):
    """The campaign record a --slurm submission left, or None."""
    record = read_campaign(os.path.join(outdir, CAMPAIGN_DIR))
    return record if record and isinstance(record.get("table"), str) else None


def rows_of_table(record, outdir):
    """The table's rows, each with the run directory and request a task of
    the campaign gives it."""
    table = record["table"]
    rows = read_table(table)
    tabledir = os.path.dirname(table)
    compress = record.get("compress")
    for row in rows:
        if row.problem:
            continue
        recording = row.fields[0]
        row.recording = recording if recording.startswith("/") else os.path.join(tabledir, recording)
        row.name = settle_name(candidates(row), row.recording, outdir)
        row.dir = os.path.join(outdir, row.name)
        row.request = request_text(row, row.recording, compress if is_true(row.fields[5]) else None)
    opts = SimpleNamespace(compress=compress, plot_tool="scanlist-plot" if record.get("plot") else None)
    return rows, [opts] * len(rows)


def rows_of_outdir(outdir):
    """Without a campaign record: every run directory this program made, each
    judged by the request it holds."""
    rows, optss = [], []
    for name in sorted(os.listdir(outdir)):
        d = os.path.join(outdir, name)
        if not own_dir(d):
            continue
        request = read_text(os.path.join(d, "request"), 1 << 16) or None
        lines = (request or "").split("\n")
        fields = lines[0].split("\t") if request else [name]
        compress = None
        if len(lines) > 1 and lines[1].startswith("compress\t"):
            compress = lines[1][len("compress\t"):]
            compress = None if compress == "none" else compress
        record = read_record(d) or {}
        row = Row(len(rows) + 1, record.get("line", 0), fields)
        if isinstance(record.get("recording"), str):
            row.base = os.path.basename(record["recording"]) or row.base
        row.name, row.dir, row.request, row.recording = name, d, request, fields[0]
        rows.append(row)
        optss.append(SimpleNamespace(compress=compress, plot_tool=None))
    return rows, optss


def any_running(outdir):
    try:
        return any(is_running(os.path.join(outdir, n)) for n in os.listdir(outdir))
    except OSError:
        return False


def campaign_status(outdir):
    """(text, all done) for the output directory, or raises OSError/TableError."""
    outdir = os.path.abspath(outdir)
    record = campaign_of(outdir)
    if record:
        rows, optss = rows_of_table(record, outdir)
    else:
        rows, optss = rows_of_outdir(outdir)
    kinds = [judge(row, opts) for row, opts in zip(rows, optss)]
    text = status_text(rows, kinds, shown_path(outdir))
    return text, all(k in ("done", "warned") for k in kinds)


def check_outdir(outdir, prog):
    if not os.path.isdir(outdir):
        print(f"{prog}: '{shown(outdir)}' is not a directory; give the output directory of a batch",
              file=sys.stderr)
        return False
    if not os.path.isdir(os.path.join(outdir, CAMPAIGN_DIR)) and not any(
            os.path.lexists(os.path.join(outdir, n, MARKER)) for n in os.listdir(outdir)):
        print(f"{prog}: '{shown(outdir)}' holds no run directory of {prog}", file=sys.stderr)
        return False
    return True


def show_status(outdir, prog):
    """--status OUTDIR: the summary on standard output; 0 when every
    recording is converted, 1 when not."""
    if not check_outdir(outdir, prog):
        return 2
    status = told_status(outdir, prog)
    if status is None:
        return 1
    text, done = status
    emit(text)
    return 0 if done else 1


def told_status(outdir, prog):
    """campaign_status, or None after one line saying why it cannot be told."""
    try:
        return campaign_status(outdir)
    except TableError as e:
        print(f"{prog}: {e}", file=sys.stderr)
    except OSError as e:
        print(f"{prog}: {shown(e.filename or outdir)}: {e.strerror}", file=sys.stderr)
    return None


def merge_task_logs(outdir):
    """Appends the lines of the tasks' job log files to the campaign's job
    log, in the order the runs started, then removes those files.  The log
    gets all of them or, when the write fails (a full disk), none."""
    campaign = os.path.join(outdir, CAMPAIGN_DIR)
    if not os.path.lexists(campaign):
        return  # a local batch's directory: no task wrote a log of its own
    parts = sorted((n for n in os.listdir(campaign) if n.startswith("log.") and n[4:].isdigit()),
                   key=lambda n: int(n[4:]))
    lines = []
    for name in parts:
        data = read_bytes(os.path.join(campaign, name))
        lines.extend(line for line in data.split(b"\n") if line and not line.startswith(b"#"))
    # By start time; runs of one second keep the order of their tasks.
    lines.sort(key=lambda line: line.split(b"\t", 1)[0])
    if lines:
        path = os.path.join(outdir, JOBLOG)
        flags = os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
        head = b""
        try:
            fd = os.open(path, flags | os.O_CREAT | os.O_EXCL, 0o666)
            head = HEAD.encode("ascii")
        except FileExistsError:
            fd = os.open(path, flags)
        try:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                raise NotRegular(path, st.st_mode)
            data = head + b"".join(line + b"\n" for line in lines)
            try:
                while data:
                    data = data[os.write(fd, data):]
            except BaseException:  # a full disk, or a signal between two writes
                os.ftruncate(fd, st.st_size)
                raise
        finally:
            os.close(fd)
    for name in parts:
        remove_own(os.path.join(campaign, name))


# How long the collecting job waits for runs still holding their directory.
SETTLE_SECONDS = 120


def collect(outdir, prog):
    """--collect OUTDIR, the collecting job: the tasks' job log lines merged
    into the job log, the summary written to OUTDIR/scanlist-batch.summary
    and printed; 0 when that is done, whatever became of the runs."""
    if not check_outdir(outdir, prog):
        return 2
    # A task the scheduler stopped may still be finishing its run (cutting an
    # archive back to whole lines) when this job is let start.
    deadline = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < deadline and any_running(outdir):
        time.sleep(1)
    held = hold_campaign(outdir)
    try:
        return _collect(outdir, prog)
    finally:
        if held is not None:
            os.close(held)


def hold_campaign(outdir):
    """Waits until no other --collect works on the campaign, then holds it
    (a lock on its record, which only a submission replaces), so that two
    never append the same task logs to the job log twice.  The descriptor,
    or None where there is no record to lock or the lock cannot be had."""
    flags = os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        fd = os.open(os.path.join(outdir, CAMPAIGN_DIR, CAMPAIGN), flags)
    except OSError:
        return None
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            fcntl.flock(fd, fcntl.LOCK_EX)
            return fd
    except OSError:
        pass
    os.close(fd)
    return None


def _collect(outdir, prog):
    merged = True
    try:
        merge_task_logs(outdir)
    except OSError as e:
        merged = False
        print(f"{prog}: the tasks' job logs were not merged (run --collect again later): "
              f"{shown(e.filename or outdir)}: {e.strerror}", file=sys.stderr)
    status = told_status(outdir, prog)
    if status is None:
        return 1
    text, _ = status
    try:
        write_file(os.path.join(outdir, SUMMARY), text)
    except OSError as e:
        print(f"{prog}: cannot write {shown(os.path.join(outdir, SUMMARY))}: {e.strerror}", file=sys.stderr)
        emit(text)
        return 1
    emit(text)
    return 0 if merged else 1
