"""What an earlier batch left: whether a recording's run may be skipped."""

import os

from .files import read_text
from .layout import PLOT_FILE, listing_file
from .rundirs import own_dir
from .text import is_true


def earlier_success(row, opts):
    """True when the run directory holds a successful run of the same request."""
    d = row.dir
    if not own_dir(d):
        return False
    if read_text(os.path.join(d, "request"), 1 << 16) != row.request:
        return False
    if read_text(os.path.join(d, "status"), 64).strip() != "0":
        return False
    if is_true(row.fields[5]):
        if not os.path.isfile(os.path.join(d, listing_file(opts.compress))):
            return False
        if opts.plot_tool and not os.path.isfile(os.path.join(d, PLOT_FILE)):
            return False
    return True
