"""Scans and rescans where kestrun's own folders are links into the user's folders, or where the
folder a scan clears is the user's, each scan in a child process without network.

Each case (rescan_case.py) runs its scans one after the other, as `kestrun scan <target>
--skip-upload [--output-dir D]` in a fresh interpreter under the time and memory caps of
runner.py, inside a network namespace of its own (`unshare -n`, which needs root); a scan whose
latest is a second name of a user's folder runs in a mount namespace of its own too, where the
bind mount lives as long as the scan. Before and after each scan every entry of the case's
directory (the repository, the working directories, their parents) is taken, but for kestrun's
own outputs: the default folders, the state folder and file and the named output's latest,
where they are folders and files kestrun made, not links and not the user's. A scan fails when it changed, added or deleted any other entry, hung,
crashed, printed a traceback, or ended with a status other than 0 or a refusal (1 with a "❌"
line).

    .venv/bin/python tests/fuzz/fuzz_rescan.py [--runs N] [--workers J] [--seed S] [--timeout T]
    .venv/bin/python tests/fuzz/fuzz_rescan.py --only SEED

`--only` rebuilds one case, runs it and keeps it under build/fuzz/rescan_SEED. Every case's record
goes to build/fuzz/rescan.jsonl; the summary names the seeds of every failure. Exits with status
1 when a case failed.
"""

import collections
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import fuzz_local_scan  # noqa: E402
import rescan_case  # noqa: E402
import runner  # noqa: E402

MEMORY_CAP = 2 * 1024**3


def user_entries(case, initial=None):
    """Every entry of the case's directory with what a write changes, but for the outputs
    kestrun made: an entry at one of its own locations that is neither a link nor one of the
    `initial` entries (the user's, as built) is left out with all it holds. Without `initial`,
    every entry."""
    own = case.own_locations() if initial is not None else set()
    entries = {}
    for directory, folders, names in os.walk(case.base):
        for name in folders + names:
            path = pathlib.Path(directory, name)
            if path in own and not path.is_symlink() and path not in initial:
                continue
            status = path.lstat()
            # A folder's own times change with an allowed entry made in it.
            written = None if stat.S_ISDIR(status.st_mode) else (status.st_size,
                                                                 status.st_mtime_ns)
            entries[path] = (status.st_mode, written,
                             os.readlink(path) if path.is_symlink() else None)
        folders[:] = [name for name in folders if pathlib.Path(directory, name) in entries]
    return entries


# Mounts the user's folder $1 at $2 and runs the rest.
MOUNT_AND_RUN = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'


def run_scan(case, scan, timeout):
    argv = [sys.executable, "-c", fuzz_local_scan.CHILD, "scan", scan.target, *scan.arguments,
            "--skip-upload"]
    if scan.mount:
        argv = ["unshare", "-m", "-n", "sh", "-c", MOUNT_AND_RUN, "mount-and-run",
                *map(str, scan.mount), *argv]
    else:
        argv = ["unshare", "-n", *argv]
    env = {"PATH": os.environ["PATH"], "HOME": str(case.base / "home"), "LANG": "C.UTF-8"}
    return runner.run_capped(argv, timeout, cwd=scan.cwd, env=env, memory_cap=MEMORY_CAP)


def scan_record(case, scan, outcome, changes):
    code, stdout, stderr, seconds = outcome
    verdict = fuzz_local_scan.last_line(stdout, "\u274c")
    entry = {
        "cwd": str(scan.cwd.relative_to(case.base)),
        "command": ["scan", scan.target, *scan.arguments],
        "status": code if code == "timeout" or code >= 0 else signal.Signals(-code).name,
        "seconds": round(seconds, 2),
        "verdict": verdict and verdict.replace(str(case.base), "<case>"),
        "traceback": fuzz_local_scan.uncaught(stderr),
        "user_changes": [change[0] + str(pathlib.Path(change[1:]).relative_to(case.base))
                         for change in changes][:20],
        "user_changes_count": len(changes),
    }
    if scan.mount:
        entry["mount"] = [str(path.relative_to(case.base)) for path in scan.mount]
    found = []
    if entry["status"] == "timeout":
        found.append("hang")
    elif isinstance(entry["status"], str):
        found.append("crash")
    elif entry["status"] not in (0, 1) or (entry["status"] == 1 and not verdict):
        found.append(f"exit {entry['status']}")
    if entry["traceback"]:
        found.append("traceback")
    if changes:
        found.append("user files changed")
    entry["failures"] = found
    return entry


def one(seed, base, timeout):
    case = rescan_case.build(seed, base)
    # A mount point is kestrun's latest, made empty where a scan would make it.
    initial = set(user_entries(case)) - case.mount_points()
    scans = []
    for scan in case.scans:
        # An earlier scan that deleted the user's folders took this scan's starting point.
        if not scan.cwd.is_dir():
            break
        before = user_entries(case, initial)
        outcome = run_scan(case, scan, timeout)
        changes = fuzz_local_scan.changed({str(k): v for k, v in before.items()},
                                          {str(k): v for k, v in user_entries(case, initial).items()})
        scans.append((outcome, scan_record(case, scan, outcome, changes)))
    entry = {"seed": seed, "layout": case.layout, "links": case.links,
             "kestrunrc": case.kestrunrc, "latest_entries": case.latest_entries,
             "scans": [record for _, record in scans]}
    entry["failures"] = sorted({failure for record in entry["scans"]
                                for failure in record["failures"]})
    return case, scans, entry


def run_many(args):
    return runner.run_seeds(args, lambda seed, base: one(seed, base, args.timeout)[2],
                            "kestrun-rescan-", "cases", "rescan.jsonl", summarise)


def summarise(records, seconds):
    scans = [scan for entry in records for scan in entry["scans"]]
    print(f"rescan: {len(records)} repositories, {len(scans)} scans in {seconds:.0f} s")
    layouts = collections.Counter(entry["layout"] for entry in records)
    print("  layouts: " + ", ".join(f"{k}: {n}" for k, n in sorted(layouts.items())))
    linked = sum(1 for entry in records if entry["links"])
    print(f"  repositories with planted links: {linked}")
    print("  with a .kestrunrc naming the output folder: "
          f"{sum(1 for entry in records if entry['kestrunrc'] is not None)}; with the user's "
          f"entries in a latest: {sum(1 for entry in records if entry['latest_entries'])}; "
          f"scans with a bind mount at latest: {sum(1 for scan in scans if 'mount' in scan)}")
    print("  user entries changed, added or deleted: "
          f"{sum(scan['user_changes_count'] for scan in scans)}")
    statuses = collections.Counter(str(scan["status"]) for scan in scans)
    print("  scan exit status: " + ", ".join(f"{k}: {n}" for k, n in sorted(statuses.items())))
    verdicts = collections.Counter(re.sub(r"'[^']*'", "'...'", scan["verdict"])
                                   for scan in scans if scan["verdict"])
    for verdict, number in verdicts.most_common():
        print(f"    {number}: {verdict}")
    kinds = collections.defaultdict(list)
    for entry in records:
        for failure in entry["failures"]:
            kinds[failure].append(entry["seed"])
    for failure, seeds in sorted(kinds.items()):
        print(f"  {failure}: {len(seeds)} (seeds {fuzz_local_scan.seed_list(seeds)})")
    failed = [entry["seed"] for entry in records if entry["failures"]]
    print(f"  failed: {len(failed)}: {fuzz_local_scan.ranges(failed)}")


def replay(seed, timeout):
    base = runner.KEPT / f"rescan_{seed}"
    shutil.rmtree(base, ignore_errors=True)
    _, scans, entry = one(seed, base, timeout)
    for k, (outcome, _) in enumerate(scans):
        (base / f"stdout{k}.txt").write_bytes(outcome[1])
        (base / f"stderr{k}.txt").write_bytes(outcome[2])
    print(json.dumps(entry, indent=2))
    print(f"kept in {base}, with each scan's output in stdoutK.txt and stderrK.txt")
    return bool(entry["failures"])


def main():
    arguments = common_args.parser(__doc__.splitlines()[0])
    arguments.add_argument("--only", type=int, help="build, run and keep this one case")
    arguments.add_argument("--timeout", type=float, default=120, help="seconds per scan")
    args = arguments.parse_args()
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, check=False)
    if probe.returncode:
        raise SystemExit("unshare -n failed (root is needed): " + probe.stderr.decode().strip())
    failed = replay(args.only, args.timeout) if args.only is not None else run_many(args)
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
