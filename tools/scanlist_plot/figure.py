"""The picture: the range image above, then the thr step between blocks and
the drift of thr from the nominal time, the title on top and the marked
blocks listed at the foot.  matplotlib is loaded only when there is something
to draw."""

import textwrap

import numpy as np

from .time_rows import NOMINAL_STEP_MS, STEP_TOLERANCE_MS, TimeRows

WIDTH_PX, HEIGHT_PX, DPI = 1200, 1200, 100
LISTED = 12        # marked blocks named in the picture, of each kind
FOOT_CHARS = 150   # monospace characters of the foot's size across the picture
LOST_COLOUR = "#ff2bd6"   # no colour of the range scale comes near it
# The figure's grid: three rows (image, step, drift) and two columns (the
# panels and the image's colour bar).
TOP, BOTTOM, HSPACE, HEIGHT_RATIOS = 0.89, 0.115, 0.42, (3, 1.1, 1.1)


def image_rows():
    """The range image's height in pixels: the listing is reduced to at most
    this many picture rows (the grid's arithmetic, so that the listing can
    be read before any drawing is set up)."""
    n = len(HEIGHT_RATIOS)
    cell = (TOP - BOTTOM) / (n + HSPACE * (n - 1))
    return int(HEIGHT_RATIOS[0] / sum(HEIGHT_RATIOS) * cell * n * HEIGHT_PX)


def _layout():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI), dpi=DPI)
    grid = fig.add_gridspec(3, 2, height_ratios=HEIGHT_RATIOS, width_ratios=[60, 1.4],
                            left=0.07, right=0.92, top=TOP, bottom=BOTTOM, hspace=HSPACE, wspace=0.03)
    axes = {"image": fig.add_subplot(grid[0, 0]), "bar": fig.add_subplot(grid[0, 1]),
            "step": fig.add_subplot(grid[1, 0]), "drift": fig.add_subplot(grid[2, 0])}
    return fig, axes


def _colour_limits(image):
    finite = image[np.isfinite(image) & (image != 0)]
    if finite.size == 0:
        return 0.0, 1.0
    lo, hi = np.percentile(finite, [1, 99])
    return (float(lo), float(hi)) if hi > lo else (float(lo) - 0.5, float(lo) + 0.5)


def _angle_scale(ax, axis):
    """Angle as a second scale along the top: the median angle at a few
    indexes."""
    top = ax.twiny()
    top.set_xlim(ax.get_xlim())
    n = len(axis)
    ticks = sorted({int(round(t)) for t in np.linspace(1, n, min(n, 7))})
    ticks = [t for t in ticks if np.isfinite(axis[t - 1])]
    top.set_xticks(ticks)
    top.set_xticklabels([f"{axis[t - 1]:.1f}" for t in ticks])
    top.set_xlabel("angle (median at that index, degrees)")


def draw(title, p, first_scan):
    """The figure for p (the Pass)."""
    fig, axes = _layout()
    fig.suptitle(title, fontsize=12, parse_math=False)
    _range_image(fig, axes, p, first_scan)
    lo_x, hi_x = first_scan - 0.5, first_scan + len(p.image) * p.per_row - 0.5
    for name, panel in (("step", _step_panel), ("drift", _drift_panel)):
        ax = axes[name]
        panel(ax, p)
        ax.set_xlim(lo_x, hi_x)
        ax.set_xlabel("scan number")
    fig.text(0.07, 0.008, _foot(p), fontsize=8, family="monospace", va="bottom", parse_math=False)
    return fig


def _range_image(fig, axes, p, first_scan):
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch

    ax = axes["image"]
    rows, ncols = p.image.shape
    lo, hi = _colour_limits(p.image)
    extent = (0.5, ncols + 0.5, first_scan + rows * p.per_row - 0.5, first_scan - 0.5)
    lost = p.image == 0
    shown = ax.imshow(np.ma.masked_where(~np.isfinite(p.image) | lost, p.image), aspect="auto",
                      interpolation="nearest", cmap="viridis", vmin=lo, vmax=hi, extent=extent)
    bar = fig.colorbar(shown, cax=axes["bar"], extend="both")
    bar.set_label("range (m)")
    if lost.any():
        ax.imshow(np.ma.masked_where(~lost, lost), aspect="auto", interpolation="nearest",
                  cmap=ListedColormap([LOST_COLOUR]), vmin=0, vmax=1, extent=extent)
    ax.legend(handles=[Patch(color=LOST_COLOUR, label=f"lost return, range 0 ({p.zero_ranges} lines)")],
              loc="lower right", fontsize=8, framealpha=0.85)
    ax.set_ylabel("scan number")
    rule = "one scan per row" if p.per_row == 1 else f"each row the median of {p.per_row} scans"
    ax.set_xlabel(f"index in scan   (range image, {rule})")
    if p.angle_axis is not None:
        _angle_scale(ax, p.angle_axis)


def _band(ax, x, lo, hi, colour, label):
    """Least and greatest value per row: one line where a row is one block."""
    lo, hi = TimeRows.shown(lo), TimeRows.shown(hi)
    ax.fill_between(x, lo, hi, step="mid", color=colour, alpha=0.35, lw=0)
    ax.step(x, lo, where="mid", lw=0.7, color=colour, label=label)
    ax.step(x, hi, where="mid", lw=0.7, color=colour)


def _step_panel(ax, p):
    t = p.time
    x = t.row_scans()
    ax.axhline(NOMINAL_STEP_MS, color="0.6", lw=0.8, ls="--")
    per = "" if p.per_row == 1 else f", least and greatest of each row's {p.per_row} scans"
    _band(ax, x, t.step_lo, t.step_hi, "tab:blue", f"step between blocks{per}")
    low, high = NOMINAL_STEP_MS - 2 * STEP_TOLERANCE_MS, NOMINAL_STEP_MS + 2 * STEP_TOLERANCE_MS
    marked = t.off > 0
    if marked.any():
        ax.plot(np.r_[x[marked], x[marked]], np.r_[t.off_lo[marked], t.off_hi[marked]], "o", ms=4,
                color="tab:red", label=f"off by more than {STEP_TOLERANCE_MS:g} ms ({t.off_total} blocks)")
        # Every marked block stays inside, and so does the nominal line.
        low, high = min(low, t.off_lo[marked].min()), max(high, t.off_hi[marked].max())
    pad = 0.06 * (high - low)
    ax.set_ylim(low - pad, high + pad)
    ax.set_ylabel("thr step (ms)")
    ax.set_title(f"thr from one block to the next ({NOMINAL_STEP_MS:g} ms nominal)", fontsize=10, loc="left")
    handles, labels = ax.get_legend_handles_labels()
    if t.jump_total:
        counts = ax.twinx()
        counts.bar(x, t.jump_blocks, width=p.per_row, color="tab:orange", alpha=0.8)
        # Counts stand in the lowest quarter, clear of the steps around 25 ms.
        counts.set_ylim(0, 4 * max(1, t.jump_blocks.max()))
        counts.set_ylabel("blocks with jumps", fontsize=8, color="tab:orange")
        counts.tick_params(axis="y", labelsize=7, colors="tab:orange")
        from matplotlib.patches import Patch
        handles.append(Patch(color="tab:orange", alpha=0.8))
        labels.append(f"blocks in which thr jumps, per row ({t.jump_total} blocks)")
        ax.set_zorder(counts.get_zorder() + 1)
        ax.patch.set_visible(False)
    ax.legend(handles, labels, loc="upper right", fontsize=8, framealpha=0.85)


def _drift_panel(ax, p):
    t = p.time
    x = t.row_scans()
    ax.axhline(0, color="0.6", lw=0.8, ls="--")
    _band(ax, x, t.drift_lo, t.drift_hi, "tab:green", "drift")
    finite = np.isfinite(t.drift_lo)
    low, high = min(-10.0, t.drift_lo[finite].min()), max(10.0, t.drift_hi[finite].max())
    pad = 0.08 * (high - low)
    ax.set_ylim(low - pad, high + pad)
    ax.set_ylabel("drift (ms)")
    ax.set_title(f"drift: thr minus the block's nominal time (first block + {NOMINAL_STEP_MS:g} ms a scan); "
                 f"at the end {t.drift_end:+.1f} ms", fontsize=10, loc="left")


def _foot(p):
    t = p.time

    def listed(items, total):
        text = ", ".join(items[:LISTED])
        return text + (f" and {total - LISTED} more" if total > LISTED else "") if items else "none"

    off = [f"{scan} ({step:+.1f} ms)" for scan, step in t.off_list]
    jumps = [f"{scan}" for scan in t.jump_list]
    lines = []
    for head, text in (("blocks whose step is off: ", listed(off, t.off_total)),
                       ("blocks where thr jumps:   ", listed(jumps, t.jump_total))):
        lines += textwrap.wrap(head + text, FOOT_CHARS, subsequent_indent=" " * len(head))
    return "\n".join(lines)


def save(fig, f, fmt):
    """Writes the figure to the open file f."""
    import matplotlib.pyplot as plt

    if fmt == "png":
        # Opaque anyway, and a few hundred colours at most: in 256 colours
        # without alpha the file is half the size or less, small enough for a
        # campaign page of many thumbnails.
        from PIL import Image

        fig.canvas.draw()
        pixels = np.ascontiguousarray(np.asarray(fig.canvas.buffer_rgba())[..., :3])
        picture = Image.fromarray(pixels).quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        picture.save(f, format="PNG", optimize=True)
    else:
        fig.savefig(f, format=fmt, dpi=DPI)
    plt.close(fig)
