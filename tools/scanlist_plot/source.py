"""Listing files as runs of whole fixed-length lines.

A plain listing is memory-mapped, a window at a time, and handed out in
place; a .gz listing is decompressed with the gzip module, an .xz one with
lzma and a .zst one through `zstd -dc`, all into one reused buffer, so memory
stays the same whatever the length.  What a file is comes from its first
bytes, not its name.  Lines
are 59 characters and CR LF (or a bare LF, as after `tr -d '\\r'`), so the
lines of a stretch follow each other every 61 (60) bytes; a line of another
length is reported and skipped, and reading goes on after its line end.
"""

import gzip
import lzma
import mmap
import os
import stat
import subprocess
import zlib

import numpy as np

from .fields import LINE_CHARS

CHUNK_ROWS = 1 << 15          # lines handed out at a time
MAX_LINE = 1 << 16            # a "line" longer than this is not a listing's
STREAM_BUFFER = 4 << 20
MAP_WINDOW = 16 << 20


class ListingError(Exception):
    """A listing that cannot be read at all; the message says why."""


class _MappedWindow:
    """The file mapped a window at a time, so that what has been read is
    let go again and memory stays bounded."""

    def __init__(self, f, size):
        self.f, self.size = f, size
        self.data = None
        self.origin = 0                # file offset of data[0]
        self.start = self.end = 0
        self.eof = False
        self.refill()

    def refill(self):
        if self.eof:
            return False
        at = self.origin + self.start
        origin = at - at % mmap.ALLOCATIONGRANULARITY
        length = min(MAP_WINDOW, self.size - origin)
        # The old mapping goes once nothing looks into it any more.
        # Faulting the window in with the mapping is cheaper than page by page.
        flags = mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)
        self.data = mmap.mmap(self.f.fileno(), length, flags=flags, prot=mmap.PROT_READ, offset=origin)
        self.start, self.end, self.origin = at - origin, length, origin
        self.eof = origin + length >= self.size
        return True

    def close(self):
        self.data = None


class _StreamWindow:
    """A decompressed stream, seen through one buffer that is refilled by
    moving what is left to its front."""

    def __init__(self, stream):
        self.stream = stream
        self.data = bytearray(STREAM_BUFFER + MAX_LINE)
        self.view = memoryview(self.data)
        self.start = self.end = 0
        self.eof = False

    def refill(self):
        if self.eof:
            return False
        left = self.end - self.start
        if self.start:
            self.data[:left] = self.data[self.start:self.end]
            self.start, self.end = 0, left
        while self.end < len(self.data) and not self.eof:
            got = self.stream.readinto(self.view[self.end:])
            if not got:
                self.eof = True
            else:
                self.end += got
        return True

    def close(self):
        self.view.release()


class _Zstd:
    """`zstd -dc FILE` as a readable stream; its failure is ours."""

    def __init__(self, f):
        # It reads the file we opened and checked, never the name again.
        try:
            self.proc = subprocess.Popen(["zstd", "-dcq"], stdin=f,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except FileNotFoundError:
            raise ListingError("reading a .zst listing needs the zstd program (Debian package zstd)")

    def readinto(self, view):
        got = self.proc.stdout.readinto(view)
        if not got:
            err = self.proc.stderr.read().decode(errors="replace").strip()
            if self.proc.wait() != 0:
                raise ListingError("zstd cannot decompress it: " + (err.splitlines() or ["failed"])[-1])
        return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class _Library:
    """A stream of the standard library's gzip or lzma module."""

    def __init__(self, f, opener, name):
        self.f, self.name = opener(f), name

    def readinto(self, view):
        try:
            return self.f.readinto(view)
        except (OSError, EOFError, zlib.error, lzma.LZMAError) as e:
            raise ListingError(f"cannot decompress it as {self.name}: {e}")

    def close(self):
        self.f.close()


# First bytes of the compressed formats: those read, then those only named.
_READ = {b"\x1f\x8b": "gzip", b"\x28\xb5\x2f\xfd": "zstd", b"\xfd7zXZ\x00": "xz"}
_SUFFIX = {".gz": "gzip", ".zst": "zstd", ".xz": "xz"}
_NAMED = [(b"BZh", "bzip2-compressed"), (b"\x04\x22\x4d\x18", "lz4-compressed"),
          (b"LZIP", "lzip-compressed"), (b"\x5d\x00\x00", "lzma-compressed (not .xz)"),
          (b"PK\x03\x04", "a zip archive"), (b"7z\xbc\xaf\x27\x1c", "a 7z archive"),
          (b"\x1f\x9d", "compress(1)ed (.Z)"), (b"\x89PNG", "a PNG picture"), (b"%PDF", "a PDF document")]
READABLE = "plain listings and .gz, .zst and .xz ones"


def compression(head, path):
    """The compression of a file that begins with `head`: None (plain),
    'gzip', 'zstd' or 'xz'; ListingError for a format not read here."""
    for magic, name in _READ.items():
        if head.startswith(magic):
            return name
    for magic, what in _NAMED:
        if head.startswith(magic):
            raise ListingError(f"is {what}, a format scanlist-plot does not read (it reads {READABLE})")
    for suffix, name in _SUFFIX.items():
        if path.endswith(suffix):
            raise ListingError(f"cannot decompress it: its name ends in {suffix}, but it is not {name} data")
    return None


def _kind(mode):
    for test, what in ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return what
    return "not a regular file"


def not_regular(mode):
    """Why a file of this mode is not taken, or None for a regular file."""
    if stat.S_ISREG(mode):
        return None
    what = _kind(mode)
    return f"is {what}" + ("" if what.startswith("not") else ", not a regular file")


def open_regular(path):
    """The regular file at path, opened for reading.  A FIFO or device is
    refused before it is opened, and opened without blocking, in case it was
    put there between the look and the opening."""
    try:
        why = not_regular(os.stat(path).st_mode)
        if why:
            raise ListingError(why)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise ListingError(e.strerror or str(e))
    try:
        why = not_regular(os.fstat(fd).st_mode)
        if why:
            raise ListingError(why)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


class Listing:
    """An open listing: `stride` is the length of a line with its line end."""

    def __init__(self, path):
        self.path = path
        self._stream = self.window = None
        self._file = open_regular(path)
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        f = self._file
        try:
            head = os.pread(f.fileno(), 8, 0)
            size = os.fstat(f.fileno()).st_size
        except OSError as e:
            raise ListingError(e.strerror or str(e))
        self.compression = compression(head, self.path)
        self.compressed = self.compression is not None
        if self.compression == "zstd":
            self._stream = _Zstd(f)
        elif self.compression == "gzip":
            self._stream = _Library(f, lambda g: gzip.GzipFile(fileobj=g, mode="rb"), "gzip")
        elif self.compression == "xz":
            self._stream = _Library(f, lambda g: lzma.LZMAFile(g, "rb"), "xz")
        if self._stream is not None:
            self.window = _StreamWindow(self._stream)
            self.window.refill()
        elif size:
            self.window = _MappedWindow(f, size)
        self.stride = self._line_length()

    def _line_length(self):
        w = self.window
        if w is None or w.end == w.start:
            raise ListingError("is empty: no listing lines")
        head = bytes(w.data[w.start:min(w.end, w.start + LINE_CHARS + 2)])
        nl = head.find(b"\n")
        if nl == LINE_CHARS + 1 and head[LINE_CHARS] == 0x0D:
            return LINE_CHARS + 2
        if nl == LINE_CHARS and head[LINE_CHARS - 1] != 0x0D:
            return LINE_CHARS + 1
        chars = _describe(head, nl)
        raise ListingError(f"line 1 is not a listing line: {chars}, a listing line has {LINE_CHARS}")

    def fileno(self):
        return self._file.fileno()

    def close(self):
        for part in (self.window, self._stream, self._file):
            if part is not None:
                part.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def stretches(self, bad_line):
        """Yields (buffer, offset, rows, first line number) for runs of whole
        listing lines; calls bad_line(number, text) for a line of the wrong
        length.  The buffer is only valid until the next stretch."""
        w, stride, line = self.window, self.stride, 1
        end_of_line = np.uint16(0x0A0D) if stride == LINE_CHARS + 2 else None
        while True:
            rows = min((w.end - w.start) // stride, CHUNK_ROWS)
            if rows == 0 or (rows < CHUNK_ROWS and not w.eof):
                if w.refill():
                    continue
                if w.end > w.start:
                    tail = bytes(w.data[w.start:w.end])
                    bad_line(line, f"the last line has no line end ({len(tail)} bytes)")
                return
            if end_of_line is not None:
                ends = np.ndarray((rows,), dtype="<u2", buffer=w.data, offset=w.start + stride - 2,
                                  strides=(stride,)).copy()
                good = ends == end_of_line
            else:
                ends = np.ndarray((rows,), dtype=np.uint8, buffer=w.data, offset=w.start + stride - 1,
                                  strides=(stride,))
                good = ends == 0x0A
            fine = rows if good.all() else int(np.argmin(good))
            if fine:
                yield w.data, w.start, fine, line
                w.start += fine * stride
                line += fine
            if fine < rows:
                self._skip_line(line, bad_line)
                line += 1

    def _skip_line(self, line, bad_line):
        w = self.window
        while True:
            nl = w.data.find(b"\n", w.start, min(w.end, w.start + MAX_LINE))
            if nl >= 0 or w.end - w.start >= MAX_LINE or not w.refill():
                break
        if nl < 0:
            raise ListingError(f"line {line}: no line end within {MAX_LINE} bytes: not a listing")
        bad_line(line, _describe(bytes(w.data[w.start:nl + 1]), nl - w.start) +
                 f", a listing line has {LINE_CHARS}")
        w.start = nl + 1


def _describe(head, nl):
    if nl < 0:
        return f"no line end after {len(head)} bytes"
    chars = nl - (1 if nl and head[nl - 1] == 0x0D else 0)
    return f"{chars} characters before its line end"
