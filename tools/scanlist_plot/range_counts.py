"""Exact minimum, median and maximum of many ranges in little memory: a
count per value (in thousandths) over the span seen so far.  Should the span
grow past MAX_BINS values, neighbouring values are counted together (the
median is then the middle of its bin, within half a bin's width)."""

import numpy as np

MAX_BINS = 1 << 21


class RangeCounts:
    def __init__(self):
        self.base = 0        # value of bin 0, thousandths
        self.width = 1       # thousandths per bin
        self.counts = None
        self.total = 0
        self.min = self.max = None

    def add(self, values):
        if len(values) == 0:
            return
        lo, hi = int(values.min()), int(values.max())
        self.total += len(values)
        self.min = lo if self.min is None else min(self.min, lo)
        self.max = hi if self.max is None else max(self.max, hi)
        self._cover(self.min, self.max)
        self.counts += np.bincount((values - self.base) // self.width, minlength=len(self.counts))

    def _cover(self, lo, hi):
        if self.counts is not None and lo >= self.base and hi < self.base + len(self.counts) * self.width:
            return
        width = self.width
        while (hi // width) - (lo // width) + 1 > MAX_BINS:
            width *= 2
        base = (lo // width) * width
        bins = (hi // width) - (lo // width) + 1
        counts = np.zeros(bins, dtype=np.int64)
        if self.counts is not None:
            old = self.base + np.arange(len(self.counts)) * self.width
            np.add.at(counts, (old - base) // width, self.counts)
        self.base, self.width, self.counts = base, width, counts

    def median(self):
        """Median in thousandths (mean of the two middle values), or None."""
        if not self.total:
            return None
        cum = np.cumsum(self.counts)
        lo = int(np.searchsorted(cum, (self.total - 1) // 2 + 1))
        hi = int(np.searchsorted(cum, self.total // 2 + 1))
        half = (self.width - 1) / 2
        return (2 * self.base + (lo + hi) * self.width) / 2 + half
