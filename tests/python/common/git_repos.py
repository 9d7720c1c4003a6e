"""Temporary git repositories for the project-context tests."""

import shutil
import subprocess


def git(directory, *args):
    return subprocess.run(
        ["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", *args],
        cwd=directory,
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()


def make_repo(directory, *, commit=True, remote=None):
    directory.mkdir(parents=True, exist_ok=True)
    git(directory, "init", "-q", "-b", "main")
    if commit:
        (directory / "app.py").write_text("print('hi')\n")
        git(directory, "add", "app.py")
        git(directory, "commit", "-q", "-m", "first")
    if remote:
        git(directory, "remote", "add", "origin", remote)
    return directory


def git_input(directory, *args, data):
    """git with `data` (bytes) on its standard input; its output."""
    git_command = ["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", *args]
    return subprocess.run(git_command, cwd=directory, input=data, check=True,
                          capture_output=True).stdout.decode().strip()


def skip_worktree_entries(repo, paths, *, more=b""):
    """Commits an entry of an empty file for each of `paths` (bytes, one a line), all left out of
    the work tree (skip-worktree), and the index lines `more`."""
    blob = git_input(repo, "hash-object", "-w", "--stdin", data=b"")
    index_info = b"".join(b"100644 " + blob.encode() + b"\t" + path + b"\n"
                          for path in paths.splitlines())
    git_input(repo, "update-index", "--index-info", data=index_info + more)
    git_input(repo, "update-index", "--skip-worktree", "--stdin", data=paths)
    git(repo, "commit", "-q", "-m", "entries")


def shared_index_chain(directory, levels, entries=4000, folders=500):
    """A repository whose index holds the gitlink "a" and `entries` committed skip-worktree
    entries whose paths run through `folders` folders of 200-byte names: index version 4 keeps
    only what each path does not share with the one before (370 KB on disk), every git that
    reads it holds them whole (450 MB). The folders a, a/a, ... `levels` deep each have a `.git`
    that points back to the one git folder, so status in each starts status in the next."""
    repo = make_repo(directory)
    head = git(repo, "rev-parse", "HEAD")
    prefix = "/".join(f"{i:03d}" + "d" * 197 for i in range(folders))
    git(repo, "update-index", "--index-version", "4")
    skip_worktree_entries(repo, b"".join(f"{prefix}/f{i:05d}\n".encode() for i in range(entries)),
                          more=f"160000 {head}\ta\n".encode())
    level = repo
    for depth in range(1, levels + 1):
        level = level / "a"
        level.mkdir()
        (level / ".git").write_text("gitdir: " + "../" * depth + ".git\n")
    return repo


def side_by_side_submodules(directory, count):
    """A repository with `count` gitlinks s0000, s0001, ... whose folders each hold a `.git`
    that points back to its git folder: every one is a populated submodule sharing its index."""
    repo = make_repo(directory)
    head = git(repo, "rev-parse", "HEAD")
    git_input(repo, "update-index", "--index-info",
              data=b"".join(f"160000 {head}\ts{i:04d}\n".encode() for i in range(count)))
    git(repo, "commit", "-q", "-m", "submodules")
    for i in range(count):
        (repo / f"s{i:04d}").mkdir()
        (repo / f"s{i:04d}" / ".git").write_text("gitdir: ../.git\n")
    return repo


def absorbed_submodules(directory, count):
    """A superproject with `count` populated submodules s0000, s0001, ..., each with its own
    git folder under .git/modules, as `git submodule add` leaves them; built by copying one
    small repository rather than cloning it `count` times."""
    template = make_repo(directory / "template")
    head = git(template, "rev-parse", "HEAD")
    repo = make_repo(directory / "super")
    modules = repo / ".git" / "modules"
    names = [f"s{i:04d}" for i in range(count)]
    for name in names:
        shutil.copytree(template / ".git", modules / name, ignore=shutil.ignore_patterns("hooks"))
        git(repo, "config", "--file", str(modules / name / "config"), "core.worktree",
            f"../../../{name}")
        (repo / name).mkdir()
        (repo / name / ".git").write_text(f"gitdir: ../.git/modules/{name}\n")
        shutil.copy(template / "app.py", repo / name / "app.py")
    (repo / ".gitmodules").write_text("".join(
        f'[submodule "{name}"]\n\tpath = {name}\n\turl = ./{name}\n' for name in names))
    with open(repo / ".git" / "config", "a") as config:
        config.write("".join(f'[submodule "{name}"]\n\tactive = true\n' for name in names))
    git_input(repo, "update-index", "--add", "--index-info",
              data="".join(f"160000 {head}\t{name}\n" for name in names).encode())
    git(repo, "add", ".gitmodules")
    git(repo, "commit", "-q", "-m", "submodules")
    git(repo, "status", "--porcelain")  # refreshes the copied indexes, as a checkout leaves them
    return repo


def append(path, text):
    with open(path, "a") as file:
        file.write(text)


def driver_in_config(label, marker):
    return (f'[filter "{label}"]\n\tclean = touch {marker}; cat\n\tprocess = touch {marker}\n'
            "\trequired = true\n")
