"""Time of the dirty lookup on a tree of many submodules, laid out as git lays out its own, each
reading the user's excludes file or, for `--own N` of them, one of its own.

    python bench/dirty_submodules.py FOLDER [--submodules 600] [--own 0] [--runs 5]

FOLDER is made (or reused when it holds a tree of that shape); run it with each build's
interpreter on the same folder to compare them."""

import argparse
import os
import statistics
import subprocess
import time

from kestrun.common import project_context as pc


def git(cwd, *args):
    subprocess.run(["git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-c",
                    "protocol.file.allow=always", *args], cwd=cwd, check=True,
                   capture_output=True)


def make_tree(folder, submodules, own):
    top = os.path.join(folder, f"top-{submodules}-{own}")
    if os.path.isdir(top):
        return top
    leaf = os.path.join(folder, "leaf")
    if not os.path.isdir(leaf):
        os.makedirs(leaf)
        git(leaf, "init", "-q", "-b", "main")
        with open(os.path.join(leaf, "a.txt"), "w") as file:
            file.write("a\n")
        git(leaf, "add", ".")
        git(leaf, "commit", "-qm", "leaf")
    os.makedirs(top)
    git(top, "init", "-q", "-b", "main")
    for i in range(submodules):
        git(top, "submodule", "add", "-q", leaf, f"s{i:04d}")
        if i < own:
            git(os.path.join(top, f"s{i:04d}"), "config", "core.excludesFile", "my-ignore")
    git(top, "commit", "-qm", "submodules")
    return top


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--submodules", type=int, default=600)
    parser.add_argument("--own", type=int, default=0)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    top = make_tree(options.folder, options.submodules, options.own)
    pc._is_dirty(top)
    times = []
    for _ in range(options.runs):
        start = time.perf_counter()
        answer = pc._is_dirty(top)
        times.append(time.perf_counter() - start)
    print(f"{options.submodules} submodules, {options.own} of their own: dirty={answer} "
          f"median {statistics.median(times):.3f} s (min {min(times):.3f}, max {max(times):.3f})")


if __name__ == "__main__":
    main()
