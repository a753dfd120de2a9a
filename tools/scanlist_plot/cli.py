"""scanlist-plot: a quick look at a listing, as one picture and a short text
summary."""

import argparse
import os
import re
import sys
import tempfile

PROG = "scanlist-plot"
FORMATS = ("png", "svg", "pdf")

USAGE = f"usage: {PROG} LISTING [-o PICTURE] [--from SCAN] [--to SCAN] [--format png|svg|pdf]"

HELP = f"""{USAGE}

Draws one picture of a scanlist listing (plain, .gz or .zst) and prints a
short summary of it on standard output:

  - the range image: index in the scan across, scan number down, colour =
    range in metres; when there are more scans than picture rows, each row
    is the median range per index of the scans it covers; the median angle
    at some indexes is the scale along the top;
  - the time check: the thr step from one scan block to the next in
    milliseconds (25 ms nominal), the blocks whose step is off by more than
    5 ms, and the blocks in which thr moves on by more than 5 ms from one
    line to the next, or goes back;
  - a title with the listing's name, its line and scan counts and its time
    span.

Options:
  -o, --output PICTURE  the picture to write (default: the listing's name
                        with the picture's extension, in the current
                        directory); it is replaced only once it is complete
      --from SCAN       leave out the scans before SCAN
      --to SCAN         leave out the scans after SCAN
      --format FORMAT   png (1200 x 1000 pixels), svg or pdf; default: from
                        the extension of PICTURE, else png
  -h, --help            show this text
      --version         show the version

A malformed line (wrong length, a field that is no number or a row of
asterisks) is skipped, counted and named in the summary.

Exit status: 0 picture written, 1 listing unreadable or picture not written,
2 bad usage.
"""


class UsageError(Exception):
    pass


def version():
    """The product's version: VERSION installed beside this package, or the
    source tree's."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "VERSION"), os.path.join(here, "..", "..", "VERSION")):
        try:
            with open(path, encoding="ascii") as f:
                return f.readline().strip()
        except OSError:
            pass
    return "unknown"


class Parser(argparse.ArgumentParser):
    """argparse with this program's usage errors: raised as one line, which
    main() writes before exiting with status 2."""

    def error(self, message):
        missing = re.match(r"argument ([^/: ]+)[^:]*: expected one argument$", message)
        if missing:
            raise UsageError(f"{missing.group(1)} needs a value")
        raise UsageError(re.sub(r"^argument [^:]+: ", "", message))


def _scan_number(option):
    def scan(text):
        try:
            value = int(text, 10)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{option} needs a scan number, not '{text}'")
        if value < 1:
            raise argparse.ArgumentTypeError(f"{option} needs a scan number of 1 or more, not '{text}'")
        return value
    return scan


def _format(text):
    if text not in FORMATS:
        raise argparse.ArgumentTypeError(f"--format is png, svg or pdf, not '{text}'")
    return text


def parse_args(argv):
    """Options as a dict, or None after --help/--version was answered."""
    p = Parser(prog=PROG, add_help=False, allow_abbrev=False)
    p.add_argument("-h", "--help", action="store_true")
    p.add_argument("--version", action="store_true")
    p.add_argument("-o", "--output")
    p.add_argument("--from", type=_scan_number("--from"))
    p.add_argument("--to", type=_scan_number("--to"))
    p.add_argument("--format", type=_format)
    p.add_argument("listing", nargs="?")
    args, extra = p.parse_known_args(argv)
    if args.help:
        sys.stdout.write(HELP)
        return None
    if args.version:
        sys.stdout.write(f"{PROG} {version()}\n")
        return None
    names_only = argv.index("--") if "--" in argv else len(argv)
    for arg in extra:
        if arg.startswith("-") and arg != "-" and argv.index(arg) < names_only:
            raise UsageError(f"unknown option '{arg}'")
        raise UsageError(f"one listing at a time ('{args.listing}' and '{arg}')")
    opts = {"listing": args.listing, "output": args.output, "from": getattr(args, "from"),
            "to": args.to, "format": args.format}
    if opts["listing"] is None:
        raise UsageError("no listing given")
    if opts["from"] is not None and opts["to"] is not None and opts["from"] > opts["to"]:
        raise UsageError(f"--from {opts['from']} is after --to {opts['to']}")
    return opts


def picture_path(opts):
    fmt = opts["format"]
    out = opts["output"]
    if fmt is None:
        ext = os.path.splitext(out)[1].lower().lstrip(".") if out else ""
        fmt = ext if ext in FORMATS else "png"
    if out is None:
        base = os.path.basename(opts["listing"])
        for suffix in (".gz", ".zst"):
            if base.endswith(suffix):
                base = base[:-len(suffix)]
        out = (os.path.splitext(base)[0] or base) + "." + fmt
    return out, fmt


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


class PictureError(Exception):
    """The picture cannot be written; the message says why."""


def _temporary_beside(out, fmt):
    """A new file beside the picture, readable as the picture will be."""
    try:
        fd, temp = tempfile.mkstemp(prefix=".scanlist-plot-", suffix="." + fmt,
                                    dir=os.path.dirname(os.path.abspath(out)))
    except OSError as e:
        raise PictureError(f"cannot write it: {e.strerror}")
    mask = os.umask(0)
    os.umask(mask)
    os.fchmod(fd, 0o666 & ~mask)
    return fd, temp


def run(opts):
    """Reads the listing, writes the picture, prints the summary."""
    from .source import ListingError

    path = opts["listing"]
    out, fmt = picture_path(opts)
    if os.path.exists(out) and os.path.exists(path) and os.path.samefile(out, path):
        raise ListingError(f"the picture {out} would overwrite the listing")
    fd, temp = _temporary_beside(out, fmt)
    try:
        with os.fdopen(fd, "wb") as f:
            text = _draw(opts, f, fmt, out)
        os.replace(temp, out)
    except BaseException:
        os.unlink(temp)
        raise
    sys.stdout.write(text)


def _draw(opts, f, fmt, out):
    from . import figure, report
    from .reading import Reader
    from .source import Listing, ListingError
    from .span import scan_span

    path = opts["listing"]
    _keep_freed_memory()
    with Listing(path) as listing:
        span = scan_span(listing)
        if span is None:
            raise ListingError("no line with a readable scan number")
        first, last = span
        if opts["from"] is not None:
            first = max(first, opts["from"])
        if opts["to"] is not None:
            last = min(last, opts["to"])
        if first > last:
            raise ListingError(f"no scans from {opts['from'] or span[0]} to {opts['to'] or span[1]} "
                               f"(the listing has scans {span[0]} to {span[1]})")
        reader = Reader(first, last, figure.image_rows(), opts["from"], opts["to"])
        for buf, offset, rows, line in listing.stretches(reader.line_of_wrong_length):
            reader.stretch(buf, offset, rows, line, listing.stride)
            del buf
            if reader.done:
                break
        p = reader.finish()
    if p.used == 0:
        why = f"; line {p.bad_lines[0][0]}: {p.bad_lines[0][1]}" if p.bad_lines else ""
        raise ListingError(f"no readable listing lines in the scans asked for{why}")
    name = os.path.basename(path)
    check = report.time_check(p)
    fig = figure.draw(report.title(name, p), p, check, first)
    try:
        figure.save(fig, f, fmt)
    except OSError as e:
        raise PictureError(f"cannot write it: {e.strerror or e}")
    size = f"{figure.WIDTH_PX} x {figure.HEIGHT_PX} pixels" if fmt == "png" else fmt
    return report.summary(name, p, check, out, size, opts["from"], opts["to"])


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        opts = parse_args(argv)
    except UsageError as e:
        sys.stderr.write(f"{PROG}: {e} (try '{PROG} --help')\n")
        return 2
    if opts is None:
        return 0
    from .source import ListingError
    try:
        run(opts)
    except ListingError as e:
        sys.stderr.write(f"{PROG}: {opts['listing']}: {e}\n")
        return 1
    except PictureError as e:
        sys.stderr.write(f"{PROG}: {picture_path(opts)[0]}: {e}\n")
        return 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        sys.stderr.write(f"{PROG}: {where}{e.strerror or e}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write(f"{PROG}: interrupted\n")
        return 130
    return 0
