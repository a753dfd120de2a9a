"""The words about a listing: the picture's title and the text summary."""

import numpy as np

from .reading import JUMP_MS
from .time_rows import NOMINAL_STEP_MS, STEP_TOLERANCE_MS, THR_UNIT_MS

SUMMARY_LISTED = 50   # blocks named one by one in the text summary, of each kind


def clock(thr_units):
    """thr (1e-7 hours) as h:mm:ss.sss."""
    ms = int(round(thr_units * THR_UNIT_MS))
    sign = "-" if ms < 0 else ""
    ms = abs(ms)
    return f"{sign}{ms // 3_600_000}:{ms // 60_000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def span_text(p):
    """The time from the first line to the last, down to the millisecond."""
    ms = int(round(abs(p.thr_last - p.thr_first) * THR_UNIT_MS))
    seconds = f"{ms // 1000 % 60}.{ms % 1000:03d} s"
    if ms < 60_000:
        return seconds
    if ms < 3_600_000:
        return f"{ms // 60_000} min {seconds}"
    return f"{ms // 3_600_000} h {ms // 60_000 % 60:02d} min {seconds}"


def title(heading, p):
    """Two lines: what was recorded, then what the listing holds."""
    t = p.time
    return (f"{heading}\n{p.used} lines, {t.total_blocks} scans, span {span_text(p)} "
            f"({clock(p.thr_first)} to {clock(p.thr_last)}), drift at the end {t.drift_end:+.1f} ms")


def _metres(thousandths):
    return f"{thousandths / 1000:.3f}"


def summary(name, heading, p, picture, size, scan_from, scan_to):
    t = p.time
    out = [f"listing: {name}", f"title: {heading}"]
    if scan_from is not None or scan_to is not None:
        out.append(f"scans asked for: {scan_from if scan_from is not None else 'first'} "
                   f"to {scan_to if scan_to is not None else 'last'}")
    out.append(f"lines: {p.used}")
    out.append(f"malformed lines skipped: {p.bad}")
    for line, text in p.bad_lines[:SUMMARY_LISTED]:
        out.append(f"  line {line}: {text}")
    if p.bad > SUMMARY_LISTED:
        out.append(f"  and {p.bad - SUMMARY_LISTED} more")
    out.append(f"scans: {t.total_blocks} ({t.scan_first} to {t.scan_last})")
    out.append(f"time: {clock(p.thr_first)} to {clock(p.thr_last)}, span {span_text(p)}")
    r = p.ranges
    if r.total:
        out.append(f"range (m): min {_metres(r.min)} median {_metres(r.median())} max {_metres(r.max)} "
                   f"({r.total} lines with a return, {p.zero_ranges} with range 0)")
    else:
        out.append(f"range (m): none but 0 ({p.zero_ranges} lines)")
    out.append(f"block step: {NOMINAL_STEP_MS:g} ms nominal; blocks off by more than "
               f"{STEP_TOLERANCE_MS:g} ms: {t.off_total}")
    for scan, step in t.off_list[:SUMMARY_LISTED]:
        out.append(f"  scan {scan}: step {step:.2f} ms")
    if t.off_total > SUMMARY_LISTED:
        out.append(f"  and {t.off_total - SUMMARY_LISTED} more")
    finite = np.isfinite(t.drift_lo)
    out.append(f"drift (thr minus {NOMINAL_STEP_MS:g} ms a scan from the first block): "
               f"end {t.drift_end:+.2f} ms, least {t.drift_lo[finite].min():+.2f} ms, "
               f"greatest {t.drift_hi[finite].max():+.2f} ms")
    out.append(f"thr jumps within a block (forward more than {JUMP_MS:g} ms, or back): "
               f"{p.jumps} lines in {t.jump_total} blocks")
    by_block = {}
    for j in p.jump_list:
        by_block.setdefault(j.scan, []).append(f"line {j.line} (index {j.index}) {j.ms:+.2f} ms")
    for scan, jumps in list(by_block.items())[:SUMMARY_LISTED]:
        out.append(f"  scan {scan}: " + ", ".join(jumps))
    if t.jump_total > min(len(by_block), SUMMARY_LISTED):
        out.append(f"  and {t.jump_total - min(len(by_block), SUMMARY_LISTED)} more blocks")
    out.append(f"picture: {picture} ({size})")
    return "\n".join(out) + "\n"
