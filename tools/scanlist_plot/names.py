"""File names as shown on a terminal, in a summary and in a picture.

A name is whatever bytes the file system holds: bytes that are not UTF-8
are shown as \\xNN, and so are control characters, which a terminal would
obey and a font has no glyph for."""

import os
import re

_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


def _escaped(text):
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def shown(name):
    try:
        raw = os.fsencode(name)
    except UnicodeEncodeError:     # a lone surrogate that stands for no byte
        raw = name.encode("utf-8", "backslashreplace")
    return _escaped(raw.decode("utf-8", "backslashreplace"))


def shown_bytes(data):
    """Bytes of a listing, which should be plain ASCII."""
    return _escaped(data.decode("ascii", "backslashreplace"))
