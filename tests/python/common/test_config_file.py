import json
import os
import stat
from pathlib import Path

import pytest

from kestrun.common import config


@pytest.fixture
def child_of_tmp(tmp_path, monkeypatch):
    """A working directory whose parent is tmp_path."""
    child = tmp_path / "child"
    child.mkdir()
    monkeypatch.chdir(child)
    return child


def test_nearest_file_wins(tmp_path, child_of_tmp):
    (tmp_path / ".kestrunrc").write_text('{"api_key": "parent"}')
    assert config.get_config()["api_key"] == "parent"
    (child_of_tmp / ".kestrunrc").write_text('{"api_key": "here"}')
    assert config.find_config_file() == child_of_tmp / ".kestrunrc"
    assert config.load_config_file() == {"api_key": "here"}
    assert config.get_config()["api_key"] == "here"


def test_search_goes_upwards_from_a_start_path(tmp_path):
    (tmp_path / ".kestrunrc").write_text("{}")
    deep = tmp_path / "a" / "b"
    deep.mkdir(parents=True)
    a_file = deep / "module.py"
    a_file.write_text("")
    assert config.find_config_file(str(deep)) == tmp_path / ".kestrunrc"
    assert config.find_config_file(str(a_file)) == tmp_path / ".kestrunrc"
    assert config.find_config_file(str(deep / "missing")) == tmp_path / ".kestrunrc"


def test_no_file_anywhere(capsys):
    # The test tree lies below the temporary root; no .kestrunrc is expected above it.
    if config.find_config_file() is not None:
        pytest.skip("a .kestrunrc exists above the temporary directory")
    assert config.load_config_file() == {}
    assert capsys.readouterr().out == ""


def test_get_config_path_is_absolute_in_working_directory(clean_environment):
    assert config.get_config_path() == clean_environment / ".kestrunrc"


def sparse_past_the_bound(path):
    """A file far larger than any configuration that holds no data: its size is all holes."""
    with open(path, "wb") as file:
        file.truncate((1 << 20) + 1)


@pytest.mark.parametrize(
    "make, error_text",
    [
        (lambda p: p.mkdir(), "[Errno 21] Is a directory"),
        (os.mkfifo, "[Errno 6] No such device or address"),
        (lambda p: p.symlink_to("/dev/zero"), "[Errno 6] No such device or address"),
        (lambda p: p.write_text(""), "Expecting value: line 1 column 1 (char 0)"),
        (lambda p: p.write_bytes(b"\xef\xbb\xbf{}"), "Unexpected UTF-8 BOM"),
        (lambda p: p.write_text("{bad"), "Expecting property name enclosed in double quotes"),
        (sparse_past_the_bound, "[Errno 27] File too large"),
    ],
    ids=["directory", "fifo", "link-to-device", "empty", "bom", "invalid", "oversized"],
)
def test_bad_files_warn_and_give_empty_map(clean_environment, capsys, never_blocks, make,
                                           error_text):
    path = clean_environment / ".kestrunrc"
    make(path)
    assert config.find_config_file() == path
    assert config.load_config_file() == {}
    out = capsys.readouterr().out
    assert out.startswith(f"Warning: Could not read config file {path}: ")
    assert error_text in out
    assert out.count("\n") == 1
    assert config.get_config()["api_key"] == ""


def test_array_is_returned_unchanged(clean_environment):
    (clean_environment / ".kestrunrc").write_text("[1, 2]")
    assert config.load_config_file() == [1, 2]


def test_bytes_that_are_not_text_raise(clean_environment):
    (clean_environment / ".kestrunrc").write_bytes(b'{"a": "\xff"}')
    with pytest.raises(UnicodeDecodeError):
        config.load_config_file()
    with pytest.raises(UnicodeDecodeError):
        config.get_config()


def test_save_and_load_round_trip(clean_environment):
    document = {"b": 1, "a": ["x", {}], "n": None, "t": "é😀", "empty": []}
    assert config.save_config(document) is True
    path = clean_environment / ".kestrunrc"
    text = path.read_text()
    assert text == json.dumps(document, indent=2)
    assert text.isascii() and not text.endswith("\n")
    assert list(config.load_config_file(path)) == list(document)
    assert stat.S_IMODE(path.stat().st_mode) == 0o600


def test_save_keeps_an_existing_files_mode(clean_environment):
    path = clean_environment / ".kestrunrc"
    path.write_text("{}")
    path.chmod(0o640)
    assert config.save_config({"a": 1}, path) is True
    assert stat.S_IMODE(path.stat().st_mode) == 0o640


def test_save_without_arguments_writes_merged_map_here(tmp_path, child_of_tmp, monkeypatch):
    (tmp_path / ".kestrunrc").write_text('{"api_key": "parent"}')
    monkeypatch.setenv("KESTRUN_ENVIRONMENT", "ci")
    assert config.save_config() is True
    saved = json.loads((child_of_tmp / ".kestrunrc").read_text())
    assert saved["api_key"] == "parent" and saved["environment"] == "ci"
    assert (tmp_path / ".kestrunrc").read_text() == '{"api_key": "parent"}'
    assert config.get_config()["environment"] == "ci"


@pytest.mark.parametrize("where", ["missing/.kestrunrc", "a_directory"])
def test_save_failure_prints_and_returns_false(clean_environment, capsys, where):
    (clean_environment / "a_directory").mkdir()
    assert config.save_config({"a": 1}, where) is False
    out = capsys.readouterr().out
    assert out.startswith(f"Error: Could not save config file {where}: [Errno ")
    assert sorted(os.listdir(clean_environment)) == ["a_directory"]


def test_save_of_a_value_without_json_form_keeps_the_old_file(clean_environment):
    path = clean_environment / ".kestrunrc"
    path.write_text('{"kept": true}')
    with pytest.raises(TypeError):
        config.save_config({"bad": object()}, path)
    assert path.read_text() == '{"kept": true}'


def test_ensure_output_dirs(clean_environment):
    config.ensure_output_dirs()
    assert (clean_environment / "kestrun_output" / "traces").is_dir()
    assert (clean_environment / "kestrun_output" / "scans").is_dir()
    config.ensure_output_dirs()
    config.ensure_output_dirs({"trace_dir": "", "scan_dir": "x/y"})
    assert (clean_environment / "x" / "y").is_dir()


def test_ensure_output_dirs_passes_os_errors(clean_environment):
    (clean_environment / "blocker").write_text("")
    with pytest.raises(FileExistsError):
        config.ensure_output_dirs({"trace_dir": "t", "scan_dir": "blocker"})
    assert (clean_environment / "t").is_dir()


def entries(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


@pytest.mark.parametrize(
    "link, target, settings, made",
    [
        ("kestrun_output", "outside", None, []),
        ("kestrun_output/scans", "outside", None, ["kestrun_output/traces"]),
        ("kestrun_output/traces", "outside", {"scan_dir": "s"}, ["s"]),
        ("kestrun_output/traces", "outside", None, ["kestrun_output/scans"]),
        ("kestrun_output", "outside/absent", None, []),
        ("kestrun_output", "inside", None, []),
        ("kestrun_output/scans", "inside", None, ["kestrun_output/traces"]),
    ],
)
def test_default_output_dirs_are_not_made_through_links(clean_environment, tmp_path, link, target, settings, made):
    """A link there is the user's or was planted: a scan that writes there refuses it, and
    nothing else makes anything through it."""
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "kept.txt").write_text("")
    (clean_environment / "inside").mkdir()
    (clean_environment / "kestrun_output").mkdir()
    planted = clean_environment / link
    if planted.exists():
        planted.rmdir()
    planted.symlink_to(tmp_path / target if target.startswith("outside") else clean_environment / target)
    before = entries(outside), entries(clean_environment / "inside")
    config.ensure_output_dirs(settings)
    assert (entries(outside), entries(clean_environment / "inside")) == before
    for folder in made:
        assert (clean_environment / folder).is_dir() and not (clean_environment / folder).is_symlink()


def test_output_dirs_the_user_named_may_be_links(clean_environment, tmp_path):
    (tmp_path / "outside").mkdir()
    (clean_environment / "named").symlink_to(tmp_path / "outside")
    config.ensure_output_dirs({"trace_dir": "named", "scan_dir": "named/scans"})
    assert (tmp_path / "outside" / "scans").is_dir()


@pytest.mark.parametrize(
    "stored, expected", [({}, True), ({"kestrun_intelligence": "false"}, "false"), ({"kestrun_intelligence": 0}, 0)]
)
def test_should_upload(stored, expected):
    assert config.should_upload(stored) == expected


def test_intelligence_message():
    assert config.get_intelligence_message() == (
        "💡 Get AI-powered insights for your traces & scans!\n"
        "   Configure your API key at: " + config.KESTRUN_SIGNUP_URL
    )


def test_paths_may_be_path_objects(clean_environment):
    path = Path(clean_environment / "custom.json")
    path.write_text('{"api_key": "k"}')
    assert config.load_config_file(path) == {"api_key": "k"}
    assert config.get_config(path)["api_key"] == "k"
