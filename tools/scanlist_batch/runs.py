"""One recording's run: the recording made available in its run directory,
scanlist fed its answers, the listing compressed and plotted when asked."""

import os
import re
import shutil
import stat
import subprocess
import time

from .archive import cut_to_whole_lines
from .files import (create, drop_if_empty, first_line, open_regular, read_text, remove_own,
                    write_text, kind_of)
from .joblog import log_run
from .lastscan import last_block
from .layout import COMPRESSED_RECORDING, LISTING, PLOT_FILE, listing_file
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
        last = row.fields[4]
        if last == "end":
            last = str(last_block(batch, row, local, header))
        answers = f"{entry}\n{' '.join(row.fields[1:4])} {last} {' '.join(row.fields[5:7])}\n"
        write_text(os.path.join(d, "answers"), answers)
        run_scanlist(batch, row, is_true(row.fields[5]))
    finally:
        if decompressor and not opts.keep_recordings:
            remove_own(local)

    if row.result == "ok" and opts.plot_tool and is_true(row.fields[5]):
        plot(batch, row)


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
                    compressor = batch.spawn(row, [opts.compress_program, "-q", "-c"], stoppable=False,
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
    row.note = f"{name} keeps its {lines} whole lines" if lines else f"no whole listing line, {name} removed"


def run_row(batch, row):
    """One recording, from claiming its run directory to the job log.  No
    trouble of one recording ends the others or the batch."""
    if batch.stopped:
        return
    started = time.time()
    t0 = time.monotonic()
    try:
        claim, refusal = claim_run_dir(row.dir, row.shown_dir, row.recording)
        if refusal:
            row.result, row.reason = "refused", refusal
        else:
            row.claim = claim
            try:
                clear_run_dir(row.dir)
                write_text(os.path.join(row.dir, "request"), row.request)
                convert(batch, row, row.recording)
            finally:
                claim.release()
    except OSError as e:
        row.result = "failed"
        where = f"{os.fsdecode(e.filename)}: " if e.filename else ""
        row.reason = f"{where}{e.strerror or e}"
    except Exception as e:
        row.result = "failed"
        row.reason = f"{type(e).__name__}: {e}"
    if row.claim:
        log_run(batch, row, started, time.monotonic() - t0)
    batch.finished(row)
