"""Times the dirty answer (`_is_dirty`) and a whole scan (`kestrun scan --skip-upload`) on
repositories given, and on 1,500 small real submodules built here, each the median of several
runs, with plain `git status --porcelain` timed beside them as the yardstick of the machine's
load. Run it with two interpreters (two builds) in one go to compare them:

Run: .venv/bin/python bench/git_dirty_time.py [--repeat N] [--python OTHER] REPO...
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests/python/common"))
from git_repos import absorbed_submodules  # noqa: E402

DIRTY = "import sys, time; from kestrun.common import project_context as pc; " \
        "start = time.perf_counter(); pc._is_dirty(sys.argv[1]); " \
        "print(time.perf_counter() - start)"


def median_seconds(run, repeat):
    return statistics.median(run() for _ in range(repeat))


def wall(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, **kwargs)
    return time.perf_counter() - start


def dirty_seconds(python, repo):
    done = subprocess.run([python, "-c", DIRTY, str(repo)], check=True, capture_output=True,
                          text=True)
    return float(done.stdout)


def scan_seconds(python, repo, out):
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    return wall([python, "-m", "kestrun", "scan", str(repo), "--skip-upload", "--output-dir",
                 str(out)], env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repos", nargs="*", type=pathlib.Path)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--python", action="append", default=[sys.executable])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        repos = [*args.repos, absorbed_submodules(scratch / "submodules", 1500)]
        for repo in repos:
            print(repo)
            git = median_seconds(lambda: wall(["git", "status", "--porcelain"], cwd=repo),
                                 args.repeat)
            print(f"  git status            {git:8.3f} s")
            for python in args.python:
                dirty = median_seconds(lambda: dirty_seconds(python, repo), args.repeat)
                scan = median_seconds(lambda: scan_seconds(python, repo, scratch / "out"),
                                      args.repeat)
                print(f"  {python}\n    _is_dirty           {dirty:8.3f} s"
                      f"\n    scan --skip-upload  {scan:8.3f} s")


if __name__ == "__main__":
    main()
