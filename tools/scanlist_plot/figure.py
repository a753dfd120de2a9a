"""The picture: the range image above, the time check below, the title on
top and the marked blocks listed at the foot.  matplotlib is loaded only
when there is something to draw."""

import numpy as np

WIDTH_PX, HEIGHT_PX, DPI = 1200, 1000, 100
LISTED = 8    # marked blocks named in the picture, of each kind
# The figure's grid: two rows (image, time check) and two columns (image and
# its colour bar).
TOP, BOTTOM, HSPACE, HEIGHT_RATIOS = 0.86, 0.12, 0.3, (3, 1.25)


def image_rows():
    """The range image's height in pixels: the listing is reduced to at most
    this many picture rows (the grid's arithmetic, so that the listing can
    be read before any drawing is set up)."""
    cell = (TOP - BOTTOM) / (len(HEIGHT_RATIOS) + HSPACE * (len(HEIGHT_RATIOS) - 1))
    return int(HEIGHT_RATIOS[0] / sum(HEIGHT_RATIOS) * cell * len(HEIGHT_RATIOS) * HEIGHT_PX)


def _layout():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI), dpi=DPI)
    grid = fig.add_gridspec(2, 2, height_ratios=HEIGHT_RATIOS, width_ratios=[60, 1.4],
                            left=0.07, right=0.92, top=TOP, bottom=BOTTOM, hspace=HSPACE, wspace=0.03)
    axes = {"image": fig.add_subplot(grid[0, 0]), "bar": fig.add_subplot(grid[0, 1]),
            "time": fig.add_subplot(grid[1, 0])}
    return fig, axes


def _colour_limits(image):
    finite = image[np.isfinite(image)]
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


def draw(title, p, check, first_scan):
    """The figure for p (the Pass) and check (the TimeCheck)."""
    from matplotlib import transforms

    fig, axes = _layout()
    fig.suptitle(title, fontsize=13)
    ax = axes["image"]
    rows, ncols = p.image.shape
    lo, hi = _colour_limits(p.image)
    top_edge = first_scan - 0.5
    bottom_edge = first_scan + rows * p.per_row - 0.5
    shown = ax.imshow(np.ma.masked_invalid(p.image), aspect="auto", interpolation="nearest",
                      cmap="viridis", vmin=lo, vmax=hi,
                      extent=(0.5, ncols + 0.5, bottom_edge, top_edge))
    bar = fig.colorbar(shown, cax=axes["bar"], extend="both")
    bar.set_label("range (m)")
    ax.set_ylabel("scan number")
    rule = "one scan per row" if p.per_row == 1 else f"each row the median of {p.per_row} scans"
    ax.set_xlabel(f"index in scan   (range image, {rule})")
    if p.angle_axis is not None:
        _angle_scale(ax, p.angle_axis)

    ax = axes["time"]
    ax.axhline(check.nominal_ms, color="0.6", lw=0.8, ls="--")
    if len(check.steps):
        ax.plot(p.scans[1:], check.steps, lw=0.7, color="tab:blue", label="step between blocks")
    off = check.off
    if len(off):
        ax.plot(p.scans[off], check.steps[off - 1], "o", ms=4, color="tab:red",
                label=f"off by more than {check.tolerance_ms:g} ms ({len(off)})")
    if len(check.jump_blocks):
        edge = transforms.blended_transform_factory(ax.transData, ax.transAxes)
        ax.plot(p.scans[check.jump_blocks], np.full(len(check.jump_blocks), 0.97), "v", ms=6,
                color="tab:orange", transform=edge, clip_on=False,
                label=f"thr jumps within the block ({len(check.jump_blocks)})")
    if not len(off):
        ax.set_ylim(check.nominal_ms - 2 * check.tolerance_ms, check.nominal_ms + 2 * check.tolerance_ms)
    ax.set_xlim(first_scan - 0.5, first_scan + rows * p.per_row - 0.5)
    ax.set_xlabel("scan number")
    ax.set_ylabel("thr step (ms)")
    ax.set_title(f"time check: thr from one block to the next ({check.nominal_ms:g} ms nominal)",
                 fontsize=10, loc="left")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="lower right", fontsize=8, framealpha=0.8)
    fig.text(0.07, 0.012, _foot(p, check), fontsize=8, family="monospace", va="bottom")
    return fig


def _foot(p, check):
    def listed(items):
        text = ", ".join(items[:LISTED])
        return text + (f" and {len(items) - LISTED} more" if len(items) > LISTED else "")

    off = [f"{p.scans[b]} ({check.steps[b - 1]:+.1f} ms)" for b in check.off]
    jumps = [f"{p.scans[b]}" for b in check.jump_blocks]
    return "\n".join([
        "blocks whose step is off: " + (listed(off) if off else "none"),
        "blocks where thr jumps:   " + (listed(jumps) if jumps else "none"),
    ])


def save(fig, f, fmt):
    """Writes the figure to the open file f."""
    import matplotlib.pyplot as plt

    if fmt == "png":
        # Opaque anyway: without the alpha channel the file is a good deal smaller.
        from PIL import Image

        fig.canvas.draw()
        pixels = np.asarray(fig.canvas.buffer_rgba())[..., :3]
        Image.fromarray(np.ascontiguousarray(pixels)).save(f, format="PNG", optimize=True)
    else:
        fig.savefig(f, format=fmt, dpi=DPI)
    plt.close(fig)
