"""Context records of FeatureSignatureExtractor: imports, comments, failure path and roles."""

import ast
import logging
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"
Extractor = ast_scanner.FeatureSignatureExtractor


def contexts_of(source, path="pkg/mod.py"):
    source = textwrap.dedent(source)
    extractor = Extractor(path)
    return extractor.extract_context(extractor.extract_from_source(source), source)


def test_context_records_extend_their_signatures():
    source = textwrap.dedent("""
        import numpy.linalg
        class Outer:
            class Inner:
                @staticmethod
                def run(x): ...
        def top(): ...
    """)
    extractor = Extractor("pkg/mod.py")
    signatures = extractor.extract_from_source(source)
    contexts = extractor.extract_context(signatures=signatures, source=source)
    assert [s["stage"] for s in signatures] == ["signature"] * 4
    outer, inner, run, top = contexts
    assert list(outer) == [
        "file", "stage", "symbol_kind", "name", "qualified_name", "enclosing", "line", "doc",
        "base_classes", "feature_id", "imports_context", "module_context",
        "decorators_context", "class_context", "comments_before", "role"]
    assert list(run) == [
        "file", "stage", "symbol_kind", "name", "qualified_name", "decorators", "args",
        "returns", "is_async", "line", "doc", "feature_id", "imports_context", "module_context",
        "decorators_context", "class_context", "comments_before", "role"]
    assert run["stage"] == "context" and run["feature_id"] == signatures[2]["feature_id"]
    assert (run["class_context"], outer["class_context"], top["class_context"]) == (
        "Inner", None, None)
    assert run["module_context"] == "pkg.mod" and run["imports_context"] == ["numpy"]
    # One imports list per call; each record's decorators are its signature's own list.
    assert all(c["imports_context"] is outer["imports_context"] for c in contexts)
    assert run["decorators_context"] is signatures[2]["decorators"]
    assert run["args"] is signatures[2]["args"]
    assert outer["decorators_context"] == [] and outer["base_classes"] is signatures[0][
        "base_classes"]


def test_imports_breadth_first_without_generic_ones():
    source = textwrap.dedent("""
        def f():
            import late_in_function
        import os.path, numpy as np, numpy.linalg
        def g():
            import jsonschema
        from . import sibling
        from .utils import helper
        from json import dumps
        import subprocess, asyncio
        if x:
            import nested
        class C:
            import in_class
    """)
    assert Extractor("m.py")._extract_imports(ast.parse(source)) == [
        "numpy", "utils", "subprocess", "asyncio", "late_in_function", "jsonschema", "nested",
        "in_class"]


def test_comment_window():
    lines = [
        "# six", "## two hashes then words  ", "", "@decorator", "def f(): ...",
    ]
    lines = ["x = 1"] * 5 + lines
    extractor = Extractor("m.py")
    assert extractor._extract_comments_before(lines, 10) == ["two hashes then words"]
    assert extractor._extract_comments_before(["#", "# # word", "x  # trailing"], 3) == ["# word"]
    assert extractor._extract_comments_before(["# only line one"], 1) == ["only line one"]
    assert extractor._extract_comments_before(["# a"], 5) == []
    assert extractor._extract_comments_before(["# a"], 0) == []


@pytest.mark.parametrize("lineno, expected", [
    (2**64, []), (2**63 - 1, []), (-2**63, []), (-2**70, []), (True, ["a"]), (5, ["b", "c"])])
def test_comment_window_of_any_int_line(lineno, expected):
    lines = ["# a", "# b", "# c"]
    assert Extractor("m.py")._extract_comments_before(lines, lineno) == expected


def test_windows_line_ends_keep_the_same_comments():
    source = "# about f\r\ndef f(): ...\r\n"
    [record] = contexts_of(source)
    assert record["comments_before"] == ["about f"]


@pytest.mark.parametrize("signatures, source, message", [
    ([], "def broken(:\n", "Error extracting context: "),
    ([{"stage": "signature", "name": "f", "symbol_kind": "function"}], "",
     "Error extracting context: 'line'"),
    ([{"name": "f", "line": 1}], "", "Error extracting context: 'symbol_kind'"),
    ([{"name": "f", "line": 1, "symbol_kind": "method"}], "",
     "Error extracting context: 'qualified_name'"),
])
def test_failure_returns_the_given_list(caplog, signatures, source, message):
    extractor = Extractor("bad.py")
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        result = extractor.extract_context(signatures, source)
    assert result is signatures
    [logged] = [r.getMessage() for r in caplog.records]
    assert logged.startswith(message)


def test_failure_in_the_middle_drops_built_records(caplog):
    good = {"stage": "signature", "name": "f", "symbol_kind": "function", "line": 1}
    signatures = [good, {"name": "g"}]
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        assert Extractor("m.py").extract_context(signatures, "x = 1\n") is signatures
    assert good["stage"] == "signature"


def test_syntax_error_file_path_logs_both_lines(caplog):
    extractor = Extractor("broken.py")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        signatures = extractor.extract_from_source("def f(:\n")
        result = extractor.extract_context(signatures, "def f(:\n")
    assert result == [] and result is signatures
    warning, error = caplog.records
    assert warning.getMessage().startswith("Syntax error in broken.py: ")
    assert error.levelname == "ERROR"
    assert error.getMessage().startswith("Error extracting context: ")
    assert error.getMessage().endswith("(broken.py, line 1)")


ROLE_CASES = [
    # (source, definition name, role)
    ("class ToolAgent(BaseModel): ...", "ToolAgent", "validator"),
    ("@pydantic.validator('x')\ndef check(v): ...", "check", "validator"),
    ("import pydantic\ndef validate_input(x): ...", "validate_input", "validator"),
    ("# uses PYDANTIC.Validate\ndef validate_input(x): ...", "validate_input", "validator"),
    ("def validation_step(x): ...", "validation_step", "other"),
    ("from langgraph.graph import X\nclass S(MessagesState): ...", "S", "state"),
    ("class GraphState(TypedDict): ...", "GraphState", "workflow"),
    ("def build_pipeline(): ...", "build_pipeline", "workflow"),
    ("def helper(): ...\ng.add_node('a')", "helper", "workflow"),
    ("class Plain: ...\ng.add_node('a')", "Plain", "other"),
    ("def toolchain_run(): ...", "toolchain_run", "workflow"),
    ("def get_tools(): ...", "get_tools", "tool"),
    ("@mcp\ndef serve(): ...", "serve", "tool"),
    ("@Tool\ndef serve(): ...", "serve", "other"),
    ("class MyTools:\n    def run(self): ...", "run", "tool"),
    ("class ChatBox:\n    def run(self): ...", "run", "agent"),
    ("def run_task(x): ...", "run_task", "agent"),
    ("def short(): ...\n" + "\n" * 50 + "x = Agent(\n)", "short", "agent"),
    ("def short(): ...\n" + "\n" * 100 + "x = Agent(\n)", "short", "other"),
    ("def short(): ...\n" + "\n" * 99 + "x = Agent  \n()", "short", "other"),
    ("def fetch_docs(): ...\nr = ...\n#crew (", "fetch_docs", "agent"),
    ("class DocRetriever:\n    def get(self): ...", "get", "retriever"),
    ("def helper(): ...\nr = store.as_retriever ()", "helper", "retriever"),
    ("def retrieve_docs(): ...", "retrieve_docs", "retriever"),
    ("def plain(): ...", "plain", "other"),
]


@pytest.mark.parametrize("source, name, role", ROLE_CASES)
def test_roles(source, name, role):
    records = contexts_of(source)
    [record] = [r for r in records if r["name"] == name]
    assert record["role"] == role


def test_infer_role_reads_the_record_and_text_only():
    extractor = Extractor("m.py")
    assert extractor._infer_role({"name": "X", "symbol_kind": "class",
                                  "base_classes": ["pydantic.BaseModel"]}, "") == "validator"
    assert extractor._infer_role({"name": "go", "symbol_kind": "function", "line": 1},
                                 "def go():\n    Crew(\n") == "agent"
    assert extractor._infer_role({"name": "go", "symbol_kind": "function"},
                                 "def go():\n    Crew(\n") == "other"
    with pytest.raises(KeyError):
        extractor._infer_role({"symbol_kind": "function"}, "")
    with pytest.raises(AttributeError):
        extractor._infer_role({"name": 3, "symbol_kind": "function"}, "")
