"""A campaign on a Slurm cluster: an array job whose tasks each convert a
group of table lines with this program, and a collecting job that runs once
every task has ended and writes the campaign's summary and job log.

Everything a task needs is in the script written into the output directory,
so that a user can read it and submit it again by hand."""

import json
import os
import shlex
import subprocess
import sys

from .files import read_bytes, write_atomic
from .rundirs import is_running
from .text import shown

CAMPAIGN_DIR = "scanlist-batch.slurm"   # inside the output directory
CAMPAIGN = "campaign.json"
TASKS_SCRIPT = "tasks.sbatch"
COLLECT_SCRIPT = "collect.sbatch"
SUMMARY = "scanlist-batch.summary"     # inside the output directory


def split_sbatch_options(argv):
    """The arguments between --slurm and the next --, which go to sbatch
    unchanged, taken out of argv.  Without a later --, --slurm takes none."""
    for i, arg in enumerate(argv):
        if arg == "--":
            break
        if arg == "--slurm":
            try:
                end = argv.index("--", i + 1)
            except ValueError:
                return argv, []
            return argv[:i + 1] + argv[end + 1:], argv[i + 1:end]
    return argv, []


def groups_of(rows, per_task):
    """Task numbers (from 1) and the table's recording numbers each converts."""
    count = len(rows)
    return {t: list(range((t - 1) * per_task + 1, min(t * per_task, count) + 1))
            for t in range(1, (count + per_task - 1) // per_task + 1)}


def array_ranges(tasks):
    """The task numbers as sbatch's --array wants them: 1-3,5,7-9."""
    parts = []
    tasks = sorted(tasks)
    i = 0
    while i < len(tasks):
        j = i
        while j + 1 < len(tasks) and tasks[j + 1] == tasks[j] + 1:
            j += 1
        parts.append(str(tasks[i]) if i == j else f"{tasks[i]}-{tasks[j]}")
        i = j + 1
    return ",".join(parts)


def queued(jobs):
    """The table's recording numbers whose task of an earlier submission is
    still in the queue, waiting or running."""
    numbers = set()
    for job in jobs:
        per_task = job.get("per_task", 1)
        try:
            r = subprocess.run(["squeue", "-h", "-r", "-o", "%K", "-j", str(job.get("array"))],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        except (OSError, subprocess.SubprocessError):
            continue
        if r.returncode != 0:
            continue  # no longer known to the scheduler
        for task in r.stdout.split():
            if task.isdigit() and isinstance(per_task, int) and per_task > 0:
                t = int(task)
                numbers.update(range((t - 1) * per_task + 1, t * per_task + 1))
    return numbers


def this_program():
    """The launcher to run in the tasks: the one running now."""
    path = os.path.abspath(sys.argv[0])
    if os.path.isfile(path) and os.access(path, os.X_OK):
        return path
    from .programs import LAUNCHER_DIR
    return str(LAUNCHER_DIR / "scanlist-batch")


def task_options(opts):
    """The options every task passes on to its conversions."""
    out = ["-s", opts.scanlist]
    if opts.compress:
        out.append(f"--compress={opts.compress}")
    if opts.keep_recordings:
        out.append("--keep-recordings")
    if opts.plot:
        out.append("--plot")
    if opts.force:
        out.append("--force")
    if opts.resume:
        out.append("--resume")
    if opts.retry_failed:
        out.append("--retry-failed")
    return out


def q(text):
    return shlex.quote(text)


def tasks_script(opts, table, total, per_task, submitted):
    campaign = os.path.join(opts.outdir, CAMPAIGN_DIR)
    options = " ".join(q(o) for o in task_options(opts))
    return f"""\
#!/bin/bash
# The array job of a scanlist-batch campaign.  Task N converts the table's
# recordings (N-1)*per_task+1 to N*per_task, one after the other, each in its
# own run directory, and writes their job log lines to a file of its own,
# which the collecting job merges into the campaign's job log.
# Submitted as:
#   {shown(submitted)}
cd {q(os.getcwd())} || exit 1
per_task={per_task}
total={total}
first=$(( (SLURM_ARRAY_TASK_ID - 1) * per_task + 1 ))
last=$(( first + per_task - 1 ))
(( last > total )) && last=$total
# The scheduler stops a task (time limit, preemption, scancel) by sending
# SIGTERM to all its processes: the conversion then stops and records how
# far it came, and this shell waits for that and converts no further line.
stopped=
trap 'stopped=1' TERM INT HUP
status=0
for (( line = first; line <= last && ! stopped; line++ )); do
  {q(this_program())} -j 1 -l "$line" -o {q(opts.outdir)} {options} \\
    --job-log {q(campaign)}/log."$SLURM_ARRAY_TASK_ID" -- {q(table)} || status=$?
done
exit "$status"
"""


def collect_script(opts, submitted):
    page = f", and the campaign page {shown(opts.outdir)}/index.html" if opts.report else ""
    return f"""\
#!/bin/bash
# The collecting job of a scanlist-batch campaign, run once every task of the
# array job has ended: merges the tasks' job log lines into
# {shown(opts.outdir)}/scanlist-batch.log and writes the summary to
# {shown(opts.outdir)}/{SUMMARY}{page}.
# Submitted as:
#   {shown(submitted)}
cd {q(os.getcwd())} || exit 1
exec {q(this_program())} --collect{" --report" if opts.report else ""} {q(opts.outdir)}
"""


def read_campaign(campaign):
    """The campaign record in the directory campaign, or None.  Read only from
    a regular file and without waiting, so that a FIFO in its place stalls
    nothing."""
    try:
        record = json.loads(read_bytes(os.path.join(campaign, CAMPAIGN), CAMPAIGN_LIMIT)
                            .decode("utf-8", "surrogateescape"))
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


# A campaign record names its table and its submissions: far below this.
CAMPAIGN_LIMIT = 1 << 24


def write_file(path, text, mode=0o644):
    """Replaces a file of the campaign at once, never half, and only when it
    is a regular file or missing."""
    write_atomic(path, text.encode("utf-8", "surrogateescape"))
    os.chmod(path, mode)


def sbatch(args):
    """Runs sbatch; the job id, or the reason it refused."""
    try:
        r = subprocess.run(["sbatch", "--parsable"] + args, stdin=subprocess.DEVNULL,
                           capture_output=True)
    except OSError as e:
        return None, f"cannot run sbatch: {e.strerror}"
    out = os.fsdecode(r.stdout).strip()
    if r.returncode != 0 or not out:
        why = os.fsdecode(r.stderr).strip().splitlines()
        return None, shown(why[-1] if why else f"sbatch ended with status {r.returncode}")
    return out.split(";")[0], None


def submit(opts, rows, todo, sbatch_args, shown_outdir, prog):
    """Submits the array job for the rows to do and the collecting job;
    prints their ids and where the summary will be.  The exit status."""
    table = os.path.abspath(opts.table)
    per_task = opts.per_task
    campaign = os.path.join(opts.outdir, CAMPAIGN_DIR)
    try:
        os.makedirs(campaign, exist_ok=True)
    except OSError as e:
        print(f"{prog}: cannot create {shown(campaign)}: {e.strerror}", file=sys.stderr)
        return 1
    if os.path.islink(campaign) or not os.path.isdir(campaign):
        print(f"{prog}: {shown(campaign)} is not a directory", file=sys.stderr)
        return 1

    record = {"table": table, "cwd": os.getcwd(), "outdir": opts.outdir,
              "compress": opts.compress, "plot": bool(opts.plot), "jobs": []}
    earlier = read_campaign(campaign)
    if earlier and earlier.get("table") == table:
        record["jobs"] = [j for j in earlier.get("jobs", []) if isinstance(j, dict)]

    # Not again what runs now or waits in the queue from an earlier
    # submission: two runs of one recording would meet in its directory.
    waiting = queued(record["jobs"])
    running = {row.number for row in todo if is_running(row.dir)}
    numbers = {row.number for row in todo} - running - waiting
    groups = groups_of(rows, per_task)
    tasks = [t for t, members in groups.items() if numbers.intersection(members)]
    summary = os.path.join(shown_outdir, SUMMARY)

    if not tasks:
        busy = [f"{len(running)} still running" if running else "",
                f"{len(waiting - running)} waiting in the queue" if waiting - running else ""]
        busy = ", ".join(b for b in busy if b)
        if busy:
            print(f"nothing to submit: none left to convert, {busy}.")
        else:
            print("nothing to submit: no recording is left to convert.")
        print(f"status: {prog} --status {shown(shown_outdir)}")
        return 0

    name = os.path.basename(table)
    name = name[:name.rfind(".")] if "." in name[1:] else name
    array = array_ranges(tasks)
    # sbatch fills in %-patterns in the output file's name, so a % of the
    # directory's own is written %%.
    pattern = campaign.replace("%", "%%")
    ours = [f"--job-name={name}", f"--output={pattern}/task-%A_%a.out"]
    tasks_path = os.path.join(campaign, TASKS_SCRIPT)
    collect_path = os.path.join(campaign, COLLECT_SCRIPT)
    array_args = ours + sbatch_args + [f"--array={array}", tasks_path]
    try:
        write_file(tasks_path, tasks_script(opts, table, len(rows), per_task,
                                            shlex.join(["sbatch"] + array_args)), 0o755)
    except OSError as e:
        print(f"{prog}: cannot write {shown(tasks_path)}: {e.strerror}", file=sys.stderr)
        return 1
    array_id, why = sbatch(array_args)
    if not array_id:
        print(f"{prog}: the array job was not submitted: {why}", file=sys.stderr)
        return 1

    collect_args = [f"--job-name={name}-collect", f"--output={pattern}/collect-%j.out"] + \
        sbatch_args + [f"--dependency=afterany:{array_id}", collect_path]
    try:
        write_file(collect_path, collect_script(opts, shlex.join(["sbatch"] + collect_args)), 0o755)
    except OSError as e:
        print(f"{prog}: the array job {array_id} is submitted, but {shown(collect_path)} cannot "
              f"be written: {e.strerror}; run '{prog} --collect {shown(shown_outdir)}' when it has ended",
              file=sys.stderr)
        return 1
    collect_id, why = sbatch(collect_args)
    record["jobs"].append({"array": array_id, "tasks": array, "per_task": per_task,
                           "collect": collect_id})
    try:
        write_file(os.path.join(campaign, CAMPAIGN), json.dumps(record, indent=1) + "\n")
    except OSError as e:
        print(f"{prog}: cannot write {shown(os.path.join(campaign, CAMPAIGN))}: {e.strerror}",
              file=sys.stderr)

    count = sum(len(numbers.intersection(groups[t])) for t in tasks)
    print(f"array job {array_id}: {len(tasks)} task{'s' if len(tasks) != 1 else ''} "
          f"for {count} recording{'s' if count != 1 else ''} (--array={array})")
    if not collect_id:
        print(f"{prog}: the collecting job was not submitted: {why}; run "
              f"'{prog} --collect {shown(shown_outdir)}' when job {array_id} has ended", file=sys.stderr)
        return 1
    print(f"collecting job {collect_id}: runs when job {array_id} has ended")
    print(f"summary: {shown(summary)}")
    print(f"status: {prog} --status {shown(shown_outdir)}")
    return 0
