"""Standard streams a caller closed.  Python leaves sys.stdout (or stdin,
stderr) as None then, so every write would end in an AttributeError instead
of the error of an output that cannot be written, and the first file the
program opens would take the free descriptor, where a child process or a
stray write would find it.  Each closed descriptor gets /dev/null: standard
input reads nothing; standard output is opened for reading only, so that
writing the results fails (EBADF) and the program says so and ends with
status 1, as for any output that went wrong; standard error swallows the
messages, which had nowhere to go anyway."""

import errno
import os
import sys

_MODES = ((0, "stdin", os.O_RDONLY, "r"), (1, "stdout", os.O_RDONLY, "w"),
          (2, "stderr", os.O_WRONLY, "w"))


def hold_closed_streams():
    for fd, name, flags, mode in _MODES:
        try:
            os.fstat(fd)
            continue
        except OSError as e:
            if e.errno != errno.EBADF:
                continue
        # The lowest free descriptor: every one below is open by now.
        if os.open(os.devnull, flags) != fd:
            continue
        if getattr(sys, name) is None:
            setattr(sys, name, open(fd, mode, closefd=False, encoding="utf-8",
                                    errors="backslashreplace"))
