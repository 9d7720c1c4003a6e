"""run_gitingest: the library call, its loggers, and local folders whose path text the library
would take for a remote address."""

import logging
import os
import pathlib
import re

import pytest


class RecordingLibrary:
    """Stands in for gitingest; checks at call time where the source text leads."""

    def __init__(self, result=("Directory: repo", "tree", "content")):
        self.sources = []
        self.result = result

    def ingest(self, source, output, include_gitignored):
        self.sources.append((source, pathlib.Path(source).resolve()))
        if output is not None:  # none for a folder whose name is not UTF-8: the step writes
            pathlib.Path(output).write_text("FILE: a.py\n", encoding="utf-8")
        return self.result


@pytest.fixture
def library(monkeypatch, pipeline):
    double = RecordingLibrary()
    monkeypatch.setattr(pipeline, "gitingest", double)
    return double


@pytest.fixture
def loguru_switches(monkeypatch):
    loguru = pytest.importorskip("loguru")
    switches = []
    monkeypatch.setattr(loguru.logger, "disable", lambda name: switches.append(("disable", name)))
    monkeypatch.setattr(loguru.logger, "enable", lambda name: switches.append(("enable", name)))
    return switches


def test_quiet_run_silences_the_library_and_restores_loguru(pipeline, library, loguru_switches, repo, tmp_path, capsys):
    for name in ("gitingest", "gitingest.entrypoint", "gitingest.ingestion"):
        logging.getLogger(name).setLevel(logging.DEBUG)
    path = pipeline.run_gitingest(repo, tmp_path)

    assert path == tmp_path / "gitingest_output.txt"
    assert library.sources == [(str(repo), repo.resolve())]
    assert loguru_switches == [("disable", "gitingest"), ("enable", "gitingest")]
    for name in ("gitingest", "gitingest.entrypoint", "gitingest.ingestion"):
        assert logging.getLogger(name).level == logging.WARNING
    assert capsys.readouterr().out == ""


def test_verbose_run_touches_no_logger(pipeline, library, loguru_switches, repo, tmp_path, capsys):
    logging.getLogger("gitingest").setLevel(logging.DEBUG)
    pipeline.run_gitingest(repo, tmp_path, verbose=True)

    assert loguru_switches == []
    assert logging.getLogger("gitingest").level == logging.DEBUG
    lines = capsys.readouterr().out.splitlines()
    assert [re.sub(r"^\[\d\d:\d\d:\d\d\] ", "", line) for line in lines] == [
        "Running gitingest...",
        "Summary: Directory: repo",
        "Gitingest output file size: 11 bytes",
        f"Gitingest completed: {tmp_path}/gitingest_output.txt",
    ]
    assert lines[1] == "Summary: Directory: repo"


def test_library_error_passes_and_leaves_loguru_disabled(pipeline, monkeypatch, loguru_switches, repo, tmp_path):
    def fail(source, output, include_gitignored):
        raise RuntimeError("clone failed")

    monkeypatch.setattr(pipeline, "gitingest", type("Library", (), {"ingest": staticmethod(fail)}))
    with pytest.raises(RuntimeError, match="clone failed"):
        pipeline.run_gitingest(repo, tmp_path)
    assert loguru_switches == [("disable", "gitingest")]


@pytest.mark.parametrize(
    "result, error",
    [
        (("summary", "tree"), r"not enough values to unpack \(expected 3, got 2\)"),
        (("a", "b", "c", "d"), r"too many values to unpack \(expected 3\)"),
    ],
)
def test_result_must_be_three_values(pipeline, library, repo, tmp_path, result, error):
    library.result = result
    with pytest.raises(ValueError, match=error):
        pipeline.run_gitingest(repo, tmp_path)


@pytest.mark.parametrize(
    "folder", ["src/github.com/org/repo", "mirrors/repo.git", "gitlab.com-copy/repo", "mirrors/r\udce9po.git"]
)
def test_folder_that_reads_like_an_address_is_handed_over_locally(pipeline, library, tmp_path, folder):
    repo = tmp_path / folder
    repo.mkdir(parents=True)
    pipeline.run_gitingest(repo, tmp_path)

    [(source, resolved)] = library.sources
    assert resolved == repo.resolve()
    assert "github.com" not in source and "gitlab.com" not in source and not source.endswith(".git")
    assert not pathlib.Path(source).exists(), "the link is removed after the call"


@pytest.fixture
def repo_with_odd_names(tmp_path):
    """Entries whose names are not UTF-8, each beside a kept sibling that a wrongly escaped or
    wrongly split pattern would catch."""
    root = tmp_path / "odd"
    root.mkdir()
    raw = os.fsencode(root)

    def write(name, text="x = 1\n"):
        with open(os.path.join(raw, name), "w", encoding="utf-8") as file:
            file.write(text)

    write("résumé.py".encode())
    write(b"r\xe9sum\xe9.py")
    write(b"notes\xe9.txt")
    write(b"[ab]*?#!, \xe9 .py")
    write(b"a\xe9.py".replace(b"\xe9", "é".encode()))
    write(b"keep")
    os.mkdir(os.path.join(raw, b"d\xe9"))
    write(b"d\xe9/inside.py")
    os.mkdir(os.path.join(raw, "dé".encode()))
    write("dé/inside.py".encode())
    os.symlink(b"r\xe9sum\xe9.py", os.path.join(raw, b"link.py"))
    os.symlink(b"keep", os.path.join(raw, b"good_link.py"))
    return root


@pytest.mark.filterwarnings("error::FutureWarning")
def test_names_that_are_not_utf8_are_left_out_and_named_once(pipeline, repo_with_odd_names, tmp_path, caplog, capsys):
    caplog.set_level(logging.WARNING, logger="kestrun.scanner.pipeline")
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo_with_odd_names, out).read_text(encoding="utf-8")

    assert sorted(re.findall(r"^FILE: (.*)$", digest, re.M)) == sorted(
        ["résumé.py", "aé.py", "keep", "dé/inside.py"])
    assert "good_link.py -> keep" in digest and "link.py ->" not in digest.replace("good_link.py", "")
    [record] = [r for r in caplog.records if r.name == "kestrun.scanner.pipeline"]
    assert record.levelno == logging.WARNING
    for name in [r"r\xe9sum\xe9.py", r"notes\xe9.txt", r"[ab]*?#!, \xe9 .py", r"d\xe9", "link.py"]:
        assert name in record.getMessage()
    assert capsys.readouterr() == ("", "")


def test_odd_name_inside_a_folder_whose_name_holds_a_line_feed_is_left_out(pipeline, tmp_path):
    repo = tmp_path / "repo"
    folder = os.path.join(os.fsencode(repo), b"line\nfeed.d")
    os.makedirs(folder)
    for name in (b"caf\xe9.md", b"kept.md"):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write("text\n")
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo, out).read_text(encoding="utf-8")

    assert "feed.d/kept.md" in digest and "caf" not in digest


@pytest.mark.parametrize("folder", [b".git/objects", b"sub/.git"])
def test_odd_names_inside_git_folders_are_not_looked_for(pipeline, tmp_path, caplog, folder):
    """The library never reads a .git folder, so the walk for odd names passes it over."""
    caplog.set_level(logging.WARNING, logger="kestrun.scanner.pipeline")
    repo = tmp_path / "repo"
    os.makedirs(os.path.join(os.fsencode(repo), folder))
    open(os.path.join(os.fsencode(repo), folder, b"pack\xe9"), "w").close()
    (repo / "kept.py").write_text("x = 1\n", encoding="utf-8")
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo, out).read_text(encoding="utf-8")

    assert "FILE: kept.py" in digest and "pack" not in digest
    assert not [r for r in caplog.records if r.name == "kestrun.scanner.pipeline"]


@pytest.mark.parametrize(
    "relative, look_alike",
    [
        ("a b,c\td", "a!b+c\x0bd"),
        ("[x]*?#!.py", "Zx]*?#!.py"),
        ("back\\slash", "back]slash"),
        ("sub/dir", "sub/dirt"),
    ],
)
def test_own_directory_is_left_out_and_a_look_alike_stays(pipeline, monkeypatch, tmp_path, relative, look_alike):
    repo = tmp_path / "repo"
    for folder in (relative, look_alike):
        (repo / folder).mkdir(parents=True)
        (repo / folder / "f.py").write_text("x = 1\n", encoding="utf-8")
    monkeypatch.chdir(repo)
    monkeypatch.setenv("KESTRUN_SCAN_DIR", relative)
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo, out).read_text(encoding="utf-8")

    assert re.findall(r"^FILE: (.*)$", digest, re.M) == [f"{look_alike}/f.py"]
