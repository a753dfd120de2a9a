"""The output directory's job log: one line per run."""

import datetime
import os

from .layout import JOBLOG
from .text import shown


def log_run(batch, row, started, seconds):
    """One line per run in the output directory's job log; appended in one
    write, so that array jobs sharing the directory do not mix their lines."""
    path = getattr(batch.opts, "job_log", None) or os.path.join(batch.opts.outdir, JOBLOG)
    head = ""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_EXCL, 0o666)
        head = "# start\tseconds\texit\tscans\tresult\trecording\tdirectory\n"
    except FileExistsError:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW)
        except OSError:
            return
    except OSError:
        return
    when = datetime.datetime.fromtimestamp(started, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    exitv = "-" if row.status is None else str(row.status)
    line = "\t".join([when, f"{seconds:.1f}", exitv, row.scans, row.result,
                      shown(row.fields[0]), shown(row.dir)]) + "\n"
    try:
        os.write(fd, (head + line).encode("utf-8", "surrogateescape"))
    finally:
        os.close(fd)

