"""Ctrl-C, and the SIGTERM or hang-up that stops a batch or a session, taken
at safe points.

The handler only notes the signal; the program asks at points where stopping
leaves nothing behind (between stretches of a listing, before and after
drawing) and ends there, its temporary picture removed.  An exception raised
from within the handler could land anywhere, in the middle of loading numpy
or inside the import machinery, which turns it into other errors or prints
it as a traceback."""

import signal


class Interrupt:
    seen = False
    signum = 0      # the first signal noted


def _note(signum, frame):
    Interrupt.signum = Interrupt.signum or signum
    Interrupt.seen = True


def install():
    """Takes the signals over, unless one was set to be ignored."""
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, _note)


def status():
    """The exit status of a program stopped by the signal noted."""
    return 128 + (Interrupt.signum or signal.SIGINT)


def checkpoint():
    if Interrupt.seen:
        raise KeyboardInterrupt
