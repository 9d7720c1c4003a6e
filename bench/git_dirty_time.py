"""Times the dirty answer (`_is_dirty`) and a whole scan (`kestrun scan --skip-upload`) on
repositories given, and on 1,500 small real submodules built here, with plain
`git status --porcelain` beside them as the yardstick. Each figure is the median of several runs,
in wall time and in processor time (the command and everything it starts, which a busy machine
changes less). Give two interpreters (two builds) to compare them in one run:

Run: .venv/bin/python bench/git_dirty_time.py [--repeat N] [--python OTHER] REPO...
"""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests/python/common"))
from git_repos import absorbed_submodules  # noqa: E402

DIRTY = "import sys; from kestrun.common import project_context as pc; pc._is_dirty(sys.argv[1])"


def timed(command, **kwargs):
    """Wall and processor seconds of `command` and all it starts."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, **kwargs)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repos", nargs="*", type=pathlib.Path)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--python", action="append", default=[sys.executable])
    args = parser.parse_args()
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for repo in [*args.repos, absorbed_submodules(scratch / "submodules", 1500)]:
            print(repo)
            rows = [("git status", ["git", "status", "--porcelain"], repo)]
            for python in args.python:
                rows += [(f"{python} _is_dirty", [python, "-c", DIRTY, str(repo)], None),
                         (f"{python} scan", [python, "-m", "kestrun", "scan", str(repo),
                                             "--skip-upload", "--output-dir",
                                             str(scratch / "out")], None)]
            # Taken in turns, so that a change in the machine's load touches every row alike.
            runs = [[timed(command, cwd=cwd, env=env) for _, command, cwd in rows]
                    for _ in range(args.repeat)]
            for i, (label, _, _) in enumerate(rows):
                wall = statistics.median(run[i][0] for run in runs)
                processor = statistics.median(run[i][1] for run in runs)
                print(f"  {label}: {wall:.3f} s wall, {processor:.3f} s processor")


if __name__ == "__main__":
    main()
