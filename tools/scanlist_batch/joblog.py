"""The output directory's job log: one line per run."""

import datetime
import os
import stat

from .files import NotRegular, regular_or_missing
from .layout import JOBLOG
from .text import shown

HEAD = "# start\tseconds\texit\tscans\tresult\trecording\tdirectory\twarnings\n"


def log_run(batch, row, started, seconds):
    """One line per run in the output directory's job log; appended in one
    write, so that array jobs sharing the directory do not mix their lines.
    A log that cannot be written is noted once in the summary; it never
    ends the batch."""
    path = getattr(batch.opts, "job_log", None) or os.path.join(batch.opts.outdir, JOBLOG)
    when = datetime.datetime.fromtimestamp(started, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    exitv = "-" if row.status is None else str(row.status)
    # "ok" only for a clean run, "warned" for one converted with warnings.
    result = "warned" if row.ok and row.warnings else row.result
    warnings = "; ".join(w["text"] for w in row.warnings)
    line = "\t".join([when, f"{seconds:.1f}", exitv, row.scans, result,
                      shown(row.fields[0]), shown(row.dir), shown(warnings)]) + "\n"
    flags = os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        head = ""
        regular_or_missing(path)
        try:
            fd = os.open(path, flags | os.O_CREAT | os.O_EXCL, 0o666)
            head = HEAD
        except FileExistsError:
            fd = os.open(path, flags)
        try:
            mode = os.fstat(fd).st_mode
            if not stat.S_ISREG(mode):
                raise NotRegular(path, mode)
            data = (head + line).encode("utf-8", "surrogateescape")
            written = os.write(fd, data)
            if written != len(data):
                _cut_back(fd, written)
                raise OSError(0, "written in part only")
        finally:
            os.close(fd)
    except OSError as e:
        batch.log_trouble = batch.log_trouble or f"{e.strerror or e}"


def _cut_back(fd, written):
    """Takes back the start of a line a full disk cut short, so the log
    keeps whole lines only; left alone when another run has appended since,
    as its line then follows ours."""
    end = os.lseek(fd, 0, os.SEEK_CUR)
    if written > 0 and os.fstat(fd).st_size == end:
        os.ftruncate(fd, end - written)
