"""Patches of the module and of its classes, made by a caller after import (unittest.mock,
monkeypatch): every entry point reaches them as the same code written in Python would, the
whole scan and run_scanner included."""

import ast
import json
from unittest import mock

import pytest

from kestrun.scanner.core import ast_scanner

A = ast_scanner

SOURCE = """import openai

def ask(question):
    return openai.ChatCompletion.create(model="m", prompt=question)
"""


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(A, "PATTERN_LOADER_AVAILABLE", False)


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "app.py").write_text(SOURCE)
    (root / "util.py").write_text("def helper():\n    pass\n")
    return root


def scan_all(root, tmp_path):
    return A.GlobalAnalyzer(root).scan_all()


def run_global(root, tmp_path):
    return A.run_scanner(str(root), str(tmp_path / "out.jsonl"))


def run_per_file(root, tmp_path):
    return A.run_scanner(str(root), str(tmp_path / "out.jsonl"), global_mode=False)


RUNS = [scan_all, run_global, run_per_file]


def records_written(tmp_path):
    return [json.loads(line) for line in (tmp_path / "out.jsonl").read_text().splitlines()]


# (class, method): the methods a scan reaches through its scanners and extractors
CLASS_METHODS = [
    (A.ASTScanner, "visit_Call"),
    (A.ASTScanner, "visit_FunctionDef"),
    (A.ASTScanner, "scan_source"),
    (A.FeatureSignatureExtractor, "extract_from_source"),
    (A.FeatureSignatureExtractor, "visit_FunctionDef"),
]


@pytest.mark.parametrize("run", RUNS, ids=lambda run: run.__name__)
@pytest.mark.parametrize("cls, method", CLASS_METHODS,
                         ids=[f"{cls.__name__}.{method}" for cls, method in CLASS_METHODS])
def test_method_patched_on_the_class_is_called_by_every_scan(project, tmp_path, monkeypatch, run,
                                                             cls, method):
    expected = run(project, tmp_path)
    calls = []
    original = getattr(cls, method)

    def patched(self, *args):
        calls.append(args)
        return original(self, *args)

    monkeypatch.setattr(cls, method, patched)
    assert run(project, tmp_path) == expected
    assert calls


@pytest.mark.parametrize("run", RUNS, ids=lambda run: run.__name__)
@pytest.mark.parametrize("cls, method", CLASS_METHODS,
                         ids=[f"{cls.__name__}.{method}" for cls, method in CLASS_METHODS])
def test_autospec_patch_on_the_class_binds_the_instance_in_every_scan(project, tmp_path, run,
                                                                       cls, method):
    expected = run(project, tmp_path)
    original = getattr(cls, method)
    with mock.patch.object(cls, method, autospec=True, side_effect=original) as patched:
        assert run(project, tmp_path) == expected
    assert patched.call_count
    assert all(isinstance(call.args[0], cls) for call in patched.call_args_list)


@pytest.mark.parametrize("run", [scan_all, run_global], ids=lambda run: run.__name__)
def test_extract_metadata_patched_on_the_class_decides_the_detections(project, tmp_path, run):
    def no_metadata(self, detections, args_data, source):
        return [dict(detection, metadata={"patched": True}) for detection in detections]

    with mock.patch.object(A.ASTScanner, "extract_metadata", no_metadata):
        result = run(project, tmp_path)
    records = result if run is scan_all else records_written(tmp_path)
    detections = [record for record in records if record["stage"] == "detection"]
    assert detections and all(d["metadata"] == {"patched": True} for d in detections)


class Marker(Exception):
    """Raised by a replacement, so that reaching it cannot go unseen."""


def raising(*args, **kwargs):
    raise Marker


# (module attribute, the scans that reach it)
MODULE_ATTRIBUTES = [
    ("ASTScanner", RUNS),
    ("FeatureSignatureExtractor", RUNS),
    ("detect_workflow_patterns", RUNS),
    ("build_call_graph", RUNS),
    ("format_output", [run_global, run_per_file]),
    ("scan_file", [run_per_file]),
    ("scan_directory", [run_per_file]),
    ("extract_context_from_directory", [run_per_file]),
]


@pytest.mark.parametrize("name, run", [(name, run) for name, runs in MODULE_ATTRIBUTES
                                       for run in runs],
                         ids=lambda value: getattr(value, "__name__", value))
def test_module_attribute_replaced_by_the_caller_is_called(project, tmp_path, monkeypatch,
                                                           caplog, name, run):
    expected = run(project, tmp_path)
    calls = []
    original = getattr(A, name)

    def recording(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(A, name, recording)
    assert run(project, tmp_path) == expected
    assert calls
    if run is not scan_all:
        monkeypatch.setattr(A, name, raising)
        try:
            run(project, tmp_path)
        except Marker:
            return
        # A per-file step that fails is logged and leaves its file out.
        assert "Marker" in caplog.text or records_written(tmp_path) != expected


def test_replaced_scanner_class_decides_the_records_of_the_whole_scan(project, tmp_path,
                                                                      monkeypatch):
    class Quiet(A.ASTScanner):
        def scan_source(self):
            return self.detections

    monkeypatch.setattr(A, "ASTScanner", Quiet)
    A.run_scanner(str(project), str(tmp_path / "out.jsonl"))
    stages = [record["stage"] for record in records_written(tmp_path)]
    assert "detection" not in stages and "context" in stages


def test_scan_file_per_directory_goes_through_the_module(project, monkeypatch):
    seen = []
    original = A.scan_file
    monkeypatch.setattr(A, "scan_file", lambda path: seen.append(path) or original(path))
    assert A.scan_directory(str(project))
    assert sorted(path.rsplit("/", 1)[1] for path in seen) == ["app.py", "util.py"]


def hooked_analyzer(answers):
    """A GlobalAnalyzer subclass whose __getattribute__ answers some names itself."""
    class Hooked(A.GlobalAnalyzer):
        def __getattribute__(self, name):
            if name in answers:
                return answers[name]
            return super().__getattribute__(name)
    return Hooked


@pytest.mark.parametrize("run", [scan_all, run_global], ids=lambda run: run.__name__)
def test_attribute_hook_of_the_analyzer_answers_its_steps(project, tmp_path, monkeypatch, run):
    monkeypatch.setattr(A, "GlobalAnalyzer", hooked_analyzer({"collect_files": lambda: []}))
    result = run(project, tmp_path)
    records = result if run is scan_all else records_written(tmp_path)
    assert [record["stage"] for record in records] == ["global_graph"]


def test_attribute_hook_patched_on_the_analyzer_class_is_honoured(project):
    indexed = []
    original = A.GlobalAnalyzer.__getattribute__

    def hook(self, name):
        found = original(self, name)
        if name == "_index_symbols":
            return lambda *args: indexed.append(args[0].name) or found(*args)
        return found

    with mock.patch.object(A.GlobalAnalyzer, "__getattribute__", hook):
        A.GlobalAnalyzer(project).scan_all()
    assert sorted(indexed) == ["app.py", "util.py"]


def test_attribute_hook_of_the_scanner_reaches_the_whole_scan(project, tmp_path, monkeypatch):
    calls = []

    class Hooked(A.ASTScanner):
        def __getattribute__(self, name):
            found = super().__getattribute__(name)
            if name == "visit_Call":
                return lambda node: calls.append(ast.unparse(node.func)) or found(node)
            return found

    monkeypatch.setattr(A, "ASTScanner", Hooked)
    A.run_scanner(str(project), str(tmp_path / "out.jsonl"), global_mode=False)
    assert calls == ["openai.ChatCompletion.create"]


@pytest.mark.parametrize("patch", ["visit_Name", "generic_visit"])
def test_patch_of_node_visitor_reaches_the_scanner_walk(monkeypatch, patch):
    seen = []
    original = ast.NodeVisitor.generic_visit

    def recording(self, node):
        seen.append(type(node).__name__)
        return original(self, node)

    reference = A.ASTScanner("a.py", SOURCE).scan_source()
    monkeypatch.setattr(ast.NodeVisitor, patch, recording, raising=False)
    assert A.ASTScanner("a.py", SOURCE).scan_source() == reference
    assert seen.count("Name") == 2
    if patch == "generic_visit":
        assert {"Module", "Call", "Return", "keyword"} <= set(seen)
