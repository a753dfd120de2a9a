"""The names of what a run directory holds."""

MARKER = ".scanlist-batch"  # the run directories this tool made hold this file
LOCK = ".scanlist-batch.lock"  # held by the run in the directory
RUN_RECORD = "run.json"
JOBLOG = "scanlist-batch.log"
LISTING = "scanlist.out"
PLOT_FILE = "quicklook.png"

# name: (program, listing suffix)
COMPRESSORS = {"zstd": ("zstd", ".zst"), "gzip": ("gzip", ".gz"), "xz": ("xz", ".xz")}
# Settings for the listing, by measurement: on a 6-minute listing (183 MB)
# zstd -1 -T0 took half the time of zstd's default and made it 8 % smaller.
COMPRESS_SETTINGS = {"zstd": ["-1", "-T0"], "gzip": [], "xz": []}
COMPRESSED_RECORDING = {".zst": "zstd", ".gz": "gzip", ".xz": "xz"}

# Files of a run directory that a new run replaces; the recording's own entry
# is named in the marker.
RUN_FILES = ["answers", "request", "console.out", "console.err", "status",
             "decompress.err", "compress.err", "plot.out", "plot.err", PLOT_FILE, LISTING] + \
            [LISTING + s for _, s in COMPRESSORS.values()] + \
            [LISTING + s + ".part" for _, s in COMPRESSORS.values()] + \
            [LISTING + s + ".part.new" for _, s in COMPRESSORS.values()]  # a cut archive's repair

RESERVED = set(RUN_FILES) | {MARKER, MARKER + ".new", LOCK, RUN_RECORD, RUN_RECORD + ".new"}


def listing_file(compress):
    return LISTING + (COMPRESSORS[compress][1] if compress else "")
