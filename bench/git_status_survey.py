"""Cost of the hole survey: `_is_dirty` on a clean tree of many files on file systems that may
hold them in memory (tmpfs, and overlayfs over a disk, where containers keep their trees), where
every tracked file is looked at before git's status runs, against the same tree on disk, where
nothing is. Plain `git status --porcelain` is timed beside each, all in one run, the trees taken
in turn.

The tree holds --files files (300,000 by default) of one line each, 100 to a folder. The report
gives the median of --repeat lookups on each tree and the ratio of each to the lookup on disk,
which stays at most 1.3 where the survey costs a small part of git's own status.

    .venv/bin/python bench/git_status_survey.py [--files N] [--repeat N]

The trees are mounted in a private mount namespace (as root, or in a user namespace of one's
own). Exits with status 1 when a ratio is above its limit, 77 when nothing can be mounted.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIMIT = 1.3
PER_FOLDER = 100

# Runs in the private mount namespace: mounts the trees, refreshes each index once, then times
# the lookups on each tree in turn.
LOOKUPS = """
import json, os, subprocess, sys, time
from kestrun.common import project_context as pc
disk, scratch, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
trees = {"disk": disk}
memory = os.path.join(scratch, "tmpfs")
os.mkdir(memory)
if subprocess.run(["mount", "-t", "tmpfs", "none", memory]).returncode != 0:
    sys.exit(77)
subprocess.run(["cp", "-a", disk, memory], check=True)
trees["tmpfs"] = os.path.join(memory, os.path.basename(disk))
for name in ("upper", "work", "merged"):
    os.mkdir(os.path.join(scratch, name))
layers = (f"lowerdir={os.path.dirname(disk)},upperdir={scratch}/upper,workdir={scratch}/work")
if subprocess.run(["mount", "-t", "overlay", "overlay", "-o", layers,
                   os.path.join(scratch, "merged")]).returncode == 0:
    trees["overlayfs over disk"] = os.path.join(scratch, "merged", os.path.basename(disk))
for tree in trees.values():
    subprocess.run(["git", "-C", tree, "status", "--porcelain"], check=True, capture_output=True)
times = {name: {"kestrun": [], "git": []} for name in trees}
for _ in range(repeat):
    for name, tree in trees.items():
        start = time.perf_counter()
        dirty = pc._is_dirty(tree)
        times[name]["kestrun"].append(time.perf_counter() - start)
        assert dirty is False, name
        start = time.perf_counter()
        subprocess.run(["git", "-C", tree, "status", "--porcelain"], check=True,
                       capture_output=True)
        times[name]["git"].append(time.perf_counter() - start)
print(json.dumps(times))
"""


def git(folder, *args):
    # No packing in the background while the tree is copied.
    subprocess.run(["git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-c",
                    "gc.auto=0", *args],
                   cwd=folder, check=True, capture_output=True)


def make_tree(folder, files):
    for first in range(0, files, PER_FOLDER):
        sub = folder / f"d{first // PER_FOLDER:05}"
        sub.mkdir(parents=True)
        for number in range(first, min(first + PER_FOLDER, files)):
            (sub / f"f{number}.txt").write_text(f"line of file {number}\n")
    git(folder, "init", "-q")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "files")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=300_000)
    parser.add_argument("--repeat", type=int, default=7)
    options = parser.parse_args()
    namespace = ["unshare", "-m", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace.insert(1, "-r")
    scratch = tempfile.mkdtemp(prefix="status-survey-")
    try:
        repo = os.path.join(scratch, "disk", "repo")
        started = time.perf_counter()
        make_tree(pathlib.Path(repo), options.files)
        print(f"{options.files:,} files made in {time.perf_counter() - started:.0f} s")
        if shutil.which("unshare") is None:
            print("no unshare here", file=sys.stderr)
            return 77
        done = subprocess.run([*namespace, sys.executable, "-c", LOOKUPS, repo, scratch,
                               str(options.repeat)], capture_output=True, text=True)
        if done.returncode != 0:
            print(done.stderr.strip()[-2000:], file=sys.stderr)
            return done.returncode
        times = {name: {who: statistics.median(values) for who, values in pair.items()}
                 for name, pair in json.loads(done.stdout).items()}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    on_disk = times["disk"]["kestrun"]
    worst = 0.0
    print(f"{'tree':<22} {'_is_dirty':>10} {'git status':>11} {'to disk':>8}")
    for name, median in times.items():
        ratio = median["kestrun"] / on_disk
        worst = max(worst, ratio)
        print(f"{name:<22} {median['kestrun']:>9.3f}s {median['git']:>10.3f}s {ratio:>7.2f}x")
    print(f"limit {LIMIT}x: {'ok' if worst <= LIMIT else 'above'}")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
