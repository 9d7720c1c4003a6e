"""The artifact document: the stage entry, its JSON file and the command line."""

import json
import os
import stat
import subprocess
import sys
import threading
import types

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp

RULE = "=" * 48

DIGEST = f"""Directory structure:
└── repo/
    ├── app.py
    └── notes/

{RULE}
FILE: app.py
{RULE}
import os

def ask():
    a = f"Réponds à la question : {{q}}"
    b = f"Answer the question in detail: {{q}}"
    return a + b


{RULE}
FILE: conf/réglages.yaml
{RULE}
name: demo


{RULE}
FILE: notes/blank.txt
{RULE}


{RULE}
FILE: image.png
{RULE}
[binary]

"""

SUMMARY = {
    "total_files": 4,
    "prompt_files": 1,
    "config_files": 1,
    "schema_files": 0,
    "dependency_files": 1,
    "compliance_files": 0,
    "prompt_blocks": 2,
    "other_files": 2,
}


@pytest.fixture
def digest(tmp_path):
    path = tmp_path / "gitingest_output.txt"
    path.write_text(DIGEST, encoding="utf-8")
    return path


def test_document_counts_artifacts_and_is_written_as_indented_utf8(digest, tmp_path):
    output = tmp_path / "gitingest_metadata.json"
    returned = gp.run_preprocessor(input_path=str(digest), output_path=str(output))
    assert returned == str(output)

    written = output.read_text(encoding="utf-8")
    document = json.loads(written)
    assert list(document) == ["stage", "source", "summary", "artifacts"]
    assert document["stage"] == "external_metadata"
    assert document["source"] == str(digest)
    assert list(document["summary"].items()) == list(SUMMARY.items())
    assert [(a["path"], a["type"]) for a in document["artifacts"]] == [
        ("app.py", "prompt_block"),
        ("app.py", "prompt_block"),
        ("app.py", "dependency_extraction"),
        ("conf/réglages.yaml", "config_file"),
    ]
    assert written == json.dumps(document, indent=2, ensure_ascii=False)
    assert "Réponds" not in written  # names and hashes only, never the prompt's text
    assert '"path": "conf/réglages.yaml"' in written


def test_empty_digest_gives_zero_counts_and_still_writes(tmp_path):
    source = tmp_path / "empty.txt"
    source.write_text("Directory structure:\n└── repo/\n", encoding="utf-8")
    output = tmp_path / "out.json"
    gp.run_preprocessor(str(source), str(output))
    document = json.loads(output.read_text(encoding="utf-8"))
    assert set(document["summary"].values()) == {0}
    assert document["artifacts"] == []


def test_missing_input_raises_and_writes_nothing(tmp_path):
    missing = tmp_path / "absent.txt"
    output = tmp_path / "out.json"
    with pytest.raises(FileNotFoundError) as raised:
        gp.run_preprocessor(str(missing), str(output))
    assert str(raised.value) == f"Input file does not exist: {missing}"
    assert not output.exists()


def test_unreadable_input_and_unwritable_output_end_with_status_1(digest, tmp_path, capsys):
    with pytest.raises(SystemExit) as ended:
        gp.run_preprocessor(str(tmp_path), str(tmp_path / "out.json"))
    assert ended.value.code == 1
    assert capsys.readouterr().out.startswith("Error parsing Gitingest file: ")

    with pytest.raises(SystemExit) as ended:
        gp.run_preprocessor(str(digest), str(tmp_path / "no_such_dir" / "out.json"))
    assert ended.value.code == 1
    assert capsys.readouterr().out.startswith("Error writing output file: ")


def test_write_output_json_keeps_key_order_and_characters(tmp_path):
    output = tmp_path / "data.json"
    gp.write_output_json(str(output), {"z": ["ü", 1.5, None, True], "a": {}})
    assert output.read_text(encoding="utf-8") == (
        '{\n  "z": [\n    "ü",\n    1.5,\n    null,\n    true\n  ],\n  "a": {}\n}'
    )


def test_write_output_json_writes_non_text_keys_as_json_does(tmp_path):
    data = {1: "a", 2.5: "b", True: "c", None: "d", float("inf"): "e"}
    output = tmp_path / "data.json"
    gp.write_output_json(str(output), data)
    assert output.read_text(encoding="utf-8") == json.dumps(data, indent=2, ensure_ascii=False)


def json_dump_error(data):
    """The text json.dump into a UTF-8 file raises for `data` (the encoder counts positions in
    the chunk it is writing)."""
    with open(os.devnull, "w", encoding="utf-8") as sink:
        try:
            json.dump(data, sink, indent=2, ensure_ascii=False)
        except (TypeError, UnicodeEncodeError) as error:
            return str(error)
    raise AssertionError("no error")


@pytest.mark.parametrize(
    "data",
    [
        {"tags": {"a"}},
        {("a", "b"): 1},
        {"k": "ab\ud800c"},
        {"k\udfff": 1},
        {"k": ["x", 'q"\n\udc80\udc81y']},
        {"k": ["\ud800"]},
        ["é", {"a": "\udc00"}],
        "\ud800",
    ],
)
def test_write_output_json_without_a_json_form_ends_with_status_1_and_keeps_the_file(
    tmp_path, capsys, data
):
    output = tmp_path / "data.json"
    output.write_text("previous", encoding="utf-8")
    with pytest.raises(SystemExit) as ended:
        gp.write_output_json(str(output), data)
    assert ended.value.code == 1
    assert capsys.readouterr().out == f"Error writing output file: {json_dump_error(data)}\n"
    assert output.read_text(encoding="utf-8") == "previous"


def test_write_output_json_writes_into_devices_and_fifos_in_place(tmp_path):
    gp.write_output_json(os.devnull, {"a": 1})
    assert stat.S_ISCHR(os.stat(os.devnull).st_mode)

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    link = tmp_path / "link"
    link.symlink_to(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text(encoding="utf-8")))
    reader.start()
    gp.write_output_json(str(link), {"a": "é"})
    reader.join(timeout=10)
    assert received == ['{\n  "a": "é"\n}']
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and link.is_symlink()


def test_missing_input_with_a_nul_byte_names_the_whole_path(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        gp.run_preprocessor("a\0b.txt", str(tmp_path / "out.json"))
    assert str(raised.value) == "Input file does not exist: a\0b.txt"


def set_tracing_debug(monkeypatch, debug):
    """The tracing component's debug setting decides, whatever the environment says."""
    autolog = types.ModuleType("kestrun.trace.autolog")
    autolog._global_config = {"debug": debug}
    monkeypatch.setitem(sys.modules, "kestrun.trace.autolog", autolog)


def run_main(monkeypatch, *arguments):
    monkeypatch.setattr(sys, "argv", ["gitingest_preprocessor", *arguments])
    return gp.main()


@pytest.mark.parametrize("arguments", [(), ("--summary",)])
def test_main_reads_and_writes_the_default_files_and_prints_the_summary_in_debug(
    digest, tmp_path, monkeypatch, capsys, arguments
):
    set_tracing_debug(monkeypatch, True)
    monkeypatch.chdir(tmp_path)
    assert run_main(monkeypatch, *arguments) is None
    document = json.loads((tmp_path / "external_metadata.json").read_text(encoding="utf-8"))
    assert document["source"] == "gitingest_output.txt"
    assert document["summary"] == SUMMARY
    assert capsys.readouterr().out.splitlines()[-12:] == [
        "",
        "=" * 70,
        "EXTRACTION SUMMARY",
        "=" * 70,
        "Processed 4 files",
        "Extracted 4 total artifacts:",
        "   - 2 prompt blocks",
        "   - 1 config files",
        "   - 0 schema files",
        "   - 1 dependency files",
        "   - 0 compliance files",
        "=" * 70,
    ]


def test_main_is_silent_outside_debug_and_matches_the_stage_entry(
    digest, tmp_path, monkeypatch, capsys
):
    set_tracing_debug(monkeypatch, False)
    monkeypatch.chdir(tmp_path)
    run_main(monkeypatch, "-i", digest.name, "--output", "cli.json")
    assert capsys.readouterr().out == ""
    gp.run_preprocessor(digest.name, "entry.json")
    assert (tmp_path / "cli.json").read_text() == (tmp_path / "entry.json").read_text()


def test_main_on_a_missing_digest_ends_with_status_1(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(SystemExit) as ended:
        run_main(monkeypatch, "--input", "absent.txt")
    assert ended.value.code == 1
    assert capsys.readouterr().out == "Error: Gitingest file 'absent.txt' not found.\n"
    assert not (tmp_path / "external_metadata.json").exists()


def python_m(*arguments, cwd):
    return subprocess.run(
        [sys.executable, "-m", "kestrun.scanner.core.gitingest_preprocessor", *arguments],
        cwd=cwd,
        capture_output=True,
        text=True,
        check=False,
    )


def test_command_line_help_and_usage_errors_are_the_parsers(tmp_path, digest):
    shown = python_m("--help", cwd=tmp_path)
    assert shown.returncode == 0
    for text in (
        "Extract comprehensive metadata from Gitingest TXT files",
        "Path to Gitingest TXT file (default: gitingest_output.txt)",
        "Output JSON file path (default: external_metadata.json)",
        "Print summary after processing (default: enabled)",
    ):
        assert text in " ".join(shown.stdout.split())

    refused = python_m("--bogus", cwd=tmp_path)
    assert refused.returncode == 2
    assert refused.stderr.startswith("usage: ")
    assert "unrecognized arguments: --bogus" in refused.stderr

    assert python_m("--input", cwd=tmp_path).returncode == 2

    ran = python_m(cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert (tmp_path / "external_metadata.json").exists()
