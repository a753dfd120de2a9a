"""What an earlier batch left: whether a recording's run may be skipped, and
whether only its picture is missing."""

import os

from .files import read_text
from .layout import PLOT_FILE, listing_file
from .record import read_record, source_stat
from .rundirs import own_dir
from .text import is_true


def request_text(row, recording, compress):
    return "\t".join([recording] + row.fields[1:]) + f"\ncompress\t{compress or 'none'}\n"


def earlier_success(row, opts):
    """True when the run directory holds a converted run of the same table
    line, compression and recording; marks the row when only its picture
    is to be drawn."""
    d = row.dir
    if not own_dir(d):
        return False
    if read_text(os.path.join(d, "request"), 1 << 16) != row.request:
        return False
    if read_text(os.path.join(d, "status"), 64).strip() != "0":
        return False
    record = read_record(d)
    if record is not None:
        if record.get("status") not in ("ok", "warned") or record.get("request") != row.request:
            return False
        was = record.get("recording_size"), record.get("recording_mtime_ns")
        if None not in was and source_stat(row.recording) != was:
            return False  # the recording changed since
        row.warnings = [w for w in record.get("warnings") or [] if isinstance(w, dict)]
        row.forced = bool(record.get("forced"))
    if is_true(row.fields[5]):
        if not os.path.isfile(os.path.join(d, listing_file(opts.compress))):
            return False
        if opts.plot_tool and not os.path.isfile(os.path.join(d, PLOT_FILE)):
            row.plot_only = True
    return True
