"""Links that a scanned repository plants at the folders kestrun names itself, and output
folders that would take the user's folders with them: nothing of the user's is deleted or
written, wherever a link leads."""

import argparse
import os
import shutil
import subprocess
import sys

import pytest

ERROR = "❌ Scan error: "
LINK_REFUSAL = (
    "Output folder is a link, not followed: '{}' (kestrun follows no link to the folders it names"
    " itself; remove it, or name another folder with --output-dir)"
)


FOREIGN = (
    "Output directory '{}' holds '{}', which a scan does not write, and a scan clears it first;"
    " move it, or name another folder with --output-dir"
)


def scan(commands, target, *options):
    parser = argparse.ArgumentParser(prog="kestrun")
    commands.add_scanner_commands(parser.add_subparsers(dest="command"))
    return commands.cmd_scan(parser.parse_args(["scan", target, "--skip-upload", *options]))


def scan_here(commands, *options):
    return scan(commands, ".", *options)


def entries(folder, leave_out=(), cwd="work"):
    """Every entry below `folder` with its link target or content; left out: the folders in
    `leave_out` (relative) with what they hold, and the default output folders that the scanner
    makes below the working directory `cwd` (relative) before a refusal, when they are folders."""
    made = {os.path.join(cwd, name) for name in ("kestrun_output", "kestrun_output/traces", "kestrun_output/scans")}
    made = {os.path.normpath(path) for path in made}
    found = {}
    for directory, folders, names in os.walk(folder):
        relative = os.path.relpath(directory, folder)
        folders[:] = [name for name in folders if os.path.normpath(os.path.join(relative, name)) not in leave_out]
        for name in folders + names:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as file:
                    found[os.path.relpath(path, folder)] = file.read()
            elif os.path.relpath(path, folder) not in made:
                found[os.path.relpath(path, folder)] = "folder"
    return found


@pytest.fixture
def victim(tmp_path):
    """A folder beside the repository, shaped like an output folder."""
    folder = tmp_path / "victim"
    for name in ("latest/kept.txt", "scans/latest/kept.txt", "traces/kept.txt"):
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text("kept", encoding="utf-8")
    return folder


def plant(workdir, link, target):
    (workdir / link).parent.mkdir(parents=True, exist_ok=True)
    (workdir / link).symlink_to(target)


def user_tree(workdir):
    """The working directory's own folders that links lead to: notes, an earlier scan kept by the
    user, sources."""
    for name in ("docs/latest/notes.md", "docs/traces/t.json", "previous/old.json", "src/app.py"):
        (workdir / name).parent.mkdir(parents=True, exist_ok=True)
        (workdir / name).write_text(name, encoding="utf-8")


@pytest.mark.parametrize(
    "link, target, refused",
    [
        ("kestrun_output", "../victim", "kestrun_output"),
        ("kestrun_output/scans", "../../victim", "kestrun_output/scans"),
        ("kestrun_output/scans/latest", "../../../victim/latest", "kestrun_output/scans/latest"),
        ("kestrun_output/scans/latest", "../../../victim/absent", "kestrun_output/scans/latest"),
        ("kestrun_output", ".", "kestrun_output"),
        ("kestrun_output", "docs", "kestrun_output"),
        ("kestrun_output/scans", "../docs", "kestrun_output/scans"),
        ("kestrun_output/scans/latest", "../../traces", "kestrun_output/scans/latest"),
        ("kestrun_output/scans/latest", "../../../previous", "kestrun_output/scans/latest"),
        ("kestrun_output/scans/latest", "../../..", "kestrun_output/scans/latest"),
    ],
)
def test_a_link_at_a_folder_kestrun_names_is_refused_wherever_it_leads(
    commands, workdir, victim, quick_pipeline, capsys, link, target, refused
):
    user_tree(workdir)
    plant(workdir, link, target)
    before = entries(workdir.parent)
    assert scan_here(commands) == 1
    assert capsys.readouterr().out.splitlines()[-1] == ERROR + LINK_REFUSAL.format(refused)
    assert entries(workdir.parent) == before
    assert quick_pipeline == []


def test_a_link_at_latest_below_a_folder_the_user_named_is_refused(commands, workdir, quick_pipeline, capsys):
    user_tree(workdir)
    plant(workdir, "named/latest", "../docs")
    before = entries(workdir, cwd=".")
    assert scan_here(commands, "--output-dir", "named") == 1
    assert capsys.readouterr().out.splitlines()[-1] == ERROR + LINK_REFUSAL.format("named/latest")
    assert entries(workdir, cwd=".") == before


@pytest.mark.parametrize("target", ["../../../../victim", "../../../../victim/latest/kept.txt"])
def test_a_link_inside_latest_is_not_followed(commands, workdir, victim, quick_pipeline, capsys, target):
    assert scan_here(commands) == 0
    plant(workdir, "kestrun_output/scans/latest/inner", target)
    before = entries(workdir.parent)
    assert scan_here(commands) == 1
    assert capsys.readouterr().out.splitlines()[-1] == ERROR + FOREIGN.format("kestrun_output/scans/latest", "inner")
    assert entries(workdir.parent) == before


@pytest.mark.parametrize("link", ["kestrun_output/traces", "kestrun_output"])
@pytest.mark.parametrize(
    "environment, options",
    [
        ({}, ["--output-dir", "named"]),
        ({"KESTRUN_SCAN_DIR": "named"}, []),
        ({"KESTRUN_SCAN_DIR": "elsewhere"}, ["--output-dir", "named"]),
    ],
)
def test_a_linked_default_folder_is_left_alone_by_a_scan_that_writes_elsewhere(
    commands, workdir, quick_pipeline, monkeypatch, link, environment, options
):
    """The user's `kestrun_output` on a bigger disk: a scan named elsewhere neither refuses it nor
    makes anything through it."""
    (workdir.parent / "big").mkdir()
    plant(workdir, link, os.path.relpath(workdir.parent / "big", (workdir / link).parent))
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    assert scan_here(commands, *options) == 0
    assert (workdir / "named/latest/feature.json").is_file()
    assert os.listdir(workdir.parent / "big") == []


def test_a_link_at_the_trace_folder_alone_is_left_alone_by_a_default_scan(commands, workdir, victim, quick_pipeline):
    plant(workdir, "kestrun_output/traces", "../../victim")
    before = entries(victim)
    assert scan_here(commands) == 0
    assert (workdir / "kestrun_output/scans/latest/feature.json").is_file()
    assert entries(victim) == before


def test_an_output_directory_the_user_named_may_be_a_link(commands, workdir, quick_pipeline):
    (workdir.parent / "big").mkdir()
    plant(workdir, "named", "../big")
    for _ in range(2):
        assert scan_here(commands, "--output-dir", "named") == 0
        assert (workdir.parent / "big/latest/feature.json").is_file()


@pytest.mark.parametrize(
    "cwd, target, output_dir, cleared, kept",
    [
        ("p", "latest", ".", "./latest", "the repository"),
        ("p", "latest/proj", ".", "./latest", "the repository"),
        ("p/latest/proj", ".", "../..", "../../latest", "the repository"),
        ("p/latest/proj", "../../other", "../..", "../../latest", "the working directory"),
    ],
)
def test_a_latest_folder_that_is_or_holds_the_users_folders_is_refused_before_anything_is_deleted(
    commands, tmp_path, workdir, quick_pipeline, capsys, monkeypatch, cwd, target, output_dir, cleared, kept
):
    for name in ("p/latest/app.py", "p/latest/NOTES.md", "p/latest/proj/app.py", "p/other/app.py"):
        (workdir / name).parent.mkdir(parents=True, exist_ok=True)
        (workdir / name).write_text(name, encoding="utf-8")
    monkeypatch.chdir(workdir / cwd)
    before = entries(workdir, cwd=cwd)
    assert scan(commands, target, "--output-dir", output_dir) == 1
    assert capsys.readouterr().out.splitlines()[-1] == (
        f"❌ Scan error: Output directory '{cleared}' is or holds {kept}, and a scan clears it first;"
        " name another folder with --output-dir"
    )
    assert entries(workdir, cwd=cwd) == before
    assert quick_pipeline == []


def make(folder, tree):
    """`tree`: relative paths with their content; a path ending in "/" is a folder."""
    for name, content in tree.items():
        path = folder / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content, encoding="utf-8")


SCAN_LEFT = {name: "{}" for name in ("ast_output.jsonl", "feature.json", "scan_context.json", ".tmp-8163")}


@pytest.mark.parametrize(
    "cwd, tree, options, cleared, foreign",
    [
        (".", {"kestrun_output/scans/latest/notes.md": "mine"}, [], "kestrun_output/scans/latest", "notes.md"),
        (".", {"x/latest/mine.txt": "mine", "x/latest/sub/deep.txt": "mine"}, ["--output-dir", "x"], "x/latest", "mine.txt"),
        (".", {"kestrun_output/scans/latest/sub/": ""}, [], "kestrun_output/scans/latest", "sub"),
        (".", {"kestrun_output/scans/latest/feature.json/kept.txt": "mine"}, [], "kestrun_output/scans/latest", "feature.json"),
        (".", {**{f"x/latest/{k}": v for k, v in SCAN_LEFT.items()}, "x/latest/zz.md": "mine"}, ["--output-dir", "x"], "x/latest", "zz.md"),
        ("repo", {"repo/.kestrunrc": '{"scan_output_dir": ".."}', "latest/notes.md": "mine"}, [], "../latest", "notes.md"),
    ],
)
def test_latest_holding_anything_a_scan_does_not_write_is_refused_before_anything_is_deleted(
    commands, workdir, quick_pipeline, capsys, monkeypatch, cwd, tree, options, cleared, foreign
):
    make(workdir, {"repo/app.py": "print(1)\n", **tree})
    monkeypatch.chdir(workdir / cwd)
    before = entries(workdir, cwd=cwd)
    assert scan(commands, os.path.relpath(workdir / "repo"), *options) == 1
    assert capsys.readouterr().out.splitlines()[-1] == ERROR + FOREIGN.format(cleared, foreign)
    assert entries(workdir, cwd=cwd) == before
    assert quick_pipeline == []


def fifo(path):
    os.mkfifo(path)


def plain_file(path):
    path.write_text("mine", encoding="utf-8")


@pytest.mark.parametrize("made", [plain_file, fifo])
@pytest.mark.parametrize("options, latest", [([], "kestrun_output/scans/latest"), (["--output-dir", "x"], "x/latest")])
def test_latest_that_is_no_folder_is_refused_and_kept(commands, workdir, quick_pipeline, capsys, made, options, latest):
    make(workdir, {"repo/app.py": "print(1)\n", os.path.dirname(latest) + "/": ""})
    made(workdir / latest)
    kind = os.stat(workdir / latest).st_mode
    assert scan(commands, "repo", *options) == 1
    assert capsys.readouterr().out.splitlines()[-1] == (
        f"{ERROR}Output directory '{latest}' is not a folder; move it, or name another folder with --output-dir"
    )
    assert os.stat(workdir / latest).st_mode == kind
    assert quick_pipeline == []


def entry_state(path):
    status = os.lstat(path)
    content = path.read_bytes() if os.path.isfile(path) else None
    return status.st_mode, status.st_ino, status.st_mtime_ns, content


@pytest.mark.parametrize("made", [plain_file, fifo])
@pytest.mark.parametrize(
    "entry, options, refused",
    [
        ("kestrun_output", [], "kestrun_output"),
        ("kestrun_output/scans", [], "kestrun_output/scans"),
        ("kestrun_output/traces", [], None),
        ("kestrun_output", ["--output-dir", "named"], None),
        ("kestrun_output/scans", ["--output-dir", "named"], None),
        ("kestrun_output/traces", ["--output-dir", "named"], None),
    ],
)
def test_a_default_folder_that_is_no_folder_is_left_alone_as_a_link_there_is(
    commands, workdir, quick_pipeline, capsys, made, entry, options, refused
):
    """The scan runs when it writes elsewhere, and refuses, naming it, when it would write there."""
    make(workdir, {"repo/app.py": "print(1)\n", os.path.dirname(entry) + "/": ""})
    made(workdir / entry)
    before = entry_state(workdir / entry)
    status = scan(commands, "repo", *options)
    last_line = capsys.readouterr().out.splitlines()[-1]
    if refused:
        assert (status, last_line) == (1, f"{ERROR}Output directory '{refused}' is not a folder;"
                                          " move it, or name another folder with --output-dir")
        assert quick_pipeline == []
    else:
        assert status == 0, last_line
        latest = "named/latest" if options else "kestrun_output/scans/latest"
        assert (workdir / latest / "feature.json").is_file()
    assert entry_state(workdir / entry) == before


def test_latest_holding_only_what_scans_write_is_cleared(commands, workdir, quick_pipeline):
    make(workdir, {f"kestrun_output/scans/latest/{name}": "old" for name in SCAN_LEFT})
    assert scan_here(commands) == 0
    latest = workdir / "kestrun_output/scans/latest"
    assert not (latest / ".tmp-8163").exists()
    assert (latest / "feature.json").read_text(encoding="utf-8") == "{}"


def bind_mounts_work():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True, check=False).returncode == 0


@pytest.mark.skipif(not bind_mounts_work(), reason="bind mounts need root and unshare -m")
@pytest.mark.parametrize(
    "tree, source, mount_at, cwd, target, options, cleared, kept",
    [
        ({"w/r/app.py": "mine"}, "w/r", "w/kestrun_output/scans/latest", "w", "r", [], "kestrun_output/scans/latest", "the repository"),
        ({"w/r/context.json": "mine"}, "w/r", "w/kestrun_output/scans/latest", "w", "r", [], "kestrun_output/scans/latest", "the repository"),
        ({"w/p/r/app.py": "mine", "w/p/notes.md": "mine"}, "w/p", "w/kestrun_output/scans/latest", "w", "p/r", [], "kestrun_output/scans/latest", "the repository"),
        ({"w/r/app.py": "mine"}, "w/r", "w/named/latest", "w", "r", ["--output-dir", "named"], "named/latest", "the repository"),
        ({"r/app.py": "mine", "w/notes.md": "mine"}, "w", "w/kestrun_output/scans/latest", "w", "../r", [], "kestrun_output/scans/latest", "the working directory"),
    ],
)
def test_latest_that_is_the_users_folder_under_another_name_is_refused(
    tmp_path, tree, source, mount_at, cwd, target, options, cleared, kept
):
    """A bind mount gives the repository or the working directory a second name at latest."""
    make(tmp_path, {**tree, mount_at + "/": ""})
    before = entries(tmp_path, cwd=cwd)
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    command = " ".join([sys.executable, "-P", "-m", "kestrun", "scan", target, "--skip-upload", *options])
    done = subprocess.run(["unshare", "-m", "sh", "-c", f"mount --bind {source} {mount_at} && cd {cwd} && {command}"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == (
        f"{ERROR}Output directory '{cleared}' is or holds {kept}, and a scan clears it first;"
        " name another folder with --output-dir"
    )
    assert entries(tmp_path, cwd=cwd) == before


@pytest.mark.parametrize(
    "link, target",
    [
        (".kestrun/state.json", "../.git/config"),
        (".kestrun/state.json", "../app.py"),
        (".kestrun/state.json", "../../victim/latest/kept.txt"),
        (".kestrun", "src"),
        (".kestrun", "../victim"),
    ],
)
def test_a_link_at_the_state_folder_or_file_is_not_written_through(
    commands, workdir, tmp_path, victim, quick_pipeline, capsys, link, target
):
    repo = tmp_path / "r"
    for name in (".git/config", "app.py", "src/state.json", "src/mod.py"):
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text('{"last_scan_version_id": "planted"}' if "state" in name else name)
    (victim / "state.json").write_text('{"last_scan_version_id": "planted"}')
    plant(repo, link, target)
    before = entries(tmp_path, leave_out={"work/o"})
    assert scan(commands, str(repo), "--output-dir", "o", "-v") == 0
    out = capsys.readouterr().out
    refused = repo / (".kestrun" if link == ".kestrun" else ".kestrun/state.json")
    assert f"[KestrunSDK] Warning: Could not update state file: State path is a link, not written through: '{refused}'" in out
    assert "✅ Scan completed: " in out
    assert entries(tmp_path, leave_out={"work/o"}) == before
