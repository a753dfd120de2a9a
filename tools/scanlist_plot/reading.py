"""One pass over a listing: everything the picture and the summary need, kept
per picture row, never per line or per scan block."""

from dataclasses import dataclass, field

import numpy as np

from .fields import FieldError, LINE_CHARS, parse_angles, parse_line, parse_rows
from .picture_rows import RangeImage, cell_medians, row_layout
from .range_counts import RangeCounts
from .interrupt import checkpoint
from .source import Listing, ListingError
from .time_rows import THR_UNIT_MS, TimeRows

JUMP_MS = 5.0                 # thr moving on by more than this within a block
KEPT_DETAILS = 1000           # jumps and bad lines described one by one
BAD_LINES_GIVE_UP = 1000      # more bad lines than this, and over a tenth of all: not a listing


@dataclass
class Jump:
    line: int
    scan: int
    index: int
    ms: float


@dataclass
class Pass:
    """What one pass over the listing found."""
    lines: int = 0                    # lines read, bad ones included
    used: int = 0                     # lines that went into the picture
    bad: int = 0
    bad_lines: list = field(default_factory=list)     # (line, text), the first ones
    time: TimeRows = None             # steps, drift and jumps per picture row
    jumps: int = 0
    jump_list: list = field(default_factory=list)     # the first Jumps
    thr_first: int = None
    thr_last: int = None
    ranges: RangeCounts = None
    zero_ranges: int = 0
    image: np.ndarray = None
    per_row: int = 1
    angle_axis: np.ndarray = None     # median angle per index, degrees
    nmeas: int = 0


class Reader:
    """Feeds the stretches of one listing into a Pass."""

    def __init__(self, first_scan, last_scan, max_rows, scan_from=None, scan_to=None):
        self.result = Pass(ranges=RangeCounts())
        self.scan_from, self.scan_to = scan_from, scan_to
        self.first_scan = first_scan
        self.per_row, self.rows = row_layout(first_scan, last_scan, max_rows)
        self.result.per_row = self.per_row
        self.result.time = TimeRows(first_scan, self.per_row, self.rows)
        self.image = None
        self.prev = None              # (scan, thr) of the last line used
        self.last_scan = np.iinfo(np.int64).min   # highest scan read so far
        self.sampled_row = -1
        self.angle_index, self.angle_value = [], []
        self.done = False

    def bad_line(self, line, text):
        self.bad_lines([line], lambda i: text)

    def line_of_wrong_length(self, line, text):
        """A line that the stretches leave out: read, and bad."""
        self.result.lines += 1
        self.bad_line(line, text)

    def bad_lines(self, lines, text_of):
        """Counts bad lines; describes the first ones (text_of(i) for
        lines[i]).  Gives up on a file with too many: each costs far more
        than a good line."""
        r = self.result
        r.bad += len(lines)
        for i in range(min(len(lines), KEPT_DETAILS - len(r.bad_lines))):
            r.bad_lines.append((int(lines[i]), text_of(i)))
        if r.bad > BAD_LINES_GIVE_UP and r.bad * 10 > r.lines:
            first = r.bad_lines[0]
            raise ListingError(f"not a listing: {r.bad} of the first {r.lines} lines are malformed "
                               f"(line {first[0]}: {first[1]})")

    def stretch(self, buf, offset, rows, first_line, stride):
        r = self.result
        r.lines += rows
        ok, v = parse_rows(buf, offset, rows, stride)
        scan, index, rng, thr = v["scan"], v["index"], v["range"], v["thr"]
        keep = ok
        for i in np.flatnonzero(~ok):
            start = offset + int(i) * stride
            try:
                scan[i], index[i], rng[i], thr[i] = parse_line(buf[start:start + LINE_CHARS],
                                                               ("scan", "index", "range", "thr"))
                keep[i] = True
            except FieldError as e:
                self.bad_line(first_line + int(i), str(e))
        keep &= self._in_order(scan, keep, first_line)
        keep &= self._in_range(scan)
        if not keep.all():
            pos = np.flatnonzero(keep)
            scan, index, rng, thr = scan[keep], index[keep], rng[keep], thr[keep]
        else:
            pos = np.arange(rows)
        if len(scan):
            self._use(buf, offset, stride, first_line, pos, scan, index, rng, thr)

    def _in_order(self, scan, readable, first_line):
        """Scan numbers never go back in a listing; lines that do are bad."""
        shown = np.where(readable, scan, self.last_scan)
        highest = np.maximum.accumulate(np.r_[self.last_scan, shown])
        before, self.last_scan = highest[:-1], int(highest[-1])
        back = readable & (scan < before)
        if back.any():
            at = np.flatnonzero(back)
            self.bad_lines(first_line + at, lambda i: f"scan {scan[at[i]]} after scan {before[at[i]]}: "
                                                      f"scan numbers go back")
        return ~back

    def _in_range(self, scan):
        keep = np.ones(len(scan), dtype=bool)
        if self.scan_from is not None:
            keep &= scan >= self.scan_from
        if self.scan_to is not None:
            keep &= scan <= self.scan_to
            if len(scan) and scan.max() > self.scan_to:
                self.done = True
        return keep

    def _use(self, buf, offset, stride, first_line, pos, scan, index, rng, thr):
        r = self.result
        n = len(scan)
        r.used += n
        if r.thr_first is None:
            r.thr_first = int(thr[0])
        r.thr_last = int(thr[-1])

        # Blocks and jumps of thr within them.
        starts = np.flatnonzero(np.r_[True, scan[1:] != scan[:-1]])
        prev_scan, prev_thr = self.prev if self.prev else (None, None)
        step = np.diff(np.r_[thr[0] if prev_thr is None else prev_thr, thr])
        same = np.r_[scan[0] == prev_scan, scan[1:] == scan[:-1]]
        jump = same & ((step * THR_UNIT_MS > JUMP_MS) | (step < 0))
        r.time.add_blocks(scan[starts], thr[starts])
        hits = np.flatnonzero(jump)
        r.time.add_jumps(scan[hits])
        r.jumps += len(hits)
        for i in hits[:max(0, KEPT_DETAILS - len(r.jump_list))]:
            r.jump_list.append(Jump(first_line + int(pos[i]), int(scan[i]), int(index[i]),
                                    float(step[i]) * THR_UNIT_MS))
        self.prev = (int(scan[-1]), int(thr[-1]))

        # Ranges: zero is a lost return.
        zero = rng == 0
        r.zero_ranges += int(zero.sum())
        r.ranges.add(rng[~zero])

        # Picture rows.
        if self.image is None:
            r.nmeas = int(max(index.max(), 1))
            self.image = RangeImage(self.first_scan, self.per_row, self.rows, r.nmeas)
        rows = self.image.row_of(scan)
        self.image.add(rows, index, rng)
        self._sample_angles(buf, offset, stride, pos, rows, starts, index)

    def _sample_angles(self, buf, offset, stride, pos, rows, starts, index):
        """The angles of the first block of each picture row."""
        ends = np.r_[starts[1:], len(rows)]
        # Rows never go back: a row's first block is where the row changes.
        start_rows = rows[starts]
        first = np.r_[start_rows[0] > self.sampled_row, start_rows[1:] != start_rows[:-1]]
        for a, b in zip(starts[first], ends[first]):
            self.sampled_row = int(rows[a])
            lines = pos[a:b]
            ok, angle = parse_angles(buf, offset, stride, lines)
            for i in np.flatnonzero(~ok):
                start = offset + int(lines[i]) * stride
                try:
                    (angle[i],) = parse_line(buf[start:start + LINE_CHARS], ("angle",))
                    ok[i] = True
                except FieldError:
                    pass  # an angle that is no number only leaves the scale
            self.angle_index.append(index[a:b][ok])
            self.angle_value.append(angle[ok])

    def finish(self):
        r = self.result
        if self.image is not None:
            r.image = self.image.finish()
            if self.angle_index:
                idx = np.clip(np.concatenate(self.angle_index), 1, r.nmeas) - 1
                r.angle_axis = cell_medians(idx, np.concatenate(self.angle_value), r.nmeas) / 1000.0
        return r


def read_listing(path, max_rows, scan_from=None, scan_to=None):
    """One pass over the listing at path, in at most max_rows picture rows:
    (the Pass, the first scan drawn)."""
    from .span import scan_span

    with Listing(path) as listing:
        span = scan_span(listing)
        if span is None:
            raise ListingError("no line with a readable scan number")
        first, last = span
        if scan_from is not None:
            first = max(first, scan_from)
        if scan_to is not None:
            last = min(last, scan_to)
        if first > last:
            raise ListingError(f"no scans from {scan_from or span[0]} to {scan_to or span[1]} "
                               f"(the listing has scans {span[0]} to {span[1]})")
        reader = Reader(first, last, max_rows, scan_from, scan_to)
        for buf, offset, rows, line in listing.stretches(reader.line_of_wrong_length):
            checkpoint()
            reader.stretch(buf, offset, rows, line, listing.stride)
            del buf
            if reader.done:
                break
        p = reader.finish()
    if p.used == 0:
        why = f"; line {p.bad_lines[0][0]}: {p.bad_lines[0][1]}" if p.bad_lines else ""
        raise ListingError(f"no readable listing lines in the scans asked for{why}")
    return p, first
