"""The time check, folded into the picture's rows as the blocks stream past.

Per scan block two numbers matter: the thr step from the block before (25 ms
at 40 blocks a second) and the drift, thr minus the block's nominal time
(the first block's thr plus 25 ms per scan since).  Neither is kept per
block: each picture row keeps the least and greatest of them over its
blocks, so memory is the same for ten blocks as for ten million.  Only the
first few marked blocks are kept by name, for the summary.
"""

import numpy as np

THR_UNIT_MS = 0.36            # thr is written in 1e-7 hours
NOMINAL_STEP_MS = 25.0        # 40 scan blocks a second
STEP_TOLERANCE_MS = 5.0
KEPT_BLOCKS = 1000            # marked blocks named one by one


def _fold(lo, hi, rows, values):
    np.minimum.at(lo, rows, values)
    np.maximum.at(hi, rows, values)


class TimeRows:
    def __init__(self, first_scan, per_row, rows):
        self.first_scan, self.per_row = first_scan, per_row
        nan = lambda: np.full(rows, np.nan)
        inf = lambda sign: np.full(rows, sign * np.inf)
        self.blocks = np.zeros(rows, dtype=np.int64)          # blocks per row
        self.step_lo, self.step_hi = inf(1), inf(-1)          # ms
        self.off = np.zeros(rows, dtype=np.int64)             # blocks off per row
        self.off_lo, self.off_hi = inf(1), inf(-1)            # their steps, ms
        self.drift_lo, self.drift_hi = inf(1), inf(-1)        # ms
        self.drift_last = nan()
        self.jump_blocks = np.zeros(rows, dtype=np.int64)     # blocks where thr jumps
        self.total_blocks = 0
        self.scan_first = self.scan_last = None
        self.thr_start = None          # thr of the first block, 1e-7 h
        self.drift_end = None          # drift of the last block, ms
        self.off_list = []             # (scan, step ms), the first KEPT_BLOCKS
        self.off_total = 0
        self.jump_list = []            # scans, the first KEPT_BLOCKS
        self.jump_total = 0
        self._last = None              # (scan, thr) of the last block
        self._last_jump_scan = None

    def row_of(self, scans):
        return np.clip((scans - self.first_scan) // self.per_row, 0, len(self.blocks) - 1)

    def add_blocks(self, scan, thr):
        """Blocks in scan order, by their scan number and the thr of their
        first line; a block that goes on from the stretch before comes again
        and is left out."""
        if self._last is not None and len(scan) and scan[0] == self._last[0]:
            scan, thr = scan[1:], thr[1:]
        if not len(scan):
            return
        if self._last is None:
            self.scan_first, self.thr_start = int(scan[0]), int(thr[0])
        prev_scan = np.r_[scan[0] if self._last is None else self._last[0], scan[:-1]]
        prev_thr = np.r_[thr[0] if self._last is None else self._last[1], thr[:-1]]
        self._last = (int(scan[-1]), int(thr[-1]))
        self.scan_last = self._last[0]
        self.total_blocks += len(scan)
        rows = self.row_of(scan)
        np.add.at(self.blocks, rows, 1)

        drift = (thr - self.thr_start) * THR_UNIT_MS - (scan - self.scan_first) * NOMINAL_STEP_MS
        _fold(self.drift_lo, self.drift_hi, rows, drift)
        row_ends = np.r_[rows[1:] != rows[:-1], True]
        self.drift_last[rows[row_ends]] = drift[row_ends]
        self.drift_end = float(drift[-1])

        # A gap in the scan numbers shares its step out over the missing blocks.
        has_step = scan != prev_scan
        step = (thr - prev_thr) * THR_UNIT_MS / np.maximum(scan - prev_scan, 1)
        _fold(self.step_lo, self.step_hi, rows[has_step], step[has_step])
        off = has_step & (np.abs(step - NOMINAL_STEP_MS) > STEP_TOLERANCE_MS)
        if off.any():
            np.add.at(self.off, rows[off], 1)
            _fold(self.off_lo, self.off_hi, rows[off], step[off])
            self.off_total += int(off.sum())
            room = KEPT_BLOCKS - len(self.off_list)
            self.off_list += [(int(s), float(v)) for s, v in zip(scan[off][:room], step[off][:room])]

    def add_jumps(self, scans):
        """The scan numbers of lines where thr jumps, in order."""
        if not len(scans):
            return
        prev = np.r_[-1 if self._last_jump_scan is None else self._last_jump_scan, scans[:-1]]
        new = scans[scans != prev]
        self._last_jump_scan = int(scans[-1])
        if len(new):
            np.add.at(self.jump_blocks, self.row_of(new), 1)
            self.jump_total += len(new)
            room = KEPT_BLOCKS - len(self.jump_list)
            self.jump_list += [int(s) for s in new[:room]]

    def row_scans(self):
        """The middle scan of each row, where its values are drawn."""
        return self.first_scan + (np.arange(len(self.blocks)) + 0.5) * self.per_row - 0.5

    @staticmethod
    def shown(values):
        """Row values with the rows that have none as NaN."""
        return np.where(np.isfinite(values), values, np.nan)
