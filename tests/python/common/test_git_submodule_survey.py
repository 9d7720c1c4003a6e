"""The dirty answer over submodules laid out as git lays them out, and over the odd layouts
that the status guard has to leave to git."""

import hashlib
import os
import shutil
import struct
import subprocess
import time

import pytest

from kestrun.common import project_context as pc

from .git_repos import absorbed_submodules, append, driver_in_config, git, git_input, make_repo


def timed(call):
    start = time.monotonic()
    answer = call()
    return answer, time.monotonic() - start


def plain_status(repo):
    return subprocess.run(["git", "status", "--porcelain"], cwd=repo, capture_output=True,
                          text=True, check=True).stdout


def test_many_submodules_read_as_git_reads_them_at_about_its_cost(tmp_path):
    """Git's status starts one run in each submodule; the guard around it adds few."""
    repo = absorbed_submodules(tmp_path, 1500)
    for edited in (False, True):
        if edited:
            (repo / "s0700" / "app.py").write_text("print('edited')\n")
        shown, git_before = timed(lambda: plain_status(repo))
        dirty, seconds = timed(lambda: pc._is_dirty(str(repo)))
        _, git_after = timed(lambda: plain_status(repo))
        assert bool(shown) is edited
        assert dirty is edited
        # Git timed on both sides, as the load of a busy machine may change in between.
        assert seconds < 2 * max(git_before, git_after)


def submodule_in(directory, label):
    """`outer` with the absorbed submodule `sub`, whose files all take the filter `label`."""
    inner = make_repo(directory / "inner")
    (inner / ".gitattributes").write_text(f"* filter={label}\n")
    git(inner, "add", ".gitattributes")
    git(inner, "commit", "-q", "-m", "attributes")
    outer = make_repo(directory / "outer")
    git(outer, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(inner), "sub")
    git(outer, "commit", "-q", "-m", "submodule")
    return outer


def written_by_hand(header):
    def plant(outer, git_dir, label, marker):
        append(git_dir / "config", driver_in_config(label, marker).replace(
            f'[filter "{label}"]', header.format(label=label)))
    return plant


def included(how):
    def plant(outer, git_dir, label, marker):
        more = outer.parent / "more.config"
        more.write_text(driver_in_config(label, marker))
        append(git_dir / "config", how.format(git_dir=git_dir, more=more))
    return plant


def per_worktree(outer, git_dir, label, marker):
    git(outer, "config", "--file", str(git_dir / "config"), "core.repositoryformatversion", "1")
    append(git_dir / "config", "[extensions]\n\tworktreeConfig = true\n")
    (git_dir / "config.worktree").write_text(driver_in_config(label, marker))


def nested_behind_index(version, path="deep"):
    def plant(outer, git_dir, label, marker):
        """The driver sits one level down, behind the gitlink `path` of an index of `version`;
        at 3, an entry before it carries the extended flags."""
        deep = make_repo(outer.parent / "deep")
        (deep / ".gitattributes").write_text(f"* filter={label}\n")
        git(deep, "add", ".gitattributes")
        git(deep, "commit", "-q", "-m", "attributes")
        sub = outer / "sub"
        git(sub, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(deep), path)
        git(sub, "commit", "-q", "-m", "deep")
        git(sub, "update-index", "--index-version", str(version))
        if version == 3:
            git(sub, "update-index", "--skip-worktree", "app.py")
        git(outer, "commit", "-q", "-am", "deep")
        append(git_dir / "modules" / path / "config", driver_in_config(label, marker))
        return sub / path / "app.py"
    return plant


def v2_entries(index):
    """Where each entry of a version 2 index starts and ends, with its name."""
    count = struct.unpack(">I", index[8:12])[0]
    at = 12
    for _ in range(count):
        name_length = struct.unpack(">H", index[at + 60:at + 62])[0] & 0xfff
        end = at + ((62 + name_length + 8) & ~7)
        yield at, end, index[at + 62:at + 62 + name_length]
        at = end


def behind_offset_table(index):
    """`index` (version 2) with every entry a file where it is read in order, and its real
    entries in an extension git skips, which an offset table at the end points to: git reading
    with threads takes the entries from there."""
    count = struct.unpack(">I", index[8:12])[0]
    at, decoys = 12, bytearray()
    for start, at, _ in v2_entries(index):
        decoys += index[start:start + 24] + struct.pack(">I", 0o100644) + index[start + 28:at]
    hidden = b"ZZZZ" + struct.pack(">I", at - 12)
    table = b"IEOT" + struct.pack(">I", 12)
    entries_at = 12 + len(decoys)
    body = (index[:12] + decoys + hidden + index[12:at] + table +
            struct.pack(">III", 1, entries_at + 8, count) + b"EOIE" +
            struct.pack(">II", 24, entries_at) + hashlib.sha1(hidden + table).digest())
    return body + hashlib.sha1(body).digest()


def nested_behind_offset_table(outer, git_dir, label, marker):
    tracked = nested_behind_index(2)(outer, git_dir, label, marker)
    (git_dir / "index").write_bytes(behind_offset_table((git_dir / "index").read_bytes()))
    append(git_dir / "config", "[index]\n\tthreads = 4\n")
    return tracked


def git_folder_inside(outer, git_dir, label, marker):
    """The submodule's `.git` is its git folder itself, as older clones have it."""
    (outer / "sub" / ".git").unlink()
    shutil.move(git_dir, outer / "sub" / ".git")
    git(outer, "config", "--file", str(outer / "sub/.git/config"), "--unset", "core.worktree")
    append(outer / "sub" / ".git" / "config", driver_in_config(label, marker))


@pytest.mark.parametrize("plant", [
    written_by_hand('[filter "{label}"]'),
    written_by_hand('[FILTER "{label}"]'),
    written_by_hand("[filter.{label}]"),
    included("[include]\n\tpath = {more}\n"),
    included('[includeIf "gitdir:{git_dir}"]\n\tpath = {more}\n'),
    per_worktree,
    nested_behind_index(2),
    nested_behind_index(3),
    nested_behind_index(4),
    nested_behind_offset_table,
    git_folder_inside,
], ids=["section", "upper-case-section", "old-style-section", "include", "include-if",
        "worktree-config", "nested-behind-index-v2", "nested-behind-index-v3",
        "nested-behind-index-v4", "nested-behind-offset-table", "git-folder-inside"])
@pytest.mark.parametrize("edited", [False, True], ids=["unchanged", "edited"])
def test_a_submodules_driver_stays_off_however_its_configuration_is_written(tmp_path, plant,
                                                                          edited):
    outer = submodule_in(tmp_path, "x")
    marker = tmp_path / "marker"
    tracked = plant(outer, outer / ".git" / "modules" / "sub", "x", marker) or outer / "sub/app.py"
    # Same size, new time stamp: status has to read the content to compare it.
    tracked.write_text("print('ho')\n" if edited else "print('hi')\n")
    os.utime(tracked, (1, 1))
    assert pc._is_dirty(str(outer)) is edited
    assert not marker.exists()
    subprocess.run(["git", "status", "--porcelain"], cwd=outer, capture_output=True)
    assert marker.exists()  # git on its own runs the driver


def version_4_entries(index):
    """The entries of a version 4 index, each its fixed fields, the count of bytes it drops of
    the name before, and the rest of its name; then what follows them."""
    count = struct.unpack(">I", index[8:12])[0]
    at, entries = 12, []
    for _ in range(count):
        assert index[at + 62] < 0x80  # a one-byte count
        end = index.index(b"\0", at + 63)
        entries.append([bytearray(index[at:at + 62]), index[at + 62], index[at + 63:end]])
        at = end + 1
    return entries, index[at:]


def nested_behind_a_name_with_nul(outer, git_dir, label, marker):
    """A version 4 index whose entry before a gitlink holds a NUL inside its name: git goes by
    the length the entry's flags give. A reader that goes by the NUL starts the gitlink's entry
    four bytes early, takes its inode for a file's mode, and reads on to the end of its path
    when that is 256 bytes or longer (the length's high byte is not NUL)."""
    long_path = "d" * 200 + "/" + "e" * 60
    tracked = nested_behind_index(4, long_path)(outer, git_dir, label, marker)
    index_path = git_dir / "index"
    index = index_path.read_bytes()
    entries, rest = version_4_entries(index)
    names = [bytes(entry[2]) for entry in entries]
    hiding, gitlink = entries[names.index(b"app.py")], entries[names.index(long_path.encode())]
    hiding[2] = b"app.py\0xyz"
    hiding[0][60:62] = struct.pack(">H", len(hiding[2]))
    gitlink[1] = len(hiding[2])  # drops all of the name before
    gitlink[0][20:24] = struct.pack(">I", 0o100644)  # the inode, which git ignores for a gitlink
    gitlink[0][56:60] = b"\0\0\0z"  # the object id's tail
    index_path.write_bytes(index[:12] + b"".join(
        fields + bytes([dropped]) + name + b"\0" for fields, dropped, name in entries) + rest)
    return tracked


def linked_through_own_folder(outer, git_dir, name):
    """The submodule's `name` in its git folder becomes a link to "/proc/self/cwd/<name>": git,
    run in the submodule, reads the submodule's file of that name, the scan, run in the
    superproject, the superproject's."""
    shutil.move(git_dir / name, outer / "sub" / name)
    (git_dir / name).symlink_to(f"/proc/self/cwd/{name}")


def git_folder_through_own_folder(outer, git_dir, label, marker):
    """".git" names "/proc/self/cwd/g": the submodule's folder for git's run there, the
    superproject's for the scan."""
    git(outer, "config", "--file", str(git_dir / "config"), "--unset", "core.worktree")
    shutil.copytree(git_dir, outer / "sub" / "g")
    shutil.move(git_dir, outer / "g")
    append(outer / "sub" / "g" / "config", driver_in_config(label, marker))
    (outer / "sub" / ".git").write_text("gitdir: /proc/self/cwd/g\n")


def config_through_own_folder(outer, git_dir, label, marker):
    shutil.copy(git_dir / "config", outer / "config")  # without the driver
    append(git_dir / "config", driver_in_config(label, marker))
    linked_through_own_folder(outer, git_dir, "config")


def index_through_own_folder(outer, git_dir, label, marker):
    tracked = nested_behind_index(2)(outer, git_dir, label, marker)
    shutil.copy(git_dir / "modules" / "deep" / "index", outer / "index")  # files alone
    linked_through_own_folder(outer, git_dir, "index")
    return tracked


def gitlink_stored_as(mode):
    """The top repository's index keeps the submodule's gitlink with the mode `mode`, whose
    type bits alone make it a gitlink."""
    def plant(outer, git_dir, label, marker):
        append(git_dir / "config", driver_in_config(label, marker))
        index = bytearray((outer / ".git" / "index").read_bytes())
        at = next(start for start, _, name in v2_entries(index) if name == b"sub")
        index[at + 24:at + 28] = struct.pack(">I", mode)
        (outer / ".git" / "index").write_bytes(index)
    return plant


@pytest.mark.parametrize("plant", [
    nested_behind_a_name_with_nul,
    git_folder_through_own_folder,
    config_through_own_folder,
    index_through_own_folder,
    gitlink_stored_as(0o160644),
    gitlink_stored_as(0o360000),
    gitlink_stored_as(0o20000160000),
], ids=["name-with-nul", "git-folder-link", "config-link", "index-link", "mode-160644",
        "mode-360000", "mode-20000160000"])
def test_a_submodules_driver_stays_off_where_git_reads_what_a_plain_reading_misses(
        tmp_path, monkeypatch, plant):
    outer = submodule_in(tmp_path, "x")
    marker = tmp_path / "marker"
    tracked = plant(outer, outer / ".git" / "modules" / "sub", "x", marker) or outer / "sub/app.py"
    os.utime(tracked, (1, 1))
    monkeypatch.chdir(outer)
    pc._is_dirty(str(outer))
    assert not marker.exists()
    subprocess.run(["git", "status", "--porcelain"], cwd=outer, capture_output=True)
    assert marker.exists()  # git on its own runs the driver
