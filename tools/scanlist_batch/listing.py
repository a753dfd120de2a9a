"""scanlist run on the answers, its listing written plain or through a
compressor, and the archive named for what it holds."""

import errno
import os
import subprocess

from .archive import cut_to_whole_lines
from .files import create, drop_if_empty, first_line, open_regular, remove_own, write_text
from .layout import COMPRESS_SETTINGS, LISTING, listing_file
from .transcripts import exit_meaning, output, scans_of, tool_failure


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
            # A compressor may have let go of its input and not yet be done
            # exiting; that it has no reader left tells it in either case.
            cut_short = cut_short or compressor.poll() is not None or not has_reader(fifo)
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


def has_reader(fifo):
    """Whether a process holds the FIFO open for reading: a compressor does
    until it sees the end, which it cannot while this program holds a
    writer."""
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC))
    except OSError as e:
        return e.errno != errno.ENXIO
    return True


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
