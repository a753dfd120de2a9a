"""scanlist-plot: a quick look at listings, one picture and a short text
summary each."""

import os
import sys
import warnings

from . import interrupt
from .interrupt import Interrupt, checkpoint
from .names import shown
from .options import UsageError, parse_args, picture_paths, HELP, PROG, version

__all__ = ["main"]


class PictureError(Exception):
    """The picture cannot be written; the message says why."""


def _keep_freed_memory():
    # Every stretch of the listing makes arrays of the same few sizes; glibc
    # would hand each back to the system and fault it in again, which costs
    # more than the arithmetic on it.  Keep freed memory for reuse.
    try:
        import ctypes
        libc = ctypes.CDLL("libc.so.6")
        libc.mallopt(-3, 64 << 20)    # M_MMAP_THRESHOLD
        libc.mallopt(-1, 256 << 20)   # M_TRIM_THRESHOLD
    except (OSError, AttributeError):
        pass


def check_picture(out):
    """Refuses, before anything is drawn, a picture name that is not a
    regular file or a free name: a FIFO, a device or a directory is never
    replaced."""
    from .source import not_regular

    if out.endswith(os.sep):
        raise PictureError("names a directory, not a picture")
    try:
        why = not_regular(os.stat(out).st_mode)
    except FileNotFoundError:
        return
    except OSError as e:
        raise PictureError(f"cannot write it: {e.strerror}")
    if why:
        raise PictureError(f"{why}: a picture replaces only a regular file or takes a free name")


def _temporary_beside(out, fmt):
    """A new file in the picture's directory, readable as the picture will be."""
    import tempfile

    try:
        fd, temp = tempfile.mkstemp(prefix=".scanlist-plot-", suffix="." + fmt,
                                    dir=os.path.dirname(out) or ".")
    except OSError as e:
        raise PictureError(f"cannot write it: {e.strerror}")
    mask = os.umask(0)
    os.umask(mask)
    os.fchmod(fd, 0o666 & ~mask)
    return fd, temp


def run_one(opts, path, out, fmt):
    """Reads one listing, writes its picture; gives its summary."""
    from .source import ListingError

    check_picture(out)
    try:
        if os.path.samefile(out, path):
            raise ListingError(f"the picture {shown(out)} would overwrite the listing")
    except OSError:
        pass      # one of them is not there: the reading or the writing says so
    fd, temp = _temporary_beside(out, fmt)
    try:
        with os.fdopen(fd, "wb") as f:
            text = _draw(opts, path, f, fmt, out)
        checkpoint()
        check_picture(out)      # nothing put there in the meantime either
        try:
            os.replace(temp, out)
        except OSError as e:
            raise PictureError(f"cannot write it: {e.strerror}")
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    return text


def _draw(opts, path, f, fmt, out):
    from . import figure, report
    from .heading import heading
    from .reading import read_listing

    checkpoint()      # numpy is loaded
    _keep_freed_memory()
    p, first = read_listing(path, figure.image_rows(), opts.scan_from, opts.scan_to)
    head = heading(path, opts.recording, opts.start, report.clock(p.thr_first))
    checkpoint()
    with warnings.catch_warnings():
        # A name in a script the font lacks is drawn with boxes; the summary
        # has it in full, and standard error stays for what went wrong.
        warnings.filterwarnings("ignore", message="Glyph .* missing from")
        fig = figure.draw(report.title(head, p), p, first)
        try:
            figure.save(fig, f, fmt)
            f.flush()      # a full disk is told here, as the picture's
        except OSError as e:
            raise PictureError(f"cannot write it: {e.strerror or e}")
    size = f"{figure.WIDTH_PX} x {figure.HEIGHT_PX} pixels" if fmt == "png" else fmt
    return report.summary(shown(os.path.basename(path)), head, p, shown(out), size,
                          opts.scan_from, opts.scan_to)


def _fail(text):
    """Tells a failure, unless it came of an interrupt, which is told as such."""
    if not Interrupt.seen:
        _say(text)


def _say(text):
    try:
        sys.stderr.write(f"{PROG}: {text}\n")
        sys.stderr.flush()
    except OSError:
        pass       # nowhere left to tell it; the status still does


class _Summaries:
    """Standard output, which may go away: its first failure is told once,
    and nothing more is written to it."""

    def __init__(self):
        self.lost = False

    def write(self, text):
        if self.lost:
            return True
        try:
            sys.stdout.write(text)
            sys.stdout.flush()
            return True
        except OSError as e:
            self.lost = True
            _say(f"cannot write the summary: {e.strerror or e}")
            # What is still buffered goes nowhere, not into a traceback at exit.
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, sys.stdout.fileno())
            os.close(null)
            return False


def _one(opts, path, out, fmt, summaries):
    """Status of one listing: 0 drawn, 1 not."""
    from .source import ListingError

    try:
        text = run_one(opts, path, out, fmt)
    except ListingError as e:
        _fail(f"{shown(path)}: {e}")
        return 1
    except PictureError as e:
        _fail(f"{shown(out)}: {e}")
        return 1
    except MemoryError:
        _fail(f"{shown(path)}: out of memory")
        return 1
    except OSError as e:
        _fail(f"{shown(path)}: {e.strerror or e}")
        return 1
    return 0 if summaries.write(text) else 1


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    interrupt.install()
    try:
        status = _main(argv)
    except KeyboardInterrupt:
        status = 130
    except MemoryError:
        _fail("out of memory")
        status = 1
    except ImportError as e:
        why = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
        _fail(f"{shown(why)}; it needs numpy and matplotlib "
              "(Debian packages python3-numpy and python3-matplotlib)")
        status = 1
    except Exception as e:  # never a traceback: one line, and a status
        _fail(f"internal error: {type(e).__name__}: {shown(str(e))}")
        status = 1
    if Interrupt.seen or status == 130:
        _say("interrupted")
        return interrupt.status()
    return status


def _main(argv):
    try:
        opts = parse_args(argv)
    except UsageError as e:
        _say(f"{e} (try '{PROG} --help')")
        return 2
    summaries = _Summaries()
    if opts.show == "help":
        return 0 if summaries.write(HELP) else 1
    if opts.show == "version":
        return 0 if summaries.write(f"{PROG} {version()}\n") else 1
    try:
        sys.stdout.reconfigure(errors="backslashreplace")
    except AttributeError:
        pass
    try:
        jobs = picture_paths(opts)
    except UsageError as e:
        _say(f"{e} (try '{PROG} --help')")
        return 2
    if opts.outdir is not None and not os.path.isdir(opts.outdir):
        # A missing directory is made, as a user naming it expects; its
        # parent must be there, so a mistyped path makes no tree.
        try:
            os.mkdir(opts.outdir)
        except FileExistsError:
            _say(f"{shown(opts.outdir)}: not a directory")
            return 1
        except OSError as e:
            _say(f"{shown(opts.outdir)}: cannot make the directory: {e.strerror}")
            return 1
    status = 0
    for path, out, fmt in jobs:
        status = max(status, _one(opts, path, out, fmt, summaries))
        if Interrupt.seen:
            break
    return status
