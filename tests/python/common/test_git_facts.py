import json
import logging
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from kestrun.common import project_context as pc

from .git_repos import (git, make_repo, shared_index_chain, side_by_side_submodules,
                        skip_worktree_entries)
from .process_tree import run_watched

GIT_KEYS = ["is_git_repo", "commit_sha", "branch", "remote_url", "is_dirty", "git_root"]


def status_lines(repo):
    """What git's own status says, with nothing of kestrun's around it."""
    return subprocess.run(["git", "--no-optional-locks", "status", "--porcelain"], cwd=repo,
                          capture_output=True, text=True, check=True).stdout.splitlines()


def committed(repo, *paths):
    git(repo, "add", *paths)
    git(repo, "commit", "-q", "-m", "more")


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


def plain_git(args, cwd=None):
    """A runner of a caller's own, in place of the module's."""
    done = subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True)
    return done.stdout.strip() or None if done.returncode == 0 else None


def test_a_runner_of_the_callers_own_switches_ordinary_filter_drivers_off(monkeypatch, tmp_path):
    """A runner put in place from Python passes on the arguments alone."""
    monkeypatch.delenv("KESTRUN_GIT_OFF", raising=False)
    monkeypatch.setattr(pc, "_run_git_command", plain_git)
    repo = make_repo(tmp_path / "repo")
    marker = tmp_path / "marker"
    (repo / ".gitattributes").write_text("*.py filter=lfs\n")
    committed(repo, ".gitattributes")
    git(repo, "config", "filter.lfs.process", f"touch {marker}")
    git(repo, "config", "filter.lfs.required", "true")
    (repo / "app.py").write_text("print('edited')\n")
    assert pc._get_git_context(str(repo))["is_dirty"] is True
    assert not marker.exists()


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


def nested_submodules(tmp_path, deep_driver="deep"):
    """outer/sub/deep: a submodule with a submodule of its own, each applying a filter driver
    (configured nowhere yet) to all its files."""
    deep = make_repo(tmp_path / "deep")
    inner = make_repo(tmp_path / "inner")
    for repo, driver in ((deep, deep_driver), (inner, "sub")):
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
    return outer


@pytest.fixture(params=["deep", "de=ep"])
def superproject(tmp_path, request):
    """Nested submodules, every one armed with markers."""
    outer = nested_submodules(tmp_path, request.param)
    markers = tmp_path / "markers"
    markers.mkdir()
    modules = outer / ".git" / "modules"
    arm_repository(modules / "sub", outer / "sub", markers, "sub")
    arm_repository(modules / "sub" / "modules" / "deep", outer / "sub" / "deep", markers,
                   request.param)
    return outer, markers


@pytest.mark.parametrize("index_variable", [False, True], ids=["", "GIT_INDEX_FILE-set"])
@pytest.mark.parametrize(
    "change, dirty",
    [(None, False), ("sub/app.py", True), ("sub/deep/app.py", True)],
    ids=["clean", "in-submodule", "in-nested-submodule"],
)
def test_status_sees_submodule_changes_without_running_their_commands(superproject, monkeypatch,
                                                                      change, dirty,
                                                                      index_variable):
    """Git gives the status runs inside submodules an environment of their own: an index that
    a user's variable names is the superproject's alone."""
    outer, markers = superproject
    if index_variable:
        monkeypatch.setenv("GIT_INDEX_FILE", str(outer / ".git" / "index"))
    for tracked in ("sub/app.py", "sub/deep/app.py"):
        # Same size, new time stamp: status has to read the content to compare it.
        content = "print('ho')\n" if tracked == change else "print('hi')\n"
        (outer / tracked).write_text(content)
        os.utime(outer / tracked, (1, 1))
    assert pc._is_dirty(str(outer)) is dirty
    assert pc._get_git_context(str(outer))["is_dirty"] is dirty
    assert sorted(os.listdir(markers)) == []


def new_commit_in(repo):
    (repo / "app.py").write_text("print('new')\n")
    git(repo, "commit", "-q", "-am", "new")


@pytest.mark.parametrize("change", [
    None,
    lambda outer: (outer / "sub/deep/app.py").write_text("print('edited')\n"),
    lambda outer: (outer / "sub/deep/notes.txt").write_text("new\n"),
    lambda outer: new_commit_in(outer / "sub/deep"),
], ids=["clean", "edited-in-nested", "untracked-in-nested", "new-commit-in-nested"])
def test_a_superproject_reads_as_git_reads_it(tmp_path, change):
    outer = nested_submodules(tmp_path)
    if change:
        change(outer)
    assert bool(status_lines(outer)) is (change is not None)
    assert pc._is_dirty(str(outer)) is (change is not None)


@pytest.mark.parametrize("edited", [True, False], ids=["edited", "unchanged"])
@pytest.mark.parametrize("setting", ["clean", "process"])
@pytest.mark.parametrize("name", ["a=b", "x.y", "a=b.c=d", 'q"x', "--x", os.fsdecode(b"caf\xe9")],
                         ids=["a=b", "x.y", "a=b.c=d", "quote", "leading-dashes", "not-utf8"])
def test_a_filter_driver_the_repository_uses_never_runs_whatever_its_name(tmp_path, name,
                                                                        setting, edited):
    repo = make_repo(tmp_path / "repo")
    marker = tmp_path / "marker"
    (repo / ".gitattributes").write_bytes(b"*.py filter=" + os.fsencode(name) + b"\n")
    committed(repo, ".gitattributes")
    git(repo, "config", f"filter.{name}.{setting}", f"touch {marker}; cat")
    git(repo, "config", f"filter.{name}.required", "true")
    # Same size, new time stamp: status has to read the content to compare it.
    (repo / "app.py").write_text("print('ho')\n" if edited else "print('hi')\n")
    os.utime(repo / "app.py", (1, 1))
    assert pc._is_dirty(str(repo)) is edited
    assert not marker.exists()


def test_a_partial_clone_fetches_nothing_its_configuration_names(tmp_path):
    """Status in a clone that lacks its trees would fetch them with the upload program the
    repository's own configuration names."""
    origin = make_repo(tmp_path / "origin")
    git(origin, "config", "uploadpack.allowFilter", "true")
    git(tmp_path, "clone", "-q", "--no-local", "--no-checkout", "--filter=tree:0",
        f"file://{origin}", "clone")
    marker = tmp_path / "marker"
    git(tmp_path / "clone", "config", "remote.origin.uploadpack", f"touch {marker}; false")
    pc._get_git_context(str(tmp_path / "clone"))
    assert not marker.exists()


@pytest.mark.parametrize("scope", ["--local", "--global"])
def test_a_filter_driver_no_file_uses_never_hides_an_edit(tmp_path, monkeypatch, scope):
    (tmp_path / "home").mkdir()
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    for name in ("XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL"):
        monkeypatch.delenv(name, raising=False)
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", scope, "filter.a=b.clean", "cat")
    (repo / "app.py").write_text("print('edited')\n")
    assert pc._is_dirty(str(repo)) is True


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


class FsPath:
    """A path object whose path is bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


LOOKUPS = [pc._is_git_repo, pc._get_git_root, pc._get_commit_sha, pc._get_branch_name,
           pc._get_remote_url, pc._is_dirty, pc._get_git_context]


@pytest.mark.parametrize("form", [bytes, FsPath], ids=["bytes", "path-object-of-bytes"])
@pytest.mark.parametrize("name", [b"repo", b"caf\xe9"], ids=["utf8", "not-utf8"])
def test_a_folder_given_as_bytes_reads_as_the_same_folder_given_as_text(tmp_path, form, name):
    """As a child process takes its working directory."""
    folder = os.path.join(os.fsencode(tmp_path), name)
    repo = make_repo(pathlib.Path(os.fsdecode(folder)), remote="git@example.invalid:t/app.git")
    (repo / "new.txt").write_text("x")
    for lookup in LOOKUPS:
        assert lookup(form(folder)) == lookup(str(repo)), lookup.__name__
    assert pc._get_git_context(form(folder))["is_dirty"] is True
    assert pc._run_git_command(["status", "--porcelain"], cwd=form(folder)) == "?? new.txt"


def submodule_gitdir_config_corrupt(outer):
    with open(outer / ".git/modules/sub/config", "a") as config:
        config.write("[core\n")


def submodule_gitdir_gone(outer):
    (outer / "sub/.git").write_text("gitdir: ../nowhere\n")


def submodule_objects_gone(outer):
    for entry in (outer / ".git/modules/sub/objects").iterdir():
        shutil.rmtree(entry)


@pytest.mark.parametrize("break_submodule", [submodule_gitdir_config_corrupt,
                                             submodule_gitdir_gone, submodule_objects_gone])
def test_a_status_git_fails_to_give_reads_changed(tmp_path, monkeypatch, caplog,
                                                  break_submodule):
    """Inside a work tree nobody knows such a tree clean; a runner of the caller's own, which
    answers no value for a failure, keeps its reading."""
    outer = make_repo(tmp_path / "outer")
    git(outer, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
        str(make_repo(tmp_path / "inner")), "sub")
    git(outer, "commit", "-q", "-m", "submodule")
    break_submodule(outer)
    assert subprocess.run(["git", "status", "--porcelain"], cwd=outer,
                          capture_output=True).returncode == 128
    caplog.set_level(logging.WARNING, logger="kestrun.common.project_context")
    assert pc._is_dirty(str(outer)) is True
    assert pc._get_git_context(str(outer))["is_dirty"] is True
    assert [record.getMessage() for record in caplog.records] == [
        "git status --porcelain failed with exit status 128; the scan goes on without its answer"
    ] * 2

    monkeypatch.setattr(pc, "_run_git_command", plain_git)
    assert pc._is_dirty(str(outer)) is False


@pytest.mark.parametrize("also_asked", [["config", "--get", "remote.origin.url"],
                                        ["ls-remote", "https://user:s3cret@127.0.0.1:9/x.git"]],
                         ids=["no-remote", "refused-remote"])
def test_a_runner_that_asks_more_than_the_status_answers_with_the_status(tmp_path, monkeypatch,
                                                                        caplog, also_asked):
    """A runner of the caller's own hands the status on to the module's and asks it something
    else besides, which fails as it may; the clean tree stays clean, and nothing is said."""
    repo = make_repo(tmp_path / "repo")
    module_runner = pc._run_git_command

    def runner(args, cwd=None):
        module_runner(also_asked, cwd)
        return module_runner(args, cwd)

    monkeypatch.setattr(pc, "_run_git_command", runner)
    caplog.set_level(logging.WARNING, logger="kestrun.common.project_context")
    assert pc._is_dirty(str(repo)) is False
    assert pc._get_git_context(str(repo))["is_dirty"] is False
    assert caplog.records == []


# A scan and every process it starts stay under this together, however git grows.
SCAN_MEMORY = 2.5e9

CONTEXT = """
import json, sys
from kestrun.common import project_context as pc
print(json.dumps(pc._get_git_context(sys.argv[1])))
"""


def link_to_dev_zero(repo):
    ref = repo / ".git/refs/heads/main"
    ref.unlink()
    ref.symlink_to("/dev/zero")


def sparse_ref(repo):
    os.truncate(repo / ".git/refs/heads/main", 16 << 30)


# Files git maps whole and reads through. They stay below the address-space cap of the run,
# which would refuse their mapping itself.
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


def unsorted_sparse_packed_refs_beside_sparse_ignore_rules(repo):
    """Git maps every page of a packed-refs that does not say it is sorted, to check its order,
    and reads an untracked .gitignore into its own memory: each below the limit, both together
    far above it, for a repository that occupies a few blocks."""
    git(repo, "pack-refs", "--all")
    packed = repo / ".git/packed-refs"
    packed.write_text(packed.read_text().replace(" sorted", ""))
    os.truncate(packed, 1700 << 20)
    with open(repo / ".gitignore", "wb") as rules:
        rules.truncate(1700 << 20)


@pytest.mark.parametrize("plant", [link_to_dev_zero, sparse_ref, sparse_packed_refs,
                                   sparse_file_hashed_whole,
                                   unsorted_sparse_packed_refs_beside_sparse_ignore_rules])
def test_a_file_git_reads_without_end_costs_bounded_memory(tmp_path, plant):
    """Each git run stops at its memory limit; a status stopped so leaves the tree dirty, as
    nobody knows it clean."""
    repo = make_repo(tmp_path / "repo")
    answered = plant(repo) or {}
    status, out, err, peak, _ = run_watched([sys.executable, "-c", CONTEXT, str(repo)])
    assert status == 0, err
    assert json.loads(out) == {"is_git_repo": True, "commit_sha": None, "branch": None,
                               "remote_url": None, "is_dirty": True,
                               "git_root": str(repo)} | answered
    assert peak < SCAN_MEMORY


def scan_in(repo, out):
    """`kestrun scan .` in the repository itself, so that both contexts a scan captures are
    the repository's; the token estimate's download refused by a closed local port."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    return run_watched([sys.executable, "-m", "kestrun", "scan", ".", "--skip-upload",
                        "--output-dir", str(out)], cwd=repo, env=env)


@pytest.mark.parametrize("layout", [
    lambda folder: shared_index_chain(folder, 8),
    lambda folder: side_by_side_submodules(folder, 3000),
], ids=["8-nested", "3000-side-by-side"])
def test_submodules_that_share_one_index_keep_a_scan_bounded(tmp_path, layout):
    """Nested, each status keeps 450 MB while the next runs; side by side, each reads the whole
    shared index. Git itself shows a changed gitlink in both."""
    repo = layout(tmp_path / "repo")
    status, out, err, peak, seconds = scan_in(repo, tmp_path / "out")
    assert status == 0, err
    assert peak < SCAN_MEMORY
    assert seconds < 60
    scan_context = json.loads((tmp_path / "out/latest/scan_context.json").read_text())
    assert scan_context["project_context"]["is_dirty"] is True


def text_file(path, size, line=b"a line of ordinary text in a large tracked data file\n"):
    """`size` bytes of text lines, written fast and packed small by git."""
    with open(path, "wb") as out:
        block = line * (size // len(line) // 64)
        for _ in range(64):
            out.write(block)


def line_ending_check_of_a_large_file(repo):
    """Git maps a 1.1 GB file whose time stamp changed whole to check its line endings."""
    text_file(repo / "big.txt", 1_100_000_000)
    committed(repo, "big.txt")
    git(repo, "config", "core.autocrlf", "input")
    os.utime(repo / "big.txt")
    (repo / "app.py").write_text("print('ho')\n")
    return [" M app.py"], ["big.txt"]


def large_file_renamed_and_changed(repo):
    """Rename detection holds both versions of a 600 MB file."""
    text_file(repo / "old.dat", 600_000_000)
    committed(repo, "old.dat")
    git(repo, "mv", "old.dat", "new.dat")
    with open(repo / "new.dat", "a") as new:
        new.write("staged\n")
    git(repo, "add", "new.dat")
    with open(repo / "new.dat", "a") as new:
        new.write("changed after staging\n")
    return ["RM old.dat -> new.dat"], ["new.dat"]


def many_index_threads(repo):
    """A user's index.threads = 48 on an index of 300,000 files: each thread's stack and
    memory pool reserve address space that git never fills."""
    git(repo, "config", "index.threads", "48")
    skip_worktree_entries(repo, b"".join(f"d{i // 1000:03d}/f{i:06d}\n".encode()
                                         for i in range(300_000)))
    (repo / "app.py").write_text("print('ho')\n")
    return [" M app.py"], []


@pytest.mark.parametrize("place, size", [("top", 900 << 20), ("submodule", 1900 << 20)],
                         ids=["top", "submodule"])
def test_a_clean_tree_with_a_large_converted_file_reads_clean_once_touched(tmp_path, place, size):
    """Git maps the touched file and holds its committed copy besides, each about its size:
    900 MiB is the smallest size found that read dirty when the limit took both together; a
    submodule's git holds more than the limit of every run with the copy alone."""
    holder = make_repo(tmp_path / ("sub-source" if place == "submodule" else "repo"))
    (holder / ".gitattributes").write_text("* text=auto\n")
    text_file(holder / "big.csv", size)
    repo = holder
    try:
        committed(holder, ".gitattributes", "big.csv")
        if place == "submodule":
            repo = make_repo(tmp_path / "repo")
            (holder / "big.csv").unlink()
            git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(holder),
                "sub")
            git(repo, "commit", "-q", "-m", "submodule")
        big = repo / "sub/big.csv" if place == "submodule" else repo / "big.csv"
        os.utime(big)
        assert pc._is_dirty(str(repo)) is False
        assert status_lines(repo) == []
    finally:
        for big in (holder / "big.csv", repo / "sub/big.csv"):
            big.unlink(missing_ok=True)


def on_memory(folder):
    kind = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True)
    return kind.stdout.strip() in ("tmpfs", "ramfs")


def test_several_large_converted_files_in_a_pack_read_clean_once_touched(tmp_path):
    """Git maps each touched file and reads its committed copy from the pack, whose pages stay
    mapped: together more than the limit of every run, all of it what the repository occupies on
    disk. Git streams a large file it need not convert into a pack of its own, uncompressed
    here."""
    if on_memory(tmp_path):
        pytest.skip("the pages of a pack on a memory-backed file system are held memory")
    repo = make_repo(tmp_path / "repo")
    names = [f"part{i}.csv" for i in range(3)]
    try:
        for i, name in enumerate(names):
            text_file(repo / name, 700_000_000, f"{i},a row of an ordinary data file\n".encode())
        git(repo, "-c", "core.compression=0", "add", *names)
        git(repo, "commit", "-q", "-m", "data")
        git(repo, "config", "core.autocrlf", "true")
        for name in names:
            os.utime(repo / name)
        assert pc._is_dirty(str(repo)) is False
        assert status_lines(repo) == []
    finally:
        for name in names:
            (repo / name).unlink(missing_ok=True)


@pytest.mark.parametrize("build", [line_ending_check_of_a_large_file,
                                   large_file_renamed_and_changed, many_index_threads])
def test_a_limit_of_kestrun_never_reads_an_edited_tree_clean(tmp_path, build):
    repo = make_repo(tmp_path / "repo")
    shown, large_files = build(repo)
    try:
        assert pc._is_dirty(str(repo)) is True
        assert status_lines(repo) == shown
    finally:
        for name in large_files:
            (repo / name).unlink()
