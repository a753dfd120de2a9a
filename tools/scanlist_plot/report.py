"""The time check and the words about a listing: title and text summary."""

from dataclasses import dataclass

import numpy as np

from .reading import JUMP_MS, NOMINAL_STEP_MS, STEP_TOLERANCE_MS, THR_UNIT_MS

SUMMARY_LISTED = 50   # blocks named one by one in the text summary, of each kind


@dataclass
class TimeCheck:
    steps: np.ndarray         # ms per block from block 1 on (steps[b - 1] leads to block b)
    off: np.ndarray           # blocks b >= 1 whose step is off
    jump_blocks: np.ndarray   # blocks in which thr jumps
    nominal_ms: float = NOMINAL_STEP_MS
    tolerance_ms: float = STEP_TOLERANCE_MS


def time_check(p):
    """The thr step from each block to the next, per scan block passed over
    (a gap in the scan numbers is shared out over the missing blocks)."""
    gaps = np.diff(p.scans)
    steps = np.diff(p.first_thr) * THR_UNIT_MS / np.maximum(gaps, 1)
    off = np.flatnonzero(np.abs(steps - NOMINAL_STEP_MS) > STEP_TOLERANCE_MS) + 1
    return TimeCheck(steps, off, np.flatnonzero(p.block_jumps > 0))


def clock(thr_units):
    """thr (1e-7 hours) as h:mm:ss.sss."""
    ms = int(round(thr_units * THR_UNIT_MS))
    sign = "-" if ms < 0 else ""
    ms = abs(ms)
    return f"{sign}{ms // 3_600_000}:{ms // 60_000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def span_text(p):
    """The time from the first line to the last in hours and minutes."""
    minutes = int(abs(p.thr_last - p.thr_first) * THR_UNIT_MS // 60_000)
    return f"{minutes // 60} h {minutes % 60:02d} min"


def title(name, p):
    return (f"{name}: {p.used} lines, {len(p.scans)} scans, "
            f"time span {span_text(p)} ({clock(p.thr_first)} to {clock(p.thr_last)})")


def _metres(thousandths):
    return f"{thousandths / 1000:.3f}"


def summary(name, p, check, picture, size, scan_from, scan_to):
    out = [f"listing: {name}"]
    if scan_from is not None or scan_to is not None:
        out.append(f"scans asked for: {scan_from if scan_from is not None else 'first'} "
                   f"to {scan_to if scan_to is not None else 'last'}")
    out.append(f"lines: {p.used}")
    out.append(f"malformed lines skipped: {p.bad}")
    for line, text in p.bad_lines[:SUMMARY_LISTED]:
        out.append(f"  line {line}: {text}")
    if p.bad > SUMMARY_LISTED:
        out.append(f"  and {p.bad - SUMMARY_LISTED} more")
    scans = p.scans
    out.append(f"scans: {len(scans)} ({scans[0]} to {scans[-1]})")
    out.append(f"time: {clock(p.thr_first)} to {clock(p.thr_last)}, span {span_text(p)} "
               f"({abs(p.thr_last - p.thr_first) * THR_UNIT_MS / 1000:.3f} s)")
    r = p.ranges
    if r.total:
        out.append(f"range (m): min {_metres(r.min)} median {_metres(r.median())} max {_metres(r.max)} "
                   f"({r.total} lines with a return, {p.zero_ranges} with range 0)")
    else:
        out.append(f"range (m): none but 0 ({p.zero_ranges} lines)")
    out.append(f"block step: {check.nominal_ms:g} ms nominal; blocks off by more than "
               f"{check.tolerance_ms:g} ms: {len(check.off)}")
    for b in check.off[:SUMMARY_LISTED]:
        out.append(f"  scan {scans[b]}: step {check.steps[b - 1]:.2f} ms")
    if len(check.off) > SUMMARY_LISTED:
        out.append(f"  and {len(check.off) - SUMMARY_LISTED} more")
    out.append(f"thr jumps within a block (forward more than {JUMP_MS:g} ms, or back): "
               f"{p.jumps} lines in {len(check.jump_blocks)} blocks")
    by_block = {}
    for j in p.jump_list:
        by_block.setdefault(j.scan, []).append(f"line {j.line} (index {j.index}) {j.ms:+.2f} ms")
    for scan, jumps in list(by_block.items())[:SUMMARY_LISTED]:
        out.append(f"  scan {scan}: " + ", ".join(jumps))
    if len(check.jump_blocks) > min(len(by_block), SUMMARY_LISTED):
        out.append(f"  and {len(check.jump_blocks) - min(len(by_block), SUMMARY_LISTED)} more blocks")
    out.append(f"picture: {picture} ({size})")
    return "\n".join(out) + "\n"
