"""A file that is not UTF-8 raises the interpreter's UnicodeDecodeError with the arguments its own
readers give it: the bytes being decoded, and the positions of the bad ones in them."""

import pytest

from kestrun.common import config
from kestrun.scanner.core import merger, stage1_classifier

# More than one read of the interpreter's text reader (8192 bytes): reading the whole file counts
# the bad byte from the start of the file, reading it line by line from the start of its read.
LINES = b'{"id": "a"}\n' + b" " * 8200 + b'\n{"id": "\xff"}\n'
DOCUMENT = b'{"note": "' + b" " * 8200 + b'\xe2\x82"}'


def read_whole(path):
    with open(path, encoding="utf-8") as file:
        file.read()


def read_lines(path):
    with open(path, encoding="utf-8") as file:
        for _ in file:
            pass


def run_merger(path, tmp_path):
    (tmp_path / "ast.jsonl").write_text("")
    merger.run_merger(str(tmp_path / "ast.jsonl"), str(path), str(tmp_path / "context.json"))


@pytest.mark.parametrize(
    "content, interpreter_read, call",
    [
        (LINES, read_lines, lambda path, tmp_path: merger.load_ast_nodes(str(path))),
        (DOCUMENT, read_whole, lambda path, tmp_path: merger.load_git_artifacts(str(path))),
        (DOCUMENT, read_whole, run_merger),
        (
            DOCUMENT,
            read_whole,
            lambda path, tmp_path: stage1_classifier.run_classifier(
                str(path), str(tmp_path / "feature.json")
            ),
        ),
        (DOCUMENT, read_whole, lambda path, tmp_path: config.load_config_file(str(path))),
        (DOCUMENT, read_whole, lambda path, tmp_path: config.get_config(str(path))),
    ],
    ids=["load_ast_nodes", "load_git_artifacts", "run_merger", "run_classifier",
         "load_config_file", "get_config"],
)
def test_undecodable_file_raises_the_interpreters_decode_error(
    tmp_path, content, interpreter_read, call
):
    path = tmp_path / "input"
    path.write_bytes(content)
    with pytest.raises(UnicodeDecodeError) as expected:
        interpreter_read(path)
    with pytest.raises(UnicodeDecodeError) as raised:
        call(path, tmp_path)
    error = raised.value
    assert type(error) is UnicodeDecodeError
    assert (error.encoding, error.object, error.start, error.end, error.reason, str(error)) == (
        expected.value.encoding,
        expected.value.object,
        expected.value.start,
        expected.value.end,
        expected.value.reason,
        str(expected.value),
    )
