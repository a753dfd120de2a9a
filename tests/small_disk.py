"""A file system of a few kilobytes for the full-disk tests: a tmpfs mounted
for one test and filled up to the bytes the test leaves free."""

import os
import shutil
import subprocess


def mount(case, path, size):
    """Mounts a tmpfs of `size` (as mount reads it: "64k") on the new
    directory path until the end of the test `case`.  Only root can; anyone
    else has the test skipped, while root failing to mount fails it."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        case.skipTest("mounting a tmpfs needs root")
    os.mkdir(path)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)], check=True)
    case.addCleanup(subprocess.run, ["umount", "-l", str(path)])


def fill(directory, leave=0):
    """Fills the file system of directory with a file named filler until at
    most `leave` bytes are free; gives the filler's path."""
    filler = os.path.join(directory, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)
    if leave:
        os.truncate(filler, max(0, os.stat(filler).st_size - leave))
    return filler
