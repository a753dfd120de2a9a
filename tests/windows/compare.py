#!/usr/bin/python3
"""Runs the Windows programs under Wine and the Linux programs on the same
inputs, and compares what they leave: console output, error stream, exit
status and the listing file, byte for byte.

usage: tests/windows/compare.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR

Wine runs headless (no display) in a private prefix under the Windows build
directory; it is set up once and reused.  Every run gets fresh directories of
its own under WINDOWS_BUILD_DIR/compare, so nothing outside them is touched.
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(msg):
    print("windows-compare: " + msg, file=sys.stderr)
    sys.exit(1)


if len(sys.argv) != 3:
    fail("usage: compare.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR")
linux_build = os.path.abspath(sys.argv[1])
win_build = os.path.abspath(sys.argv[2])

COMPANIONS = ("scanlist", "scangen", "scaninfo", "scanexport")
LINUX = {name: os.path.join(linux_build, name) for name in COMPANIONS}
WIN = {name: os.path.join(win_build, name + ".exe") for name in COMPANIONS}
for name in ("scanlist", "scangen"):
    for path in (LINUX[name], WIN[name]):
        if not os.path.exists(path):
            fail("missing " + path + " (make build windows)")

WINE = shutil.which("wine")
if not WINE:
    fail("wine is not installed (tools/ensure-packages windows)")
# Debian's wineserver command always makes the server end with its last
# client; the server itself can be kept for the whole table.
WINESERVER = next((p for p in ("/usr/lib/wine/wineserver64", shutil.which("wineserver"))
                   if p and os.access(p, os.X_OK)), "wineserver")

ENV = dict(os.environ)
ENV.pop("DISPLAY", None)
ENV.pop("WAYLAND_DISPLAY", None)
ENV.update(
    WINEPREFIX=os.path.join(win_build, "wineprefix"),
    WINEDEBUG="-all",
    # No offers to install the .NET or HTML runtimes: nothing here needs them.
    WINEDLLOVERRIDES="mscoree,mshtml=",
    LC_ALL="C",
)

WORK = os.path.join(win_build, "compare")


def start_wine():
    # A server of this prefix left by an earlier, broken-off comparison.
    subprocess.run([WINESERVER, "-k"], env=ENV, stderr=subprocess.DEVNULL, timeout=60)
    if not os.path.isdir(ENV["WINEPREFIX"]):
        subprocess.run(["wineboot", "-i"], env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
    # One server for all runs: each run then starts in about a second.  The
    # setup's own server is left to end first.
    subprocess.run([WINESERVER, "-w"], env=ENV, timeout=120)
    subprocess.run([WINESERVER, "-p"], env=ENV, check=True, timeout=60)
    # Wine's own background processes start with the first program and keep
    # its standard streams: start them here, on none, so that a run's pipes
    # end with the run.
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def stop_wine():
    subprocess.run([WINESERVER, "-k"], env=ENV, timeout=60)


def command(system, program, args=()):
    if system == "windows":
        return [WINE, WIN[program], *args]
    return [LINUX[program], *args]


# ------------------------------------------------------------------ inputs

RECORDINGS = {
    "sample.bin": ["--seed", "7", "--seconds", "3", "--glitch-rate", "0.0005"],
    "plain.bin": ["--seed", "4", "--seconds", "1", "--no-header"],
    "five.bin": ["--seed", "5", "--seconds", "1", "--nbytes", "5"],
    # ends inside the 3rd record of block 11
    "cut.bin": ["--seed", "2", "--seconds", "1", "--cut", str(47 + 10 * 1666 + 2 + 2 * 8 + 5)],
    "odd.bin": ["--seed", "9", "--seconds", "1", "--bad-syncseq", "5", "--jump", "20:2",
                "--angleid", "7"],
}

FORMER = b"a former listing line that must go\r\n" * 3000


def make_inputs():
    """Recordings from the Linux generator, and the same from the Windows one,
    which must be byte-identical (and so tests its binary output)."""
    inputs = os.path.join(WORK, "inputs")
    os.makedirs(inputs)
    problems = []
    for name, args in RECORDINGS.items():
        path = os.path.join(inputs, name)
        subprocess.run(command("linux", "scangen", ["-o", path, *args]), check=True)
        win = subprocess.run(command("windows", "scangen", ["-o", "-", *args]), env=ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        with open(path, "rb") as f:
            if win.returncode != 0 or win.stdout != f.read():
                problems.append("scangen.exe -o - %s: status %d, %d bytes differ from scangen's"
                                % (" ".join(args), win.returncode, len(win.stdout)))
    return inputs, problems


# ------------------------------------------------------------------ runs

# name, answers typed, recording files copied in, former listing, what else
# is set up in the run directory.
RUNS = [
    ("normal", b"sample.bin\n10 30 1 120 t t\n", {}),
    ("no listing", b"sample.bin\n10 30 1 120 f t\n", {"former": True}),
    ("over a former listing", b"sample.bin\n10 30 1 3 t t\n", {"former": True}),
    ("no header", b"plain.bin\n7 15.5 1 40 t f\n", {}),
    ("5-byte records", b"five.bin\n23 59 1 40 t t\n", {}),
    ("end of file inside a record", b"cut.bin\n1 0 1 40 t t\n", {}),
    ("warnings", b"odd.bin\n12 0 1 40 t t\n", {}),
    ("past the end", b"sample.bin\n10 30 100 200 t t\n", {}),
    ("missing file", b"nothing.bin\n10 30 1 1 t t\n", {}),
    ("directory", b"adir\n10 30 1 1 t t\n", {"dir": "adir"}),
    ("listing is a directory", b"sample.bin\n10 30 1 1 t t\n", {"dir": "scanlist.out"}),
    ("bad name", b"adir /x\n10 30 1 1 t t\n", {}),
    ("blank name asked again", b"\n10 30 1 2 t t\n\nsample.bin\n", {}),
    ("bad hour", b"sample.bin\nabc 30 1 1 t t\n", {}),
    ("bad logical", b"sample.bin\n10 30 1 1 x t\n", {}),
    ("values short", b"sample.bin\n10 30 1\n", {}),
    ("no input", b"", {}),
    ("free-form answers", b"sample.bin\n10,30.25\n 2*1 /\n", {}),
    ("read-only listing", b"sample.bin\n10 30 1 2 t t\n", {"former": True, "readonly": True}),
    ("CR LF answers", b"sample.bin\r\n10 30 1 2 t t\r\n", {}),
    # A sparse file of 2^31 bytes: too large for the run's positions.  The
    # text is the same on both systems, the number is each runtime's EOVERFLOW.
    ("2 GiB recording", b"big.bin\n10 30 1 1 t t\n",
     {"sparse": ("big.bin", 1 << 31), "errno": (b"errno 75)", b"errno 132)")}),
]


def prepare(directory, inputs, setup, recordings=RECORDINGS):
    os.makedirs(directory)
    for name in recordings:
        shutil.copy(os.path.join(inputs, name), directory)
    if "dir" in setup:
        os.mkdir(os.path.join(directory, setup["dir"]))
    if "sparse" in setup:
        name, size = setup["sparse"]
        with open(os.path.join(directory, name), "wb") as f:
            f.truncate(size)
    listing = os.path.join(directory, "scanlist.out")
    if setup.get("former"):
        with open(listing, "wb") as f:
            f.write(FORMER)
        if setup.get("readonly"):
            os.chmod(listing, 0o444)


def outcome(directory, proc):
    listing = os.path.join(directory, "scanlist.out")
    if os.path.isfile(listing):
        with open(listing, "rb") as f:
            data = f.read()
    else:
        data = None
    return {"status": proc.returncode, "stdout": proc.stdout, "stderr": proc.stderr,
            "listing": data}


def run_both(name, answers, inputs, setup):
    results = {}
    for system in ("linux", "windows"):
        directory = os.path.join(WORK, "runs", name.replace(" ", "-").replace(":", ""), system)
        prepare(directory, inputs, setup)
        proc = subprocess.run(command(system, "scanlist"), input=answers, cwd=directory, env=ENV,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        results[system] = outcome(directory, proc)
    if "errno" in setup:
        linux_number, windows_number = setup["errno"]
        results["linux"]["stderr"] = results["linux"]["stderr"].replace(linux_number, windows_number)
    return results


def differences(results):
    lin, win = results["linux"], results["windows"]
    found = []
    for key in ("status", "stdout", "stderr", "listing"):
        if lin[key] != win[key]:
            found.append("%s: linux %s, windows %s" % (key, show(lin[key]), show(win[key])))
    return found


def show(value):
    if isinstance(value, bytes):
        text = value if len(value) <= 300 else value[:150] + b" ... " + value[-150:]
        return "%r (%d bytes)" % (text, len(value))
    return repr(value)


# ------------------------------------------------------------------ interrupts

def interrupted(system, inputs, answers, when):
    """Starts a run, sends SIGINT (under Wine the console's Ctrl+C) once
    `when` holds, and returns the outcome."""
    directory = os.path.join(WORK, "interrupt", when.__name__, system)
    prepare(directory, inputs, {"former": True}, ["long.bin"])
    proc = subprocess.Popen(command(system, "scanlist"), cwd=directory, env=ENV,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if answers:
        proc.stdin.write(answers)
        proc.stdin.flush()
    when(proc, directory)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    done = subprocess.CompletedProcess(proc.args, proc.returncode, getattr(proc, "seen", b"") + out, err)
    return outcome(directory, done)


def at_the_prompt(proc, directory):
    """The prompt is out and the run waits for the name: the run's thread is
    inside a console read."""
    seen = b""
    while b"input: Riegl file" not in seen:
        chunk = os.read(proc.stdout.fileno(), 100)
        if not chunk:
            break
        seen += chunk
    proc.seen = seen
    # Well into the read itself, not just after the prompt's write.
    time.sleep(0.3)


def while_writing(proc, directory):
    """The listing has begun to reach the file."""
    listing = os.path.join(directory, "scanlist.out")
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            if os.path.getsize(listing) != len(FORMER) and os.path.getsize(listing) > 0:
                return
        except OSError:
            pass
        time.sleep(0.005)


def check_interrupts(inputs, full):
    problems = []
    # Waiting at the prompt: the same transcript on both systems.
    results = {}
    for system in ("linux", "windows"):
        r = interrupted(system, inputs, b"", at_the_prompt)
        results[system] = r
    for d in differences(results):
        problems.append("interrupt at the prompt: " + d)
    if results["windows"]["status"] != 130:
        problems.append("interrupt at the prompt: status %r, not 130" % results["windows"]["status"])

    # In the middle of a long listing: 130, whole lines that start the
    # listing of a run that finishes, and the console line end written.
    answers = b"long.bin\n9 0 1 4000 t t\n"
    r = interrupted("windows", inputs, answers, while_writing)
    listing = r["listing"] or b""
    if r["status"] != 130:
        problems.append("interrupt while writing: status %r, not 130 (stderr %s)"
                        % (r["status"], show(r["stderr"])))
    elif not (0 < len(listing) < len(full) and full.startswith(listing) and listing.endswith(b"\r\n")):
        problems.append("interrupt while writing: the listing (%d bytes) is not whole lines "
                        "at the start of the full listing (%d bytes)" % (len(listing), len(full)))
    if not r["stdout"].endswith(b"\r\n"):
        problems.append("interrupt while writing: console output lacks its last line end: "
                        + show(r["stdout"]))
    return problems


def check_two_runs(inputs, full):
    """A second run in the directory of a run that is writing its listing
    ends before it writes anything, with the same report on both systems,
    and the first run's listing comes out whole."""
    problems = []
    second = {}
    answers = b"long.bin\n9 0 1 4000 t t\n"
    for system in ("linux", "windows"):
        directory = os.path.join(WORK, "two-runs", system)
        prepare(directory, inputs, {}, ["long.bin", "sample.bin"])
        first = subprocess.Popen(command(system, "scanlist"), cwd=directory, env=ENV,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        first.stdin.write(answers)
        first.stdin.flush()
        while_writing(first, directory)
        first.send_signal(signal.SIGSTOP)
        try:
            proc = subprocess.run(command(system, "scanlist"), input=b"sample.bin\n1 0 1 2 t t\n",
                                  cwd=directory, env=ENV, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
        finally:
            first.send_signal(signal.SIGCONT)
        first.communicate(timeout=120)
        second[system] = (proc.returncode, proc.stdout, proc.stderr)
        with open(os.path.join(directory, "scanlist.out"), "rb") as f:
            if first.returncode != 0 or f.read() != full:
                problems.append("two runs at once (%s): the first run ended with %r and its "
                                "listing is not whole" % (system, first.returncode))
    if second["linux"] != second["windows"]:
        problems.append("two runs at once, the second: linux %r, windows %r"
                        % (second["linux"], second["windows"]))
    if second["windows"][0] != 12:
        problems.append("two runs at once: the second ended with %r, not 12" % (second["windows"][0],))
    return problems


def check_full_console(inputs):
    """Ctrl+C while the console output is a pipe that nobody reads: the run
    still ends at once with 130, and what the console got is written once,
    in order (the prompt of an empty name, asked again and again)."""
    problems = []
    answers = b"\n10 30 1 2 t t\n" + b"\n" * 30000
    full = subprocess.run(command("linux", "scanlist"), input=answers, cwd=inputs, env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    for system in ("linux", "windows"):
        proc = subprocess.Popen(command(system, "scanlist"), cwd=inputs, env=ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdin.write(answers)
        proc.stdin.flush()
        time.sleep(3 if system == "windows" else 1)
        proc.send_signal(signal.SIGINT)
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = "still running 20 s after the interrupt"
        out = proc.stdout.read()
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
        if status != 130:
            problems.append("full console pipe (%s): status %r, not 130" % (system, status))
        whole = out[:-2] if out.endswith(b"\r\n") else out
        if not (len(out) > 32768 and full.startswith(whole)):
            problems.append("full console pipe (%s): %d console bytes that are not the start "
                            "of the run's console output" % (system, len(out)))
    return problems


# ------------------------------------------------------------------ keep-awake

def check_keep_awake(inputs):
    """The request itself, seen through Wine's trace of the system call
    (its effect, a computer that stays awake, cannot be seen here)."""
    env = dict(ENV, WINEDEBUG="-all,warn+ntdll")
    directory = os.path.join(WORK, "keepawake")
    prepare(directory, inputs, {})
    proc = subprocess.run(command("windows", "scanlist"), input=b"sample.bin\n1 0 1 1 f t\n",
                          cwd=directory, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    # ES_CONTINUOUS | ES_SYSTEM_REQUIRED
    if b"SetThreadExecutionState (0x80000001" not in proc.stderr:
        return ["keep-awake: no SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) "
                "seen in Wine's trace"]
    return []


# ------------------------------------------------------------------ companions

def check_companions(inputs):
    problems = []
    cases = [("scangen", ["--help"]), ("scangen", ["--version"]), ("scangen", ["--bogus"])]
    if os.path.exists(LINUX["scaninfo"]) and os.path.exists(WIN["scaninfo"]):
        for name in ("sample.bin", "plain.bin", "five.bin", "cut.bin", "odd.bin", "missing.bin"):
            cases.append(("scaninfo", [name]))
        cases += [("scaninfo", ["--json", *RECORDINGS]), ("scaninfo", ["--help"]),
                  ("scaninfo", ["--version"]), ("scaninfo", ["--bogus"])]
    elif os.path.exists(LINUX["scaninfo"]):
        problems.append("scaninfo is built for Linux but scaninfo.exe is missing")
    if os.path.exists(LINUX["scanexport"]) and os.path.exists(WIN["scanexport"]):
        columns = ["--columns", "scan,index,range,angle,byte,nsec,traw,time,elapsed,daysec,clock,thr"]
        for name in ("sample.bin", "plain.bin", "five.bin", "cut.bin", "missing.bin"):
            cases.append(("scanexport", ["--start", "23:59:58.5", *columns, name]))
        cases += [("scanexport", ["--start", "10:00", "--decimals", "3", "--format", "tsv", "--header-line",
                                  "--from-time", "0.5", "--to-time", "0.6", *columns, "sample.bin"]),
                  ("scanexport", ["--help"]), ("scanexport", ["--version"]), ("scanexport", ["--bogus"])]
    elif os.path.exists(LINUX["scanexport"]):
        problems.append("scanexport is built for Linux but scanexport.exe is missing")
    for program, args in cases:
        results = {}
        for system in ("linux", "windows"):
            proc = subprocess.run(command(system, program, args), cwd=inputs, env=ENV,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            # A companion writes text in the system's own line ends.
            results[system] = (proc.returncode, proc.stdout.replace(b"\r\n", b"\n"),
                               proc.stderr.replace(b"\r\n", b"\n"))
        if results["linux"] != results["windows"]:
            problems.append("%s %s: linux %r, windows %r"
                            % (program, " ".join(args), results["linux"], results["windows"]))
    return problems


def long_listing(inputs):
    """The whole listing of long.bin, from the Linux program."""
    directory = os.path.join(WORK, "full")
    prepare(directory, inputs, {}, ["long.bin"])
    subprocess.run(command("linux", "scanlist"), input=b"long.bin\n9 0 1 4000 t t\n",
                   cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(os.path.join(directory, "scanlist.out"), "rb") as f:
        return f.read()


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK, onerror=make_writable_and_retry)
    os.makedirs(WORK)
    start_wine()
    problems = []
    try:
        inputs, found = make_inputs()
        problems += found
        subprocess.run(command("linux", "scangen", ["-o", os.path.join(inputs, "long.bin"),
                                                    "--seed", "3", "--scans", "4000"]), check=True)
        for name, answers, setup in RUNS:
            found = differences(run_both(name, answers, inputs, setup))
            problems += ["%s: %s" % (name, d) for d in found]
            print("%-32s %s" % (name, "same" if not found else "DIFFERENT"))
        full = long_listing(inputs)
        found = check_interrupts(inputs, full)
        problems += found
        print("%-32s %s" % ("interrupts", "ok" if not found else "FAILED"))
        found = check_full_console(inputs)
        problems += found
        print("%-32s %s" % ("interrupt, console pipe full", "ok" if not found else "FAILED"))
        found = check_two_runs(inputs, full)
        problems += found
        print("%-32s %s" % ("two runs at once", "ok" if not found else "FAILED"))
        found = check_keep_awake(inputs)
        problems += found
        print("%-32s %s" % ("keep-awake request", "ok" if not found else "FAILED"))
        found = check_companions(inputs)
        problems += found
        print("%-32s %s" % ("companions", "same" if not found else "DIFFERENT"))
    finally:
        stop_wine()
    if problems:
        for p in problems:
            print("windows-compare: " + p, file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(WORK, onerror=make_writable_and_retry)
    print("windows-compare: the Windows programs under Wine match the Linux programs")


def make_writable_and_retry(func, path, _exc):
    os.chmod(path, stat.S_IWUSR | stat.S_IRUSR | stat.S_IXUSR)
    func(path)


if __name__ == "__main__":
    main()
