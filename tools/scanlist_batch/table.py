"""The table: one line per recording, split into the file and the six
dialogue answers, and the run directory name each recording gets."""

import csv
import io
import os
import re

from .files import read_bytes
from .layout import COMPRESSED_RECORDING, LISTING, RESERVED
from .text import shown


class TableError(Exception):
    """The table cannot be read at all."""


class Row:
    """One recording of the table and what became of it."""

    def __init__(self, number, lineno, fields):
        self.number = number        # among the recordings of the table, from 1
        self.lineno = lineno
        self.fields = fields
        self.base = (os.path.basename(fields[0]) or fields[0]) if fields else "?"
        self.name = None            # the run directory's name
        self.taken = set()          # every name of the table
        self.dir = None
        self.problem = None         # why the row cannot run: (result, reason)
        self.status = None          # scanlist's exit status
        self.result = "not run"
        self.reason = None
        self.scans = "-"
        self.earlier = False        # done by an earlier batch
        self.note = None            # what became of a listing cut short
        self.claim = None           # the run directory's lock while it runs
        self.warnings = []          # findings and console warnings, as the run record has them
        self.forced = False         # converted despite a pre-flight refusal
        self.last = None            # lastscan as answered
        self.drift = None           # scaninfo's drift of the reconstructed times
        self.listing_name = None    # the listing's file in the run directory
        self.started = self.ended = None
        self.source_stat = None     # the recording's size and time of change
        self.plot_only = False      # converted by an earlier batch; only its picture is missing
        self.plot_status = None     # scanlist-plot's exit status

    @property
    def ok(self):
        return self.result == "ok" or self.earlier


def split_line(line):
    if line.count("\t") == 6:
        return [f.strip(" ") for f in line.split("\t")]
    return re.split(r"[ \t]+", line.strip(" \t"))


def without_compression(base):
    for suffix in COMPRESSED_RECORDING:
        if base.endswith(suffix) and len(base) > len(suffix):
            return base[:-len(suffix)]
    return base


def run_name(base):
    """The run directory's name: the file name less a compression suffix and
    less its extension."""
    stem = without_compression(base)
    dot = stem.rfind(".")
    name = stem[:dot] if dot >= 0 else stem
    return name if name else stem


def entry_name(base):
    """The name under which the run directory holds the recording.  scanlist
    reads at most 72 characters of a name, so a long or unusual one is
    answered through a plain short name instead."""
    stem = without_compression(base)
    if (len(stem) > 72 or not re.fullmatch(r"[A-Za-z0-9._+-]+", stem) or stem.startswith(".")
            or stem in RESERVED or stem.startswith(LISTING) or stem.startswith("console.")):
        return "recording"
    return stem


VALUE_TROUBLE = re.compile(r"[\s,/*'\"]")


# How many names a row may try when those before are held on disk by other
# recordings' runs.
CANDIDATES = 50


def give_names(rows):
    """Each row's run directory name, unique within the table: the plain name,
    or for a repeated one the first free of NAME-LINENO, NAME-LINENO-2, ...
    (free of every plain name of the table too, so that no later row can
    take it).  Then the further names a row may move on to when the one
    given is held on disk by another recording's run.  The names depend on
    the whole table, not on -l, so that array jobs given the same table
    agree on them."""
    plain = {run_name(os.path.basename(r.fields[0])) for r in rows}
    given = set()

    def free(name):
        return name not in given and name not in plain

    for row in rows:
        name = run_name(os.path.basename(row.fields[0]))
        if name in ("", ".", ".."):
            row.problem = row.problem or (
                "refused", f"'{shown(row.fields[0])}' gives the run directory name "
                           f"'{shown(name)}', which names no directory of its own")
            continue
        if name in given:
            name = next(n for n in suffixed(f"{name}-{row.lineno}") if free(n))
        given.add(name)
        row.name = name
    taken = plain | given
    for row in rows:
        row.taken = taken


def candidates(row):
    """The row's name, then the names it may move on to when that one is held
    on disk by another recording's run: none a name of the table."""
    yield row.name
    for name in suffixed(row.name, CANDIDATES):
        if name not in row.taken:
            yield name


def suffixed(name, count=None):
    """name, name-2, name-3, ..."""
    yield name
    k = 2
    while count is None or k <= count:
        yield f"{name}-{k}"
        k += 1


def not_text(data):
    """Why the bytes are no table at all (a recording given as the table,
    say), or None."""
    nul = data.find(b"\0")
    if nul >= 0:
        return f"a NUL byte at offset {nul}"
    head = data[:TEXT_CHECK]
    odd = CONTROL.search(head)
    if odd:
        return f"the control byte 0x{odd.group()[0]:02x} at offset {odd.start()}"
    if len(head) == TEXT_CHECK and b"\n" not in head:
        return f"no line end in its first {TEXT_CHECK} bytes"
    return None


TEXT_CHECK = 1 << 16
CONTROL = re.compile(rb"[\x01-\x08\x0e-\x1a\x1c-\x1f]")


def comma_separated(line):
    """A line as a spreadsheet exports it: seven fields between commas, and
    not the six TABs of a TAB-separated line."""
    return line.count("\t") != 6 and "," in line and len(next(csv.reader([line]))) == 7


def csv_fields(line):
    return [f.strip(" \t") for f in next(csv.reader([line]), [])]


def heading(fields):
    """A header row of a spreadsheet: its hour is no number."""
    return len(fields) == 7 and not re.fullmatch(r"[+-]?[0-9]+", fields[1])


BYTE_ORDER_MARK = b"\xef\xbb\xbf"


# A campaign far beyond any cluster's array size; the bounds keep a batch's
# memory in tens of megabytes whatever file is given as its table.
MAX_TABLE_BYTES = 64 << 20
MAX_RECORDINGS = 100_000


def parse_table(data):
    """The rows of a table's bytes: blank- or TAB-separated, or comma-separated
    with an optional header row."""
    rows = []
    separated = None
    if data.startswith(BYTE_ORDER_MARK):
        data = data[len(BYTE_ORDER_MARK):]  # as spreadsheets and some editors write UTF-8
    for lineno, raw in enumerate(io.BytesIO(data), start=1):
        line = os.fsdecode(raw.rstrip(b"\n")).rstrip("\r")
        if not line.strip(" \t") or line.lstrip(" \t").startswith("#"):
            continue
        if separated is None:
            separated = comma_separated(line)
            if separated and heading(csv_fields(line)):
                continue
        fields = csv_fields(line) if separated else split_line(line)
        if separated and not any(fields):
            continue  # an empty spreadsheet row
        if len(rows) == MAX_RECORDINGS:
            raise TableError(f"the table has more than {MAX_RECORDINGS} recordings; "
                             "split it into several tables")
        row = Row(len(rows) + 1, lineno, fields)
        rows.append(row)
        row.problem = line_problem(line, lineno, fields)
    give_names(rows)
    return rows


def line_problem(line, lineno, fields):
    if len(fields) != 7:
        return ("bad table line", f"table line {lineno} has {len(fields)} fields, not 7")
    if any(not v for v in fields[1:]):
        return ("bad table line", f"table line {lineno} has an empty field")
    # Each field must be one answer: anything that separates, ends or
    # repeats values in the dialogue would shift the others.
    odd = next((v for v in fields[1:] if VALUE_TROUBLE.search(v)), None)
    if odd is not None:
        return ("bad table line", f"table line {lineno}: '{shown(odd)}' is not a single value")
    return None


def read_table(path):
    try:
        data = read_bytes(path, limit=MAX_TABLE_BYTES + 1, follow=True)
    except OSError as e:
        raise TableError(f"cannot read the table '{shown(path)}': {e.strerror}")
    if len(data) > MAX_TABLE_BYTES:
        raise TableError(f"'{shown(path)}' is larger than {MAX_TABLE_BYTES >> 20} MiB, too large "
                         "for a table of recordings; split it into several tables")
    why = not_text(data)
    if why:
        raise TableError(f"'{shown(path)}' is not a table but binary data ({why}); a table is "
                         "text, one line per recording")
    return parse_table(data)
