"""What the picture is of: the recording's name and start, as the batch's
run record beside the listing tells them, or as the options say, else the
listing's own name and first time."""

import json
import os

from .names import shown

RUN_RECORD = "run.json"
RECORD_LIMIT = 1 << 20     # a run record is a few hundred bytes


def run_record(listing):
    """The run record in the listing's directory as a dict, or {}: a record
    that is missing, not a regular file or not JSON only leaves the title
    to the listing."""
    from .source import ListingError, open_regular

    path = os.path.join(os.path.dirname(listing), RUN_RECORD)
    try:
        with open_regular(path) as f:
            record = json.loads(f.read(RECORD_LIMIT).decode("utf-8", "surrogateescape"))
    except (ListingError, OSError, ValueError):
        return {}
    return record if isinstance(record, dict) else {}


def heading(listing, recording=None, start=None, first_clock=None):
    record = run_record(listing) if recording is None or start is None else {}
    if recording is None and isinstance(record.get("recording"), str) and record["recording"]:
        recording = record["recording"]
    if start is None and isinstance(record.get("start"), str) and record["start"]:
        start = record["start"]
    name = shown(recording if recording is not None else os.path.basename(listing))
    if start is not None:
        return f"{name}, started {shown(start)}"
    return f"{name}, first line at {first_clock}"
