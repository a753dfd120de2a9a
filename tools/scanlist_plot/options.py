"""The command line: argparse, with every usage error as one line and
status 2, and where each picture goes."""

import argparse
import os

from scanlist_cli.usage import Parser, UsageError, version

__all__ = ["HELP", "PROG", "UsageError", "parse_args", "picture_paths", "version"]

PROG = "scanlist-plot"
FORMATS = ("png", "svg", "pdf")
COMPRESSED = (".gz", ".zst", ".xz")

USAGE = (f"usage: {PROG} [-o PICTURE | --outdir DIR] [--from SCAN] [--to SCAN] [--format png|svg|pdf]\n"
         f"       {' ' * len(PROG)} [--recording NAME] [--start TIME] LISTING...")

HELP = f"""{USAGE}

Draws one picture of each scanlist listing (plain, .gz, .zst or .xz) and
prints a short summary of it on standard output:

  - the range image: index in the scan across, scan number down, colour =
    range in metres, lost returns (range 0) in a colour of their own; when
    there are more scans than picture rows, each row is the median range
    per index of the scans it covers; the median angle at some indexes is
    the scale along the top;
  - the thr step from one scan block to the next in milliseconds (25 ms
    nominal), the blocks whose step is off by more than 5 ms, and per
    picture row the count of blocks in which thr moves on by more than 5 ms
    from one line to the next, or goes back;
  - the drift: thr minus the block's nominal time (the first block's thr
    plus 25 ms a scan), in milliseconds; a lasting timer jump is a step
    that stays, a late block a blip, a lost second a 1000 ms step;
  - a title with the recording's name and start, the line and scan counts
    and the time span.

Options:
  -o, --output PICTURE  the picture to write, with one listing only (default:
                        the listing's name with the picture's extension,
                        beside the listing); only a regular file or a free
                        name, and it is replaced only once it is complete
      --outdir DIR      write the pictures into DIR instead, by the
                        listings' names; a missing DIR is made
      --from SCAN       leave out the scans before SCAN
      --to SCAN         leave out the scans after SCAN
      --format FORMAT   png (1200 x 1200 pixels), svg or pdf; default: from
                        the extension of PICTURE, else png
      --recording NAME  the recording's name for the title, with one
                        listing only (default: from run.json beside the
                        listing, else the listing's name)
      --start TIME      the recording's start for the title, e.g. 10:30
                        (default: from run.json, else the first line's thr)
  -h, --help            show this text
      --version         show the version

A malformed line (wrong length, a field that is no number or a row of
asterisks) is skipped, counted and named in the summary.

Exit status: 0 every picture written, 1 a listing unreadable or a picture
not written (the others are still drawn), 2 bad usage, 128+N stopped by
signal N (130 Ctrl-C, 143 SIGTERM, 129 hang-up).
"""


def _value(check):
    def convert(text):
        try:
            return check(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e))
    return convert


def _scan_number(option):
    def check(text):
        try:
            value = int(text, 10)
        except ValueError:
            raise ValueError(f"{option} needs a scan number, not '{text}'")
        if value < 1:
            raise ValueError(f"{option} needs a scan number of 1 or more, not '{text}'")
        return value
    return _value(check)


def _name(option):
    def check(text):
        if text == "":
            raise ValueError(f"{option} needs a name, not an empty one")
        return text
    return _value(check)


def _format(text):
    if text not in FORMATS:
        raise ValueError(f"--format is png, svg or pdf, not '{text}'")
    return text


def parser():
    p = Parser(prog=PROG, add_help=False, allow_abbrev=False)
    p.add_argument("-h", "--help", dest="show", action="store_const", const="help")
    p.add_argument("--version", dest="show", action="store_const", const="version")
    p.add_argument("-o", "--output", type=_name("-o"))
    p.add_argument("--outdir", type=_name("--outdir"))
    p.add_argument("--from", dest="scan_from", type=_scan_number("--from"))
    p.add_argument("--to", dest="scan_to", type=_scan_number("--to"))
    p.add_argument("--format", type=_value(_format))
    p.add_argument("--recording", type=_name("--recording"))
    p.add_argument("--start", type=_name("--start"))
    p.add_argument("listings", nargs="*")
    return p


def parse_args(argv):
    """The options; opts.show is "help" or "version" when that was asked."""
    opts = parser().parse_args(argv)
    if opts.show:
        return opts
    if not opts.listings:
        raise UsageError("no listing given")
    if len(opts.listings) > 1:
        for option, value in (("-o", opts.output), ("--recording", opts.recording), ("--start", opts.start)):
            if value is not None:
                raise UsageError(f"{option} goes with one listing only; "
                                 f"{'use --outdir for many' if option == '-o' else 'run.json names each'}")
    if opts.output is not None and opts.outdir is not None:
        raise UsageError("-o and --outdir do not go together")
    if opts.scan_from is not None and opts.scan_to is not None and opts.scan_from > opts.scan_to:
        raise UsageError(f"--from {opts.scan_from} is after --to {opts.scan_to}")
    return opts


def picture_name(listing, fmt):
    """The listing's file name without a compression suffix, with the
    picture's extension."""
    base = os.path.basename(listing)
    for suffix in COMPRESSED:
        if base.endswith(suffix) and len(base) > len(suffix):
            base = base[:-len(suffix)]
    return (os.path.splitext(base)[0] or base) + "." + fmt


def picture_paths(opts):
    """(listing, picture, format) for each listing, in order.  Two listings
    that would share a picture are a usage error."""
    fmt = opts.format
    if fmt is None:
        ext = os.path.splitext(opts.output)[1].lower().lstrip(".") if opts.output else ""
        fmt = ext if ext in FORMATS else "png"
    jobs, taken = [], {}
    for listing in opts.listings:
        if opts.output is not None:
            out = opts.output
        else:
            where = opts.outdir if opts.outdir is not None else os.path.dirname(listing)
            out = os.path.join(where, picture_name(listing, fmt))
        key = os.path.normpath(os.path.abspath(out))
        if key in taken:
            raise UsageError(f"'{taken[key]}' and '{listing}' would both be drawn to '{out}'")
        taken[key] = listing
        jobs.append((listing, out, fmt))
    return jobs
