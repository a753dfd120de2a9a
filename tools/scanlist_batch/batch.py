"""What every run of a batch shares: the options, the processes it started,
the signal that stops it, and the progress lines."""

import subprocess
import sys
import threading
import time

from .text import shown


class Batch:
    """What every run shares: the options, the programs, the signal state."""

    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.Lock()
        self.stopped = 0               # the signal that stopped the batch
        self.running = set()           # processes to pass that signal to
        self.done = 0
        self.total = 0
        self.start = time.monotonic()
        self.progress = sys.stderr.isatty()
        self.log_trouble = None        # why the job log could not be written

    def spawn(self, row, args, stoppable=True, **kw):
        """Starts a program of a row's run in a session of its own: a Ctrl-C
        reaches the batch alone, which passes it on once to each program that
        is to stop (a compressor is not: it ends with its input).  Each
        program holds the run directory's lock too, so that the directory
        stays the run's while any of them lives, even past this program."""
        fds = (row.claim.fd,) if row.claim and row.claim.fd is not None else ()
        p = subprocess.Popen(args, start_new_session=True, pass_fds=fds, **kw)
        p.stoppable = stoppable
        with self.lock:
            self.running.add(p)
            stopped = self.stopped
        if stopped and stoppable:
            p.send_signal(stopped)
        return p

    def reap(self, p):
        """The exit status as a shell gives it: 128+N for signal N."""
        p.wait()
        with self.lock:
            self.running.discard(p)
        return p.returncode if p.returncode >= 0 else 128 - p.returncode

    def stop(self, signum, _frame):
        self.stopped = self.stopped or signum
        for p in list(self.running):
            if p.stoppable:
                try:
                    p.send_signal(signum)
                except OSError:
                    pass

    def finished(self, row):
        if not self.progress:
            return
        with self.lock:
            self.done += 1
            secs = int(time.monotonic() - self.start)
            line = (f"[{self.done}/{self.total} {secs // 3600}:{secs // 60 % 60:02d}:{secs % 60:02d}]"
                    f" {shown(row.base)}: {row.result}")
            try:
                print(line, file=sys.stderr, flush=True)
            except (OSError, ValueError):
                self.progress = False  # the terminal went away

