"""The summary printed at the end of a batch."""

from .text import clipped, shown


def print_summary(rows, shown_outdir):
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
            out.append(f"{row.number:<4} {base:<28} {exitv:>4} {row.scans:>7}  {result:<18} {where}")
        if row.ok:
            good += 1
        elif row.result == "not run" and not row.problem:
            notrun += 1
        else:
            bad += 1
            reasons.append(f"  {row.number} {shown(row.base)}: {row.reason}")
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
    print("\n".join(out), flush=True)
    return good == len(rows)

