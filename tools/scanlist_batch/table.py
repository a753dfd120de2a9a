"""The table: one line per recording, split into the file and the six
dialogue answers, and the run directory name each recording gets."""

import os
import re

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
        self.dir = None
        self.problem = None         # why the row cannot run: (result, reason)
        self.status = None          # scanlist's exit status
        self.result = "not run"
        self.reason = None
        self.scans = "-"
        self.earlier = False        # done by an earlier batch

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


def parse_table(data):
    """The rows of a table's bytes."""
    rows = []
    used = set()
    for lineno, raw in enumerate(data.split(b"\n"), start=1):
        line = os.fsdecode(raw).rstrip("\r")
        if not line.strip(" \t") or line.lstrip(" \t").startswith("#"):
            continue
        fields = split_line(line)
        row = Row(len(rows) + 1, lineno, fields)
        rows.append(row)
        # The name depends on the whole table, not on -l, so that array jobs
        # given the same table agree on it.
        name = run_name(os.path.basename(fields[0]))
        if name in ("", ".", ".."):
            row.problem = ("refused", f"'{shown(fields[0])}' gives the run directory name "
                                      f"'{shown(name)}', which names no directory of its own")
        else:
            if name in used:
                name = f"{name}-{lineno}"
            used.add(name)
            row.name = name
        if "\0" in line:
            row.problem = ("bad table line", f"table line {lineno} holds a NUL byte")
        elif len(fields) != 7:
            row.problem = ("bad table line", f"table line {lineno} has {len(fields)} fields, not 7")
        elif any(not v for v in fields[1:]):
            row.problem = ("bad table line", f"table line {lineno} has an empty field")
        else:
            # Each field must be one answer: anything that separates, ends or
            # repeats values in the dialogue would shift the others.
            odd = next((v for v in fields[1:] if VALUE_TROUBLE.search(v)), None)
            if odd is not None:
                row.problem = ("bad table line", f"table line {lineno}: '{shown(odd)}' is not a single value")
    return rows


def read_table(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise TableError(f"cannot read the table '{shown(path)}': {e.strerror}")
    return parse_table(data)
