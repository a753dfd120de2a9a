"""File operations every part of a run uses.  What is read must be a regular
file and is opened without blocking, so a FIFO or a device under a known
name cannot stall the batch; what is written replaces only a regular file
or nothing."""

import errno
import os
import stat

READ_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC


class NotRegular(OSError):
    """A path that should name a regular file names something else."""

    def __init__(self, path, mode):
        super().__init__(errno.EINVAL, f"not a regular file but {kind_of(mode)}", path)


def kind_of(mode):
    for test, name in ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket"), (stat.S_ISLNK, "a symbolic link")):
        if test(mode):
            return name
    return "a regular file" if stat.S_ISREG(mode) else "a special file"


def open_regular(path, follow=True):
    """A descriptor of the regular file at path, in blocking mode again once
    its kind is known."""
    fd = os.open(path, READ_FLAGS | (0 if follow else os.O_NOFOLLOW))
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotRegular(path, mode)
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_bytes(path, limit=None, follow=False):
    """The bytes of a regular file (the first limit of them)."""
    with os.fdopen(open_regular(path, follow), "rb") as f:
        return f.read() if limit is None else f.read(limit)


def read_tail(path, limit):
    """The last limit bytes of a regular file."""
    with os.fdopen(open_regular(path), "rb") as f:
        size = os.fstat(f.fileno()).st_size
        f.seek(max(0, size - limit))
        return f.read(limit)


def line_heads(path, keep=512, chunk=1 << 20):
    """The first keep bytes of every line of a regular file, read a chunk at
    a time: memory stays bounded however long the file or its lines."""
    with os.fdopen(open_regular(path), "rb") as f:
        head = b""       # the start of a line not yet ended
        while True:
            data = f.read(chunk)
            if not data:
                break
            lines = data.split(b"\n")
            lines[0] = head + lines[0]
            head = lines.pop()[:keep]
            for line in lines:
                yield line[:keep]
        if head:
            yield head


def read_text(path, limit=None):
    """A file of this program's own, as text; "" when it cannot be read."""
    try:
        return os.fsdecode(read_bytes(path, limit))
    except OSError:
        return ""


def first_line(path):
    return read_text(path, 4096).split("\n", 1)[0].rstrip()


def regular_or_missing(path):
    """Raises NotRegular unless path is a regular file or names nothing: the
    only names this program writes to."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if not stat.S_ISREG(mode):
        raise NotRegular(path, mode)


def create(path, exclusive=False):
    """A descriptor to write path from its start: a new file, or a regular
    file emptied; anything else at path is left as it is."""
    regular_or_missing(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    fd = os.open(path, flags | (os.O_EXCL if exclusive else 0), 0o666)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotRegular(path, mode)
        os.ftruncate(fd, 0)
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def write_bytes(path, data):
    fd = create(path)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
    except OSError as e:
        raise OSError(e.errno, e.strerror, path) from None


def write_text(path, text):
    write_bytes(path, text.encode("utf-8", "surrogateescape"))


def write_atomic(path, data):
    """Replaces path as a whole, through a temporary file and a rename, and
    only when path is a regular file or missing."""
    regular_or_missing(path)
    tmp = path + ".new"
    try:
        write_bytes(tmp, data)
        os.replace(tmp, path)
    except BaseException:
        remove_own(tmp)
        raise


def remove_own(path, fifo=False):
    """Removes a file (or link) this program made earlier: never a directory,
    a device or a socket, and a FIFO only when asked."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if stat.S_ISREG(mode) or stat.S_ISLNK(mode) or (fifo and stat.S_ISFIFO(mode)):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def drop_if_empty(path):
    """A helper program's error file is kept only when it has something to say."""
    try:
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode) and st.st_size == 0:
            os.unlink(path)
    except OSError:
        pass
