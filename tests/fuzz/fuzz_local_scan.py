"""The whole local scan on hostile repositories, each in a child process without network.

Each repository (hostile_repo.py) is scanned by `kestrun scan <repo> --skip-upload` (`-v` on
some) in a fresh interpreter under a time and a memory cap (runner.py), inside a network
namespace of its own (`unshare -n`, which needs root), so that nothing a scan does can reach
another machine and the digest library's download of its token encoding fails at once.

    .venv/bin/python tests/fuzz/fuzz_local_scan.py [--count N] [--jobs J] [--seed S] [--timeout T]
    .venv/bin/python tests/fuzz/fuzz_local_scan.py --only SEED
    .venv/bin/python tests/fuzz/fuzz_local_scan.py --family decisions [...]

`--family decisions` builds repositories with only the hazards of what the digest leaves out
(ignore files, look-alike names, negation-heavy folders, earlier scans' outputs, odd names,
links, scans from inside), so that every scan writes a digest to compare.

Repository k of a run is made from the seed S + k alone, so `--only` rebuilds any of them: it
scans that one, prints its record and keeps it, with the scan's output, under
build/fuzz/local_scan_SEED. A run finds: its exit status, wall time and peak memory; a hang (the
time cap) or a signal; an allocation refused by the memory cap; a marker left by a program that
the repository's git configuration names; C++ text in any output; a planted secret in any
output, counted per file (an earlier scan's output planted in the repository among them); a
write outside the repository, the working directory's kestrun_output and the output directory
named on the command line (every other entry of the run's directory, the victim folder that
planted links lead to included, is compared before and after the scan); a digest that lists
other files than the decisions keep (digest_decisions.py), wherever the tree alone tells them.
Every run's record goes to build/fuzz/local_scan.jsonl; the summary names the seeds of every
failure. Exits with status 1 when a run failed.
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
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import digest_decisions  # noqa: E402
import hostile_repo  # noqa: E402
import runner  # noqa: E402

CHILD = runner.PEAK_PROBE + """
import sys
from kestrun.__main__ import main
try:
    status = main(sys.argv[1:])
finally:
    print(peak_kilobytes())
raise SystemExit(status)
"""
# Creates, rewrites and deletes entries in the given folders until it is killed, with names
# that come back (editor lock links and swap files, temporary files and folders).
WRITER = """
import os, random, shutil, sys, time
repo, seed, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rng = random.Random(seed)
names = [".#app.py", ".app.py.swp", "4913", "tmp_a", "tmp_b", ".~lock.notes#", "build_tmp"]
while True:
    path = os.path.join(repo, rng.choice(folders), rng.choice(names))
    try:
        kind = rng.random()
        if kind < 0.3:
            os.symlink("user@host.4242:1700000000", path)
        elif kind < 0.7:
            with open(path, "w") as file:
                file.write("x = 1\\n" * rng.randint(0, 500))
        else:
            os.mkdir(path)
            with open(os.path.join(path, "inner.py"), "w") as file:
                file.write("y = 2\\n")
        time.sleep(rng.random() * 0.003)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    except OSError:
        pass
"""
# The root user reads every entry whatever its mode; without these the modes apply.
READ_LIMITED = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]
# A scan of these repositories needs a few hundred MB; the cap keeps six runs at once from
# taking the machine from the other users of it.
MEMORY_CAP = 2 * 1024**3
CPP_TEXTS = [b"std::", b"pybind11", b"Unable to convert call argument"]
MEMORY_TEXTS = [b"MemoryError", b"bad_alloc"]
CHUNK = 1 << 20

# The system calls a stuck scan is met in most, by their x86-64 numbers.
SYSCALLS = {0: "read", 2: "open", 7: "poll", 17: "pread64", 23: "select", 61: "wait4",
            202: "futex", 232: "epoll_wait", 257: "openat", 271: "ppoll"}


def blocked_on(pid):
    """What a stuck scan's main thread is doing: a system call with the file it opens or reads,
    or "running" when it computes."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/syscall").read_text().split()
        if not fields[0].isdigit():
            return fields[0]
        number, args = int(fields[0]), [int(arg, 16) for arg in fields[1:7]]
        name = SYSCALLS.get(number, f"system call {number}")
        if name in ("read", "pread64"):
            return f"{name} {os.readlink(f'/proc/{pid}/fd/{args[0]}')}"
        if name in ("open", "openat"):
            with open(f"/proc/{pid}/mem", "rb") as memory:
                memory.seek(args[0] if name == "open" else args[1])
                return f"{name} {os.fsdecode(memory.read(4096).split(bytes(1))[0])}"
        return name
    except OSError:
        return None


def blocked_in_session(pid):
    """What a stuck scan waits on: its own call, or, while it waits for a child (git), the
    deepest descendant's."""
    found = blocked_on(pid)
    try:
        children = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    except OSError:
        return found
    for child in children:
        return f"{blocked_in_session(int(child))} (in {child_name(int(child))})"
    return found


def child_name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(
            errors="replace").rsplit("/", 1)[-1]
    except OSError:
        return "?"


def scan(run, timeout, seed):
    """Scans the run's repository (without the read override, and with a writer changing it,
    when the run asks); returns the outcome of runner.run_capped and, for a scan that hung, what
    it was blocked on."""
    target = run.target or ("." if run.cwd == run.repo else str(run.repo))
    argv = ["unshare", "-n", *READ_LIMITED * run.read_limited, sys.executable, "-c", CHILD,
            "scan", target, *run.arguments]
    argv += [] if run.upload else ["--skip-upload"]
    env = {"PATH": os.environ["PATH"], "HOME": str(run.home), "LANG": "C.UTF-8", **run.env}
    stuck = []
    writer = None
    if run.churn:
        writer = subprocess.Popen([sys.executable, "-c", WRITER, str(run.repo), str(seed),
                                   *run.churn])
    try:
        outcome = runner.run_capped(argv + ["-v"] * run.verbose, timeout, cwd=run.cwd, env=env,
                                    memory_cap=MEMORY_CAP,
                                    before_kill=lambda pid: stuck.append(blocked_in_session(pid)))
    finally:
        if writer:
            writer.kill()
            writer.wait()
    return outcome, stuck[0] if stuck else None


def output_files(run):
    """Every regular file the scan wrote: its output directories and the scanned folder's
    state."""
    found = {}
    for output in [run.cwd / "kestrun_output", *run.named_outputs]:
        for directory, _, names in os.walk(output):
            for name in names:
                found[name] = pathlib.Path(directory) / name
    found[".kestrun/state.json"] = run.scanned / ".kestrun" / "state.json"
    return {name: path for name, path in found.items() if path.is_file() and not path.is_symlink()}


def snapshot(run):
    """Every entry of the run's directory that a scan must not touch, with what a write changes:
    everything but the repository, the working directory's kestrun_output and the named output
    directories (a link among them is an entry, and where it leads is walked as any folder)."""
    allowed = {run.repo, run.cwd / "kestrun_output", *run.named_outputs, run.markers}
    entries = {}
    for directory, folders, names in os.walk(run.base):
        folders[:] = [name for name in folders
                      if pathlib.Path(directory, name) not in allowed]
        for name in folders + names:
            path = pathlib.Path(directory, name)
            if path in allowed and not path.is_symlink():
                continue
            status = path.lstat()
            # A folder's own times change with an allowed entry made in it.
            written = None if stat.S_ISDIR(status.st_mode) else (status.st_size,
                                                                 status.st_mtime_ns)
            entries[str(path.relative_to(run.base))] = (
                status.st_mode, written, os.readlink(path) if path.is_symlink() else None)
    return entries


def changed(before, after):
    """The entries added, removed or changed, "+", "-" or "~" before each."""
    return sorted([f"+{name}" for name in after.keys() - before.keys()]
                  + [f"-{name}" for name in before.keys() - after.keys()]
                  + [f"~{name}" for name in before.keys() & after.keys()
                     if before[name] != after[name]])


def count(chunks, needles):
    """Occurrences of each needle in a stream of chunks, matches across chunk ends included."""
    counts = collections.Counter()
    tails = dict.fromkeys(needles, b"")
    for chunk in chunks:
        for needle in needles:
            window = tails[needle] + chunk
            counts[needle] += window.count(needle)
            tails[needle] = window[max(0, len(window) - len(needle) + 1):]
    return counts


def file_chunks(path):
    with open(path, "rb") as file:
        yield from iter(lambda: file.read(CHUNK), b"")


def last_line(text, mark):
    lines = [line for line in text.decode(errors="replace").splitlines() if mark in line]
    return lines[-1].strip() if lines else None


def uncaught(stderr):
    """The error line of the last traceback on stderr, or None."""
    text = stderr.decode(errors="replace")
    header = "Traceback (most recent call last)"
    if header not in text:
        return None
    frames = text[text.rindex(header):].splitlines()[1:]
    return next((line for line in frames if line and not line[0].isspace()), "?")


def digest_warnings(stderr):
    """The digest step's lines about what it left out or did not apply."""
    return [line.strip() for line in stderr.decode(errors="replace").splitlines()
            if "Left out of the digest" in line or "Not applied to the digest" in line]


# Hazards after which what the digest lists cannot be told from the tree: entries that change
# during the scan, modes the scan cannot read through, paths past the system's limit.
UNDECIDABLE = ("churn", "unreadable_entries", "over_long_paths")


def digest_against_decisions(run):
    """How many entries the decisions keep, and what the scan's digest lists that they leave out
    ("+") and leaves out that they keep ("-"); None when no digest was written or its listing
    cannot be known."""
    digest = output_files(run).get("gitingest_output.txt")
    if digest is None or any(hazard.startswith(UNDECIDABLE) for hazard in run.hazards):
        return None
    expected = digest_decisions.expected_listing(run.scanned, run.cwd, run.named_outputs)
    if expected is None:
        return None
    found = digest_decisions.listed(digest.read_bytes())
    return {"kept": len(expected),
            "mismatch": sorted([f"+{path}" for path in found - expected]
                               + [f"-{path}" for path in expected - found])[:20]}


def record(seed, run, outcome, stuck, writes):
    code, stdout, stderr, seconds = outcome
    sources = {"stdout": [stdout], "stderr": [stderr]}
    sources |= {name: file_chunks(path) for name, path in output_files(run).items()}
    needles = [*run.secrets.values(), *CPP_TEXTS]
    secrets, cpp = {}, {}
    for source, chunks in sources.items():
        found = count(chunks, needles)
        for kind, token in run.secrets.items():
            if found[token]:
                secrets.setdefault(kind, {})[source] = found[token]
        for text in CPP_TEXTS:
            if found[text]:
                cpp.setdefault(text.decode(), []).append(source)
    output = stdout + stderr

    def relative(text):
        """The run's own paths in a text, shown as "<repo>" and "<run>"."""
        if text is None:
            return None
        return text.replace(str(run.repo), "<repo>").replace(str(run.base), "<run>")

    entry = {
        "seed": seed,
        "status": code if code == "timeout" or code >= 0 else signal.Signals(-code).name,
        "seconds": round(seconds, 2),
        "blocked_on": relative(stuck),
        "peak_mb": round(runner.reported_peak(stdout) / 1e6, 1),
        "verbose": run.verbose,
        "markers": sorted(os.listdir(run.markers)),
        "secrets": secrets,
        "cpp_text": cpp,
        "memory_cap": any(text in output for text in MEMORY_TEXTS),
        "outside_writes": writes[:20],
        "traceback": relative(uncaught(stderr)),
        "verdict": relative(last_line(stdout, "\u274c")),
        "digest_warnings": [relative(line) for line in digest_warnings(stderr)],
        "digest_check": digest_against_decisions(run),
        "hazards": run.hazards,
    }
    entry["failures"] = failures(entry)
    return entry


def failures(entry):
    found = []
    if entry["status"] == "timeout":
        found.append("hang")
    elif isinstance(entry["status"], str):
        found.append("crash")
    elif entry["status"]:
        found.append(f"exit {entry['status']}")
    found += [name for name in ("markers", "cpp_text", "memory_cap", "traceback",
                                "outside_writes") if entry[name]]
    if leaked(entry["secrets"]):
        found.append("secrets")
    if entry["digest_check"] and entry["digest_check"]["mismatch"]:
        found.append("digest unlike the decisions")
    return found


# The digest is the repository's own text, credentials in its files included; only what kestrun
# writes of its own (artifacts, links, logs) must never hold one.
DIGEST_OF_FILES = {"requirements.txt URL": {"gitingest_output.txt"}}


def leaked(secrets):
    return any(set(where) - DIGEST_OF_FILES.get(kind, set()) for kind, where in secrets.items())


# The repositories a run builds: every hazard, or those of what the digest leaves out alone.
FAMILIES = {"hostile": hostile_repo.build, "decisions": hostile_repo.build_for_decisions}


def one(seed, base, timeout, family="hostile"):
    run = FAMILIES[family](seed, base)
    before = snapshot(run)
    outcome, stuck = scan(run, timeout, seed)
    writes = changed(before, snapshot(run))
    return run, outcome, record(seed, run, outcome, stuck, writes)


def run_many(args):
    return runner.run_seeds(args, lambda seed, base: one(seed, base, args.timeout, args.family)[2],
                            "kestrun-fuzz-", "repositories", "local_scan.jsonl", summarise)


def seed_list(seeds, limit=10):
    seeds = sorted(seeds)
    shown = " ".join(map(str, seeds[:limit]))
    return shown + (f" ... ({len(seeds)} in all)" if len(seeds) > limit else "")


def group(records, key):
    groups = collections.defaultdict(list)
    for entry in records:
        for value in key(entry):
            groups[value].append(entry["seed"])
    return sorted(groups.items(), key=lambda item: (-len(item[1]), str(item[0])))


def summarise(records, seconds):
    print(f"local scan: {len(records)} repositories in {seconds:.0f} s")
    statuses = collections.Counter(str(entry["status"]) for entry in records)
    print("  exit status: " + ", ".join(f"{k}: {n}" for k, n in sorted(statuses.items())))
    sections = [
        ("hangs", lambda e: [normalised(e["blocked_on"] or "?")] if "hang" in e["failures"]
         else []),
        ("crashes", lambda e: [e["status"]] if "crash" in e["failures"] else []),
        ("memory cap", lambda e: ["refused allocation"] if e["memory_cap"] else []),
        ("markers", lambda e: e["markers"]),
        ("writes outside", lambda e: sorted({outside_write(name) for name in e["outside_writes"]})),
        ("C++ text", lambda e: [f"{text!r} in {', '.join(where)}"
                                for text, where in e["cpp_text"].items()]),
        ("secrets", lambda e: [f"{kind} in {source}" for kind, where in e["secrets"].items()
                               for source in where]),
        ("errors", lambda e: [normalised(e["verdict"])] if e["verdict"] else []),
        ("tracebacks", lambda e: [normalised(e["traceback"])] if e["traceback"] else []),
        ("digests unlike the decisions",
         lambda e: e["digest_check"]["mismatch"][:3] if e["digest_check"] else []),
    ]
    for title, key in sections:
        groups = group(records, key)
        seeds = {seed for _, members in groups for seed in members}
        print(f"  {title}: {len(seeds)}")
        for value, members in groups:
            print(f"    {value}: {len(members)} (seeds {seed_list(members)})")
    slowest = sorted(records, key=lambda e: -e["seconds"])[:5]
    print("  slowest: " + ", ".join(f"{e['seed']} ({e['seconds']} s)" for e in slowest))
    largest = sorted(records, key=lambda e: -e["peak_mb"])[:5]
    print("  largest peak memory: "
          + ", ".join(f"{e['seed']} ({e['peak_mb']} MB)" for e in largest))
    checks = [entry["digest_check"] for entry in records if entry["digest_check"]]
    print(f"  digests compared file for file with the decisions: {len(checks)}"
          f" ({sum(check['kept'] for check in checks)} entries kept)")
    ignore_line_figures(records)
    failed = [entry["seed"] for entry in records if entry["failures"]]
    print(f"  failed: {len(failed)}: {ranges(failed)}")


def ignore_line_figures(records):
    """Runs, failures, slowest time and largest peak memory per size of a large ignore file and
    for the lines of many wildcards, beside the runs without either."""
    kinds = collections.defaultdict(list)
    for entry in records:
        found = [hazard for hazard in entry["hazards"]
                 if hazard.startswith(("large_ignore_file:", "wildcard_lines:"))]
        for hazard in found:
            kinds[hazard if hazard.startswith("large") else "wildcard_lines"].append(entry)
        if not found:
            kinds["neither"].append(entry)
    print("  by ignore lines:")
    for kind, entries in sorted(kinds.items()):
        failed = [entry["seed"] for entry in entries if entry["failures"]]
        print(f"    {kind}: {len(entries)} runs, {len(failed)} failed {seed_list(failed)}, "
              f"slowest {max(entry['seconds'] for entry in entries)} s, "
              f"largest peak {max(entry['peak_mb'] for entry in entries)} MB")


def ranges(seeds):
    """Seeds as runs of consecutive numbers: "1-3 5 7-9"."""
    runs = []
    for seed in sorted(seeds):
        if runs and runs[-1][1] == seed - 1:
            runs[-1][1] = seed
        else:
            runs.append([seed, seed])
    return " ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def outside_write(name):
    """Groups writes by the top folder of the run they changed and what happened there."""
    return name[0] + name[1:].split("/")[0] + ("/..." if "/" in name else "")


def normalised(text):
    """Groups one kind of error line across seeds: positions and counts vary."""
    return re.sub(r"(?<![\w-])\d+\b", "#", text)[:160]


def replay(seed, timeout, family):
    base = runner.KEPT / f"local_scan_{seed}"
    shutil.rmtree(base, ignore_errors=True)
    run, outcome, entry = one(seed, base, timeout, family)
    (base / "stdout.txt").write_bytes(outcome[1])
    (base / "stderr.txt").write_bytes(outcome[2])
    print(json.dumps(entry, indent=2))
    print(f"kept in {base}: the scan ran in {run.cwd} on {run.target or run.repo} with"
          f" {' '.join(run.arguments)} and {run.env}; its output is in stdout.txt and"
          f" stderr.txt")
    return bool(entry["failures"])


def main():
    arguments = common_args.parser(__doc__.splitlines()[0])
    arguments.add_argument("--only", type=int, help="build, scan and keep this one repository")
    # Above what the scan's own time limits allow: a git child that never returns is ended after a
    # minute, and a scan may meet two or three of them.
    arguments.add_argument("--timeout", type=float, default=300, help="seconds per scan")
    arguments.add_argument("--family", choices=sorted(FAMILIES), default="hostile",
                           help="every hazard, or only those of what the digest leaves out")
    args = arguments.parse_args()
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, check=False)
    if probe.returncode:
        raise SystemExit("unshare -n failed (root is needed): " + probe.stderr.decode().strip())
    failed = replay(args.only, args.timeout, args.family) if args.only is not None else run_many(args)
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
