"""The promises of the hand-run fuzz harnesses that their findings rest on: a hung child is
stopped with everything it started, a secret split across read chunks is still found, and a
seed makes the same hostile repository every time, so `--only SEED` replays a finding. A small
sample of the damaged-tree harness runs here too, so a crash it found cannot come back."""

import os
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fuzz"))

import fuzz_local_scan  # noqa: E402
import fuzz_rescan  # noqa: E402
import fuzz_trees  # noqa: E402
import hostile_repo  # noqa: E402
import rescan_case  # noqa: E402
import runner  # noqa: E402


def test_a_sample_of_damaged_trees_crashes_no_method():
    report, calls = fuzz_trees.run(fuzz_trees.cases(random.Random(5), 24), workers=4)
    assert report.crashes == []
    assert "InternalError" not in report.errors
    assert calls > 24 * fuzz_trees.CALLS_PER_NODE


def test_a_timed_out_child_is_killed_with_its_children():
    # The grandchild holds the output pipes; waiting for it would take its whole 30 s.
    code, _, _, seconds = runner.run_capped(["sh", "-c", "sleep 30 & exec sleep 30"], 0.5)
    assert code == "timeout"
    assert seconds < 10


def test_a_child_runs_under_the_memory_cap():
    code, stdout, _, _ = runner.run_capped(["sh", "-c", "ulimit -v"], 30, memory_cap=2**30)
    assert (code, stdout) == (0, b"1048576\n")


@pytest.mark.parametrize("chunks, expected", [
    ([b"sk-ab", b"c"], 1),
    ([b"s", b"k", b"-", b"abc", b"sk-abcsk-abc"], 3),
    ([b"xxsk-a", b"b", b"cyy"], 1),
])
def test_needles_are_counted_across_chunk_ends(chunks, expected):
    assert fuzz_local_scan.count(iter(chunks), [b"sk-abc"])[b"sk-abc"] == expected


def tree(root):
    entries = []
    for directory, folders, files in os.walk(root):
        folders[:] = sorted(name for name in folders if name != ".git")
        for name in sorted(folders + files):
            path = pathlib.Path(directory, name)
            relative = str(path.relative_to(root))
            if path.is_symlink():
                # A link may lead to an absolute path in the run's own directory.
                entries.append((relative, "link", os.readlink(path).replace(str(root), "<run>")))
            else:
                entries.append((relative, path.lstat().st_mode, path.lstat().st_size))
    return entries


def test_a_seed_makes_the_same_repository(tmp_path):
    first = hostile_repo.build(1024, tmp_path / "a")
    second = hostile_repo.build(1024, tmp_path / "b")
    assert first.hazards == second.hazards
    assert tree(first.base) == tree(second.base)


def append(path, data=b"x"):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "ab") as file:
        file.write(data)


@pytest.mark.parametrize("write, found", [
    (lambda run: append(run.repo / "new.py"), []),
    (lambda run: append(run.cwd / "kestrun_output/scans/latest/feature.json"), []),
    (lambda run: append(run.victim / "latest/new.json"), ["+victim/latest/new.json"]),
    (lambda run: append(run.victim / "keep.txt"), ["~victim/keep.txt"]),
    (lambda run: (run.victim / "latest/keep.txt").unlink(), ["-victim/latest/keep.txt"]),
    (lambda run: append(run.home / ".cache/x"), ["+home/.cache", "+home/.cache/x"]),
])
def test_a_write_outside_the_allowed_folders_is_found(tmp_path, write, found):
    # A seed whose scan starts outside the repository, with no link at kestrun's folders.
    run = hostile_repo.build(1030, tmp_path / "a")
    before = fuzz_local_scan.snapshot(run)
    write(run)
    assert fuzz_local_scan.changed(before, fuzz_local_scan.snapshot(run)) == found


def test_a_seed_makes_the_same_rescan_case(tmp_path):
    first = rescan_case.build(7, tmp_path / "a")
    second = rescan_case.build(7, tmp_path / "b")
    assert (first.layout, first.links) == (second.layout, second.links)
    assert tree(first.base) == tree(second.base)


@pytest.mark.parametrize("write, found", [
    (lambda case: append(case.repo / "kestrun_output/scans/latest/feature.json"), []),
    (lambda case: append(case.repo / ".kestrun/state.json"), []),
    (lambda case: (case.repo / "kestrun_output").symlink_to("src"), ["+kestrun_output"]),
    (lambda case: append(case.repo / "src/kestrun_output/traces/t.json"),
     ["+src/kestrun_output", "+src/kestrun_output/traces", "+src/kestrun_output/traces/t.json"]),
    (lambda case: append(case.repo / "src/state.json"), ["~src/state.json"]),
    (lambda case: (case.repo / "docs/latest/notes.md").unlink(), ["-docs/latest/notes.md"]),
])
def test_the_rescan_harness_finds_changes_to_the_users_files_only(tmp_path, write, found):
    # A seed whose one scan runs inside the repository; its planted links taken away.
    case = rescan_case.build(2, tmp_path / "a")
    assert [(str(s.cwd.relative_to(case.base)), s.target) for s in case.scans] == [("repo", ".")]
    for link in case.links:
        (case.base / link).unlink()
    initial = set(fuzz_rescan.user_entries(case))
    before = fuzz_rescan.user_entries(case, initial)
    write(case)
    after = fuzz_rescan.user_entries(case, initial)
    changes = fuzz_local_scan.changed({str(k): v for k, v in before.items()},
                                      {str(k): v for k, v in after.items()})
    assert [change[0] + os.path.relpath(change[1:], case.repo) for change in changes] == found
