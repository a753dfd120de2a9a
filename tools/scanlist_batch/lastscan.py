"""lastscan "end": the number of the last whole scan block of a recording."""

import json
import os
import subprocess

from .files import open_regular


def scaninfo_report(batch, row, path):
    """scaninfo's JSON report of one recording, or None when there is no
    scaninfo or it gives none."""
    scaninfo = batch.opts.scaninfo
    if not scaninfo:
        return None
    try:
        p = batch.spawn(row, [scaninfo, "--json", "--", path], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        with p.stdout:
            out = p.stdout.read(1 << 20)
        batch.reap(p)
        files = json.loads(out)["files"]
        return files[0] if isinstance(files[0], dict) else None
    except (OSError, subprocess.SubprocessError, ValueError, KeyError, IndexError, TypeError):
        return None


def last_block(batch, row, path, header, info=None):
    """The number of the last whole scan block, for lastscan "end": from
    scaninfo when it is there and judges the header as the table does, else
    from the file's size and layout.  1 when that cannot be worked out: the
    run itself then says what is wrong."""
    if info is None:
        info = scaninfo_report(batch, row, path)
    try:
        if info and info.get("ok") and bool(info.get("has_header")) == header:
            return max(1, int(info["whole_blocks"]))
    except (KeyError, TypeError, ValueError):
        pass
    return last_block_by_size(path, header)


def last_block_by_size(path, header):
    # With a header (47 bytes) the layout comes from its words at offsets 10
    # (bytes per measurement) and 12 (measurements per block); without one
    # the blocks start at byte 1675 and hold 208 measurements of 8 bytes.
    nbytes, nmeas, start = 8, 208, 1674
    try:
        with os.fdopen(open_regular(path), "rb") as f:
            size = os.fstat(f.fileno()).st_size
            if header:
                start = 47
                f.seek(10)
                words = f.read(4)
                if len(words) < 4:
                    return 1
                nbytes = int.from_bytes(words[0:2], "little", signed=True)
                nmeas = int.from_bytes(words[2:4], "little", signed=True)
    except OSError:
        return 1
    block = nbytes * nmeas + 2
    n = (size - start) // block if block > 2 and size > start else 0
    return max(1, n)
