import os
import pathlib
import subprocess
import sys
from pathlib import PurePosixPath

import pytest

import _probe_paths as probe

TEXTS = [
    "",
    ".",
    "/",
    "//",
    "///",
    "a",
    "a/",
    "./a",
    "a/./b",
    "a//b/",
    "//a/b",
    "///a",
    "../x",
    "a/../b",
    "/.",
    "a.tar.gz",
    ".bashrc",
    "a/b.",
    "a/..",
    "é/ü.py",
    "x/.py",
    "..",
]


@pytest.mark.parametrize("text", TEXTS)
def test_pure_path_texts_equal_pathlib(text):
    pure = PurePosixPath(text)
    assert probe.normalize(text) == str(pure)
    assert probe.name(text) == pure.name
    assert probe.stem(text) == pure.stem
    assert probe.suffix(text) == pure.suffix
    assert probe.parent(text) == str(pure.parent)
    assert probe.parts(text) == list(pure.parts)
    assert probe.is_absolute(text) == pure.is_absolute()


@pytest.mark.parametrize(
    "left, right",
    [("a", "b"), ("a/", "b"), ("", "b"), ("a", ""), ("a", "/b"), ("/", "x"), ("a//", "./b")],
)
def test_join_is_os_path_join_and_normalises_to_the_slash_operator(left, right):
    assert probe.join(left, right) == os.path.join(left, right)
    assert probe.normalize(probe.join(left, right)) == str(PurePosixPath(left) / right)


@pytest.mark.parametrize(
    "path, base",
    [
        ("a/b", "a"),
        ("/x/y/z", "/x/"),
        ("a/b", "a/b"),
        ("a", "."),
        ("./a/b", "a"),
        ("a/b", "c"),
        ("a/b", "a/b/c"),
        ("ab/c", "a"),
        ("/a", "."),
        ("a", "/"),
        ("it's/a", "b"),
        ("tab\there", "é"),
        ("//a/b", "/"),
    ],
)
def test_relative_to_result_and_error_text(path, base):
    try:
        expected = str(PurePosixPath(path).relative_to(base))
    except ValueError as error:
        with pytest.raises(ValueError) as info:
            probe.relative_to(path, base)
        assert str(info.value) == str(error)
    else:
        assert probe.relative_to(path, base) == expected


@pytest.fixture
def tree(tmp_path, monkeypatch):
    (tmp_path / "real" / "sub").mkdir(parents=True)
    (tmp_path / "real" / "file.txt").write_text("x")
    (tmp_path / "link").symlink_to("real")
    (tmp_path / "loop").symlink_to("loop")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize(
    "text",
    [
        ".",
        "",
        "link/sub/../file.txt",
        "real/missing/../x",
        "link/../real",
        "loop/x",
        "/tmp/./a/../b",
    ],
)
def test_absolute_and_resolve_equal_pathlib(tree, text):
    assert probe.absolute(text) == str(pathlib.Path(text).absolute())
    assert probe.resolve(text) == str(pathlib.Path(text).resolve())


@pytest.mark.parametrize(
    "text",
    ["real", "real/", "real/file.txt", "link/file.txt", "missing", "loop", "real/file.txt/x", ""],
)
def test_existence_tests_equal_pathlib(tree, text):
    path = pathlib.Path(text)
    assert (probe.exists(text), probe.is_file(text), probe.is_dir(text)) == (
        path.exists(),
        path.is_file(),
        path.is_dir(),
    )


def raised_by(call):
    try:
        call()
    except OSError as error:
        return type(error), error.errno, str(error)
    raise AssertionError("no error")


@pytest.mark.parametrize("text", ["missing.txt", "real", "real/file.txt/x", "dir ü/it's"])
def test_read_errors_equal_open(tree, text):
    assert raised_by(lambda: probe.read_file(text)) == raised_by(lambda: open(text, "rb"))


@pytest.mark.parametrize("text", ["missing/out.txt", "real", "real/", "real/file.txt/x"])
def test_write_errors_equal_open(tree, text):
    assert raised_by(lambda: probe.write_file(text, b"data")) == raised_by(lambda: open(text, "wb"))


def test_write_replaces_content_keeps_mode_and_leaves_no_temporary(tree):
    target = tree / "real" / "out ü.bin"
    probe.write_file(str(target), b"first version, longer")
    target.chmod(0o640)
    content = bytes(range(256)) * 1000
    probe.write_file(str(target), content)
    assert probe.read_file(str(target)) == content
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in target.parent.iterdir()) == ["file.txt", "out ü.bin", "sub"]


def test_write_accepts_a_name_at_the_length_limit(tree):
    name = "n" * os.pathconf(tree, "PC_NAME_MAX")
    probe.write_file(name, b"data")
    assert (tree / name).read_bytes() == b"data"


def test_write_through_a_link_changes_its_target(tree):
    probe.write_file("link/file.txt", b"new")
    assert (tree / "real" / "file.txt").read_bytes() == b"new"
    assert (tree / "link").is_symlink()


# A file-size limit makes the write fail half way, like a full disk would.
FAILING_WRITE = """
import resource, signal, sys
sys.path.insert(0, sys.argv[1])
import _probe_paths as probe
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
try:
    probe.write_file("real/file.txt", b"y" * 100000)
except OSError as error:
    print(error.errno)
"""


def test_failed_write_leaves_the_old_file_whole(tree):
    probe_dir = os.path.dirname(probe.__file__)
    result = subprocess.run(
        [sys.executable, "-c", FAILING_WRITE, probe_dir], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "27"  # EFBIG
    assert (tree / "real" / "file.txt").read_text() == "x"
    assert sorted(p.name for p in (tree / "real").iterdir()) == ["file.txt", "sub"]


def test_make_dirs_creates_missing_parents_and_accepts_existing(tree):
    probe.make_dirs("new/a/../b//c/")
    probe.make_dirs("new/b/c")
    probe.make_dirs("link/sub")
    assert (tree / "new" / "b" / "c").is_dir() and (tree / "new" / "a").is_dir()


@pytest.mark.parametrize("text", ["real/file.txt", "real/file.txt/x/y", ""])
def test_make_dirs_errors_equal_os_makedirs(tree, text):
    assert raised_by(lambda: probe.make_dirs(text)) == raised_by(
        lambda: os.makedirs(text, exist_ok=True)
    )


@pytest.fixture
def walk_tree(tmp_path, monkeypatch):
    for directory in ["b/x/deep", "a", "c/y/z", ".hidden", "d.py", "m/n"]:
        (tmp_path / "root" / directory).mkdir(parents=True)
    for file in [
        "z.txt",
        "b/f1",
        "b/x/f2.py",
        "b/x/deep/f3",
        "a/f4",
        "c/y/f5",
        "c/y/z/f6",
        ".hidden/f7",
        ".dot",
        "m.py",
        "d.py/inner",
        "c/0",
    ]:
        (tmp_path / "root" / file).write_text(file)
    (tmp_path / "root" / "c" / "link").symlink_to("../b")
    (tmp_path / "root" / "c" / "file_link").symlink_to("../z.txt")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize(
    "root", ["root", "root/", "./root", "root/c", "ABSOLUTE", "missing", "root/z.txt"]
)
def test_rglob_order_equals_pathlib(walk_tree, root):
    if root == "ABSOLUTE":
        root = str(walk_tree / "root")
    expected = [str(p) for p in pathlib.Path(root).rglob("*")]
    assert probe.rglob_entries(root) == expected
    assert probe.rglob_files(root) == [p for p in expected if os.path.isfile(p)]


def test_rglob_from_the_working_directory_has_no_dot_prefix(walk_tree, monkeypatch):
    monkeypatch.chdir(walk_tree / "root")
    expected = [str(p) for p in pathlib.Path(".").rglob("*")]
    assert probe.rglob_entries(".") == expected == probe.rglob_entries("")
