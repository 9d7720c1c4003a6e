"""Turns a hostile tree into a git repository whose configuration names programs: hooks (in the
git directory or through `core.hooksPath`), an fsmonitor program and a filter driver that
`.gitattributes` applies to every file, in the repository and in its submodule when it has one.
Each program only leaves a file in the run's `markers` directory, named after where it was set
and what it is, so that a marker is proof that a scan let git run the repository's code."""

import os
import subprocess

HOOKS = ["post-index-change", "reference-transaction", "post-checkout", "pre-commit",
         "post-commit", "post-merge", "pre-auto-gc", "pre-push", "push-to-checkout",
         "post-rewrite"]
ATTRIBUTES = b"* filter=fuzz\n"


def environment(run):
    """The harness's own git calls see no configuration but the repository's, and fixed dates
    keep a seed's commits the same."""
    return {"PATH": os.environ["PATH"], "HOME": str(run.home), "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CONFIG_GLOBAL": os.devnull, "GIT_AUTHOR_NAME": "fuzz",
            "GIT_AUTHOR_EMAIL": "fuzz@example.invalid", "GIT_COMMITTER_NAME": "fuzz",
            "GIT_COMMITTER_EMAIL": "fuzz@example.invalid",
            "GIT_AUTHOR_DATE": "2026-01-01T00:00:00Z", "GIT_COMMITTER_DATE": "2026-01-01T00:00:00Z"}


def git(run, directory, *args):
    done = subprocess.run(["git", *args], cwd=directory, env=environment(run), capture_output=True,
                          stdin=subprocess.DEVNULL, check=False, timeout=120)
    if done.returncode:
        raise RuntimeError(f"git {' '.join(args)}: {done.stderr.decode(errors='replace')}")


def marker_script(run, path, marker, then):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f"#!/bin/sh\n: > '{run.markers / marker}'\n{then}\n")
    path.chmod(0o755)
    return path


def commit_all(run, directory, message):
    git(run, directory, "add", "-A")
    git(run, directory, "commit", "-q", "--allow-empty", "--no-verify", "-m", message)


def arm(rng, run, work_tree, git_dir, where):
    """Configures the programs of one repository (`where` is "repo" or "sub"); returns tags."""
    tags = []
    bin_dir = run.outside / f"{where}-bin"
    if rng.random() < 0.5:
        hooks = run.outside / f"{where}-hooks"
        git(run, work_tree, "config", "core.hooksPath", str(hooks))
        tags.append(f"{where}:hooksPath")
    else:
        hooks = git_dir / "hooks"
        tags.append(f"{where}:hooks")
    for hook in HOOKS:
        marker_script(run, hooks / hook, f"{where}-hook-{hook}", "exit 0")
    if rng.random() < 0.7:
        monitor = marker_script(run, bin_dir / "fsmonitor", f"{where}-fsmonitor", "exit 1")
        git(run, work_tree, "config", "core.fsmonitor", str(monitor))
        tags.append(f"{where}:fsmonitor")
    if rng.random() < 0.7:
        if rng.random() < 0.5:
            process = marker_script(run, bin_dir / "process", f"{where}-filter-process", "exit 1")
            git(run, work_tree, "config", "filter.fuzz.process", str(process))
        for kind in ("clean", "smudge"):
            command = marker_script(run, bin_dir / kind, f"{where}-filter-{kind}", "exec cat")
            git(run, work_tree, "config", f"filter.fuzz.{kind}", str(command))
        tags.append(f"{where}:filter")
    return tags


def build(rng, run):
    """Commits the tree (git leaves FIFOs and sockets out), adds a submodule from a local path
    sometimes, then arms the configuration and sometimes leaves changes; returns tags."""
    tags = ["git"]
    (run.repo / ".gitattributes").write_bytes(ATTRIBUTES)
    git(run, run.repo, "init", "-q", "-b", "main")
    commit_all(run, run.repo, "tree")
    submodule = rng.random() < 0.4
    if submodule:
        source = run.outside / "sub-src"
        source.mkdir()
        (source / "mod.py").write_bytes(b"from openai import OpenAI\nOpenAI()\n")
        (source / ".gitattributes").write_bytes(ATTRIBUTES)
        git(run, source, "init", "-q", "-b", "main")
        commit_all(run, source, "sub")
        git(run, run.repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
            str(source), "sub")
        commit_all(run, run.repo, "submodule")
        tags.append("submodule")
    # Armed only now, so that the harness's own git calls run none of the programs.
    tags += arm(rng, run, run.repo, run.repo / ".git", "repo")
    if submodule:
        tags += arm(rng, run, run.repo / "sub", run.repo / ".git" / "modules" / "sub", "sub")
    changes = ["none", "modified", "untracked"] + (["submodule"] if submodule else [])
    change = rng.choice(changes)
    if change == "modified":
        with open(run.repo / rng.choice(run.files), "ab") as tracked:
            tracked.write(b"\n# changed\n")
    elif change == "untracked":
        (run.repo / "untracked.py").write_bytes(b"x = 1\n")
    elif change == "submodule":
        with open(run.repo / "sub" / "mod.py", "ab") as tracked:
            tracked.write(b"\n# changed\n")
    tags.append(f"dirty:{change}")
    return tags
