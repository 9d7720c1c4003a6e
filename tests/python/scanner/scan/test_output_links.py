"""Links that a scanned repository plants at the folders kestrun names itself, and output
folders that would take the user's folders with them: nothing of the user's is deleted or
written, wherever a link leads."""

import argparse
import os

import pytest

ERROR = "❌ Unexpected error: "
LINK_REFUSAL = (
    "Output folder is a link, not followed: '{}' (kestrun follows no link to the folders it names"
    " itself; remove it, or scan from another working directory with --output-dir)"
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
        ("kestrun_output/traces", "../../victim", "kestrun_output/traces"),
        ("kestrun_output/scans/latest", "../../../victim/latest", "kestrun_output/scans/latest"),
        ("kestrun_output/scans/latest", "../../../victim/absent", "kestrun_output/scans/latest"),
        ("kestrun_output", ".", "kestrun_output"),
        ("kestrun_output", "docs", "kestrun_output"),
        ("kestrun_output/scans", "../docs", "kestrun_output/scans"),
        ("kestrun_output/traces", "../src", "kestrun_output/traces"),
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


def test_clearing_latest_deletes_links_inside_it_as_themselves(commands, workdir, victim, quick_pipeline):
    assert scan_here(commands) == 0
    latest = workdir / "kestrun_output" / "scans" / "latest"
    assert (latest / "feature.json").is_file()
    plant(workdir, "kestrun_output/scans/latest/inner", "../../../../victim")
    before = entries(victim)
    assert scan_here(commands) == 0
    assert entries(victim) == before
    assert not (latest / "inner").exists()


def test_an_output_directory_the_user_named_may_be_a_link(commands, workdir, victim, quick_pipeline):
    plant(workdir, "named", "../victim")
    assert scan_here(commands, "--output-dir", "named") == 0
    assert (victim / "latest" / "feature.json").is_file()
    assert not (victim / "latest" / "kept.txt").exists()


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
