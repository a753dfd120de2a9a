"""What every run of a batch shares: the options, the processes it started,
the signal that stops it, and the progress lines."""

import subprocess
import sys
import threading
import time

from .text import result_text, shown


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
        self.active = {}               # runs going on: number -> (row, start)
        self.live_shown = False
        self.ended = threading.Event()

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

    # Progress, on a terminal only: a line as each recording starts and ends,
    # and for runs longer than LIVE_AFTER seconds a live line of elapsed times
    # that the next line overwrites.
    LIVE_AFTER = 5

    def starting(self, row):
        with self.lock:
            self.active[row.number] = (row, time.monotonic())
        self._say(f"[{clock(time.monotonic() - self.start)}] {shown(row.base)}: started")

    def finished(self, row):
        with self.lock:
            self.active.pop(row.number, None)
            self.done += 1
            done = self.done
        self._say(f"[{done}/{self.total} {clock(time.monotonic() - self.start)}] "
                  f"{shown(row.base)}: {shown(result_text(row))}")

    def _say(self, line):
        if not self.progress:
            return
        with self.lock:
            try:
                sys.stderr.write(("\r\x1b[K" if self.live_shown else "") + line + "\n")
                sys.stderr.flush()
                self.live_shown = False
            except (OSError, ValueError):
                self.progress = False  # the terminal went away

    def tick(self):
        """The live line, once a second, while the batch runs."""
        while not self.ended.wait(1.0):
            now = time.monotonic()
            with self.lock:
                long_runs = [(r, now - t) for r, t in self.active.values() if now - t >= self.LIVE_AFTER]
                if not self.progress or not long_runs:
                    continue
                text = ", ".join(f"{shown(r.base)} {clock(t)}" for r, t in long_runs[:3])
                if len(long_runs) > 3:
                    text += f" and {len(long_runs) - 3} more"
                try:
                    sys.stderr.write(f"\r\x1b[K  running: {text}")
                    sys.stderr.flush()
                    self.live_shown = True
                except (OSError, ValueError):
                    self.progress = False

    def start_ticker(self):
        if self.progress:
            threading.Thread(target=self.tick, daemon=True).start()

    def stop_ticker(self):
        self.ended.set()
        self._say_nothing()

    def _say_nothing(self):
        with self.lock:
            if self.progress and self.live_shown:
                try:
                    sys.stderr.write("\r\x1b[K")
                    sys.stderr.flush()
                except (OSError, ValueError):
                    pass
                self.live_shown = False


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
