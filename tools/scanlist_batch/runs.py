"""One recording's run, from claiming its run directory to the job log."""

import os
import time

from .files import write_text
from .joblog import log_run
from .picture import plot
from .record import note_plot, source_stat, status_of, write_record
from .recording import convert
from .rundirs import claim_run_dir, clear_run_dir


def run_row(batch, row):
    """One recording, from claiming its run directory to the job log.  No
    trouble of one recording ends the others or the batch."""
    if batch.stopped:
        return
    row.started = time.time()
    t0 = time.monotonic()
    batch.starting(row)
    try:
        claim, refusal = claim_run_dir(row.dir, row.shown_dir, row.recording)
        if refusal:
            row.result, row.reason = "refused", refusal
        else:
            row.claim = claim
            try:
                if row.plot_only:
                    redraw(batch, row)
                else:
                    run_in_dir(batch, row)
            finally:
                claim.release()
    except OSError as e:
        failed(row, e)
    except Exception as e:
        failed(row, e)
    if row.claim:
        log_run(batch, row, row.started, time.monotonic() - t0)
    batch.finished(row)


def failed(row, e):
    row.result = "failed"
    if isinstance(e, OSError):
        where = f"{os.fsdecode(e.filename)}: " if e.filename else ""
        row.reason = f"{where}{e.strerror or e}"
    else:
        row.reason = f"{type(e).__name__}: {e}"


def run_in_dir(batch, row):
    """The run in its claimed directory, its record written at the start and
    at the end, whatever happens between."""
    try:
        clear_run_dir(row.dir)
        row.source_stat = source_stat(row.recording)
        write_text(os.path.join(row.dir, "request"), row.request)
        write_record(row, "running")
        convert(batch, row, row.recording)
    except Exception as e:
        failed(row, e)
    finally:
        row.ended = time.time()
        try:
            write_record(row, status_of(row, batch.stopped))
        except OSError:
            pass  # a full disk: the reason already says so, or the status file does


def redraw(batch, row):
    """An earlier batch converted the recording; only its picture is drawn."""
    plot(batch, row)
    if row.result == "plot failed":
        row.earlier = False
    try:
        note_plot(row.dir)
    except OSError:
        pass
