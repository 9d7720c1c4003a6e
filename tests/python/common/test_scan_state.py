import json
import os
import re
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from kestrun.common import project_context as pc

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z$")


def read(root):
    return json.loads((root / ".kestrun" / "state.json").read_text())


def test_paths(tmp_path):
    assert pc.KESTRUN_STATE_DIR == ".kestrun" and pc.KESTRUN_STATE_FILE == "state.json"
    assert pc._get_state_dir(str(tmp_path)) == tmp_path / ".kestrun"
    assert pc._get_state_file_path(tmp_path) == tmp_path / ".kestrun" / "state.json"


def test_first_update_creates_file_in_key_order(tmp_path):
    pc.update_scan_state(str(tmp_path), "v1", commit_sha="c1", repo_path="C:\\work\\repo")
    state = read(tmp_path)
    assert list(state) == [
        "last_scan_version_id",
        "last_scan_id",
        "last_scan_commit",
        "last_scan_timestamp",
        "repo_path",
        "last_updated",
    ]
    assert state["repo_path"] == "C:/work/repo"
    assert STAMP.match(state["last_scan_timestamp"]) and STAMP.match(state["last_updated"])
    text = (tmp_path / ".kestrun" / "state.json").read_text()
    assert text == json.dumps(state, indent=2)


def test_later_updates_keep_places_and_append_new_keys(tmp_path):
    pc.update_scan_state(tmp_path, "v1", commit_sha="c1", repo_path="/r")
    pc.update_scan_state(tmp_path, "v2", repo_path="/r", git_root="/g")
    state = read(tmp_path)
    assert list(state)[-2:] == ["last_updated", "git_root"]
    assert state["last_scan_version_id"] == "v2"
    assert state["last_scan_commit"] is None
    pc.update_scan_state(tmp_path, "v3")
    assert read(tmp_path)["git_root"] == "/g"


@pytest.mark.parametrize(
    "repo_path, git_root, written",
    [("C:\\r", "C:/r", False), ("c:/r", "C:/r", True), (None, "/g", True), ("/r", "", False)],
)
def test_git_root_written_only_when_it_differs(tmp_path, repo_path, git_root, written):
    pc.update_scan_state(tmp_path, "v", repo_path=repo_path, git_root=git_root)
    assert ("git_root" in read(tmp_path)) is written


def test_write_merges_other_keys(tmp_path):
    pc.write_kestrun_state(tmp_path, {"custom": 1})
    pc.write_kestrun_state(tmp_path, {"other": "é"})
    state = pc.read_kestrun_state(tmp_path)
    assert list(state) == ["custom", "last_updated", "other"]
    assert (tmp_path / ".kestrun" / "state.json").read_text().isascii()


# A state file is a few hundred bytes: one past a megabyte is refused by its size, unread.
OVERSIZED = b'{"last_scan_id": "old", "padding": "' + b" " * (1 << 20) + b'"}'


@pytest.mark.parametrize(
    "content", [b"{not json", b"", b"\xff\xfe", b"[" * 100000, OVERSIZED],
    ids=["invalid", "empty", "bytes", "deep", "oversized"]
)
def test_unreadable_state_reads_empty_and_is_replaced(tmp_path, content):
    (tmp_path / ".kestrun").mkdir()
    (tmp_path / ".kestrun" / "state.json").write_bytes(content)
    assert pc.read_kestrun_state(tmp_path) == {}
    assert pc.get_latest_scan_id(tmp_path) is None
    pc.update_scan_state(tmp_path, "v1")
    assert read(tmp_path)["last_scan_id"] == "v1"


UPDATE_MEASURED = """
import resource, sys
from kestrun.common import project_context
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    project_context.update_scan_state(sys.argv[1], "v1")
except OSError as error:
    print(error)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def within_the_bound(head, unit, tail):
    return head + unit * (((1 << 20) - len(head) - len(tail)) // len(unit)) + tail


# Read within the bound, each would be written past it: nesting indents a megabyte into a
# gigabyte, escapes triple non-ASCII text, and the update's own keys come on top.
GROWS_PAST_THE_BOUND = {
    "nested": within_the_bound(b'{"kept": ' + b"[" * 900 + b"0", b",0", b"]" * 900 + b"}"),
    "non-ascii": within_the_bound(b'{"kept": "', "é".encode(), b'"}'),
    "at-the-bound": within_the_bound(b'{"kept": "', b" ", b'"}'),
}


@pytest.mark.parametrize("content", GROWS_PAST_THE_BOUND.values(), ids=GROWS_PAST_THE_BOUND.keys())
def test_state_is_never_written_past_what_reading_takes(tmp_path, content):
    state_file = tmp_path / ".kestrun" / "state.json"
    state_file.parent.mkdir()
    state_file.write_bytes(content)
    done = subprocess.run([sys.executable, "-c", UPDATE_MEASURED, str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    refusal, growth_kb = done.stdout.splitlines()
    assert refusal == f"[Errno 27] File too large: '{state_file}'"
    assert int(growth_kb) < 200_000
    assert state_file.read_bytes() == content
    assert os.listdir(state_file.parent) == ["state.json"]


def test_state_that_is_not_an_object(tmp_path):
    (tmp_path / ".kestrun").mkdir()
    (tmp_path / ".kestrun" / "state.json").write_text("[1]")
    assert pc.read_kestrun_state(tmp_path) == [1]
    assert pc.get_latest_scan_version_id(tmp_path) is None
    pc.write_kestrun_state(tmp_path, {"a": 1})
    assert list(read(tmp_path)) == ["a", "last_updated"]


def test_latest_scan_id_falls_back(tmp_path):
    assert pc.get_latest_scan_id(tmp_path) is None
    pc.write_kestrun_state(tmp_path, {"last_scan_version_id": "", "last_scan_id": "old"})
    assert pc.get_latest_scan_id(tmp_path) == "old"
    assert pc.get_latest_scan_version_id(tmp_path) == "old"


def test_failed_write_leaves_the_old_file_whole(tmp_path):
    pc.update_scan_state(tmp_path, "v1")
    before = (tmp_path / ".kestrun" / "state.json").read_text()
    with pytest.raises(TypeError):
        pc.write_kestrun_state(tmp_path, {"bad": object()})
    assert (tmp_path / ".kestrun" / "state.json").read_text() == before
    assert sorted(p.name for p in (tmp_path / ".kestrun").iterdir()) == ["state.json"]


def test_write_error_names_the_state_file(tmp_path):
    (tmp_path / ".kestrun").mkdir()
    (tmp_path / ".kestrun" / "state.json").mkdir()
    with pytest.raises(OSError) as raised:
        pc.update_scan_state(tmp_path, "v1")
    assert "state.json" in str(raised.value)
    assert sorted(p.name for p in (tmp_path / ".kestrun").iterdir()) == ["state.json"]


def test_state_directory_that_cannot_be_made(tmp_path):
    (tmp_path / ".kestrun").write_text("")
    with pytest.raises(FileExistsError):
        pc.update_scan_state(Path(tmp_path), "v1")


@pytest.mark.parametrize(
    "link, target, reached",
    [
        (".kestrun/state.json", "../../outside/victim.json", "outside/victim.json"),
        (".kestrun/state.json", "../.git/config", "project/.git/config"),
        (".kestrun/state.json", "../app.py", "project/app.py"),
        (".kestrun/state.json", "other.json", "project/.kestrun/other.json"),
        (".kestrun", "src", "project/src/state.json"),
        (".kestrun", "../outside", "outside/state.json"),
        (".kestrun", "missing", None),
    ],
)
def test_a_link_at_the_state_folder_or_file_is_neither_read_nor_written(tmp_path, link, target, reached):
    project, outside = tmp_path / "project", tmp_path / "outside"
    planted = '{"last_scan_id": "planted"}'
    for path in (outside / "victim.json", outside / "state.json", project / ".git/config", project / "app.py",
                 project / ".kestrun/other.json", project / "src/state.json"):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(planted)
    if link == ".kestrun":
        shutil.rmtree(project / ".kestrun")
    (project / link).symlink_to(target)
    assert pc.read_kestrun_state(project) == {}
    assert pc.get_latest_scan_id(project) is None
    with pytest.raises(OSError, match="^" + re.escape(f"State path is a link, not written through: '{project / link}'") + "$"):
        pc.update_scan_state(project, "v1")
    if reached:
        assert (tmp_path / reached).read_text() == planted
    assert not (project / "missing").exists()


def test_state_file_that_is_a_fifo_reads_empty_and_refuses_writes(tmp_path, never_blocks):
    state_dir = tmp_path / ".kestrun"
    state_dir.mkdir()
    fifo = state_dir / "state.json"
    os.mkfifo(fifo)
    assert pc.read_kestrun_state(tmp_path) == {}
    assert pc.get_latest_scan_id(tmp_path) is None
    refusal = r"^\[Errno 6\] No such device or address: .*state\.json'$"
    with pytest.raises(OSError, match=refusal):
        pc.update_scan_state(tmp_path, "v1")
    assert stat.S_ISFIFO(fifo.stat().st_mode)
