"""lastscan "end": the number of the last whole scan block of a recording."""

import json
import os
import subprocess


def last_block(path, header, scaninfo):
    """The number of the last whole scan block, for lastscan "end": from
    scaninfo when it is there and judges the header as the table does, else
    from the file's size and layout.  1 when that cannot be worked out: the
    run itself then says what is wrong."""
    if scaninfo:
        try:
            r = subprocess.run([scaninfo, "--json", "--", path], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
            if r.returncode == 0:
                info = json.loads(r.stdout)["files"][0]
                if info.get("ok") and bool(info.get("has_header")) == header:
                    return max(1, int(info["whole_blocks"]))
        except (OSError, subprocess.SubprocessError, ValueError, KeyError, IndexError, TypeError):
            pass
    # With a header (47 bytes) the layout comes from its words at offsets 10
    # (bytes per measurement) and 12 (measurements per block); without one
    # the blocks start at byte 1675 and hold 208 measurements of 8 bytes.
    nbytes, nmeas, start = 8, 208, 1674
    try:
        size = os.stat(path).st_size
        if header:
            start = 47
            with open(path, "rb") as f:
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

