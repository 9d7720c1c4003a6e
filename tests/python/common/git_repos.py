"""Temporary git repositories for the project-context tests."""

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
