"""Pre-flight: each table line checked against what its recording holds,
before anything is converted.  Where the line cannot be right, the run is
refused with the reason (or, with --force, converted and marked)."""

from .files import read_bytes
from .findings import warning

# Magic bytes of the compressors a recording may come through.
MAGIC = ((b"\x28\xb5\x2f\xfd", "zstd", ".zst"), (b"\x1f\x8b", "gzip", ".gz"),
         (b"\xfd7zXZ\x00", "xz", ".xz"))


def sniff_compression(path):
    """The compressor whose data the file holds, or None."""
    try:
        head = read_bytes(path, 8, follow=True)
    except OSError:
        return None
    return next(((name, suffix) for magic, name, suffix in MAGIC if head.startswith(magic)), None)


def _int(text):
    try:
        return int(text)
    except ValueError:
        return None


def header_verdict(info):
    """scaninfo's clear answer to "header or not", or None where the scan
    blocks line up both ways (or neither)."""
    fits = info.get("header_layout_fits"), info.get("no_header_layout_fits")
    if None not in fits and fits[0] == fits[1]:
        return None
    has = info.get("has_header")
    return bool(has) if has is not None else None


def judge(local, fields, header, info):
    """(refusals, warnings) for one table line and its recording (local: the
    run directory's entry, a decompressed copy for a compressed one)."""
    refusals, warnings = [], []
    compressed = sniff_compression(local)
    if info and info.get("compression"):
        compressed = compressed or (info["compression"], "." + {"zstd": "zst", "gzip": "gz"}.get(
            info["compression"], info["compression"]))
    if compressed:
        name, suffix = compressed
        refusals.append(f"the recording is {name}-compressed data: name it *{suffix} to have it "
                        "decompressed for the run")
        return refusals, warnings
    if not info:
        return refusals, warnings  # no scaninfo: the table is taken as it is
    if info.get("foreign") or info.get("convertible") is False or info.get("ok") is False:
        why = info.get("error") or (f"it looks like {info['foreign']}" if info.get("foreign") else None)
        if not why:
            why = next(iter(info.get("warnings") or []), "scaninfo finds it cannot be converted")
        refusals.append(f"not a recording scanlist can convert: {why}")
        return refusals, warnings

    verdict = header_verdict(info)
    if verdict is None:
        warnings.append(warning("header", 1, "scaninfo cannot judge the header (the blocks line up "
                                             f"both ways or neither); converted with header "
                                             f"{'t' if header else 'f'} as the table says"))
    elif verdict != header:
        refusals.append(f"the table answers header {'t' if header else 'f'}, but the recording "
                        f"{'begins with a header' if verdict else 'has no header'} "
                        f"(scaninfo: lheader {'t' if verdict else 'f'})")
        return refusals, warnings

    whole = info.get("whole_blocks")
    if isinstance(whole, int) and verdict is not None:
        first, last = _int(fields[3]), _int(fields[4]) if fields[4] != "end" else None
        if whole == 0:
            refusals.append("the recording holds no whole scan block")
        elif first is not None and first > whole:
            refusals.append(f"firstscan {first} is past the end: the recording has {whole} whole "
                            "scan blocks")
        elif last is not None and last > whole:
            refusals.append(f"lastscan {last} is past the last whole scan block, {whole}")
    return refusals, warnings
