"""The dirty answer is git's own status, whatever the user's settings and wherever the tree lies,
less kestrun's own folders."""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys

import pytest
from live_processes import processes_in, wait_for

from kestrun.common import project_context as pc

from .git_repos import git, make_repo
from .process_tree import run_watched


def plain_git(args, cwd=None):
    """A runner of a caller's own: it passes on the arguments alone."""
    done = subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True)
    return done.stdout.strip() or None if done.returncode == 0 else None


@pytest.fixture
def home(tmp_path, monkeypatch):
    """The user's home, with no configuration of git's yet."""
    folder = tmp_path / "home"
    folder.mkdir()
    monkeypatch.setenv("HOME", str(folder))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    monkeypatch.delenv("GIT_CONFIG_GLOBAL", raising=False)
    return folder


@pytest.mark.parametrize("runner", [None, plain_git], ids=["module-runner", "callers-runner"])
@pytest.mark.parametrize("edited", [False, True], ids=["untracked-only", "and-edited"])
def test_a_name_that_is_not_utf8_reads_dirty_whatever_the_users_quoting(tmp_path, home,
                                                                        monkeypatch, runner,
                                                                        edited):
    (home / ".gitconfig").write_text("[core]\n\tquotePath = false\n")
    if runner:
        monkeypatch.setattr(pc, "_run_git_command", runner)
    repo = make_repo(tmp_path / "repo")
    with open(os.path.join(os.fsencode(repo), b"caf\xe9.txt"), "w") as file:
        file.write("x")
    if edited:
        (repo / "app.py").write_text("print('edited')\n")
    assert pc._is_dirty(str(repo)) is True
    assert pc._get_git_context(str(repo))["is_dirty"] is True


@pytest.mark.parametrize("show_untracked", ["normal", "all"])
@pytest.mark.parametrize(
    "tracked, untracked, analysed, dirty",
    [
        ([], [".kestrun/state.json"], ".", False),
        ([], ["kestrun_output/scans/latest/feature.json"], ".", False),
        ([], ["libs/x/.kestrun/state.json"], ".", False),
        ([], [".kestrun/state.json"], "libs/x", False),
        ([], ["libs/x/kestrun_output/traces/t.json", "libs/.kestrun/state.json"], "libs/x", False),
        ([".kestrun/notes.txt"], [], ".", True),
        (["libs/x/kestrun_output/keep.txt"], [], "libs/x", True),
        ([".kestrun/notes.txt"], [".kestrun/state.json"], ".", True),
        ([], ["libs/x/.kestrun/state.json", "libs/y.txt"], ".", True),
        ([], [".kestrun"], ".", True),
        ([], ["libs/.kestrun-old/state.json"], ".", True),
        ([], [".kestrunrc"], ".", True),
    ],
    ids=["own-state", "earlier-output-from-outside", "subfolder-state-from-root",
         "root-state-from-subfolder", "other-depths", "tracked-state-edited",
         "tracked-output-edited", "tracked-edit-beside-own", "own-beside-other", "own-name-as-file",
         "similar-name", "config-file"],
)
def test_own_folders_at_any_depth_never_make_a_tree_dirty_nor_hide_an_edit(
        tmp_path, show_untracked, tracked, untracked, analysed, dirty):
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", "status.showUntrackedFiles", show_untracked)
    (repo / "libs/x").mkdir(parents=True)
    for entry in tracked:
        (repo / entry).parent.mkdir(parents=True, exist_ok=True)
        (repo / entry).write_text("{}")
        git(repo, "add", "-f", entry)
    if tracked:
        git(repo, "commit", "-q", "-m", "own files")
    for entry in tracked:
        (repo / entry).write_text("edited")
    for entry in untracked:
        (repo / entry).parent.mkdir(parents=True, exist_ok=True)
        (repo / entry).write_text("{}")
    assert pc._is_dirty(str(repo / analysed)) is dirty
    assert pc._get_git_context(str(repo / analysed))["is_dirty"] is dirty


@pytest.mark.parametrize("entry, dirty", [(".kestrun/state.json", False), ("notes.txt", True)],
                         ids=["own-state", "user-file"])
def test_a_state_folder_inside_a_submodule_leaves_the_superproject_clean(tmp_path, entry, dirty):
    library = make_repo(tmp_path / "library")
    repo = make_repo(tmp_path / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(library), "lib")
    git(repo, "commit", "-q", "-m", "submodule")
    (repo / "lib" / entry).parent.mkdir(exist_ok=True)
    (repo / "lib" / entry).write_text("{}")
    assert pc._is_dirty(str(repo)) is dirty


@pytest.mark.parametrize("where", ["local", "relative-global"])
def test_the_superprojects_own_excludes_never_hide_a_change_of_a_submodule(tmp_path, home, where):
    """Git's status in the submodule reads the excludes file that the submodule's own settings
    name, not the superproject's."""
    library = make_repo(tmp_path / "library")
    repo = make_repo(tmp_path / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(library), "lib")
    git(repo, "commit", "-q", "-m", "submodule")
    (repo / "my-ignore").write_text("*.log\nmy-ignore\n")
    if where == "local":
        git(repo, "config", "core.excludesFile", str(repo / "my-ignore"))
    else:
        (home / ".gitconfig").write_text("[core]\n\texcludesFile = my-ignore\n")
    (repo / "lib/debug.log").write_text("x")
    assert subprocess.run(["git", "status", "--porcelain"], cwd=repo, capture_output=True,
                          text=True, check=True).stdout == " M lib\n"
    assert pc._is_dirty(str(repo)) is True
    assert pc._get_git_context(str(repo))["is_dirty"] is True


def git_answer(repo):
    """What plain `git status --porcelain` says: a change, or a failure, which reads as one."""
    done = subprocess.run(["git", "status", "--porcelain"], cwd=repo, capture_output=True,
                          text=True)
    return done.returncode != 0 or done.stdout != ""


@pytest.mark.parametrize("runner", [None, plain_git], ids=["module-runner", "callers-runner"])
@pytest.mark.parametrize(
    "users, tops, subs, untracked, dirty",
    [
        ("*.log", None, "empty", "lib/debug.log", True),
        ("*.log", None, "empty", "lib/inner/debug.log", True),
        (None, None, "*.tmp", "lib/a.tmp", False),
        (None, None, "*.tmp", "lib/inner/a.tmp", False),
        ("*.log", None, "folder", "debug.log", True),
        (None, None, "relative", "lib/a.tmp", False),
        (None, None, "home", "lib/a.tmp", False),
        ("*.log", None, "users", "lib/debug.log", False),
        ("xdg", None, "empty", "lib/debug.log", True),
        ("command", None, "empty", "lib/debug.log", False),
        ("*.log", None, None, "lib/inner/debug.log", False),
        (None, "*.log", None, "debug.log", False),
        (None, "*.log", None, "lib/debug.log", True),
        ("*.log", "*.tmp", "*.tmp", "lib/a.tmp", False),
    ],
    ids=["users-hide-what-sub-shows", "users-hide-what-nested-shows", "sub-hides",
         "nested-hides", "sub-names-folder", "sub-relative", "sub-in-home", "sub-names-users",
         "xdg-hides-what-sub-shows", "command-outranks-sub", "users-reach-nested",
         "tops-own-at-top", "tops-own-not-in-sub", "all-three"],
)
def test_each_repository_the_status_enters_reads_its_own_excludes_as_git_does(
        tmp_path, home, monkeypatch, runner, users, tops, subs, untracked, dirty):
    """`users`, `tops` and `subs` name the patterns of the user's, the superproject's and the
    submodules' own core.excludesFile; kestrun's state folder in the superproject is left out
    all the same."""
    if runner:
        monkeypatch.setattr(pc, "_run_git_command", runner)
    files = tmp_path / "files"
    files.mkdir()
    for name, patterns in [("log", "*.log\n"), ("tmp", "*.tmp\n"), ("empty", "")]:
        (files / name).write_text(patterns)
    inner = make_repo(tmp_path / "inner")
    library = make_repo(tmp_path / "library")
    git(library, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(inner), "inner")
    git(library, "commit", "-q", "-m", "submodule")
    repo = make_repo(tmp_path / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(library), "lib")
    git(repo, "commit", "-q", "-m", "submodule")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init",
        "--recursive")
    if tops:
        git(repo, "config", "core.excludesFile", str(files / tops.removeprefix("*.")))
    setting = {"empty": files / "empty", "*.tmp": files / "tmp", "folder": files,
               "relative": "my-ignore", "home": "~/sub-ignore", "users": files / "log"}
    for sub in [repo / "lib", repo / "lib/inner"]:
        if subs:
            git(sub, "config", "core.excludesFile", str(setting[subs]))
        if subs == "relative":
            (sub / "my-ignore").write_text("*.tmp\nmy-ignore\n")
    (home / "sub-ignore").write_text("*.tmp\n")
    (repo / untracked).write_text("x")
    if users == "xdg":
        (home / ".config/git").mkdir(parents=True)
        (home / ".config/git/ignore").write_text("*.log\n")
    elif users == "command":
        monkeypatch.setenv("GIT_CONFIG_COUNT", "1")
        monkeypatch.setenv("GIT_CONFIG_KEY_0", "core.excludesFile")
        monkeypatch.setenv("GIT_CONFIG_VALUE_0", str(files / "log"))
    elif users:
        (home / ".gitconfig").write_text(f"[core]\n\texcludesFile = {files / 'log'}\n")
    assert git_answer(repo) is dirty
    (repo / ".kestrun").mkdir()
    (repo / ".kestrun/state.json").write_text("{}")
    if runner and subs == "folder":
        dirty = False  # a caller's runner answers alone: git's failure is its no value
    assert pc._is_dirty(str(repo)) is dirty
    assert pc._get_git_context(str(repo))["is_dirty"] is dirty


@pytest.mark.parametrize("own, untracked, dirty", [("empty", "lib/debug.log", True),
                                                   ("tmp", "lib/a.tmp", False)])
def test_a_submodule_reading_its_own_excludes_is_told_apart_whatever_its_folders_names(
        tmp_path, home, own, untracked, dirty):
    """Git takes every character of the folders literally, in the condition as in the setting."""
    base = tmp_path / 'a[b]*?"\\ c'
    base.mkdir()
    (base / "log").write_text("*.log\n")
    (base / "tmp").write_text("*.tmp\n")
    (base / "empty").write_text("")
    git(home, "config", "--global", "core.excludesFile", str(base / "log"))
    library = make_repo(base / "library")
    repo = make_repo(base / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(library), "lib")
    git(repo, "commit", "-q", "-m", "submodule")
    git(repo / "lib", "config", "core.excludesFile", str(base / own))
    (repo / untracked).write_text("x")
    (repo / "debug.log").write_text("x")
    assert git_answer(repo) is dirty
    (repo / ".kestrun").mkdir()
    (repo / ".kestrun/state.json").write_text("{}")
    assert pc._is_dirty(str(repo)) is dirty


@pytest.mark.parametrize("where", ["global", "xdg", "relative-local"])
def test_the_users_own_excludes_still_apply(tmp_path, home, monkeypatch, where):
    repo = make_repo(tmp_path / "repo")
    (repo / "debug.log").write_text("x")
    patterns = "*.log\nmy-ignore\n"
    if where == "global":
        (home / "ignore").write_text(patterns)
        (home / ".gitconfig").write_text("[core]\n\texcludesFile = ~/ignore\n")
    elif where == "xdg":
        monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
        (tmp_path / "config/git").mkdir(parents=True)
        (tmp_path / "config/git/ignore").write_text(patterns)
    else:
        (repo / "my-ignore").write_text(patterns)
        git(repo, "config", "core.excludesFile", "my-ignore")
    (repo / "libs").mkdir()
    assert pc._is_dirty(str(repo / "libs")) is False
    (repo / "notes.txt").write_text("x")
    assert pc._is_dirty(str(repo / "libs")) is True


@pytest.mark.parametrize("folder", ["tmp", "."], ids=["subfolder", "top"])
def test_a_temporary_folder_inside_the_tree_leaves_it_clean(tmp_path, monkeypatch, folder):
    """An empty folder is nothing to git; kestrun's file in it is nothing either."""
    repo = make_repo(tmp_path / "repo")
    (repo / folder).mkdir(exist_ok=True)
    monkeypatch.setenv("TMPDIR", str(repo / folder))
    assert pc._is_dirty(str(repo)) is False
    assert pc._get_git_context(str(repo))["is_dirty"] is False


def test_an_excludes_file_of_proc_is_read_as_git_reads_it(tmp_path):
    """A file of /proc shows each reader its own content; git, reading as many bytes as its size
    says, takes none from it, and kestrun's own environment never becomes git's patterns."""
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", "core.excludesFile", "/proc/self/environ")
    (repo / "notes.txt").write_text("x")
    done = subprocess.run(
        [sys.executable, "-c", "import sys; from kestrun.common import project_context as pc; "
         "print(pc._is_dirty(sys.argv[1]))", str(repo)],
        env={**os.environ, "EXTRA_LINES": "\nnotes.txt\n"}, capture_output=True, text=True)
    assert done.stdout == "True\n", done.stderr


@pytest.mark.parametrize(
    "excludes_file, untracked",
    [
        ("/proc/self/cwd/.gitignore", "debug.log"),
        ("/proc/thread-self/cwd/.gitignore", "debug.log"),
        ("/dev/fd/0", "debug.log"),
        ("/dev/stdin", "debug.log"),
        ("/dev/null", ".kestrun/state.json"),
        ("/dev/null", "debug.log"),
    ],
    ids=["proc-self-cwd", "proc-thread-self-cwd", "dev-fd", "dev-stdin", "dev-null-own-folder",
         "dev-null-user-file"],
)
def test_an_excludes_file_named_through_a_link_or_a_device_reads_as_git_reads_it(
        tmp_path, home, excludes_file, untracked):
    """kestrun's working folder and standard input hold patterns that would hide the file; git,
    running in the repository with nothing on its input, reads none there."""
    (home / ".config/git").mkdir(parents=True)
    (home / ".config/git/ignore").write_text("*.log\n")  # what /dev/null puts out of force
    work = tmp_path / "work"
    work.mkdir()
    (work / ".gitignore").write_text("*.log\n.kestrun/\n")
    repo = make_repo(tmp_path / "repo")
    git(repo, "config", "core.excludesFile", excludes_file)
    (repo / untracked).parent.mkdir(exist_ok=True)
    (repo / untracked).write_text("x")
    listing = subprocess.run(["git", "status", "--porcelain"], cwd=repo, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, check=True).stdout.splitlines()
    plain_answer = any(line != "?? .kestrun/" for line in listing)
    with open(work / ".gitignore") as patterns:
        done = subprocess.run(
            [sys.executable, "-c", "import sys; from kestrun.common import project_context as pc; "
             "print(pc._is_dirty(sys.argv[1]))", str(repo)],
            cwd=work, stdin=patterns, capture_output=True, text=True)
    assert done.stdout == f"{plain_answer}\n", done.stderr


def short_system_file():
    """A file of /sys, which says 4096 bytes and holds a few."""
    for name in ("/sys/kernel/uevent_seqnum", "/sys/kernel/profiling", "/sys/power/state"):
        if os.path.isfile(name):
            with open(name, "rb") as file:
                if len(file.read()) < os.stat(name).st_size:
                    return name
    pytest.skip("no file of /sys reads shorter than its size here")


@pytest.mark.parametrize("kind", ["folder", "short-system-file"])
def test_an_excludes_file_git_cannot_use_reads_changed(tmp_path, kind):
    """Git stops its status there, as it does for a corrupt index."""
    repo = make_repo(tmp_path / "repo")
    if kind == "folder":
        excludes = tmp_path / "excludes"
        excludes.mkdir()
        (excludes / "ignore").write_text("*.log\n")
    else:
        excludes = short_system_file()
    git(repo, "config", "core.excludesFile", str(excludes))
    assert subprocess.run(["git", "status", "--porcelain"], cwd=repo,
                          capture_output=True).returncode != 0
    assert pc._is_dirty(str(repo)) is True
    assert pc._get_git_context(str(repo))["is_dirty"] is True


def without_ptrace_capability():
    """As root, what follows runs as a user's process would: unable to look into a process that
    is not dumpable."""
    ctypes.CDLL(None).prctl(24, 19, 0, 0, 0)  # PR_CAPBSET_DROP, CAP_SYS_PTRACE


@pytest.mark.parametrize("dumpable", [1, 0], ids=["dumpable", "not-dumpable"])
def test_the_users_excludes_apply_in_a_process_others_cannot_look_into(tmp_path, home, dumpable):
    """A process that dropped its privileges, or protects its memory, is not dumpable: the gits it
    starts cannot open its descriptors through /proc."""
    (home / ".config/git").mkdir(parents=True)
    (home / ".config/git/ignore").write_text("*.log\n")
    repo = make_repo(tmp_path / "repo")
    (repo / "debug.log").write_text("x")
    listing = subprocess.run(["git", "status", "--porcelain"], cwd=repo, capture_output=True,
                             text=True, check=True).stdout
    done = subprocess.run(
        [sys.executable, "-c", "import ctypes, sys; ctypes.CDLL(None).prctl(4, int(sys.argv[2]), "
         "0, 0, 0); from kestrun.common import project_context as pc; "
         "print(pc._is_dirty(sys.argv[1]))", str(repo), str(dumpable)],
        preexec_fn=without_ptrace_capability, capture_output=True, text=True)
    assert done.stdout == f"{bool(listing)}\n", done.stderr


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGKILL],
                         ids=["SIGTERM", "SIGKILL"])
def test_a_scan_killed_inside_the_status_leaves_no_copy_of_the_excludes_and_no_git(
        tmp_path, home, signal_number):
    """The user's excludes file holds a secret, which the copy holds too; the status that git
    starts in the submodule waits on a FIFO when the scan ends."""
    secret = home / "id_key"
    secret.write_text("SECRET-KEY\n")
    library = make_repo(tmp_path / "library")
    repo = make_repo(tmp_path / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(library), "lib")
    git(repo, "commit", "-q", "-m", "submodule")
    (home / ".gitconfig").write_text(f"[core]\n\texcludesFile = {secret}\n")
    os.mkfifo(repo / "lib/.gitignore")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(TMPDIR=str(temporary), HTTPS_PROXY="http://127.0.0.1:9",
               HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    # A suite started with SIGTERM ignored would pass that on: the scan takes the default back.
    start = ("import os, signal, sys; signal.signal(signal.SIGTERM, signal.SIG_DFL); "
             "os.execv(sys.executable, [sys.executable, '-m', 'kestrun', 'scan', *sys.argv[1:]])")
    scan = subprocess.Popen([sys.executable, "-c", start, str(repo), "--skip-upload",
                             "--output-dir", str(tmp_path / "out")],
                            cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def gits():
        return processes_in(repo) + processes_in(repo / "lib")

    try:
        assert wait_for(lambda: processes_in(repo / "lib"), 60), "the status never reached lib"
        scan.send_signal(signal_number)
        assert scan.wait(timeout=30) == -signal_number
        assert wait_for(lambda: not gits(), 5), "git lives on after the scan"
        assert list(temporary.iterdir()) == []
    finally:
        scan.kill()
        scan.wait()
        for pid in gits():
            os.kill(pid, signal.SIGKILL)


def scan(repo, cwd, out):
    """`kestrun scan` of `repo` from `cwd`; the token estimate's download refused by a closed local
    port. The project context the scan saw."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="")
    done = subprocess.run([sys.executable, "-m", "kestrun", "scan", str(repo), "--skip-upload",
                           "--output-dir", str(out)], cwd=cwd, env=env, capture_output=True)
    assert done.returncode == 0, done.stderr
    return json.loads((out / "latest/scan_context.json").read_text())["project_context"]


def test_a_scan_from_outside_after_one_from_inside_reads_clean(tmp_path):
    """The second scan writes into the tree too, below a name that is a pattern of git's."""
    repo = make_repo(tmp_path / "repo")
    (repo / "libs/x").mkdir(parents=True)
    assert scan("libs/x", repo, repo / "kestrun_output/scans")["is_dirty"] is False
    assert scan(repo, tmp_path, repo / "o[1]t *")["is_dirty"] is False


# What a memory-backed tree holds: the copy of a repository made sparse wherever it holds zero
# runs, on a tmpfs or on overlayfs over one, or there as the work tree that core.worktree names
# of a git folder on the disk, whose folder is scanned, or its folder "data" alone there, bound
# into the repository on the disk. Its index is stale, or "racy": refreshed with the
# files' times a day ahead, as an archive may leave them, so their stat data match but git hashes
# them again (their times are not before the index's), under the user's core.autocrlf. Mounts
# die with the namespace.
IN_MEMORY = """
import json, logging, os, shutil, subprocess, sys, time
from kestrun.common import project_context as pc
source, mount, layer, index = sys.argv[1:5]
size = ["-o", "size=16m"] if layer == "small-tmpfs" else []
subprocess.run(["mount", "-t", "tmpfs", *size, "none", mount], check=True)
top = mount
if layer == "overlayfs":
    for name in ("lower", "upper", "work", "merged"):
        os.mkdir(os.path.join(mount, name))
    top = os.path.join(mount, "lower")
repo = os.path.join(top, "repo")
if index == "cloned":
    subprocess.run(["git", "clone", "-q", source, repo], check=True)
else:
    shutil.copytree(source, repo, symlinks=True, copy_function=lambda a, b: subprocess.run(
        ["cp", "--sparse=always", "--preserve=mode", a, b], check=True))
if layer == "overlayfs":
    merged = os.path.join(mount, "merged")
    layers = f"lowerdir={top},upperdir={mount}/upper,workdir={mount}/work"
    if subprocess.run(["mount", "-t", "overlay", "overlay", "-o", layers, merged]).returncode:
        sys.exit(77)
    repo = os.path.join(merged, "repo")
if layer == "folder-bound-from-tmpfs":
    subprocess.run(["mount", "--bind", os.path.join(repo, "data"), os.path.join(source, "data")],
                   check=True)
    repo = source
if layer == "worktree-on-tmpfs":
    scanned = source + "-scanned"
    os.mkdir(scanned)
    shutil.move(os.path.join(repo, ".git"), os.path.join(scanned, ".git"))
    subprocess.run(["git", "-C", scanned, "config", "core.worktree", repo], check=True)
    repo = scanned
if index == "racy":
    ahead = time.time() + 86400
    for name in os.listdir(repo):
        if name.endswith(".bin"):
            os.utime(os.path.join(repo, name), (ahead, ahead))
    git = ["git", "-C", repo, "-c", "core.autocrlf=false", "-c", "core.bigFileThreshold=32k"]
    subprocess.run([*git, "update-index", "-q", "--refresh"], check=True)
    subprocess.run([*git, "config", "core.autocrlf", "true"], check=True)

warnings = []
handler = logging.Handler()
handler.emit = lambda record: warnings.append(record.getMessage())
logging.getLogger("kestrun.common.project_context").addHandler(handler)

def used():
    info = os.statvfs(mount)
    return (info.f_blocks - info.f_bfree) * info.f_frsize

before = used()
dirty = pc._is_dirty(repo)
print(json.dumps({"dirty": dirty, "growth": used() - before, "warnings": warnings}))
"""

MiB = 1 << 20


def far_beyond_their_data(folder):
    """Eight files of 16 MiB, holes but for a page at either end: 128 MiB of holes in all."""
    for i in range(8):
        with open(folder / f"holed{i}.bin", "wb") as file:
            file.write(b"x" * 4096)
            file.seek(16 * MiB - 4096)
            file.write(b"y" * 4096)


def zero_run_file(path):
    """64 KiB of text, a 1 MiB zero run, 64 KiB of text: where a file system turns zero runs into
    holes, a hole eight times the data."""
    path.write_bytes(b"t" * (64 << 10) + bytes(MiB) + b"u" * (64 << 10))


def as_a_checkout_leaves_them(folder):
    for i in range(4):
        zero_run_file(folder / f"zero-run{i}.dat")


def zero_runs_past_the_budget(folder):
    """Each file as a checkout leaves it, 72 MiB of holes in all."""
    for i in range(72):
        zero_run_file(folder / f"zero-run{i:02}.dat")


def text_with_a_zero_run(folder):
    """100 lines, a 1 MiB zero run and a footer: git's checkout seeks over each 16 KiB of zeros,
    so the file it writes holds some 20 KB for its 1,049,783 bytes."""
    lines = "".join(f"line {i} of the notes, as a person writes them\n" for i in range(100))
    (folder / "notes.txt").write_bytes(lines.encode() + bytes(MiB) + b"-- the end --\n")


def repository(folder, files, attributes, place):
    """A repository holding `files` at `place` (the top, its folder "data", or a submodule) under
    `attributes`."""
    inner = make_repo(folder / "sub-source" if place == "submodule" else folder / "repo")
    if place == "folder":
        (inner / "data").mkdir()
    files(inner / "data" if place == "folder" else inner)
    if attributes:
        (inner / ".gitattributes").write_text(attributes)
    git(inner, "add", ".")
    git(inner, "commit", "-q", "-m", "files")
    if place != "submodule":
        return inner
    repo = make_repo(folder / "repo")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(inner), "sub")
    git(repo, "commit", "-q", "-m", "submodule")
    return repo


# `named`: the file the warning names, or None where git's answer stands.
@pytest.mark.parametrize("files, attributes, place, layer, index, named", [
    (far_beyond_their_data, "", "top", "tmpfs", "stale", "holed4.bin"),
    (far_beyond_their_data, "* text=auto\n", "top", "tmpfs", "stale", "holed4.bin"),
    (far_beyond_their_data, "*.bin text\n", "submodule", "tmpfs", "stale", "sub/holed4.bin"),
    (far_beyond_their_data, "", "top", "overlayfs", "stale", "holed4.bin"),
    (far_beyond_their_data, "", "top", "tmpfs", "racy", "holed4.bin"),
    (far_beyond_their_data, "* text=auto\n", "top", "worktree-on-tmpfs", "stale", "holed4.bin"),
    (far_beyond_their_data, "* text=auto\n", "folder", "folder-bound-from-tmpfs", "stale",
     "data/holed4.bin"),
    (zero_runs_past_the_budget, "* text=auto\n", "top", "tmpfs", "stale", "zero-run64.dat"),
    (as_a_checkout_leaves_them, "* text=auto\n", "top", "small-tmpfs", "stale", "zero-run0.dat"),
    (as_a_checkout_leaves_them, "* text=auto\n", "top", "tmpfs", "stale", None),
    (as_a_checkout_leaves_them, "", "top", "overlayfs", "stale", None),
    (as_a_checkout_leaves_them, "* text=auto\n", "folder", "folder-bound-from-tmpfs", "stale",
     None),
    (text_with_a_zero_run, "", "top", "tmpfs", "cloned", None),
], ids=["holed", "holed-text-auto", "holed-in-submodule-text", "holed-overlayfs",
        "holed-racy-autocrlf", "holed-text-auto-worktree", "holed-text-auto-bound-folder",
        "checkout-holes-past-the-budget", "checkout-holes-past-a-share-of-free-space",
        "checkout-holes-text-auto", "checkout-holes-overlayfs", "checkout-holes-bound-folder",
        "sparse-clone"])
def test_git_hashing_leaves_a_memory_backed_tree_as_it_was(tmp_path, files, attributes, place,
                                                           layer, index, named):
    """The copy's stat data are stale, and a fresh clone's entries racy, so git would hash every
    file again. Files whose holes pass what git's hashing may fill in a lookup (64 MiB, and a
    sixteenth of the free space) are never handed to git, and the tree reads as changed, nobody
    knowing it clean; holes within it, as git's own checkout leaves them, keep git's answer,
    filled at most where git maps the file."""
    if shutil.which("unshare") is None:
        pytest.skip("no unshare")
    mount = tmp_path / "mount"
    mount.mkdir()
    probe = subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "none", str(mount)],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("mounting a tmpfs is not allowed here")
    repo = repository(tmp_path, files, attributes, place)
    done = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, "-c",
                           IN_MEMORY, str(repo), str(mount), layer, index], capture_output=True,
                          text=True)
    if done.returncode == 77:
        pytest.skip("mounting overlayfs is not allowed here")
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    if named is None:
        assert answer == {"dirty": False, "growth": answer["growth"], "warnings": []}
        assert answer["growth"] <= 4 * MiB + (1 << 16)
    else:
        assert answer["growth"] < 2 * MiB
        assert answer["dirty"] is True
        [warning] = answer["warnings"]
        assert f"/{named} has holes past what git's hashing may fill" in warning
