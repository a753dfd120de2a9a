"""Finding the programs a batch runs."""

import os
import shutil
from pathlib import Path

# Where the launcher lives: installed programs sit beside it.
LAUNCHER_DIR = Path(__file__).resolve().parent.parent


def find_program(name, given=None):
    """A companion program: the one given (a bare name is looked up on PATH),
    else PATH, else beside the launcher, else the source tree's build/."""
    if given:
        path = given if "/" in given else shutil.which(given)
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.abspath(path)
        return None
    path = shutil.which(name)
    if path:
        return os.path.abspath(path)
    for candidate in (LAUNCHER_DIR / name, LAUNCHER_DIR.parent / "build" / name):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return None
