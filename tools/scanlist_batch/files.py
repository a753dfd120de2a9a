"""Small file operations every part of a run uses."""

import os
import stat


def first_line(path):
    try:
        with open(path, "rb") as f:
            return os.fsdecode(f.readline()).rstrip()
    except OSError:
        return ""


def write_text(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def remove_own(path):
    """Removes a file this program made earlier; never a directory."""
    try:
        if not stat.S_ISDIR(os.lstat(path).st_mode):
            os.unlink(path)
    except FileNotFoundError:
        pass


def drop_if_empty(path):
    """A helper program's error file is kept only when it has something to say."""
    try:
        if os.lstat(path).st_size == 0:
            os.unlink(path)
    except OSError:
        pass
