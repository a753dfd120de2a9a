"""The summary printed at the end of a batch."""

import sys

from .text import clipped, shown


def emit(text):
    """Writes text to standard output as the terminal's encoding allows; every
    name in it is already escaped, so nothing is left that cannot be shown."""
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    sys.stdout.flush()
    sys.stdout.buffer.write(text.encode(encoding, "backslashreplace"))
    sys.stdout.buffer.flush()


def summary_text(rows, shown_outdir, log_trouble=None):
    out = [f"{'#':<4} {'recording':<28} {'exit':>4} {'scans':>7}  {'result':<18} directory"]
    reasons = []
    good = bad = notrun = 0
    for row in rows:
        base = clipped(shown(row.base), 28)
        if row.problem and row.problem[0] == "bad table line":
            out.append(f"{row.number:<4} {base:<28} {'-':>4} {'-':>7}  {row.problem[0]}")
        else:
            exitv = "-" if row.status is None else str(row.status)
            result = "ok (earlier run)" if row.earlier else row.result
            where = shown(shown_outdir + "/" + row.name) if row.name else "-"
            out.append(f"{row.number:<4} {base:<28} {exitv:>4} {row.scans:>7}  {shown(result):<18} {where}")
        if row.ok:
            good += 1
        elif row.result == "not run" and not row.problem:
            notrun += 1
        else:
            bad += 1
            why = row.reason or row.result
            if row.note:
                why += f" ({row.note})"
            reasons.append(f"  {row.number} {shown(row.base)}: {shown(why)}")
    if reasons:
        out.append("failed:")
        out.extend(reasons)
    earlier = sum(1 for r in rows if r.earlier)
    total = f"{good} of {len(rows)} recordings converted"
    if earlier:
        total += f" ({earlier} by an earlier run)"
    total += f"; {bad} failed"
    if notrun:
        total += f"; {notrun} not run"
    out.append(total + ".")
    if log_trouble:
        out.append(f"note: the job log could not be written: {shown(log_trouble)}")
    return "\n".join(out) + "\n", good == len(rows)
