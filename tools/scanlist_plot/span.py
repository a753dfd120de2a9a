"""The first and last scan numbers of a listing, known before the pass that
reads it, so that the picture's rows can be laid out in advance."""

import os

from .fields import FieldError, LINE_CHARS, parse_line
from .interrupt import checkpoint
from .source import Listing, MAX_LINE

LOOK = 100   # lines tried at either end for one whose scan field is readable


def _scan(line):
    try:
        return parse_line(line, ("scan",))[0]
    except FieldError:
        return None


def _first_readable(lines):
    for line in lines:
        scan = _scan(line)
        if scan is not None:
            return scan
    return None


def scan_span(listing):
    """(lowest, highest scan) of the lines near either end, or None when no
    line can be read.  A plain listing is looked at from both ends; a
    compressed one (or one whose ends are unreadable) is read through once."""
    if listing.compressed:
        return _streamed_span(listing.path)
    stride = listing.stride
    fd = listing.fileno()
    size = os.fstat(fd).st_size
    head = os.pread(fd, LOOK * stride, 0)
    at = max(0, size - LOOK * stride - MAX_LINE)
    tail = os.pread(fd, size - at, at)
    # The lines at the end line up with the end, whatever came before; a
    # last line without its line end does not count.
    end = tail.rfind(b"\n") + 1
    first = _first_readable(head[k * stride:k * stride + LINE_CHARS] for k in range(len(head) // stride))
    last = _first_readable(tail[end - k * stride:end - k * stride + LINE_CHARS]
                           for k in range(1, min(LOOK, end // stride) + 1))
    if first is None or last is None:
        return _streamed_span(listing.path)
    return min(first, last), max(first, last)


def _streamed_span(path):
    """The lowest and highest readable scan near the ends of every stretch."""
    found = []
    with Listing(path) as listing:
        for buf, offset, rows, _ in listing.stretches(lambda *a: None):
            checkpoint()
            def at(k):
                start = offset + k * listing.stride
                return buf[start:start + LINE_CHARS]
            for ks in (range(min(LOOK, rows)), range(rows - 1, max(-1, rows - 1 - LOOK), -1)):
                scan = _first_readable(at(k) for k in ks)
                if scan is not None:
                    found.append(scan)
    return (min(found), max(found)) if found else None
