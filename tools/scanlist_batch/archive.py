"""A compressed listing that did not end well: kept under its partial name,
cut back to whole lines, or removed when no whole line is left."""

import os
import subprocess

from .files import create, remove_own

CHUNK = 1 << 20


def _decompressed(program, path):
    # In a session of their own, as every program of a run: a Ctrl-C at the
    # terminal must not cut the salvage short.
    return subprocess.Popen([program, "-d", "-c", "-q", "--", path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)


def whole_length(program, path):
    """(bytes up to the end of the last whole line, all bytes, whole lines)
    of what decompresses from the archive; a damaged end counts as cut."""
    p = _decompressed(program, path)
    total = whole = lines = 0
    with p.stdout:
        while True:
            chunk = p.stdout.read(CHUNK)
            if not chunk:
                break
            end = chunk.rfind(b"\n")
            if end >= 0:
                whole = total + end + 1
                lines += chunk.count(b"\n")
            total += len(chunk)
    if p.wait() != 0:
        total += 1  # the archive itself is cut: never whole as it stands
    return whole, total, lines


def cut_to_whole_lines(program, path):
    """Leaves at path an archive of the listing's whole lines only; returns
    how many lines it holds (0: the archive was removed)."""
    whole, total, lines = whole_length(program, path)
    if whole == 0:
        remove_own(path)
        return 0
    if whole == total:
        return lines
    tmp = path + ".new"
    source = _decompressed(program, path)
    out = os.fdopen(create(tmp), "wb")
    try:
        with out:
            sink = subprocess.Popen([program, "-q", "-c"], stdin=subprocess.PIPE, stdout=out,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            left = whole
            with source.stdout, sink.stdin:
                while left:
                    chunk = source.stdout.read(min(CHUNK, left))
                    if not chunk:
                        break
                    sink.stdin.write(chunk)
                    left -= len(chunk)
            source.kill()
            source.wait()
            if sink.wait() != 0 or left:
                raise OSError(f"cannot recompress {os.path.basename(path)}")
        os.replace(tmp, path)
    except Exception:
        remove_own(tmp)
        remove_own(path)
        return 0
    return lines
