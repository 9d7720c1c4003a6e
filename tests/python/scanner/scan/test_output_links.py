"""Links that a scanned repository plants at the output folders kestrun names itself, scanned
with the working directory inside the repository: nothing outside is deleted or written."""

import argparse

import pytest


def scan_here(commands, *options):
    parser = argparse.ArgumentParser(prog="kestrun")
    commands.add_scanner_commands(parser.add_subparsers(dest="command"))
    return commands.cmd_scan(parser.parse_args(["scan", ".", "--skip-upload", *options]))


def entries(folder):
    return sorted((str(p.relative_to(folder)), p.is_symlink()) for p in folder.rglob("*"))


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


WORKING_DIRECTORY = "Output directory leads outside the working directory: "
SCAN_DIRECTORY = "Output directory leads outside the scan directory: "


@pytest.mark.parametrize(
    "link, target, refusal",
    [
        ("kestrun_output", "../victim", WORKING_DIRECTORY + "'kestrun_output/traces'"),
        ("kestrun_output/scans", "../../victim", WORKING_DIRECTORY + "'kestrun_output/scans'"),
        ("kestrun_output/traces", "../../victim", WORKING_DIRECTORY + "'kestrun_output/traces'"),
        ("kestrun_output/scans/latest", "../../../victim/latest", SCAN_DIRECTORY + "'kestrun_output/scans/latest'"),
        ("kestrun_output/scans/latest", "../../../victim/absent", SCAN_DIRECTORY + "'kestrun_output/scans/latest'"),
        ("kestrun_output/scans/latest", "../../traces", SCAN_DIRECTORY + "'kestrun_output/scans/latest'"),
    ],
)
def test_a_link_leading_out_is_refused_before_anything_is_deleted(
    commands, workdir, victim, quick_pipeline, capsys, link, target, refusal
):
    (workdir / "app.py").write_text("x = 1\n", encoding="utf-8")
    plant(workdir, link, target)
    before = entries(victim)
    assert scan_here(commands) == 1
    assert capsys.readouterr().out.splitlines()[-1] == "❌ Unexpected error: " + refusal
    assert entries(victim) == before
    assert quick_pipeline == []


def test_clearing_latest_deletes_links_as_themselves(commands, workdir, victim, quick_pipeline):
    scans = workdir / "kestrun_output" / "scans"
    (scans / "previous").mkdir(parents=True)
    (scans / "previous" / "old.json").write_text("{}", encoding="utf-8")
    plant(workdir, "kestrun_output/scans/latest", "previous")
    assert scan_here(commands) == 0
    assert not (scans / "latest").is_symlink()
    assert (scans / "latest" / "feature.json").is_file()
    assert [name for name, _ in entries(scans / "previous")] == ["old.json"]

    plant(workdir, "kestrun_output/scans/latest/inner", "../../../../victim")
    before = entries(victim)
    assert scan_here(commands) == 0
    assert entries(victim) == before


def test_an_output_directory_the_user_named_may_be_a_link(commands, workdir, victim, quick_pipeline):
    plant(workdir, "named", "../victim")
    assert scan_here(commands, "--output-dir", "named") == 0
    assert (victim / "latest" / "feature.json").is_file()
    assert not (victim / "latest" / "kept.txt").exists()
