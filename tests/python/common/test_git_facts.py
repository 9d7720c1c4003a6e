import json
import os
import pathlib
import resource
import subprocess
import sys

import pytest

from kestrun.common import project_context as pc

from .git_repos import git, make_repo

GIT_KEYS = ["is_git_repo", "commit_sha", "branch", "remote_url", "is_dirty", "git_root"]


def test_outside_a_work_tree(tmp_path, monkeypatch):
    monkeypatch.setenv("KESTRUN_COMMIT_SHA", "abc")
    monkeypatch.setenv("KESTRUN_BRANCH", "env-branch")
    context = pc._get_git_context(str(tmp_path))
    assert list(context) == GIT_KEYS
    assert context == dict.fromkeys(GIT_KEYS) | {"is_git_repo": False, "is_dirty": False}


def test_clean_repository_with_remote(tmp_path):
    repo = make_repo(tmp_path / "repo", remote="git@example.invalid:team/app.git")
    context = pc._get_git_context(str(repo))
    assert list(context) == GIT_KEYS
    assert context["is_git_repo"] is True
    assert context["commit_sha"] == git(repo, "rev-parse", "HEAD")
    assert context["branch"] == "main"
    assert context["remote_url"] == "git@example.invalid:team/app.git"
    assert context["is_dirty"] is False
    assert context["git_root"] == str(repo)


def test_no_commits_no_remote_untracked_file(tmp_path):
    repo = make_repo(tmp_path / "empty", commit=False)
    (repo / "new.txt").write_text("x")
    context = pc._get_git_context(str(repo))
    assert context["is_git_repo"] is True
    assert context["commit_sha"] is None
    assert context["remote_url"] is None
    assert context["is_dirty"] is True


def test_detached_head_and_subdirectory(tmp_path):
    repo = make_repo(tmp_path / "repo")
    git(repo, "checkout", "-q", "--detach")
    sub = repo / "pkg"
    sub.mkdir()
    context = pc._get_git_context(str(sub))
    assert context["branch"] == "HEAD"
    assert context["git_root"] == str(repo)
    assert context["commit_sha"] == git(repo, "rev-parse", "HEAD")


def test_environment_answers_inside_a_work_tree(tmp_path, monkeypatch):
    repo = make_repo(tmp_path / "repo")
    monkeypatch.setenv("KESTRUN_COMMIT_SHA", " sha ")
    monkeypatch.setenv("KESTRUN_BRANCH", "")
    context = pc._get_git_context(str(repo))
    assert context["commit_sha"] == " sha "
    assert context["branch"] == "main"


def test_run_git_command_answers_and_fails_quietly(tmp_path):
    repo = make_repo(tmp_path / "repo")
    assert pc._run_git_command(["rev-parse", "--abbrev-ref", "HEAD"], cwd=str(repo)) == "main"
    assert pc._run_git_command(["status", "--porcelain"], cwd=str(repo)) is None
    assert pc._run_git_command(["no-such-command"], cwd=str(repo)) is None
    assert pc._run_git_command(["status"], cwd=str(tmp_path / "missing")) is None
    assert pc._run_git_command(["rev-parse", "HEAD"], cwd=f"{repo}\0") is None


@pytest.mark.parametrize(
    "remote, shown",
    [("  ", None), ("\t\n", None), (" git@host:team/app.git\t", "git@host:team/app.git")],
    ids=["spaces", "tab-and-line-break", "address-with-spaces-around"],
)
def test_git_output_is_trimmed_and_white_space_alone_is_no_value(tmp_path, remote, shown):
    for name in ("a", "b"):
        make_repo(tmp_path / name)
        git(tmp_path / name, "config", "remote.origin.url", remote)
    args = ["config", "--get", "remote.origin.url"]
    assert pc._run_git_command(args, cwd=str(tmp_path / "a")) == shown
    assert pc._get_git_context(str(tmp_path / "a"))["remote_url"] == shown
    ids = {pc.get_customer_project_context(str(tmp_path / name)).customer_project_id
           for name in ("a", "b")}
    assert len(ids) == (1 if shown else 2)  # without a remote, each folder's name gives its id


def test_lookups_go_through_the_module_runner(monkeypatch, tmp_path):
    calls = []

    def fake(args, cwd=None):
        calls.append(list(args))
        return "  out  " if args[:1] == ["rev-parse"] else None

    monkeypatch.setattr(pc, "_run_git_command", fake)
    context = pc._get_git_context(str(tmp_path))
    assert context["is_git_repo"] is True
    assert context["git_root"] == "  out  "
    assert calls[0] == ["rev-parse", "--git-dir"]
    assert ["config", "--get", "remote.origin.url"] in calls


def test_status_runs_no_command_of_the_repository(tmp_path):
    """A monitor hook and a clean filter in the scanned repository's config never run."""
    repo = make_repo(tmp_path / "repo")
    markers = tmp_path / "markers"
    markers.mkdir()
    (repo / ".gitattributes").write_text("*.py filter=evil\n")
    git(repo, "add", ".gitattributes")
    git(repo, "commit", "-q", "-m", "attributes")
    git(repo, "config", "core.fsmonitor", f"touch {markers}/monitor; echo")
    git(repo, "config", "filter.evil.clean", f"touch {markers}/clean; cat")
    git(repo, "config", "filter.evil.required", "true")
    # Same size, new time stamp: status has to read the content to compare it.
    (repo / "app.py").write_text("print('ho')\n")
    os.utime(repo / "app.py", (1, 1))
    assert pc._is_dirty(str(repo)) is True
    assert pc._get_git_context(str(repo))["is_dirty"] is True
    (repo / "app.py").write_text("print('hi')\n")
    assert pc._is_dirty(str(repo)) is False
    assert os.listdir(markers) == []


HOOKS = ["post-index-change", "pre-commit", "post-checkout", "reference-transaction",
         "pre-auto-gc", "fsmonitor-watchman", "post-rewrite"]


def arm_repository(git_dir, work_tree, markers, label):
    """Gives a repository a monitor, a filter driver named `label` and hooks that each leave a
    marker."""
    for setting, value in [
        ("core.fsmonitor", f"touch {markers}/{label}-monitor; echo"),
        (f"filter.{label}.clean", f"touch {markers}/{label}-clean; cat"),
        (f"filter.{label}.smudge", f"touch {markers}/{label}-smudge; cat"),
        (f"filter.{label}.process", f"touch {markers}/{label}-process"),
        (f"filter.{label}.required", "true"),
    ]:
        git(work_tree, "config", "--file", str(git_dir / "config"), setting, value)
    (git_dir / "hooks").mkdir(exist_ok=True)
    for hook in HOOKS:
        script = git_dir / "hooks" / hook
        script.write_text(f"#!/bin/sh\ntouch {markers}/{label}-{hook}\n")
        script.chmod(0o755)


@pytest.fixture
def superproject(tmp_path):
    """outer/sub/deep: a submodule with a submodule of its own, every one armed with markers."""
    deep = make_repo(tmp_path / "deep")
    inner = make_repo(tmp_path / "inner")
    for repo, driver in ((deep, "deep"), (inner, "sub")):
        (repo / ".gitattributes").write_text(f"* filter={driver}\n")
        git(repo, "add", ".gitattributes")
        git(repo, "commit", "-q", "-m", "attributes")
    git(inner, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(deep), "deep")
    git(inner, "commit", "-q", "-m", "deep")
    outer = make_repo(tmp_path / "outer")
    git(outer, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(inner), "sub")
    git(outer, "-c", "protocol.file.allow=always", "submodule", "update", "--init",
        "--recursive", "-q")
    git(outer, "commit", "-q", "-m", "submodule")
    markers = tmp_path / "markers"
    markers.mkdir()
    modules = outer / ".git" / "modules"
    arm_repository(modules / "sub", outer / "sub", markers, "sub")
    arm_repository(modules / "sub" / "modules" / "deep", outer / "sub" / "deep", markers, "deep")
    return outer, markers


@pytest.mark.parametrize(
    "change, dirty",
    [(None, False), ("sub/app.py", True), ("sub/deep/app.py", True)],
    ids=["clean", "in-submodule", "in-nested-submodule"],
)
def test_status_sees_submodule_changes_without_running_their_commands(superproject, change,
                                                                      dirty):
    outer, markers = superproject
    for tracked in ("sub/app.py", "sub/deep/app.py"):
        # Same size, new time stamp: status has to read the content to compare it.
        content = "print('ho')\n" if tracked == change else "print('hi')\n"
        (outer / tracked).write_text(content)
        os.utime(outer / tracked, (1, 1))
    assert pc._is_dirty(str(outer)) is dirty
    assert pc._get_git_context(str(outer))["is_dirty"] is dirty
    assert sorted(os.listdir(markers)) == []


@pytest.mark.parametrize("name", ["a=b", "x.y"])
def test_filter_driver_names_that_need_care(tmp_path, name):
    repo = make_repo(tmp_path / "repo")
    marker = tmp_path / "marker"
    (repo / ".gitattributes").write_text(f"*.py filter={name}\n")
    git(repo, "add", ".gitattributes")
    git(repo, "commit", "-q", "-m", "attributes")
    git(repo, "config", f"filter.{name}.clean", f"touch {marker}; cat")
    (repo / "app.py").write_text("print('ho')\n")
    os.utime(repo / "app.py", (1, 1))
    pc._is_dirty(str(repo))
    assert not marker.exists()


@pytest.mark.parametrize("show_untracked", ["normal", "all"])
@pytest.mark.parametrize(
    "entries, analysed, dirty",
    [
        ([".kestrun/state.json"], ".", False),
        ([".kestrun"], ".", False),
        (["pkg/.kestrun/state.json"], "pkg", False),
        (["pkg/.kestrun/state.json"], ".", True),
        ([".kestrun/state.json"], "pkg", True),
        (["kestrun_output/scans/latest/feature.json"], ".", True),
        ([".kestrunrc"], ".", True),
        ([".kestrun-old/state.json"], ".", True),
        ([".kestrun/state.json", "notes.txt"], ".", True),
    ],
    ids=["own-state", "own-name-as-file", "own-state-of-subfolder", "subfolder-state-from-root",
         "root-state-from-subfolder", "output-of-no-scan", "config-file", "similar-name",
         "own-and-other"],
)
def test_only_the_analysed_folders_own_state_leaves_a_tree_clean(tmp_path, show_untracked,
                                                                 entries, analysed, dirty):
    repo = make_repo(tmp_path / "repo")
    (repo / "pkg").mkdir()
    git(repo, "config", "status.showUntrackedFiles", show_untracked)
    for entry in entries:
        (repo / entry).parent.mkdir(parents=True, exist_ok=True)
        (repo / entry).write_text("{}")
    assert pc._is_dirty(str(repo / analysed)) is dirty
    assert pc._get_git_context(str(repo / analysed))["is_dirty"] is dirty


def test_folder_name_that_is_not_utf8(tmp_path):
    folder = os.fsdecode(os.path.join(os.fsencode(tmp_path), b"caf\xe9"))
    repo = make_repo(pathlib.Path(folder))
    (repo / "new.txt").write_text("x")
    context = pc._get_git_context(folder)
    assert context["is_git_repo"] is True
    assert context["commit_sha"] == git(repo, "rev-parse", "HEAD")
    assert context["branch"] == "main"
    assert context["is_dirty"] is True
    assert context["git_root"] is None  # git writes the root's bytes, which are not UTF-8


# The context of a repository, and the peak memory of the largest process it started.
CONTEXT_AND_PEAK = """
import json, resource, sys
from kestrun.common import project_context as pc
context = pc._get_git_context(sys.argv[1])
print(json.dumps([context, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024]))
"""


def address_space_cap():
    """Only a safety net for the machine that runs the tests: git, held by no limit of its
    own, stops here (well above what it may use) instead of filling the memory."""
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def link_to_dev_zero(repo):
    ref = repo / ".git/refs/heads/main"
    ref.unlink()
    ref.symlink_to("/dev/zero")


def sparse_ref(repo):
    os.truncate(repo / ".git/refs/heads/main", 16 << 30)


# Files git maps whole and reads through. A mapped file is no data; these stay below the safety
# cap, which would refuse their mapping itself.
def sparse_packed_refs(repo):
    git(repo, "pack-refs", "--all")
    os.truncate(repo / ".git/packed-refs", 3 << 30)


def sparse_file_hashed_whole(repo):
    """A work-tree file recorded as empty, which the repository's own setting has git hash from
    one mapping of the whole file."""
    (repo / "big").write_text("")
    git(repo, "add", "big")
    git(repo, "commit", "-q", "-m", "big")
    git(repo, "config", "core.bigFileThreshold", "100g")
    os.truncate(repo / "big", 3 << 30)
    return {"commit_sha": git(repo, "rev-parse", "HEAD"), "branch": "main"}


@pytest.mark.parametrize("plant", [link_to_dev_zero, sparse_ref, sparse_packed_refs,
                                   sparse_file_hashed_whole])
def test_a_file_git_reads_without_end_costs_bounded_memory(tmp_path, plant):
    repo = make_repo(tmp_path / "repo")
    answered = plant(repo) or {}
    done = subprocess.run([sys.executable, "-c", CONTEXT_AND_PEAK, str(repo)], capture_output=True,
                          text=True, timeout=120, preexec_fn=address_space_cap)
    assert done.returncode == 0, done.stderr
    context, peak = json.loads(done.stdout)
    assert context == {"is_git_repo": True, "commit_sha": None, "branch": None,
                       "remote_url": None, "is_dirty": False, "git_root": str(repo)} | answered
    assert peak < 1.5 * 2**30
