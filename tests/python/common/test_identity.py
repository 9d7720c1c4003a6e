import hashlib
import os
import subprocess
import sys
import time
import uuid

import pytest

from kestrun.common import project_context as pc

EMPTY_FINGERPRINT = hashlib.sha256(b"").hexdigest()[:32]


def expected_fingerprint(lines, contents=()):
    digest = hashlib.sha256()
    for line in sorted(lines):
        digest.update(line.encode())
    for name, content in contents:
        digest.update(f"CONTENT:{name}:".encode() + content)
    return digest.hexdigest()[:32]


def test_ignore_patterns():
    assert isinstance(pc.FINGERPRINT_IGNORE_PATTERNS, frozenset)
    assert len(pc.FINGERPRINT_IGNORE_PATTERNS) == 23
    assert {".git", "*.egg-info", "kestrun_output", ".kestrun"} <= pc.FINGERPRINT_IGNORE_PATTERNS


@pytest.mark.parametrize(
    "name, included",
    [(".env", False), ("build", False), ("venv", False), ("tool.egg-info", False), ("egg-info", True), ("Build", True), ("src", True)],
)
def test_should_include(name, included):
    assert pc._should_include_in_fingerprint("ignored/path", name) is included


def test_empty_root_is_the_digest_of_nothing(tmp_path):
    assert pc._get_repo_fingerprint(str(tmp_path)) == EMPTY_FINGERPRINT


def test_lines_depth_and_key_files(tmp_path):
    (tmp_path / "a" / "b" / "c" / "d" / "e").mkdir(parents=True)
    (tmp_path / "a" / "b" / "c" / "d.txt").write_text("1234")
    (tmp_path / "a" / "b" / "c" / "d" / "deep.txt").write_text("x")
    (tmp_path / "pyproject.toml").write_bytes(b"[project]\n")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / ".git").mkdir()
    (tmp_path / "sub" / ".git" / "HEAD").write_text("x")
    lines = [
        "D:a",
        "D:a/b",
        "D:a/b/c",
        "D:a/b/c/d",
        "F:a/b/c/d.txt:4",
        "F:pyproject.toml:10",
        "D:sub",
    ]
    assert pc._get_repo_fingerprint(tmp_path) == expected_fingerprint(
        lines, [("pyproject.toml", b"[project]\n")]
    )
    assert pc._get_repo_fingerprint(tmp_path, max_depth=0) == expected_fingerprint(
        ["D:a", "F:pyproject.toml:10", "D:sub"], [("pyproject.toml", b"[project]\n")]
    )


FINGERPRINT_MEASURED = """
import resource, sys
from kestrun.common import project_context
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(project_context._get_repo_fingerprint(sys.argv[1]))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""
KEY_FILE_BOUND = 256 << 20


# A key file may claim far more than it holds on disk (holes): up to the bound it is digested
# whole, a piece at a time, in a buffer's memory; past it, it adds nothing, since a claimed
# terabyte would hold the fingerprint for hours.
@pytest.mark.parametrize(
    "size, digested",
    [(KEY_FILE_BOUND, True), (KEY_FILE_BOUND + 1, False), (1 << 40, False)],
    ids=["at-the-bound", "past-the-bound", "terabyte"],
)
def test_sparse_key_files(tmp_path, size, digested):
    package = tmp_path / "package.json"
    with open(package, "wb") as file:
        file.write(b"{")
        file.seek(size - 2)
        file.write(b"}\n")
    (tmp_path / "pyproject.toml").write_bytes(b"[project]\n")
    digest = hashlib.sha256()
    for line in sorted([f"F:package.json:{size}", "F:pyproject.toml:10"]):
        digest.update(line.encode())
    digest.update(b"CONTENT:pyproject.toml:[project]\n")
    if digested:
        digest.update(b"CONTENT:package.json:")
        with open(package, "rb") as file:
            while chunk := file.read(1 << 20):
                digest.update(chunk)

    done = subprocess.run([sys.executable, "-c", FINGERPRINT_MEASURED, str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    fingerprint, growth_kb = done.stdout.split()
    assert fingerprint == digest.hexdigest()[:32]
    assert int(growth_kb) < 32_000


def test_same_tree_elsewhere_same_fingerprint_content_changes(tmp_path):
    for name in ("one", "two"):
        (tmp_path / name / "pkg").mkdir(parents=True)
        (tmp_path / name / "pkg" / "m.py").write_text("abc")
        (tmp_path / name / "setup.cfg").write_text("[x]")
    one, two = tmp_path / "one", tmp_path / "two"
    assert pc._get_repo_fingerprint(one) == pc._get_repo_fingerprint(two)
    (two / "pkg" / "m.py").write_text("xyz")
    assert pc._get_repo_fingerprint(one) == pc._get_repo_fingerprint(two)
    (two / "setup.cfg").write_text("[y]")
    assert pc._get_repo_fingerprint(one) != pc._get_repo_fingerprint(two)


def test_key_file_that_is_a_directory_has_no_content(tmp_path):
    (tmp_path / "go.mod").mkdir()
    assert pc._get_repo_fingerprint(tmp_path) == expected_fingerprint(["D:go.mod"])


def test_link_to_a_folder_inside_the_root_is_walked(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "f").write_text("x")
    (tmp_path / "dlnk").symlink_to("sub")
    assert pc._get_repo_fingerprint(tmp_path) == "24ef0332bd07d7c46025e149866a684d"


def test_links_leading_outside_or_back_are_walked_at_most_once(tmp_path):
    """A folder outside the root is listed, not walked; a loop is walked once, then listed."""
    root = tmp_path / "root"
    outside = tmp_path / "outside"
    root.mkdir()
    outside.mkdir()
    (outside / "secret.txt").write_text("s")
    (outside / "requirements.txt").write_text("outside content")
    (root / "loop").symlink_to(root)
    (root / "out").symlink_to(outside)
    (root / "requirements.txt").symlink_to(outside / "requirements.txt")
    lines = ["D:loop", "D:out", "F:requirements.txt:15"]
    lines += ["D:loop/loop", "D:loop/out", "F:loop/requirements.txt:15"]
    assert pc._get_repo_fingerprint(root) == expected_fingerprint(lines)


def test_many_links_back_to_the_root_stay_linear(tmp_path):
    for index in range(200):
        (tmp_path / f"link{index}").symlink_to(tmp_path)
    lines = [f"D:link{index}" for index in range(200)]
    lines += [f"D:link0/link{index}" for index in range(200)]
    assert pc._get_repo_fingerprint(tmp_path) == expected_fingerprint(lines)


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bind the superuser")
def test_unreadable_directory_is_left_out(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "f").write_text("x")
    locked.chmod(0)
    try:
        assert pc._get_repo_fingerprint(tmp_path) == expected_fingerprint(["D:locked"])
    finally:
        locked.chmod(0o755)


@pytest.mark.parametrize("make", [lambda p: None, lambda p: p.write_text("")], ids=["missing", "file"])
def test_root_that_cannot_be_listed_raises(tmp_path, make):
    root = tmp_path / "root"
    make(root)
    with pytest.raises(OSError):
        pc._get_repo_fingerprint(str(root))


@pytest.mark.parametrize(
    "url",
    [
        "https://HOST/Team/App.git",
        "git@HOST:team/app.git",
        "ssh://git@HOST/team/app.git",
        "https://HOST/team/app/",
        "  http://host/team/app  ",
        "git://host/team/app.git",
    ],
)
def test_normalised_forms_agree(url):
    assert pc._normalize_remote_url(url) == "host/team/app"


@pytest.mark.parametrize(
    "url, expected",
    [
        ("https://HOST/team/app.git/", "host/team/app.git"),
        ("ssh://git@HOST:2222/team/app.git", "host/2222/team/app"),
        ("https://user@HOST/team/app", "user@host/team/app"),
    ],
)
def test_normalisation_edges(url, expected):
    assert pc._normalize_remote_url(url) == expected


def digest_id(text):
    return str(uuid.UUID(bytes=hashlib.sha256(text.encode()).digest()[:16]))


def test_id_recipes():
    assert pc._generate_customer_project_id(remote_url="git@H:t/a.git") == digest_id("git-remote:h/t/a")
    assert pc._generate_customer_project_id(remote_url="https://h/T/A") == digest_id("git-remote:h/t/a")
    assert pc._generate_customer_project_id(remote_url="", fingerprint="f" * 32) == digest_id("fingerprint:" + "f" * 32)
    assert pc._generate_customer_project_id(project_root="/x/proj/") == digest_id("dirname:proj")
    assert pc._generate_customer_project_id(project_root="/") == digest_id("dirname:")


def test_random_id_without_any_source():
    first, second = pc._generate_customer_project_id(), pc._generate_customer_project_id()
    assert first != second
    assert uuid.UUID(first).version == 4 and len(first) == 36


def test_folders_vanishing_during_the_walk_are_left_out(tmp_path):
    # Another process keeps creating and removing subfolders, as an editor or a build does:
    # a folder gone between its parent's listing and its own is not an error of the project.
    churn = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import os, shutil, sys\n"
            "root = sys.argv[1]\n"
            "while True:\n"
            "    for i in range(50):\n"
            "        os.makedirs(os.path.join(root, f'd{i}', 's', 't', 'u'), exist_ok=True)\n"
            "    for i in range(50):\n"
            "        shutil.rmtree(os.path.join(root, f'd{i}', 's'), ignore_errors=True)\n",
            str(tmp_path),
        ]
    )
    try:
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            pc._get_repo_fingerprint(tmp_path)
    finally:
        churn.kill()
        churn.wait()


def test_missing_root_still_fails(tmp_path):
    with pytest.raises(FileNotFoundError):
        pc._get_repo_fingerprint(tmp_path / "absent")
