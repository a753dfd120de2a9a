"""One recording's run: the recording made available in its run directory,
scanlist fed its answers, the listing compressed and plotted when asked."""

import json
import os
import re
import shutil
import stat
import subprocess
import time

from .archive import cut_to_whole_lines
from .files import (create, drop_if_empty, first_line, kind_of, open_regular, read_text, remove_own,
                    write_atomic, write_text)
from .findings import console_warnings, drift_of, scaninfo_warnings, warning
from .joblog import log_run
from .lastscan import last_block, scaninfo_report
from .layout import COMPRESS_SETTINGS, COMPRESSED_RECORDING, LISTING, PLOT_FILE, RUN_RECORD, listing_file
from .preflight import judge
from .record import read_record, source_stat, status_of, write_record
from .rundirs import claim_run_dir, clear_run_dir, write_marker
from .table import entry_name
from .text import is_true, shown


def exit_meaning(status):
    return {0: "ok", 4: "bad answer", 8: "error", 12: "serious"}.get(
        status, f"killed by signal {status - 128}" if status > 128 else "failed")


def scans_of(console_out):
    """The scan count of the run's summary line, or "-"."""
    text = read_text(console_out)
    found = re.findall(r"number of scans output on scanlist\.out: *(-?[0-9]+)", text)
    return found[-1] if found else "-"


def tool_failure(path, program, status):
    why = first_line(path)
    if not why:
        return f"{program} ended with status {status}"
    return why if why.startswith(program + ":") else f"{program}: {why}"


def output(path):
    """A file for a program's output, opened for writing (see create)."""
    return os.fdopen(create(path), "wb")


def recording_kind(recording):
    """Why the recording cannot be read by this program, or None.  A missing
    one is left to scanlist, which says so in its own words."""
    try:
        mode = os.stat(recording).st_mode
    except OSError:
        return None
    if not stat.S_ISREG(mode):
        return f"{shown(recording)} is {kind_of(mode)}, not a recording"
    return None


def convert(batch, row, recording):
    """Runs one conversion in its run directory; fills in the row."""
    opts = batch.opts
    d = row.dir
    header = is_true(row.fields[6])
    entry = entry_name(row.base)
    write_marker(d, entry)
    local = os.path.join(d, entry)

    trouble = recording_kind(recording)
    if trouble:
        row.result, row.reason = "refused", trouble
        return
    decompressor = next((tool for s, tool in COMPRESSED_RECORDING.items()
                         if recording.endswith(s)), None)
    if decompressor:
        # A compressed recording is converted from a copy in the run
        # directory, on the same file system as the listing.
        program = shutil.which(decompressor)
        if not program:
            row.result, row.reason = "decompress failed", f"{decompressor} is not installed"
            return
        try:
            source = os.fdopen(open_regular(recording), "rb")
        except OSError as e:
            row.result, row.reason = "cannot read", f"{row.fields[0]}: {e.strerror}"
            return
        with source, os.fdopen(create(local, exclusive=True), "wb") as out, \
                output(os.path.join(d, "decompress.err")) as err:
            p = batch.spawn(row, [program, "-d", "-c", "-q"], stdin=source, stdout=out, stderr=err)
        status = batch.reap(p)
        if status != 0 or batch.stopped:
            remove_own(local)
            row.result = "decompress failed"
            row.reason = tool_failure(os.path.join(d, "decompress.err"), decompressor, status)
            return
        drop_if_empty(os.path.join(d, "decompress.err"))
    else:
        os.symlink(recording, local)

    try:
        info = scaninfo_report(batch, row, local) if os.path.exists(local) else None
        if not prepared(batch, row, local, header, info):
            return
        last = row.fields[4]
        if last == "end":
            last = str(last_block(batch, row, local, header, info))
        row.last = last
        answers = f"{entry}\n{' '.join(row.fields[1:4])} {last} {' '.join(row.fields[5:7])}\n"
        write_text(os.path.join(d, "answers"), answers)
        run_scanlist(batch, row, is_true(row.fields[5]))
        row.warnings += console_warnings(os.path.join(d, "console.out"))
    finally:
        if decompressor and not opts.keep_recordings:
            remove_own(local)

    if row.result == "ok" and opts.plot_tool and is_true(row.fields[5]):
        plot(batch, row)


def prepared(batch, row, local, header, info):
    """The pre-flight: False when the line is refused.  What it lets pass
    with --force, or cannot judge, becomes a warning of the run.  A missing
    recording is left to scanlist, which says so in its own words."""
    if not os.path.exists(local):
        return True
    refusals, warnings = judge(local, row.fields, header, info)
    if refusals and not batch.opts.force:
        row.result, row.reason = "refused", "; ".join(refusals)
        return False
    if refusals:
        row.forced = True
        row.warnings += [warning("forced", 1, f"forced: {why}") for why in refusals]
    row.warnings += warnings + scaninfo_warnings(info)
    row.drift = drift_of(info) if info else None
    return True


def plot(batch, row):
    d = row.dir
    with output(os.path.join(d, "plot.out")) as out, output(os.path.join(d, "plot.err")) as err:
        p = batch.spawn(row, [batch.opts.plot_tool, listing_file(batch.opts.compress), "-o", PLOT_FILE],
                        cwd=d, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    status = batch.reap(p)
    if status != 0:
        row.result = "plot failed"
        row.reason = tool_failure(os.path.join(d, "plot.err"), "scanlist-plot", status)
    drop_if_empty(os.path.join(d, "plot.out"))
    drop_if_empty(os.path.join(d, "plot.err"))


def run_scanlist(batch, row, listing):
    opts = batch.opts
    d = row.dir
    compress = opts.compress if listing else None
    writer = None
    compressor = None
    cstatus = None
    part = final = None
    fifo = os.path.join(d, LISTING)
    cut_short = False
    try:
        if compress:
            # scanlist writes its listing into a FIFO read by the compressor.
            # This program keeps a writer open until scanlist has ended, so
            # the compressor sees the end only then, whether or not scanlist
            # ever opened the listing.
            os.mkfifo(fifo, 0o666)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            try:
                os.set_blocking(reader, True)
                writer = os.open(fifo, os.O_WRONLY | os.O_CLOEXEC)
                final = os.path.join(d, listing_file(compress))
                part = final + ".part"
                with os.fdopen(create(part, exclusive=True), "wb") as out, \
                        output(os.path.join(d, "compress.err")) as err:
                    compressor = batch.spawn(row, [opts.compress_program, "-q", "-c",
                                                   *COMPRESS_SETTINGS[compress]], stoppable=False,
                                             stdin=reader, stdout=out, stderr=err)
            finally:
                os.close(reader)

        with os.fdopen(open_regular(os.path.join(d, "answers")), "rb") as answers, \
                output(os.path.join(d, "console.out")) as out, \
                output(os.path.join(d, "console.err")) as err:
            scan = batch.spawn(row, [opts.scanlist], cwd=d, stdin=answers, stdout=out, stderr=err)
        if compressor:
            # The compressor cannot see the end of its input while this
            # program holds the writer, so one that has ended by then stopped
            # short: stop scanlist too, rather than let it fail or wait on
            # the FIFO.
            while True:
                try:
                    scan.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    if not cut_short and compressor.poll() is not None:
                        cut_short = True
                        scan.terminate()
            cut_short = cut_short or compressor.poll() is not None
        row.status = batch.reap(scan)
    finally:
        if writer is not None:
            os.close(writer)
        if compressor:
            cstatus = batch.reap(compressor)
            drop_if_empty(os.path.join(d, "compress.err"))
        if compress:
            remove_own(fifo, fifo=True)
        if part and row.status is None:
            remove_own(part)  # the run went wrong before scanlist ended

    row.scans = scans_of(os.path.join(d, "console.out"))
    row.result = exit_meaning(row.status)
    if row.status != 0:
        why = first_line(os.path.join(d, "console.err"))
        row.reason = why or f"exit status {row.status}"
    if compressor:
        settle_archive(batch, row, part, final, cstatus, cut_short)
        row.listing_name = next((os.path.basename(p) for p in (final, part) if os.path.isfile(p)), None)
    elif listing and os.path.isfile(fifo):
        row.listing_name = LISTING
    write_text(os.path.join(d, "status"), f"{row.status}\n")


def settle_archive(batch, row, part, final, cstatus, cut_short):
    """The finished name only for a listing that scanlist and the compressor
    both ended well; never a listing cut short under it."""
    compress = batch.opts.compress
    if row.status == 0 and cstatus == 0 and not cut_short:
        os.replace(part, final)
        return
    if cstatus != 0 or cut_short:
        row.result = "compressor failed"
        row.reason = (tool_failure(os.path.join(row.dir, "compress.err"), compress, cstatus)
                      if cstatus else f"{compress} ended before the listing did")
    lines = cut_to_whole_lines(batch.opts.compress_program, part)
    name = os.path.basename(part)
    row.note = (f"{name} keeps its {lines} whole line{'s' if lines > 1 else ''}" if lines
                else f"no whole listing line, {name} removed")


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
    record = read_record(row.dir)
    if record is not None:
        record["plot"] = PLOT_FILE if os.path.isfile(os.path.join(row.dir, PLOT_FILE)) else None
        try:
            write_atomic(os.path.join(row.dir, RUN_RECORD),
                         (json.dumps(record, indent=1, ensure_ascii=True) + "\n").encode("ascii"))
        except OSError:
            pass
