"""The command-line convention of the Python companions: argparse whose
usage errors are raised as one line, which the program's main() writes as
`PROG: message (try 'PROG --help')` before ending with status 2; and the
product's version."""

import argparse
import os
import re


class UsageError(Exception):
    """Bad usage: one line on standard error, exit status 2, nothing made."""


class Parser(argparse.ArgumentParser):
    """argparse, but a usage error is raised, not printed."""

    def error(self, message):
        m = re.fullmatch(r"argument ([^:]+): (.*)", message, re.S)
        if m:
            name, what = m.group(1).split("/")[0], m.group(2)
            if what == "expected one argument":
                message = f"{name} needs a value"
            elif what.startswith("ignored explicit argument"):
                message = f"{name} takes no value"
            else:
                message = what
        elif message.startswith("unrecognized arguments: "):
            message = f"unknown option '{message.split(': ', 1)[1].split(' ')[0]}'"
        raise UsageError(message)


def version():
    """The product's version: VERSION installed beside this package, or the
    source tree's."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "VERSION"), os.path.join(here, "..", "..", "VERSION")):
        try:
            with open(path, encoding="ascii") as f:
                return f.readline().strip()
        except OSError:
            pass
    return "unknown"
