"""The file walker and the per-file and per-directory entry points."""

import logging
import os

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"

GOOD = "import openai\nclass Bot:\n    def run(self):\n        return openai.ChatCompletion.create(model='m', prompt='p')\n"


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "build" / "proj"  # a project that lives under a folder named build
    (root / "pkg").mkdir(parents=True)
    (root / "app.py").write_text(GOOD)
    (root / "pkg" / "util.py").write_text("def helper():\n    pass\n")
    for skipped in ["node_modules", "__pycache__", "x.egg-info", "dist"]:
        (root / skipped).mkdir()
        (root / skipped / "hidden.py").write_text("def hidden(): ...\n")
    (root / "Build").mkdir()
    (root / "Build" / "kept.py").write_text("def kept(): ...\n")
    (root / "kestrun_init.py").write_text("def init(): ...\n")
    (root / "notes.txt").write_text("x")
    return root


def test_walker_skips_below_the_root_only(project, caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        found = ast_scanner.FileWalker.walk_python_files(str(project))
    names = sorted(os.path.relpath(p, project) for p in found)
    assert names == ["Build/kept.py", "app.py", "pkg/util.py"]
    assert all(os.path.isabs(p) for p in found)
    messages = [r.getMessage() for r in caplog.records]
    assert f"Found 3 Python files in {project}" in messages
    assert any(m.startswith("Skipping kestrun file: ") for m in messages)
    assert sum(m.startswith("Skipping file in excluded directory: ") for m in messages) == 4


def test_walker_on_files_and_missing_paths(project, caplog):
    walk = ast_scanner.FileWalker.walk_python_files
    assert walk(project / "kestrun_init.py") == [str(project / "kestrun_init.py")]
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert walk(str(project / "notes.txt")) == []
        assert caplog.records == []
        assert walk("no/such/dir") == []
    assert [r.getMessage() for r in caplog.records] == ["Path does not exist: no/such/dir"]
    assert ast_scanner.SKIP_FILES == {".kestrunrc", "kestrun_init.py"}
    assert len(ast_scanner.SKIP_DIRS) == 16 and "traces" in ast_scanner.SKIP_DIRS


ENTRY_POINTS = ["extract_signatures_from_file", "extract_context_from_file", "scan_file",
                "extract_metadata_from_file"]


@pytest.mark.parametrize("content, expected", [
    (b"\xff\xfe bad", {
        "extract_signatures_from_file": ("WARNING", "Encoding error in {p}: 'utf-8' codec can't "
                                         "decode byte 0xff in position 0: invalid start byte"),
        "extract_context_from_file": ("ERROR", "Unexpected error extracting context from {p}: "),
        "scan_file": ("WARNING", "Encoding error in {p}: "),
        "extract_metadata_from_file": ("ERROR", "Error extracting metadata from {p}: "),
    }),
    # A byte-order mark counts in the position, as the interpreter's decoder counts it.
    (b"\xef\xbb\xbfx = '\xff'", {
        "extract_signatures_from_file": ("WARNING", "Encoding error in {p}: 'utf-8' codec can't "
                                         "decode byte 0xff in position 8: invalid start byte"),
        "extract_context_from_file": ("ERROR", "Unexpected error extracting context from {p}: "
                                      "'utf-8' codec can't decode byte 0xff in position 8"),
        "scan_file": ("WARNING", "Encoding error in {p}: 'utf-8' codec can't decode byte 0xff in "
                                 "position 8"),
        "extract_metadata_from_file": ("ERROR", "Error extracting metadata from {p}: 'utf-8' "
                                       "codec can't decode byte 0xff in position 8"),
    }),
    (None, {
        "extract_signatures_from_file": ("ERROR", "Unexpected error extracting signatures from {p}:"
                                         " [Errno 2] No such file or directory: '{p}'"),
        "extract_context_from_file": ("ERROR", "File not found: {p}"),
        "scan_file": ("ERROR", "Unexpected error scanning {p}: [Errno 2]"),
        "extract_metadata_from_file": ("ERROR", "Error extracting metadata from {p}: [Errno 2]"),
    }),
])
def test_unreadable_files_log_one_line_and_give_nothing(tmp_path, caplog, content, expected):
    path = tmp_path / "bad.py"
    if content is not None:
        path.write_bytes(content)
    for name in ENTRY_POINTS:
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger=LOGGER):
            assert getattr(ast_scanner, name)(str(path)) == []
        [record] = caplog.records
        level, message = expected[name]
        assert record.levelname == level
        assert record.getMessage().startswith(message.format(p=path))


@pytest.fixture(params=["fifo", "link to a fifo"])
def pipe_project(request, tmp_path):
    """A project whose pipe.py is a FIFO (or a link to one) that no one ever writes to."""
    (tmp_path / "good.py").write_text(GOOD)
    os.mkfifo(tmp_path / "fifo")
    if request.param == "fifo":
        os.rename(tmp_path / "fifo", tmp_path / "pipe.py")
    else:
        (tmp_path / "pipe.py").symlink_to(tmp_path / "fifo")
    return tmp_path


def test_an_entry_that_is_no_regular_file_is_never_read(pipe_project, caplog,
                                                         never_blocks):
    pipe = pipe_project / "pipe.py"
    os_text = f"[Errno 6] No such device or address: '{pipe}'"
    expected = {
        "extract_signatures_from_file": f"Unexpected error extracting signatures from {pipe}: ",
        "extract_context_from_file": f"Unexpected error extracting context from {pipe}: ",
        "scan_file": f"Unexpected error scanning {pipe}: ",
        "extract_metadata_from_file": f"Error extracting metadata from {pipe}: ",
    }
    for name, message in expected.items():
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger=LOGGER):
            assert getattr(ast_scanner, name)(str(pipe)) == []
        assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
            ("ERROR", message + os_text)]
    # The walker still lists it; the directory functions go on with the other files.
    assert str(pipe) in ast_scanner.FileWalker.walk_python_files(str(pipe_project))
    good = str(pipe_project / "good.py")
    assert ast_scanner.scan_directory(str(pipe_project)) == ast_scanner.scan_file(good) != []
    assert ast_scanner.extract_signatures_from_directory(str(pipe_project)) == \
        ast_scanner.extract_signatures_from_file(good)


def test_syntax_error_paths(tmp_path, caplog):
    path = tmp_path / "broken.py"
    path.write_text("def f(:\n")
    expected = {
        "extract_signatures_from_file": ["WARNING Syntax error in"],
        "extract_context_from_file": ["WARNING Syntax error in", "ERROR Error extracting context: "],
        "scan_file": ["WARNING Syntax error in", "WARNING Syntax error in"],
        "extract_metadata_from_file": ["WARNING Syntax error in",
                                       "ERROR Error extracting metadata from"],
    }
    for name, lines in expected.items():
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger=LOGGER):
            assert getattr(ast_scanner, name)(str(path)) == []
        got = [f"{r.levelname} {r.getMessage()}" for r in caplog.records]
        assert [g[:len(line)] for g, line in zip(got, lines)] == lines and len(got) == len(lines)


def test_crlf_and_bom_sources_read_like_plain_ones(tmp_path):
    plain = tmp_path / "plain.py"
    plain.write_bytes(b"# about f\ndef f():\n    pass\n")
    crlf = tmp_path / "crlf.py"
    crlf.write_bytes(b"# about f\r\ndef f():\r\n    pass\r\n")
    bom = tmp_path / "bom.py"
    bom.write_bytes(b"\xef\xbb\xbf# about f\ndef f():\n    pass\n")
    for path in (crlf, bom):
        [record] = ast_scanner.extract_context_from_file(str(path))
        [reference] = ast_scanner.extract_context_from_file(str(plain))
        assert (record["line"], record["comments_before"]) == (2, ["about f"])
        assert {k: v for k, v in record.items() if k not in ("file", "feature_id",
                                                             "qualified_name", "module_context")} \
            == {k: v for k, v in reference.items() if k not in ("file", "feature_id",
                                                                "qualified_name", "module_context")}


def test_directory_functions_concatenate_in_walk_order(project, tmp_path):
    (project / "pkg" / "broken.py").write_text("def f(:\n")
    walked = ast_scanner.FileWalker.walk_python_files(str(project))
    for directory_function, file_function in [
            ("extract_signatures_from_directory", "extract_signatures_from_file"),
            ("extract_context_from_directory", "extract_context_from_file"),
            ("scan_directory", "scan_file"),
            ("extract_metadata_from_directory", "extract_metadata_from_file")]:
        expected = [r for p in walked for r in getattr(ast_scanner, file_function)(p)]
        assert getattr(ast_scanner, directory_function)(directory_path=str(project)) == expected
    app = str(project / "app.py")
    assert ast_scanner.scan_directory(app) == ast_scanner.scan_file(os.path.abspath(app))
    [detection] = ast_scanner.extract_metadata_from_file(app)
    assert detection["metadata"]["model"] == "m"
    assert ast_scanner.extract_signatures_from_file(file_path=app)[1]["qualified_name"].endswith(
        "app.Bot.run")
