"""The campaign page: one static index.html in the output directory with
every run's record, the troubled runs first, each row linked to its run
directory and showing its quick-look picture.

The page needs nothing from elsewhere and runs no script.  Every text on it
comes from run records and file names, which may hold any bytes: each is
shown as UTF-8 (a byte that is not becomes \\xNN, so do control characters)
and escaped for HTML; each link is percent-encoded from the name's bytes."""

import datetime
import errno
import html
import json
import os
import pathlib
import re
import signal
import stat
import tempfile
import urllib.parse

PAGE = "index.html"
# Marks the pages this program wrote: only such a page is replaced.
GENERATOR = '<meta name="generator" content="scanlist-batch">'
RUN_RECORD = "run.json"
RECORD_LIMIT = 1 << 20       # a run record is a few hundred bytes
# What a row shows of a record at most, so that records made by hand cannot
# make the page, or the memory that builds it, grow without end.
TEXT_LIMIT = 1000
WARNINGS_SHOWN = 20
THUMBNAIL_PX = 240

# Rows in this order of status, then by table line.
STATUS_ORDER = ["failed", "refused", "interrupted", "warned", "running", "not started", "ok"]

_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 0.3em 0; }
p.counts { margin: 0 0 1em 0; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 4px 8px; vertical-align: top; text-align: left; }
th { background: #e8e8e8; }
td.num { text-align: right; white-space: nowrap; }
td.picture { width: %dpx; }
td.picture img { width: %dpx; height: auto; display: block; }
tr.failed td.status, tr.refused td.status, tr.interrupted td.status { background: #f4b6b6; }
tr.warned td.status { background: #f6d2a8; }
tr.ok td.status { background: #c4e6c4; }
td.status .reason { font-size: 0.85em; display: block; }
ul.warnings { margin: 0; padding-left: 1.1em; font-size: 0.9em; }
span.forced { font-size: 0.85em; color: #8a1f1f; }
""" % (THUMBNAIL_PX + 8, THUMBNAIL_PX)


def _text(value):
    """Any value as text that is valid UTF-8 and shows every byte."""
    if not isinstance(value, str):
        value = "" if value is None else str(value)
    try:
        raw = os.fsencode(value)
    except UnicodeEncodeError:      # a lone surrogate that stands for no byte
        raw = value.encode("utf-8", "backslashreplace")
    text = raw.decode("utf-8", "backslashreplace")
    if len(text) > TEXT_LIMIT:
        text = text[:TEXT_LIMIT] + "\u2026"
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def _h(value):
    return html.escape(_text(value), quote=True)


def _url(*parts):
    """A relative link to the named file, from the bytes of each part."""
    return "/".join(urllib.parse.quote(os.fsencode(p), safe="") for p in parts)


def _number(value, kinds=(int, float)):
    return value if isinstance(value, kinds) and not isinstance(value, bool) else None


def _span(seconds):
    s = _number(seconds)
    if s is None:
        return ""
    ms = int(round(s * 1000))
    text = f"{ms // 1000 % 60}.{ms % 1000:03d} s"
    if ms >= 3_600_000:
        return f"{ms // 3_600_000} h {ms // 60_000 % 60:02d} min {text}"
    if ms >= 60_000:
        return f"{ms // 60_000} min {text}"
    return text


def _drift(seconds):
    s = _number(seconds)
    return "" if s is None else f"{s:+.3f} s"


def _size(count):
    n = _number(count, (int,))
    if n is None:
        return ""
    for unit, scale in (("GB", 10 ** 9), ("MB", 10 ** 6), ("kB", 10 ** 3)):
        if n >= scale:
            return f"{n / scale:.1f} {unit}"
    return f"{n} B"


def _scans(record):
    first, last = _number(record.get("firstscan"), (int,)), _number(record.get("lastscan"), (int,))
    if first is None or last is None:
        return ""
    return f"{last - first + 1} ({first} to {last})"


def _warnings(record):
    items = record.get("warnings")
    if not isinstance(items, list) or not items:
        return ""
    out = []
    for w in items[:WARNINGS_SHOWN]:
        if not isinstance(w, dict):
            out.append(f"<li>{_h(w)}</li>")
            continue
        count = _number(w.get("count"), (int,))
        head = _h(w.get("kind", "")) + (f" \u00d7{count}" if count is not None else "")
        text = _h(w.get("text", ""))
        out.append(f"<li><b>{head}</b>{': ' + text if text else ''}</li>")
    if len(items) > WARNINGS_SHOWN:
        out.append(f"<li>and {len(items) - WARNINGS_SHOWN} more (run.json)</li>")
    return '<ul class="warnings">' + "".join(out) + "</ul>"


def _origin(record):
    """Where the run came from: its start and table line, as far as known."""
    parts = []
    if record.get("start") not in (None, ""):
        parts.append(f"start {_h(record['start'])}")
    if record.get("line") not in (None, ""):
        parts.append(f"line {_h(record['line'])}")
    return f"<br><small>{', '.join(parts)}</small>" if parts else ""


def _order(record):
    status = record.get("status")
    rank = STATUS_ORDER.index(status) if status in STATUS_ORDER else len(STATUS_ORDER)
    line = _number(record.get("line"), (int,))
    return (rank, line if line is not None else float("inf"), _text(record.get("dir", "")))


def _picture(outdir, record):
    """The thumbnail cell: the picture only when it is there to be shown."""
    run, plot = record.get("dir"), record.get("plot")
    if not isinstance(run, str) or not isinstance(plot, str) or not run or not plot:
        return ""
    try:
        if not stat.S_ISREG(os.stat(os.path.join(outdir, run, plot)).st_mode):
            return ""
    except (OSError, ValueError):
        return ""
    return (f'<a href="{_url(run, plot)}"><img src="{_url(run, plot)}" '
            f'alt="quick look of {_h(record.get("recording", run))}"></a>')


def _row(outdir, record):
    status = record.get("status") if isinstance(record.get("status"), str) else "unknown"
    css = status.replace(" ", "-") if status in STATUS_ORDER else "unknown"
    reason = record.get("reason")
    forced = ' <span class="forced">forced</span>' if record.get("forced") is True else ""
    run = record.get("dir")
    recording = _h(record.get("recording", run if run is not None else ""))
    if isinstance(run, str) and run:
        recording = f'<a href="{_url(run)}/">{recording}</a>'
        where = f'<a href="{_url(run)}/">{_h(run)}</a>'
    else:
        where = ""
    listing = record.get("listing")
    size = _h(_size(record.get("listing_bytes")))
    if size and isinstance(run, str) and run and isinstance(listing, str) and listing:
        size = f'<a href="{_url(run, listing)}">{size}</a>'
    cells = [
        f'<td class="picture">{_picture(outdir, record)}</td>',
        f"<td>{recording}{_origin(record)}</td>",
        f'<td class="status">{_h(status)}{forced}'
        + (f'<span class="reason">{_h(reason)}</span>' if reason else "") + "</td>",
        f"<td>{_warnings(record)}</td>",
        f'<td class="num">{_h(_scans(record))}</td>',
        f'<td class="num">{_h(_span(record.get("span_seconds")))}</td>',
        f'<td class="num">{_h(_drift(record.get("drift_seconds")))}</td>',
        f'<td class="num">{size}</td>',
        f"<td>{where}</td>",
    ]
    return f'<tr class="{css}">' + "".join(cells) + "</tr>"


def page_text(outdir, records):
    """The page for these records, as text."""
    outdir = pathlib.Path(outdir)
    records = sorted((r for r in records if isinstance(r, dict)), key=_order)
    counts = {}
    for r in records:
        s = r.get("status") if isinstance(r.get("status"), str) else "unknown"
        counts[s] = counts.get(s, 0) + 1
    summary = ", ".join(f"{n} {_h(s)}" for s, n in sorted(counts.items(), key=lambda kv: _order({"status": kv[0]})))
    title = _h(f"scanlist campaign: {outdir.resolve().name}")
    made = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    head = ("<tr><th>picture</th><th>recording</th><th>status</th><th>warnings</th><th>scans</th>"
            "<th>span</th><th>drift</th><th>listing</th><th>run directory</th></tr>")
    rows = "\n".join(_row(outdir, r) for r in records)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
{GENERATOR}
<title>{title}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>{title}</h1>
<p class="counts">{len(records)} recordings: {summary or "none"}. Written {_h(made)}.</p>
<table>
<thead>{head}</thead>
<tbody>
{rows}
</tbody>
</table>
</body>
</html>
"""


def write_campaign_page(outdir, records, last_step=False):
    """Writes outdir/index.html for the records and gives its path.  The
    page is replaced only once it is complete, and only if it is a regular
    file.  As the program's last step, the page having its name is the work
    done: the signals that stop the program are then held from the rename to
    the end, so that none calls a page that was written interrupted."""
    outdir = pathlib.Path(outdir)
    path = outdir / PAGE
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        raise FileExistsError(errno.EEXIST, "not a regular file: the page replaces only a regular file", str(path))
    if mode is not None and not _ours(path):
        raise FileExistsError(errno.EEXIST, "not a campaign page of scanlist-batch: it is left as it is",
                              str(path))
    data = page_text(outdir, records).encode("utf-8")
    fd, temp = tempfile.mkstemp(prefix=".index-", suffix=".html", dir=outdir)
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(fd, 0o666 & ~mask)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        stops = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP} if last_step else set()
        held = signal.pthread_sigmask(signal.SIG_BLOCK, stops)
        try:
            os.replace(temp, path)
        except BaseException:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
            raise
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    return path


def _ours(path):
    """True when the page at path is one this program wrote."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        return GENERATOR.encode() in os.read(fd, 4096)
    finally:
        os.close(fd)


def _read_record(path):
    """A run record as a dict, read without blocking from a regular file
    only; None when there is none to read."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = os.read(fd, RECORD_LIMIT)
    except OSError:
        return None
    finally:
        os.close(fd)
    try:
        record = json.loads(data.decode("utf-8", "surrogateescape"))
    except ValueError:
        return {"status": "unknown", "reason": f"{RUN_RECORD} is not readable JSON"}
    return record if isinstance(record, dict) else {"status": "unknown",
                                                    "reason": f"{RUN_RECORD} holds no record"}


def records_from_outdir(outdir):
    """The run records of outdir's run directories (*/run.json), each with
    "dir" = the run directory's name added; others are passed over."""
    outdir = pathlib.Path(outdir)
    records = []
    try:
        names = sorted(os.listdir(outdir))
    except OSError:
        return records
    for name in names:
        run = os.path.join(outdir, name)
        if os.path.islink(run) or not os.path.isdir(run):
            continue
        record = _read_record(os.path.join(run, RUN_RECORD))
        if record is not None:
            record = dict(record)
            record["dir"] = name
            records.append(record)
    return records
