"""feature.json from run_classifier and from the stage's command line."""

import json
import pathlib
import subprocess
import sys

import pytest

from classifier_records import PLACEHOLDER
from kestrun.scanner.core import stage1_classifier as sc

DOCUMENT = {
    "scan_version_id": "2026-01-01T00:00:00_abcdef01",
    "ast_nodes": [
        {
            "node_id": "n1",
            "repo_relative_path": "app/rag.py",
            "qualified_name": "Bot.ask",
            "class_context": "Bot\U0001f600é",
            "node_type": "retriever",
        },
    ],
    "links": [],
}


def write_document(path, document=DOCUMENT):
    path.write_text(json.dumps(document, indent=2), encoding="utf-8")
    return path


def expected_text(features):
    return json.dumps(features, indent=2)


def test_run_classifier_writes_features_as_json_dumps_does(tmp_path):
    context = write_document(tmp_path / "context.json")
    output = tmp_path / "feature.json"
    assert sc.run_classifier(context_path=str(context), output_path=str(output)) == str(output)
    text = output.read_text(encoding="utf-8")
    features = sc.classify_all_features(DOCUMENT)
    assert text == expected_text(features)
    assert "\\ud83d\\ude00\\u00e9" in text and text.isascii() and not text.endswith("\n")
    assert json.loads(text)[0]["source_nodes"] == ["n1"]
    assert json.loads(text)[0]["feature_kind"] == "simple_rag"


def test_run_classifier_accepts_path_objects_and_returns_text(tmp_path):
    context = write_document(tmp_path / "context.json")
    assert sc.run_classifier(context, tmp_path / "out.json") == str(tmp_path / "out.json")


@pytest.mark.parametrize("document", [{"ast_nodes": []}, {"scan_version_id": "x"}])
def test_no_features_give_the_placeholder(tmp_path, document):
    context = write_document(tmp_path / "context.json", document)
    sc.run_classifier(str(context), str(tmp_path / "feature.json"))
    assert (tmp_path / "feature.json").read_text() == expected_text([PLACEHOLDER])


def test_missing_context_raises_and_writes_nothing(tmp_path):
    output = tmp_path / "feature.json"
    output.write_text("old")
    with pytest.raises(FileNotFoundError, match=r"^Context file does not exist: nowhere/c\.json$"):
        sc.run_classifier("nowhere/c.json", str(output))
    assert output.read_text() == "old"


@pytest.mark.parametrize(
    "content, error",
    [
        (b"\xff{}", UnicodeDecodeError),
        (b"{", json.JSONDecodeError),
        (b"[]", AttributeError),
    ],
)
def test_unreadable_context_raises_the_interpreters_error(tmp_path, content, error):
    context = tmp_path / "context.json"
    context.write_bytes(content)
    with pytest.raises(error):
        sc.run_classifier(str(context), str(tmp_path / "feature.json"))
    assert not (tmp_path / "feature.json").exists()


def test_directory_context_and_missing_output_directory_raise(tmp_path):
    with pytest.raises(IsADirectoryError):
        sc.run_classifier(str(tmp_path), str(tmp_path / "feature.json"))
    context = write_document(tmp_path / "context.json")
    with pytest.raises(FileNotFoundError):
        sc.run_classifier(str(context), str(tmp_path / "missing" / "feature.json"))


def run_main(cwd, *args):
    return subprocess.run(
        [sys.executable, "-m", "kestrun.scanner.core.stage1_classifier", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        encoding="utf-8",
    )


def test_main_writes_beside_the_document_and_prints_the_features(tmp_path):
    write_document(tmp_path / "context.json")
    result = run_main(tmp_path, "context.json", "ignored")
    assert result.returncode == 0, result.stderr
    written = (tmp_path / "feature.json").read_text()
    assert result.stdout == written + "\n"
    assert result.stderr == "✓ Saved 1 classification(s) to feature.json\n"
    again = run_main(tmp_path, "context.json")
    assert (tmp_path / "feature.json").read_text() == written and again.returncode == 0


def test_main_reports_the_placeholder_count(tmp_path):
    (tmp_path / "sub").mkdir()
    write_document(tmp_path / "sub" / "context.json", {"ast_nodes": []})
    result = run_main(tmp_path, "sub/context.json")
    assert result.stderr == "✓ Saved 1 classification(s) to sub/feature.json\n"
    assert json.loads(result.stdout) == [PLACEHOLDER]


def test_main_without_arguments_prints_usage(tmp_path):
    result = run_main(tmp_path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "Usage: python stage1_classifier <merged_json_path>\n"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "Error loading missing.json: [Errno 2] No such file or directory: 'missing.json'"),
        (
            "{",
            "Error loading missing.json: Expecting property name enclosed in double quotes: "
            "line 1 column 2 (char 1)",
        ),
    ],
)
def test_main_load_errors(tmp_path, content, message):
    if content is not None:
        (tmp_path / "missing.json").write_text(content)
    result = run_main(tmp_path, "missing.json")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message + "\n")
    assert not (tmp_path / "feature.json").exists()


def test_main_save_error(tmp_path):
    write_document(tmp_path / "context.json")
    (tmp_path / "feature.json").mkdir()
    result = run_main(tmp_path, str(tmp_path / "context.json"))
    target = tmp_path / "feature.json"
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"Error saving to {target}: [Errno 21] Is a directory: '{target}'\n"


def test_main_is_callable_from_python(tmp_path, monkeypatch, capsys):
    context = write_document(tmp_path / "context.json")
    monkeypatch.setattr(sys, "argv", ["stage1_classifier", str(context)])
    assert sc.main() is None
    captured = capsys.readouterr()
    assert json.loads(captured.out) == sc.classify_all_features(DOCUMENT)
    assert pathlib.Path(tmp_path / "feature.json").exists()
