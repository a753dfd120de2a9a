"""The range image, decimated to the picture's height while the listing
streams past.

Row r of the image holds the scans s_lo + r*per_row ... s_lo + (r+1)*per_row - 1;
its cell for index i is the median range of that row's lines with index i
(the mean of the two middle values for an even count).  A range of 0 is a
lost return, not a distance: it is left out of the median, and a cell whose
every line was lost holds 0.

A row keeps at most ROW_LINES lines (two days of recording fit in a row of
an ordinary picture): beyond that, as in a listing whose scan number never
changes, every second line kept of each index is dropped, and the row's
medians are those of an even sample of its lines.  Lines come in scan
order, so a row is finished as soon as a later row begins, and only the lines
of the row being filled are kept.
"""

import warnings

import numpy as np

ROW_LINES = 1 << 22


def row_layout(first_scan, last_scan, max_rows):
    """(scans per row, rows) for scans first_scan..last_scan in at most
    max_rows rows."""
    span = last_scan - first_scan + 1
    per_row = -(-span // max_rows)
    return per_row, -(-span // per_row)


def cell_medians(cols, values, ncols):
    """Median of values per column 0..ncols-1 (NaN where a column is empty)."""
    out = np.full(ncols, np.nan)
    if len(values) == 0:
        return out
    order = np.lexsort((values, cols))
    ordered = values[order].astype(np.float64)
    counts = np.bincount(cols, minlength=ncols)
    starts = np.cumsum(counts) - counts
    has = counts > 0
    lo = starts[has] + (counts[has] - 1) // 2
    hi = starts[has] + counts[has] // 2
    out[has] = (ordered[lo] + ordered[hi]) / 2
    return out


class RangeImage:
    def __init__(self, first_scan, per_row, rows, ncols):
        self.first_scan, self.per_row, self.ncols = first_scan, per_row, ncols
        self.image = np.full((rows, ncols), np.nan, dtype=np.float32)
        self._row = -1
        self._index, self._range = [], []
        self._kept = 0
        self._pattern = np.arange(1, ncols + 1)

    def row_of(self, scans):
        rows = (scans - self.first_scan) // self.per_row
        return np.clip(rows, 0, len(self.image) - 1)

    def add(self, rows, index, rng):
        """Lines in scan order: their picture rows, index and range."""
        if len(rows) == 0:
            return
        cuts = np.flatnonzero(rows[1:] != rows[:-1]) + 1
        for a, b in zip(np.r_[0, cuts], np.r_[cuts, len(rows)]):
            row = int(rows[a])
            if row != self._row:
                self._finish()
                self._row = row
            self._index.append(index[a:b])
            self._range.append(rng[a:b])
            self._kept += b - a
            if self._kept > ROW_LINES:
                self._thin()

    def _thin(self):
        """Every second line of each index, so that each cell keeps half."""
        index, rng = np.concatenate(self._index), np.concatenate(self._range)
        order = np.argsort(index, kind="stable")
        ordered = index[order]
        starts = np.flatnonzero(np.r_[True, ordered[1:] != ordered[:-1]])
        rank = np.arange(len(order)) - np.repeat(starts, np.diff(np.r_[starts, len(order)]))
        keep = np.sort(order[rank % 2 == 0])
        self._index, self._range, self._kept = [index[keep]], [rng[keep]], len(keep)

    def finish(self):
        self._finish()
        return self.image

    def _finish(self):
        if self._row < 0 or not self._index:
            return
        index = np.concatenate(self._index)
        rng = np.concatenate(self._range)
        self._index, self._range, self._kept = [], [], 0
        n = self.ncols
        # Whole scans with every index once, in order: a column-wise median
        # of the scans stacked, the same numbers as the general way.
        if len(index) % n == 0 and np.array_equal(index.reshape(-1, n), np.broadcast_to(self._pattern, (len(index) // n, n))):
            stacked = rng.reshape(-1, n)
            lost = stacked == 0
            if lost.any():
                stacked = np.where(lost, np.nan, stacked)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", RuntimeWarning)   # a column all lost
                    medians = np.nanmedian(stacked, axis=0)
                medians[lost.all(axis=0)] = 0
            else:
                medians = np.median(stacked, axis=0)
        else:
            cols = np.clip(index, 1, n) - 1
            found = rng != 0
            medians = cell_medians(cols[found], rng[found], n)
            medians[np.isnan(medians) & (np.bincount(cols, minlength=n) > 0)] = 0
        self.image[self._row] = medians / 1000.0
