import os
import random

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp


@pytest.fixture(autouse=True)
def no_debug(monkeypatch):
    monkeypatch.delenv("KESTRUN_DEBUG", raising=False)


def parse(tmp_path, data):
    path = tmp_path / "digest.txt"
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return gp.parse_gitingest_output(str(path))


@pytest.mark.parametrize(
    "digest, expected",
    [
        pytest.param("Directory structure:\n└── a.py\nsummary\n", {}, id="no header"),
        pytest.param(
            "Summary\n    ├── a.py\nFILE:early.py\n================\nFILE: a.py\n================\n"
            "x = 1\n\n-------\n│ x\n└── y\n├── z\nDirectory structure: again\n    ├── kept\n"
            "FILE:b.py\n\nFILE:  spaced \t\ny\n",
            {"a.py": "x = 1\n\n    ├── kept\nFILE:b.py\n", " spaced \t": "y"},
            id="line kinds",
        ),
        pytest.param("FILE: \nFILE: b\n=======\n", {"": "", "b": ""}, id="empty path and text"),
        pytest.param(
            "FILE: a.py\n=======\nx = 1\n\nFILE: b.py\n", {"a.py": "x = 1\n", "b.py": ""},
            id="blank lines after a file stay",
        ),
        pytest.param(
            "FILE: a\none\nFILE: b\ntwo\nFILE: a\nthree", {"a": "three", "b": "two"},
            id="a repeated path keeps its first place",
        ),
    ],
)
def test_digest_line_kinds(tmp_path, digest, expected):
    files = parse(tmp_path, digest)
    assert files == expected
    assert list(files) == list(expected)


@pytest.mark.parametrize("line_end", ["\r\n", "\r"])
def test_every_line_end_reads_as_a_line_feed(tmp_path, line_end):
    digest = "FILE: a.py\n=======\nx = 1\n\ny = 2\nFILE: b.md\n# T\n"
    expected = parse(tmp_path, digest)
    assert parse(tmp_path, digest.replace("\n", line_end)) == expected
    # A form feed or a Unicode line separator ends no line.
    assert parse(tmp_path, "FILE: a\nx\fy\u2028z\n") == {"a": "x\fy\u2028z"}


def test_undecodable_bytes_are_dropped(tmp_path):
    # "\r", a stray byte, "\n" is one line end once the byte is gone.
    data = b"FILE: a\xff.py\nx\xc3\x28y\r\xfe\nz\xe2\x82"
    assert parse(tmp_path, data) == {"a.py": "x(y\nz"}


def test_characters_across_read_chunks_survive(tmp_path):
    head = b"FILE: a\n"
    filler = b"x" * (65536 - len(head) - 1)  # the euro sign straddles the 64 KiB mark
    files = parse(tmp_path, head + filler + "€\n".encode())
    assert files == {"a": filler.decode() + "€"}


def reference_parse(path):
    """The digest as the interpreter's text reading gives it, line kinds as the parser has them."""
    files, current, lines = {}, None, []
    skipped = ("=======", "-------", "Directory structure:", "└── ", "├── ", "│")
    with open(path, encoding="utf-8", errors="ignore") as digest:
        for line in digest:
            line = line.rstrip("\n")
            if line.startswith("FILE: "):
                if current is not None:
                    files[current] = "\n".join(lines)
                current, lines = line[6:], []
            elif not line.startswith(skipped) and current is not None:
                lines.append(line)
    if current is not None:
        files[current] = "\n".join(lines)
    return files


def test_drawn_digests_read_as_the_interpreter_reads_them(tmp_path):
    # Line ends of every kind, multi-byte characters, undecodable bytes (a lone surrogate's bytes
    # among them) and long ASCII runs, so that everything also meets the 64 KiB read boundaries.
    fragments = [b"\n", b"\r", b"\r\n", b"FILE: f\n", b"=======", "├── ".encode(), "é€😀".encode(),
                 b"\xff", b"\xed\xa0\x80", b"\xe2\x82", b"x" * 5000, b"ab c", b"\t"]
    draw = random.Random(11)
    path = tmp_path / "digest.txt"
    for _ in range(40):
        path.write_bytes(b"".join(draw.choice(fragments) for _ in range(draw.randrange(400))))
        assert gp.parse_gitingest_output(str(path)) == reference_parse(path)


def test_missing_digest_prints_and_exits(tmp_path, capsys):
    missing = str(tmp_path / "nope.txt")
    with pytest.raises(SystemExit) as raised:
        gp.parse_gitingest_output(missing)
    assert raised.value.code == 1
    assert capsys.readouterr().out == f"Error: Gitingest file '{missing}' not found.\n"


@pytest.mark.parametrize(
    "make, error_text",
    [
        (lambda p: p.mkdir(), "[Errno 21] Is a directory: '{}'"),
        (os.mkfifo, "[Errno 6] No such device or address: '{}'"),
        (lambda p: p.symlink_to("/dev/zero"), "[Errno 6] No such device or address: '{}'"),
    ],
    ids=["directory", "fifo", "link-to-device"],
)
def test_unreadable_digest_prints_the_error_and_exits(tmp_path, capsys, never_blocks, make,
                                                      error_text):
    path = tmp_path / "digest.txt"
    make(path)
    with pytest.raises(SystemExit) as raised:
        gp.parse_gitingest_output(str(path))
    assert raised.value.code == 1
    assert capsys.readouterr().out == f"Error parsing Gitingest file: {error_text.format(path)}\n"


def test_digest_path_with_a_nul_byte_prints_the_error_and_exits(capsys):
    with pytest.raises(SystemExit):
        gp.parse_gitingest_output("a\0b.txt")
    assert capsys.readouterr().out == "Error parsing Gitingest file: embedded null byte\n"


def test_digest_whose_name_is_not_utf8_is_read(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"digest\xff.txt")
    with open(path, "wb") as file:
        file.write(b"FILE: a.py\nx = 1\n")
    assert gp.parse_gitingest_output(os.fsdecode(path)) == {"a.py": "x = 1"}


def test_parsed_count_in_debug_mode(tmp_path, capsys, monkeypatch):
    monkeypatch.setenv("KESTRUN_DEBUG", "yes")
    parse(tmp_path, "tree only\n")
    parse(tmp_path, "FILE: a\nFILE: b\n")
    assert capsys.readouterr().out == (
        "[GITINGEST] Parsed 0 files from Gitingest output\n"
        "[GITINGEST] Parsed 2 files from Gitingest output\n"
    )
