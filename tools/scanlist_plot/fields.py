"""The columns of a listing line, read by their byte positions.

A listing line is 59 characters, I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7, then its
line end.  Two readers give the same answer:

- parse_line, one line at a time with plain Python: the definition of what
  a readable field is, and the reader of every line the fast one declines;
- parse_rows, a whole block of lines at once: each field is loaded as one
  64-bit word per line (a strided view of the bytes, no copy) and checked and
  converted with whole-word arithmetic, eight characters at a time.  A line
  it cannot vouch for is marked and handed to parse_line.

Fixed-point fields are kept as integers in units of their last decimal
(range and angle in thousandths, thr in 1e-7 hours), so nothing is rounded.
"""

import re

import numpy as np

from .names import shown_bytes

# Column, width and decimals of each field (decimals None: integer field).
FIELDS = {
    "scan": (0, 7, None),
    "index": (7, 4, None),
    "range": (11, 9, 3),
    "byte": (20, 4, None),
    "angle": (24, 9, 3),
    "seconds": (33, 6, None),
    "time": (39, 9, 5),
    "thr": (48, 11, 7),
}
LINE_CHARS = 59
# The fields a picture is made of, in the order parse_line gives them.
USED = ("scan", "index", "range", "angle", "thr")


class FieldError(Exception):
    """A field that holds no number; the message names the field."""


_INT = re.compile(rb" *-?[0-9]+\Z")
_FIXED = {d: re.compile(rb" *-?[0-9]*\.[0-9]{%d}\Z" % d) for d in (3, 5, 7)}


def _field(line, name):
    col, width, dec = FIELDS[name]
    text = bytes(line[col:col + width])
    pattern = _INT if dec is None else _FIXED[dec]
    if not pattern.match(text):
        shown = shown_bytes(text)
        if text and text.strip(b"*") == b"":
            raise FieldError(f"{name} field '{shown}' is asterisks: "
                             f"the value was too wide for its column")
        raise FieldError(f"{name} field '{shown}' is not a number")
    body = text.replace(b".", b"").strip()
    if body in (b"", b"-"):  # no digit before the point: "-.500"
        body += b"0"
    return int(body)


def parse_line(line, names=USED):
    """The named fields of one 59-character line as integers, or FieldError."""
    return tuple(_field(line, name) for name in names)


# Whole-word arithmetic.  A field is moved to the top bytes of a little-endian
# 64-bit word (its first character in the lowest of them) with blanks below;
# a valid integer field is then blanks, an optional minus and at least one
# digit, the digits reaching the top byte.
_U = np.uint64


def _rep(byte):
    return _U(int.from_bytes(bytes([byte]) * 8, "little"))


_X30, _X20, _X7F, _X76, _X80, _X0D, _X0F = (
    _rep(0x30), _rep(0x20), _rep(0x7F), _rep(0x76), _rep(0x80), _rep(0x0D), _rep(0x0F))
_TOPBYTE = _U(0xFF << 56)


def _words(buf, offset, rows, stride, col):
    # Copied at once: arithmetic straight on the unaligned strided view is
    # several times slower than the copy.
    return np.ndarray((rows,), dtype="<u8", buffer=buf, offset=offset + col, strides=(stride,)).copy()


def _nondigits(u):
    """Byte mask (0xFF per byte) of the bytes of u that are not digits."""
    x = u ^ _X30
    nd = ((x & _X7F) + _X76) | x
    nd &= _X80
    nd >>= _U(7)
    nd *= _U(0xFF)
    return nd


def _value_of_digits(d):
    """The decimal value of eight digit bytes (0..9 each), first byte first."""
    d = ((d & _X0F) * _U(2561)) >> _U(8)
    d = ((d & _U(0x00FF00FF00FF00FF)) * _U(6553601)) >> _U(16)
    d = ((d & _U(0x0000FFFF0000FFFF)) * _U(42949672960001)) >> _U(32)
    return d


def _drop_masks(byte):
    low = (1 << (8 * byte)) - 1
    return _U(low), _U(~(low | (0xFF << (8 * byte))) & 0xFFFFFFFFFFFFFFFF)


_DROP4 = _drop_masks(4)


def _signed_word(u, drop=None):
    """Checks and converts top-aligned words: (ok, magnitude, minus).

    drop holds the masks of a byte that was a decimal point turned into a
    '0'; it is left out of the value."""
    ndm = _nondigits(u)
    ok = (ndm & (ndm + _U(1))) == 0          # the non-digits are a low run
    ok &= (ndm & _TOPBYTE) == 0              # and the top byte is a digit
    y = (u ^ _X20) & ndm                     # blanks give 0, a minus 0x0D
    top = ndm ^ (ndm >> _U(8))               # the highest byte of the run
    minus = y != 0
    ok &= ~minus | (y == (top & _X0D))
    digits = (u ^ _X30) & ~ndm
    if drop is not None:
        low, high = drop
        ok &= (digits & ~(low | high)) == 0  # the point itself, not a digit look-alike
        digits = ((digits & low) << _U(8)) | (digits & high)
    return ok, _value_of_digits(digits).astype(np.int64), minus


def _signed(ok_mag_minus):
    ok, value, minus = ok_mag_minus
    np.negative(value, out=value, where=minus)
    return ok, value


def _point_to_zero(byte):
    # '.' ^ 0x1E == '0': a point in place reads as a digit, anything else not.
    return _U(0x1E << (8 * byte))


def _bytes(buf, offset, rows, stride, col):
    return np.ndarray((rows,), dtype=np.uint8, buffer=buf, offset=offset + col, strides=(stride,))


def _runs(*words):
    """Lines that differ from the line before in any of the word arrays; the
    first line counts as changed."""
    change = np.empty(len(words[0]), dtype=bool)
    change[:1] = True
    np.not_equal(words[0][1:], words[0][:-1], out=change[1:])
    for w in words[1:]:
        change[1:] |= w[1:] != w[:-1]
    return change


def _per_line(change, ok, value):
    """Spreads values read on the changed lines over every line."""
    if len(change) == len(value):
        return ok, value
    at = np.cumsum(change) - 1
    return ok[at], value[at]


def _scan_word(w):
    return (w << _U(8)) | _U(0x20)


def _index_word(w):
    return (w & _U(0xFFFFFFFF00000000)) | _U(0x20202020)


def _fixed3(first, words):
    """F9.3 fields whose first character is blank (magnitude below 10000),
    from that character and a word of the other eight; the others are left
    to parse_line."""
    ok, value = _signed(_signed_word(words ^ _point_to_zero(4), _DROP4))
    ok &= first == 0x20
    return ok, value


def _thr(whole_words, frac_words):
    """F11.7: the whole part in the top three bytes of one word, the point
    and seven decimals in the next."""
    ok, whole, minus = _signed_word((whole_words & _U(0xFFFFFF0000000000)) | _U(0x2020202020))
    w = frac_words ^ _point_to_zero(0)
    ok &= _nondigits(w) == 0
    w ^= _X30
    ok &= (w & _U(0xFF)) == 0
    thr = whole * 10_000_000 + _value_of_digits(w).astype(np.int64)
    np.negative(thr, out=thr, where=minus)
    return ok, thr


def parse_rows(buf, offset, rows, stride):
    """Reads scan, index, range and thr of `rows` lines that start at
    buf[offset] and follow each other every `stride` bytes.

    Returns (ok, values): ok is False where the line must go through
    parse_line; values maps each field to an int64 array.  Scan and thr
    change only every few lines, so they are converted only where their
    characters differ from the line before."""
    w = _words(buf, offset, rows, stride, 0) & _U(0x00FFFFFFFFFFFFFF)
    change = _runs(w)
    ok, scan = _per_line(change, *_signed(_signed_word(_scan_word(w[change]))))

    good, index = _signed(_signed_word(_index_word(_words(buf, offset, rows, stride, 3))))
    ok = ok & good

    col = FIELDS["range"][0]
    good, rng = _fixed3(_bytes(buf, offset, rows, stride, col), _words(buf, offset, rows, stride, col + 1))
    ok &= good

    whole = _words(buf, offset, rows, stride, 43) & _U(0xFFFFFF0000000000)
    frac = _words(buf, offset, rows, stride, 51)
    change = _runs(frac, whole)
    good, thr = _per_line(change, *_thr(whole[change], frac[change]))
    ok &= good
    return ok, {"scan": scan, "index": index, "range": rng, "thr": thr}


def parse_angles(buf, offset, stride, rows):
    """The angle field of the given lines (an index array): (ok, values)."""
    n = int(rows[-1]) + 1 if len(rows) else 0
    col = FIELDS["angle"][0]
    return _fixed3(_bytes(buf, offset, n, stride, col)[rows], _words(buf, offset, n, stride, col + 1)[rows])
