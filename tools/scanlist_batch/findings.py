"""Warnings of a run: what scaninfo finds in the recording and what the
conversion itself warned of on its console.  Each is a plain dict with the
kind, a count and a short text, as the run record keeps them."""

import re

from .files import line_heads

# Reconstructed times that end more than a block period off the block count
# lost or gained time somewhere.
DRIFT_SECONDS = 0.025


def warning(kind, count, text):
    return {"kind": kind, "count": int(count), "text": text}


def _blocks(found):
    first = [str(b) for b in (found.get("first_blocks") or [])[:3]]
    if not first:
        return ""
    more = ", ..." if found.get("count", 0) > len(first) else ""
    return f" (block{'s' if len(first) > 1 or more else ''} {', '.join(first)}{more})"


def _count(found, key="count"):
    try:
        return int(found.get(key) or 0) if isinstance(found, dict) else 0
    except (TypeError, ValueError):
        return 0


def scaninfo_warnings(info):
    """The findings of scaninfo's JSON report of a recording; keys it does not
    give are taken as nothing found."""
    if not isinstance(info, dict):
        return []
    out = []
    sync = info.get("syncseq_mismatches") or {}
    if _count(sync):
        n = _count(sync)
        out.append(warning("syncseq", n, f"{n} wrong syncseq{'s' if n > 1 else ''}{_blocks(sync)}"))
    timer = info.get("timer") or {}
    glitches = timer.get("glitches") or {}
    if _count(glitches, "off_time_taken"):
        n = _count(glitches, "off_time_taken")
        out.append(warning("glitch", n, f"{n} timer glitch{'es' if n > 1 else ''} reach thr{_blocks(glitches)}"))
    for key, kind, what in (("jumps", "jump", "lasting timer jump"), ("late_blocks", "late", "late block")):
        found = timer.get(key) or {}
        if _count(found):
            n = _count(found)
            out.append(warning(kind, n, f"{n} {what}{'s' if n > 1 else ''}{_blocks(found)}"))
    drift = drift_of(info)
    if drift is not None and abs(drift) >= DRIFT_SECONDS:
        out.append(warning("drift", 1, f"the times end {drift:.3f} s off the block count"))
    for text in info.get("warnings") or []:
        if isinstance(text, str):
            out.append(warning("scaninfo", 1, text))
    return out


def drift_of(info):
    try:
        value = (info.get("timer") or {}).get("drift_seconds")
        return None if value is None else float(value)
    except (AttributeError, TypeError, ValueError):
        return None


WARNING_LINE = re.compile(rb"[ 0-9+]?\*\*\* warning[^\r\n]*")


def console_warnings(console_out):
    """scanlist's own warnings in its console transcript, which may be long:
    it is read a line at a time."""
    n, first = 0, None
    try:
        for line in line_heads(console_out):
            found = WARNING_LINE.match(line)
            if found:
                n += 1
                first = first or found.group()
    except OSError:
        return []
    if not n:
        return []
    first = first.decode("latin-1").lstrip(" 0+")
    return [warning("console", n, f"{n} console warning{'s' if n > 1 else ''}: {first}")]
