"""The run record: run.json in each run directory, one JSON object telling
how the run went, for scripts, report pages and --resume."""

import datetime
import json
import os

from .files import read_bytes, write_atomic
from .layout import PLOT_FILE, RUN_RECORD

def iso(when):
    if when is None:
        return None
    return datetime.datetime.fromtimestamp(when, datetime.timezone.utc).isoformat(timespec="seconds")


def start_time(hour, minutes):
    """The start answered, as HH:MM or HH:MM:SS.s."""
    try:
        h, m = int(hour), float(minutes.rstrip("."))
        whole = int(m)
        seconds = round((m - whole) * 60, 1)
        if seconds >= 60:
            whole, seconds = whole + 1, 0.0
        text = f"{h:02d}:{whole:02d}"
        if seconds == int(seconds):
            return text + (f":{int(seconds):02d}" if seconds else "")
        return text + f":{seconds:04.1f}"
    except ValueError:
        return f"{hour}:{minutes}"


def status_of(row, stopped):
    """The record's word for how the run ended."""
    if row.result == "refused":
        return "refused"
    if row.ok:
        return "warned" if row.warnings else "ok"
    if stopped and (row.status is None or row.status > 128 or (row.plot_status or 0) > 128):
        return "interrupted"  # the conversion, or the picture drawn after it
    return "failed"


def _int(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


def record_of(row, status):
    first, last = _int(row.fields[3]), _int(row.last)
    listing = row.listing_name
    size = None
    if listing:
        try:
            size = os.lstat(os.path.join(row.dir, listing)).st_size
        except OSError:
            listing = None
    span = (last - max(first, 1) + 1) / 40 if first is not None and last is not None and last >= first else None
    reason = row.reason or ""
    if status == "warned" and not reason:
        reason = "; ".join(w["text"] for w in row.warnings[:3])
    return {
        "recording": row.fields[0],
        "line": row.lineno,
        "status": status,
        "forced": row.forced,
        "reason": reason if status != "ok" else "",
        "warnings": row.warnings,
        "exit": row.status,
        "start": start_time(row.fields[1], row.fields[2]),
        "firstscan": first,
        "lastscan": last,
        "span_seconds": span,
        "drift_seconds": row.drift,
        "listing": listing,
        "listing_bytes": size,
        "plot": PLOT_FILE if os.path.isfile(os.path.join(row.dir, PLOT_FILE)) else None,
        "started": iso(row.started),
        "ended": iso(row.ended),
        # What --resume compares: the table line as run, and the recording.
        "request": row.request,
        "recording_size": row.source_stat[0] if row.source_stat else None,
        "recording_mtime_ns": row.source_stat[1] if row.source_stat else None,
    }


def write_record(row, status):
    replace_record(row.dir, record_of(row, status))


def replace_record(path, record):
    data = json.dumps(record, indent=1, ensure_ascii=True) + "\n"
    write_atomic(os.path.join(path, RUN_RECORD), data.encode("ascii"))


def note_plot(path):
    """An earlier run's record, with the picture drawn since."""
    record = read_record(path)
    if record is not None:
        record["plot"] = PLOT_FILE if os.path.isfile(os.path.join(path, PLOT_FILE)) else None
        replace_record(path, record)


def read_record(path):
    """A run directory's record, or None; tolerant of older or damaged ones."""
    try:
        record = json.loads(read_bytes(os.path.join(path, RUN_RECORD), 1 << 22))
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def source_stat(recording):
    try:
        st = os.stat(recording)
        return st.st_size, st.st_mtime_ns
    except OSError:
        return None
