"""The summary printed at the end of a batch."""

import sys

from .text import clipped, result_text, shown


class OutputLost(OSError):
    """Standard output cannot be written (closed, a full disk, a reader gone)."""


def emit(text):
    """Writes text to standard output as the terminal's encoding allows; every
    name in it is already escaped, so nothing is left that cannot be shown."""
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    try:
        sys.stdout.flush()
        sys.stdout.buffer.write(text.encode(encoding, "backslashreplace"))
        sys.stdout.buffer.flush()
    except OSError as e:
        raise OutputLost(e.errno, e.strerror) from None


HEADING = f"{'#':<4} {'recording':<28} {'exit':>4} {'scans':>7}  {'result':<18} directory"


def row_line(row, shown_outdir):
    """A recording's line of the summary (--status shows the same)."""
    base = clipped(shown(row.base), 28)
    if row.problem and row.problem[0] == "bad table line":
        return f"{row.number:<4} {base:<28} {'-':>4} {'-':>7}  {row.problem[0]}"
    exitv = "-" if row.status is None else str(row.status)
    result = result_text(row)
    where = shown(shown_outdir + "/" + row.name) if row.name else "-"
    return f"{row.number:<4} {base:<28} {exitv:>4} {row.scans:>7}  {shown(result):<18} {where}"


def reason_line(row):
    why = row.reason or row.result
    if row.note:
        why += f" ({row.note})"
    return f"  {row.number} {shown(row.base)}: {shown(why)}"


def warnings_line(row):
    return f"  {row.number} {shown(row.base)}: {shown('; '.join(w['text'] for w in row.warnings))}"


def summary_text(rows, shown_outdir, log_trouble=None):
    out = [HEADING]
    reasons = []
    good = bad = notrun = 0
    for row in rows:
        out.append(row_line(row, shown_outdir))
        if row.ok:
            good += 1
        elif row.result == "not run" and not row.problem:
            notrun += 1
        else:
            bad += 1
            reasons.append(reason_line(row))
    if reasons:
        out.append("failed:")
        out.extend(reasons)
    warned = [r for r in rows if r.ok and r.warnings]
    if warned:
        out.append("warnings:")
        out.extend(warnings_line(r) for r in warned)
    earlier = sum(1 for r in rows if r.earlier)
    total = f"{good} of {len(rows)} recordings converted"
    notes = []
    if earlier:
        notes.append(f"{earlier} by an earlier run")
    if warned:
        notes.append(f"{len(warned)} with warnings")
    if notes:
        total += f" ({', '.join(notes)})"
    total += f"; {bad} failed"
    if notrun:
        total += f"; {notrun} not run"
    out.append(total + ".")
    if log_trouble:
        out.append(f"note: the job log could not be written: {shown(log_trouble)}")
    return "\n".join(out) + "\n", good == len(rows)
