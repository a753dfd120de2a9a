#!/usr/bin/python3
"""A one-node Slurm cluster for tests: munged, slurmctld and slurmd started as
root with a configuration of their own in a temporary directory, on ports
that are free, and stopped by their process ids at the end whatever
happened.  The cluster's clients (sbatch, squeue, ...) find it through
SLURM_CONF, which start() sets in this process's environment.

    with Cluster() as cluster:
        job = cluster.submit(["--array=1-4", "job.sh"])
        cluster.wait([job])

Run as a program it starts a cluster, runs the command given after it with
SLURM_CONF set, and stops the cluster:  slurm_cluster.py -- sbatch ...
"""

import atexit
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "sinfo", "scontrol", "scancel")
PACKAGES = "slurm-wlm and munge"

# Job states after which a job does nothing more.
ENDED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED",
         "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE"}

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def program(name):
    """A program's path; the daemons live in sbin, which need not be on PATH."""
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def unavailable():
    """Why no cluster can be started here, or None."""
    if os.geteuid() != 0:
        return "the Slurm cluster test needs root to start munged, slurmctld and slurmd"
    missing = [p for p in DAEMONS + CLIENTS if not program(p)]
    if missing:
        return (f"the Slurm cluster test needs the Debian packages {PACKAGES} "
                f"(tools/ensure-packages cluster); missing: {' '.join(missing)}")
    return None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A daemon whose test was killed outright must not outlive it.
    _libc().prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class ClusterError(Exception):
    pass


class Cluster:
    def __init__(self, cpus=None):
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.node = socket.gethostname().split(".")[0]
        self.dir = None
        self.conf = None
        self.procs = []          # (name, Popen), in the order started
        self._old_conf = None
        self._stopped = True

    # ------------------------------------------------------------ starting

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=60):
        reason = unavailable()
        if reason:
            raise ClusterError(reason)
        # Job steps are started by slurmd through a process that leaves it;
        # as the subreaper of what it starts, this process gets them back as
        # children, so that stop() can end every one of them by its id.
        _libc().prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self._stopped = False
        atexit.register(self.stop)
        self.dir = tempfile.mkdtemp(prefix="scanlist-slurm-")
        try:
            self._start_munge()
            self._write_conf()
            self._old_conf = os.environ.get("SLURM_CONF")
            os.environ["SLURM_CONF"] = self.conf
            self._spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
            self._spawn("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", self.node])
            self._wait_idle(timeout)
        except BaseException:
            self.stop()
            raise

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def _spawn(self, name, argv):
        log = open(self.path("log", name + ".console"), "ab")
        with log:
            p = subprocess.Popen([program(argv[0])] + argv[1:], stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log, preexec_fn=_die_with_parent)
        self.procs.append((name, p))
        return p

    def _start_munge(self):
        # munged wants its socket reachable by every user, up the whole path.
        os.chmod(self.dir, 0o711)
        for d in ("munge", "log", "state", "spool"):
            os.mkdir(self.path(d), 0o755 if d == "munge" else 0o700)
        key = self.path("munge", "munge.key")
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400)
        with os.fdopen(fd, "wb") as f:
            f.write(os.urandom(1024))
        self.munge_socket = self.path("munge", "munge.socket")
        p = self._spawn("munged", [
            "munged", "--foreground", "--socket", self.munge_socket, "--key-file", key,
            "--log-file", self.path("log", "munged.log"), "--pid-file", self.path("munge", "munged.pid"),
            "--seed-file", self.path("munge", "munged.seed")])
        self._until(10, lambda: os.path.exists(self.munge_socket), "munged to open its socket", p)

    def _write_conf(self):
        ctl_port, node_port = free_port(), free_port()
        while node_port == ctl_port:
            node_port = free_port()
        d = self.dir
        with open(self.path("plugstack.conf"), "w"):
            pass
        self.conf = self.path("slurm.conf")
        with open(self.conf, "w") as f:
            f.write(f"""\
ClusterName=scanlisttest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctl_port}
SlurmdPort={node_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd.log
PlugStackConfig={d}/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
ReturnToService=2
MinJobAge=3600
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN
PartitionName=main Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")

    def _until(self, timeout, ready, what, proc=None):
        deadline = time.monotonic() + timeout
        while not ready():
            dead = [(n, p) for n, p in self.procs if p.poll() is not None]
            if dead:
                name, p = dead[0]
                raise ClusterError(f"{name} ended with status {p.returncode} while waiting for {what}\n"
                                   + self.logs())
            if time.monotonic() > deadline:
                raise ClusterError(f"no {what} after {timeout} s\n" + self.logs())
            time.sleep(0.2)

    def _wait_idle(self, timeout):
        def idle():
            r = subprocess.run(["sinfo", "-h", "-N", "-o", "%N %t"], capture_output=True, text=True)
            return r.returncode == 0 and f"{self.node} idle" in r.stdout.split("\n")
        self._until(timeout, idle, f"idle node {self.node} in sinfo")

    def logs(self):
        """The daemons' logs, last lines each, for a failure message."""
        out = []
        for name in sorted(os.listdir(self.path("log"))):
            try:
                with open(self.path("log", name), errors="replace") as f:
                    lines = f.read().splitlines()[-15:]
            except OSError:
                continue
            out.append(f"--- {name}\n" + "\n".join(lines))
        return "\n".join(out)

    # ------------------------------------------------------------ jobs

    def submit(self, args, **kw):
        """sbatch ARGS...; the job id."""
        r = subprocess.run(["sbatch", "--parsable"] + args, capture_output=True, text=True, **kw)
        if r.returncode != 0:
            raise ClusterError(f"sbatch {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip().split(";")[0]

    def states(self, job):
        """The states of a job's tasks (one for a plain job), by task id."""
        r = subprocess.run(["scontrol", "-o", "show", "job", job], capture_output=True, text=True)
        if r.returncode != 0:
            raise ClusterError(f"scontrol show job {job}: {r.stderr.strip()}")
        states = {}
        for line in r.stdout.splitlines():
            task = re.search(r"\bArrayTaskId=(\S+)", line)
            state = re.search(r"\bJobState=(\S+)", line)
            if state:
                states[task.group(1) if task else ""] = state.group(1)
        return states

    def kill_task(self, job, task):
        """SIGKILL to every process of an array task, at once: the number
        of processes killed."""
        r = subprocess.run(["squeue", "-h", "-j", f"{job}_{task}", "-o", "%A"], capture_output=True, text=True)
        jobid = r.stdout.strip()
        if r.returncode != 0 or not jobid.isdigit():
            raise ClusterError(f"task {job}_{task} is not in the queue: {r.stderr.strip()}")
        r = subprocess.run(["scontrol", "listpids", jobid], capture_output=True, text=True)
        pids = [int(line.split()[0]) for line in r.stdout.splitlines()[1:] if line.split()[:1] != ["PID"]
                and line.split()[0].isdigit()]
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return len(pids)

    def ended(self, job):
        return all(s in ENDED for s in self.states(job).values())

    def wait(self, jobs, timeout=300):
        self._until(timeout, lambda: all(self.ended(j) for j in jobs),
                    f"end of job {' '.join(jobs)}")

    # ------------------------------------------------------------ stopping

    def stop(self):
        """Ends the jobs and the daemons, then every process left of them,
        each by its id, and removes the temporary directory."""
        if self._stopped:
            return
        self._stopped = True
        try:
            if self.procs and all(p.poll() is None for _, p in self.procs):
                subprocess.run(["scancel", "--full", "--user", "root"], capture_output=True, timeout=20)
                try:
                    self._until(15, lambda: not subprocess.run(
                        ["squeue", "-h", "-t", "RUNNING,COMPLETING"], capture_output=True,
                        text=True).stdout.strip(), "all jobs ended")
                except ClusterError:
                    pass
        except (OSError, subprocess.SubprocessError):
            pass
        for name, p in reversed(self.procs):
            _end(p.pid, p)
        self.procs = []
        for pid in _children():
            _end(pid)
        if self._old_conf is None:
            os.environ.pop("SLURM_CONF", None)
        else:
            os.environ["SLURM_CONF"] = self._old_conf
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        try:
            atexit.unregister(self.stop)
        except Exception:
            pass


def _children():
    """The ids of this process's children: what is left of the daemons'
    descendants, handed back to this process as their subreaper."""
    me = os.getpid()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold anything.
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == me:
            pids.append(int(entry))
    return pids


def _end(pid, proc=None, grace=10):
    """SIGTERM, then SIGKILL after the grace time, and the child reaped."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if proc is not None:
            if proc.poll() is not None:
                return
        else:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                return
            if done:
                return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        if proc is not None:
            proc.wait()
        else:
            os.waitpid(pid, 0)
    except ChildProcessError:
        pass


def main(argv):
    if argv[:1] == ["--"]:
        argv = argv[1:]
    if not argv:
        print("usage: slurm_cluster.py -- COMMAND [ARG...]", file=sys.stderr)
        return 2
    reason = unavailable()
    if reason:
        print(f"slurm_cluster.py: {reason}", file=sys.stderr)
        return 1
    # A stop by SIGTERM or SIGINT still goes through stop().
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with Cluster():
        return subprocess.run(argv).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
