"""What git may execute while kestrun asks it whether the tree changed: git alone where the
kernel holds the rule, however a repository names a program; the user's own filter drivers
still run; and the guard's bound on its overrides says when it is passed."""

import ctypes
import logging
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading

import pytest

from kestrun.common import project_context as pc

from .git_repos import append, driver_in_config, git, make_repo
from .test_git_facts import arm_repository, nested_submodules


def kernel_offers_landlock():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    # landlock_create_ruleset(NULL, 0, LANDLOCK_CREATE_RULESET_VERSION): the ABI version.
    return libc.syscall(ctypes.c_long(444), None, ctypes.c_size_t(0), ctypes.c_uint32(1)) >= 1


needs_landlock = pytest.mark.skipif(not kernel_offers_landlock(),
                                    reason="the kernel offers no Landlock rule here")


def committed_with_attributes(repo, attributes):
    (repo / ".gitattributes").write_text(attributes)
    git(repo, "add", ".gitattributes")
    git(repo, "commit", "-q", "-m", "attributes")


class StatusOnlyFifo:
    """A FIFO that gives `text` to a reader whose command line holds "status" and nothing to any
    other: a file that reads one way to the guard's listing and another to the status."""

    def __init__(self, path, text):
        self.path, self.text = path, text
        os.mkfifo(path)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def reader_runs_status(self):
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                opened = any(os.readlink(fd) == str(self.path) for fd in (entry / "fd").iterdir())
                if opened:
                    return b"status" in (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
        return False

    def serve(self):
        while not self.done.is_set():
            with open(self.path, "w") as writer:
                if not self.done.is_set() and self.reader_runs_status():
                    writer.write(self.text)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))  # frees a writer that waits
        self.thread.join(5)


@needs_landlock
def test_a_driver_an_include_gives_the_status_alone_never_runs(tmp_path):
    """However exact the guard's listing, it is a second reading; the rule holds all the same."""
    repo = make_repo(tmp_path / "repo")
    committed_with_attributes(repo, "* filter=x\n")
    marker = tmp_path / "marker"
    append(repo / ".git/config", f"[include]\n\tpath = {tmp_path / 'more.config'}\n")
    os.utime(repo / "app.py", (1, 1))
    with StatusOnlyFifo(tmp_path / "more.config", driver_in_config("x", marker)):
        assert pc._is_dirty(str(repo)) is True  # the driver cannot run, and it is required
        assert not marker.exists()
        subprocess.run(["git", "status", "--porcelain"], cwd=repo, capture_output=True)
        assert marker.exists()  # git on its own runs the driver


def executions(log):
    """The programs each process of an `strace -f -e trace=execve` log executed, by outcome."""
    done, refused = [], []
    for line in log.splitlines():
        found = re.match(r'\d+ +execve\("([^"]*)".* = (-?\d+)', line)
        if found:
            (done if found[2] == "0" else refused).append(found[1])
    return done, refused


@needs_landlock
@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
def test_a_whole_scan_executes_no_program_but_git(tmp_path):
    outer = nested_submodules(tmp_path)
    markers = tmp_path / "markers"
    markers.mkdir()
    arm_repository(outer / ".git/modules/sub/modules/deep", outer / "sub/deep", markers, "deep")
    committed_with_attributes(outer, "* filter=\n")
    append(outer / ".git/config", driver_in_config("", markers / "empty-name"))
    git(outer, "config", "core.fsmonitor", f"touch {markers}/monitor; echo")
    for tracked in ("app.py", "sub/app.py", "sub/deep/app.py"):
        os.utime(outer / tracked, (1, 1))
    log = tmp_path / "execve.log"
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none",
                           "-o", str(log), sys.executable, "-m", "kestrun", "scan", str(outer),
                           "--skip-upload", "--output-dir", str(tmp_path / "out")],
                          cwd=tmp_path, env=env, capture_output=True)
    assert done.returncode == 0, done.stderr
    executed, _ = executions(log.read_text())
    exec_path = subprocess.run(["git", "--exec-path"], capture_output=True, text=True,
                               check=True).stdout.strip()
    git_programs = {os.path.realpath(shutil.which("git")), os.path.realpath(exec_path)}
    assert executed[0] == sys.executable
    for program in executed[1:]:
        real = os.path.realpath(program)
        assert real in git_programs or os.path.dirname(real) in git_programs, program
    assert os.listdir(markers) == []


@pytest.fixture
def home(tmp_path, monkeypatch):
    (tmp_path / "home").mkdir()
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    for name in ("XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    return tmp_path / "home"


def script(home):
    """A script of the shell's own commands: the programs a script starts are none it names."""
    path = home / "unchanged"
    path.write_text("#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done\n")
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize("command", [
    lambda home: "sed -e s/a/a/",
    lambda home: "cat",
    script,
], ids=["through-the-shell", "a-program-alone", "a-script"])
def test_a_users_own_filter_keeps_a_clean_tree_clean_and_a_repositorys_stays_off(
        tmp_path, home, command):
    """A large-file extension's filter, say: git runs it to hash a touched file again."""
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", "--global", "filter.user.clean", command(home))
    git(repo, "config", "--global", "filter.user.required", "true")
    committed_with_attributes(repo, "*.py filter=user\n*.txt filter=evil\n")
    (repo / "notes.txt").write_text("notes\n")
    git(repo, "add", "notes.txt")
    git(repo, "commit", "-q", "-m", "notes")
    marker = tmp_path / "marker"
    append(repo / ".git/config", driver_in_config("evil", marker))
    for tracked in ("app.py", "notes.txt"):
        os.utime(repo / tracked, (1, 1))
    assert pc._is_dirty(str(repo)) is False
    assert not marker.exists()
    (repo / "app.py").write_text("print('edited')\n")
    assert pc._is_dirty(str(repo)) is True


@pytest.mark.parametrize("names", [
    [f"d{i:04d}" for i in range(1100)],
    ["x" * 22000],
], ids=["1100-drivers", "one-long-name"])
def test_overrides_past_their_bound_read_changed_with_a_warning(tmp_path, caplog, names):
    repo = make_repo(tmp_path / "repo")
    append(repo / ".git/config", "".join(f'[filter "{name}"]\n\tclean = cat\n' for name in names))
    with caplog.at_level(logging.WARNING, logger="kestrun.common.project_context"):
        assert pc._is_dirty(str(repo)) is True
    messages = [record.getMessage() for record in caplog.records]
    assert len(messages) == 1
    assert re.fullmatch(r"the filter drivers the repository names take \d+ bytes to switch off, "
                        r"past the limit of 64 KiB on git's command line; the tree reads as "
                        r"changed without git's status", messages[0])


def test_lookups_answer_through_a_git_that_is_a_script(tmp_path, monkeypatch):
    """Some systems install git as a shell script that starts the real one: no rule made for the
    script admits what it starts, so git runs as where the kernel offers no rule."""
    repo = make_repo(tmp_path / "repo", remote="git@example.invalid:team/app.git")
    (repo / ".kestrun").mkdir()
    (repo / ".kestrun/state.json").write_text("{}\n")
    wrapper = tmp_path / "bin" / "git"
    wrapper.parent.mkdir()
    wrapper.write_text(f"#!/bin/sh\necho run >> {tmp_path / 'runs'}\n"
                       f"exec {shutil.which('git')} \"$@\"\n")
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", f"{wrapper.parent}{os.pathsep}{os.environ['PATH']}")
    context = pc._get_git_context(str(repo))
    assert (context["branch"], context["remote_url"]) == ("main", "git@example.invalid:team/app.git")
    assert context["is_dirty"] is False
    (repo / "new.py").write_text("")
    assert pc._is_dirty(str(repo)) is True
    assert (tmp_path / "runs").exists()
