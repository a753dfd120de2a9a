"""The quick-look picture of a run's listing, drawn by scanlist-plot."""

import os
import subprocess

from .files import drop_if_empty
from .layout import PLOT_FILE, listing_file
from .transcripts import output, tool_failure


def plot(batch, row):
    d = row.dir
    with output(os.path.join(d, "plot.out")) as out, output(os.path.join(d, "plot.err")) as err:
        p = batch.spawn(row, [batch.opts.plot_tool, listing_file(batch.opts.compress), "-o", PLOT_FILE],
                        cwd=d, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    status = row.plot_status = batch.reap(p)
    if status != 0:
        row.result = "plot failed"
        row.reason = tool_failure(os.path.join(d, "plot.err"), "scanlist-plot", status)
    drop_if_empty(os.path.join(d, "plot.out"))
    drop_if_empty(os.path.join(d, "plot.err"))
