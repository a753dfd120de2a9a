#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a valid or nearly valid input in the target's own format (see
the comment at the top of each *_fuzz.cpp), so that fuzzing starts from the
main paths: both record layouts, with and without a header, the end-of-file
exit, the failures of the dialogue, the name prompt.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- freeform
# byte 0: number of variables - 1; bytes 1-2: two bits of kind per variable
# (0 integer, 1 real, 2 logical).
def kinds(*ks):
    bits = 0
    for i, k in enumerate(ks):
        bits |= "IRL".index(k) << (2 * i)
    return bytes([len(ks) - 1]) + struct.pack("<H", bits)


RUN_VARS = kinds("I", "R", "I", "I", "L", "L")
for name, text in [
    ("blanks", b"17 30.5 1 100 t t\n"),
    ("commas", b"17,30.5,1,100,.true.,.false.\r\n"),
    ("two-lines", b"17 30.5\n\n1 100 t\nf\n"),
    ("empty-values", b"17 , , 1 100 t t\n"),
    ("repeats", b"17 30.5 2*1 2*t\n"),
    ("slash", b"17 30.5 1 100 / and more\n"),
    ("reals", b"+017 1.5-3 --5 0*1\n"),
    ("bad-logical", b"17 3.05d1 1 100 yes no\n"),
]:
    put("freeform", name, RUN_VARS + text)
put("freeform", "reals-only", kinds("R", "R", "R", "R", "R", "R", "R", "R") +
    b"INF -nan .5 3.05Q1 1e400 4.9406564584124654e-324 12345678901234567890123 E5\n")
put("freeform", "integers", kinds("I", "I", "I") + b"-2147483648 2147483648 '17'\n")

# ---------------------------------------------------------------- field
# byte 0: 0 64-bit real, 1 32-bit real, 2 integer; byte 1 width; byte 2
# decimals; then the value, little-endian.
for name, kind, w, d, value in [
    ("f9.5-12.5", 0, 9, 5, struct.pack("<d", 12.5)),
    ("f9.5-999.999996", 0, 9, 5, struct.pack("<d", 999.999996)),
    ("f9.2-0.125", 0, 9, 2, struct.pack("<d", 0.125)),
    ("f11.7-nan", 0, 11, 7, struct.pack("<Q", 0xFFF8000000000001)),
    ("f255.255-tiny", 0, 255, 255, struct.pack("<d", 5e-324)),
    ("f12.6-float", 1, 12, 6, struct.pack("<f", 1234.5678)),
    # Once a negative shift in a faster renderer, found by fuzzing.
    ("f9.8-float-half", 1, 9, 8, struct.pack("<f", 0.5)),
    ("i7-min", 2, 7, 0, struct.pack("<i", -2147483648)),
]:
    put("field", name, bytes([kind, w, d]) + value)

# ---------------------------------------------------------------- run
# byte 0: flags (bit 0: a former listing exists); bytes 1-2: length of the
# answers; the answers; the scanner file "s".
def run_seed(answers, scan, former=False):
    return bytes([1 if former else 0]) + struct.pack("<H", len(answers)) + answers + scan


def header(nbytes, nmeas, angleid=4):
    h = bytearray(47)
    struct.pack_into("<i", h, 0, 47)
    struct.pack_into("<h", h, 4, nbytes * nmeas + 2)
    struct.pack_into("<hh", h, 10, nbytes, nmeas)
    struct.pack_into("<fff", h, 34, 0.008, 0.01, 1e-5)
    h[46] = angleid
    return bytes(h)


def record8(irange, ibyte, iangle, itimer):
    return struct.pack("<HbH", irange, ibyte, iangle) + struct.pack("<I", itimer)[:3]


def record5(irange, ibyte, iangle):
    return struct.pack("<HbH", irange, ibyte, iangle)


def blocks(count, nmeas, record, syncseq, start_timer=40000, step=3):
    out = b""
    t = start_timer
    for b in range(count):
        out += struct.pack("<h", syncseq)
        for i in range(nmeas):
            out += record(t % 100000)
            t += step
        t += 1875
    return out


example = record8(10000, -2, 12345, 50000)
put("run", "no-header", run_seed(b"s\n10 0 1 1 t f\n",
                                 bytes(1674) + struct.pack("<h", 1664) + example * 208))
put("run", "header-past-end", run_seed(
    b"s\n17 30.5 1 100 t t\n",
    header(8, 4) + blocks(3, 4, lambda t: record8(700, 3, 9999, t), 32, 99990)))
put("run", "five-byte-cut", run_seed(
    b"s\n0 0 0 2 t t\n",
    header(5, 3) + blocks(2, 3, lambda t: record5(t & 0xFFFF, -1, 20000), 15)[:-2],
    former=True))
put("run", "nbytes-6", run_seed(b"s\n1,2,1,1,.true.,.true.\n",
                                header(6, 2, angleid=3) + bytes(14)))
put("run", "header-cut", run_seed(b"s\n10 0 1 1 f t\n", header(8, 4)[:20], former=True))
put("run", "name-prompt", run_seed(
    b"\n10 0 -5 3 t t\n\n   \ns\n",
    header(8, 2) + blocks(4, 2, lambda t: record8(1, 0, 1, t), 16)))
put("run", "central-glitch", run_seed(
    b"s\r\n0 2 2 4 t t\n",
    header(8, 110) + blocks(3, 110, lambda t: record8(t & 0xFFFF, 5, t & 0xFFFF,
                                                      t if t % 37 else t + 50000), 880)))
put("run", "repeat-slash", run_seed(b"s\n10 30 2*1 /\n",
                                    bytes(1674) + struct.pack("<h", 1) + example * 208))

# ---------------------------------------------------------------- decompress
# byte 0: low two bits the format (0 zstd, 1 gzip, 2 xz), the rest the most
# bytes a pull gives (times 97, plus 1); then the compressed data.
import gzip
import lzma


def zstd_frame(payload):
    """One zstd frame of a raw block and one of an RLE block, written by hand
    (the standard library has no zstd)."""
    def frame(block_type, size, content):
        # Single segment, content size in one byte.
        head = b"\x28\xb5\x2f\xfd" + bytes([0x20, size])
        return head + struct.pack("<I", (size << 3) | (block_type << 1) | 1)[:3] + content
    return frame(0, len(payload), payload) + frame(1, 200, b"\x07")


payload = bytes(range(40)) * 4
put("decompress", "zstd", bytes([0]) + zstd_frame(payload))
put("decompress", "gzip-two-members", bytes([1 | 4 << 2]) + gzip.compress(payload, mtime=0) * 2)
put("decompress", "xz", bytes([2]) + lzma.compress(payload))
put("decompress", "xz-cut", bytes([2 | 1 << 2]) + lzma.compress(payload)[:-7])
