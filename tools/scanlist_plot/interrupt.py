"""Ctrl-C, taken at safe points.

The handler only notes the signal; the program asks at points where stopping
leaves nothing behind (between stretches of a listing, before and after
drawing) and ends there.  An exception raised from within the handler could
land anywhere, in the middle of loading numpy or inside the import machinery,
which turns it into other errors or prints it as a traceback."""

import signal


class Interrupt:
    seen = False


def _note(signum, frame):
    Interrupt.seen = True


def install():
    """Takes Ctrl-C over, unless it was set to be ignored."""
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note)


def checkpoint():
    if Interrupt.seen:
        raise KeyboardInterrupt
