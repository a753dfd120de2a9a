"""One recording's run: the recording made available in its run directory,
scanlist fed its answers, the listing compressed and plotted when asked."""

import os
import re
import shutil
import stat
import subprocess
import time
from pathlib import Path

from .files import drop_if_empty, first_line, remove_own, write_text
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
    try:
        text = Path(console_out).read_bytes().decode("latin-1")
    except OSError:
        return "-"
    found = re.findall(r"number of scans output on scanlist\.out: *(-?[0-9]+)", text)
    return found[-1] if found else "-"


def tool_failure(path, program, status):
    why = first_line(path)
    if not why:
        return f"{program} ended with status {status}"
    return why if why.startswith(program + ":") else f"{program}: {why}"


def convert(batch, row, recording):
    """Runs one conversion in its run directory; fills in the row."""
    opts = batch.opts
    d = row.dir
    header = is_true(row.fields[6])
    entry = entry_name(row.base)
    write_marker(d, entry)
    local = os.path.join(d, entry)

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
            source = open(recording, "rb")
        except OSError as e:
            row.result, row.reason = "cannot read", f"{shown(row.fields[0])}: {e.strerror}"
            return
        with source, open(local, "xb") as out, open(os.path.join(d, "decompress.err"), "wb") as err:
            p = batch.spawn([program, "-d", "-c", "-q"], stdin=source, stdout=out, stderr=err)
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
            last = str(last_block(local, header, opts.scaninfo))
        answers = f"{entry}\n{' '.join(row.fields[1:4])} {last} {' '.join(row.fields[5:7])}\n"
        write_text(os.path.join(d, "answers"), answers)
        run_scanlist(batch, row, is_true(row.fields[5]))
    finally:
        if decompressor and not opts.keep_recordings:
            remove_own(local)

    if row.result == "ok" and opts.plot_tool and is_true(row.fields[5]):
        with open(os.path.join(d, "plot.out"), "wb") as out, open(os.path.join(d, "plot.err"), "wb") as err:
            p = batch.spawn([opts.plot_tool, listing_file(opts.compress), "-o", PLOT_FILE],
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
    reader = writer = None
    compressor = None
    part = final = None
    if compress:
        # scanlist writes its listing into a FIFO read by the compressor.
        # This program keeps a writer open until scanlist has ended, so the
        # compressor sees the end only then, whether or not scanlist ever
        # opened the listing.
        fifo = os.path.join(d, LISTING)
        os.mkfifo(fifo, 0o666)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(reader, True)
        writer = os.open(fifo, os.O_WRONLY)
        final = os.path.join(d, listing_file(compress))
        part = final + ".part"
        with open(part, "xb") as out, open(os.path.join(d, "compress.err"), "wb") as err:
            compressor = batch.spawn([opts.compress_program, "-q", "-c"], stoppable=False,
                                     stdin=reader, stdout=out, stderr=err)
        os.close(reader)

    cut_short = False
    try:
        with open(os.path.join(d, "answers"), "rb") as answers, \
                open(os.path.join(d, "console.out"), "wb") as out, \
                open(os.path.join(d, "console.err"), "wb") as err:
            scan = batch.spawn([opts.scanlist], cwd=d, stdin=answers, stdout=out, stderr=err)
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
        if compressor and row.status is None:
            batch.reap(compressor)

    write_text(os.path.join(d, "status"), f"{row.status}\n")
    row.scans = scans_of(os.path.join(d, "console.out"))
    row.result = exit_meaning(row.status)
    if row.status != 0:
        why = first_line(os.path.join(d, "console.err"))
        row.reason = why or f"exit status {row.status}"

    if compressor:
        cstatus = batch.reap(compressor)
        fifo = os.path.join(d, LISTING)
        if stat.S_ISFIFO(os.lstat(fifo).st_mode):
            os.unlink(fifo)
        if cstatus == 0 and not cut_short:
            os.replace(part, final)
        else:
            # Never an archive cut short under the name of a finished one.
            remove_own(part)
            row.result = "compressor failed"
            row.reason = (tool_failure(os.path.join(d, "compress.err"), opts.compress, cstatus)
                          if cstatus else f"{opts.compress} ended before the listing did")
        drop_if_empty(os.path.join(d, "compress.err"))


def run_row(batch, row):
    """One recording, from claiming its run directory to the job log."""
    if batch.stopped:
        return
    started = time.time()
    t0 = time.monotonic()
    refusal = claim_run_dir(row.dir, row.shown_dir)
    if refusal:
        row.result, row.reason = "refused", refusal
        batch.finished(row)
        return
    try:
        clear_run_dir(row.dir)
        write_text(os.path.join(row.dir, "request"), row.request)
        convert(batch, row, row.recording)
    except OSError as e:
        row.result = "failed"
        row.reason = f"{shown(e.filename or row.dir)}: {e.strerror}"
    except Exception as e:  # one recording's trouble must not end the others
        row.result = "failed"
        row.reason = shown(f"{type(e).__name__}: {e}")
    log_run(batch, row, started, time.monotonic() - t0)
    batch.finished(row)

