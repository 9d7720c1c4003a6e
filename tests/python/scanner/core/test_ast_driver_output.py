"""format_output, the global report, run_scanner and the command line."""

import json
import logging
import os
import subprocess
import sys
from types import MappingProxyType

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"
HEAVY = "=" * 80
LIGHT = "\u2500" * 80


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "a.py").write_text(
        "import openai\nclass Bot:\n    def run(self):\n"
        "        return openai.ChatCompletion.create(model='m', prompt='h\u00e9')\n")
    (root / "b.py").write_text("def helper():\n    pass\n")
    return root


def test_format_output_forms():
    records = [{"stage": "x", "t": "\u00e9"}, {"stage": "y", "n": 1.0}]
    assert ast_scanner.format_output(records) == (
        '{"stage": "x", "t": "\\u00e9"}\n{"stage": "y", "n": 1.0}')
    assert ast_scanner.format_output(records, "json") == json.dumps(records, indent=2)
    assert ast_scanner.format_output([], "json") == "[]"
    assert ast_scanner.format_output([], "jsonl") == ""
    assert ast_scanner.format_output([], "pretty") == "No results found."
    assert ast_scanner.format_output(tuple(records)) == ast_scanner.format_output(records)
    for bad in ["JSON", "Pretty", "yaml"]:
        with pytest.raises(ValueError, match=f"^Unknown format type: {bad}$"):
            ast_scanner.format_output(records, bad)


def test_pretty_report_worked_example():
    records = [
        {"stage": "context", "symbol_kind": "method", "qualified_name": "app.Bot.run",
         "role": "agent", "line": 12},
        {"stage": "detection", "call_type": "llm.call", "callee": "ChatOpenAI",
         "function": "Bot.run", "line": 14},
    ]
    expected = ["", HEAVY, "AST Scanner Analysis Report", HEAVY, "",
                "Context-Enriched Signatures: 1", "Detections: 1", "Total Records: 2", "", "",
                LIGHT, "CONTEXT-ENRICHED SIGNATURES (with semantic roles)", LIGHT, "", "",
                "[1] Method: app.Bot.run", "  Role: agent", "  Line: 12", "", LIGHT,
                "DETECTIONS (LLM/Tool calls)", LIGHT, "", "", "[1] llm.call: ChatOpenAI",
                "  Function: Bot.run", "  Line: 14", "", HEAVY]
    assert ast_scanner.format_output(records, "pretty") == "\n".join(expected) + "\n"
    others = ast_scanner.format_output([{"stage": "global_graph"}], format_type="pretty")
    assert others == "\n".join(["", HEAVY, "AST Scanner Analysis Report", HEAVY, "",
                                "Total Records: 1", "", "", HEAVY, ""])
    with pytest.raises(KeyError):
        ast_scanner.format_output([{"stage": "signature", "symbol_kind": "class"}], "pretty")


def test_pretty_report_only_looks_fields_up():
    detection = {"stage": "detection", "call_type": "llm.call", "callee": "C", "function": "f",
                 "line": 3}
    expected = ast_scanner.format_output([detection], "pretty")
    assert ast_scanner.format_output([MappingProxyType(detection)], "pretty") == expected
    unread = dict(detection, arguments={"seen": {1, 2}})
    assert ast_scanner.format_output([unread], "pretty") == expected
    with pytest.raises(TypeError, match="^Object of type mappingproxy is not JSON serializable$"):
        ast_scanner.format_output([MappingProxyType(detection)], "json")


def test_global_graph_report():
    graph = {
        "summary": {"file_count": 2, "node_count": 3, "edge_count": 4, "cross_file_edges": 1,
                    "symbol_count": 5, "import_count": 1, "constant_count": 0},
        "files": [{"module": "app.main", "path": "app/main.py"}],
        "nodes": [{"id": "a1", "role": "agent", "module": "app.main"}],
        "edges": [{"from": "a1", "to": "b2", "label": "invokes", "confidence": 1.0,
                   "cross_file": True}, {"from": "x", "to": "y", "cross_file": False}],
    }
    expected = ["", HEAVY, "GLOBAL MULTI-FILE ANALYSIS REPORT", HEAVY, "", "Files Analyzed: 2",
                "Total Nodes: 3", "Total Edges: 4", "Cross-File Edges: 1", "Symbols Indexed: 5",
                "Imports Resolved: 1", "Constants Found: 0", "", "", LIGHT, "FILES (1)", LIGHT,
                "", "[1] app.main", "    app/main.py", "", LIGHT, "NODES (1)", LIGHT, "",
                "[1] a1", "    Role: agent", "    File: app.main", "", LIGHT,
                "CROSS-FILE EDGES (1)", LIGHT, "", "[1] a1 \u2192 b2", "    Label: invokes",
                "    Confidence: 1.0", "", HEAVY]
    assert ast_scanner._format_global_graph_pretty(graph) == "\n".join(expected) + "\n"
    assert ast_scanner._format_global_graph_pretty(global_graph={}).count("\n") == 15
    many = {"nodes": [{"id": str(i)} for i in range(21)],
            "edges": [{"cross_file": True}] * 16}
    report = ast_scanner._format_global_graph_pretty(many)
    assert "... and 1 more nodes" in report and "... and 1 more cross-file edges" in report
    assert "[21]" not in report and "    Role: unknown" in report


GRAPH_PARTS = {
    "files": [{"module": "app.main", "path": "app/main.py"}],
    "nodes": [{"id": "a1", "role": "agent", "module": "app.main"}],
    "edges": [{"from": "a1", "to": "b2", "label": "invokes", "cross_file": True}],
}


@pytest.mark.parametrize("key, value, same_as", [
    ("files", tuple(GRAPH_PARTS["files"]), GRAPH_PARTS["files"]),
    ("files", "", []),
    ("files", {}, []),
    ("files", None, []),
    ("nodes", tuple(GRAPH_PARTS["nodes"]), GRAPH_PARTS["nodes"]),
    ("nodes", "", []),
    ("edges", tuple(GRAPH_PARTS["edges"]), GRAPH_PARTS["edges"]),
    ("edges", "", []),
])
def test_global_graph_report_reads_any_sequence(key, value, same_as):
    report = ast_scanner._format_global_graph_pretty
    assert report({**GRAPH_PARTS, key: value}) == report({**GRAPH_PARTS, key: same_as})


@pytest.mark.parametrize("key, value, error, message", [
    ("files", 3, TypeError, "object of type 'int' has no len()"),
    ("files", "ab", AttributeError, "'str' object has no attribute 'get'"),
    ("nodes", {"a1": {}}, KeyError, "slice(None, 20, None)"),
    ("nodes", "ab", AttributeError, "'str' object has no attribute 'get'"),
    ("nodes", 1.5, TypeError, "object of type 'float' has no len()"),
    ("edges", None, TypeError, "'NoneType' object is not iterable"),
    ("edges", {"a1": {}}, AttributeError, "'str' object has no attribute 'get'"),
])
def test_global_graph_report_refuses_as_the_interpreter(key, value, error, message):
    with pytest.raises(error) as raised:
        ast_scanner._format_global_graph_pretty({key: value})
    assert message in str(raised.value)


def test_run_scanner_per_file_mode(project, tmp_path, caplog):
    out = tmp_path / "out.jsonl"
    with caplog.at_level(logging.INFO, logger=LOGGER):
        returned = ast_scanner.run_scanner(str(project), str(out), global_mode=False)
    assert returned == str(out)
    data = out.read_bytes()
    assert all(byte < 128 for byte in data) and not data.endswith(b"\n")
    lines = [json.loads(line) for line in data.decode().split("\n")]
    assert [r["stage"] for r in lines] == ["context", "context", "context", "detection",
                                           "call_graph"]
    assert "file" not in lines[-1] and "metadata" not in lines[3]
    assert "Results written to: " + str(out) in [r.getMessage() for r in caplog.records]


def test_run_scanner_writes_a_name_that_is_not_utf8_as_python_json_does(project, tmp_path):
    (project / os.fsdecode(b"\xff.py")).write_text((project / "a.py").read_text())
    out = tmp_path / "ast_output.jsonl"
    ast_scanner.run_scanner(str(project), str(out))
    lines = out.read_text().split("\n")
    assert [json.dumps(json.loads(line)) for line in lines] == lines
    assert '{"stage": "detection", "file": "\\udcff.py"' in out.read_text()


def test_run_scanner_errors_touch_no_output(project, tmp_path):
    out = tmp_path / "out.jsonl"
    out.write_text("old")
    with pytest.raises(FileNotFoundError, match="^Path does not exist: nowhere$"):
        ast_scanner.run_scanner("nowhere", str(out))
    with pytest.raises(ValueError, match="^Global mode requires a directory, not a single file$"):
        ast_scanner.run_scanner(str(project / "a.py"), str(out))
    with pytest.raises(ValueError, match="^Unknown format type: xml$"):
        ast_scanner.run_scanner(str(project), str(out), False, "all", "xml")
    assert out.read_text() == "old"


def test_verbose_lowers_both_loggers(project, tmp_path):
    script = (
        "import logging, sys\n"
        "from kestrun.scanner.core import ast_scanner as m\n"
        "m.run_scanner(sys.argv[1], sys.argv[2], global_mode=False)\n"
        "print(m.logger.level, logging.getLogger().level)\n"
        "m.run_scanner(sys.argv[1], sys.argv[2], global_mode=False, verbose=True)\n"
        "print(m.logger.level, logging.getLogger().level)\n")
    out = subprocess.run([sys.executable, "-c", script, str(project), str(tmp_path / "o")],
                         capture_output=True, text=True, check=True).stdout
    assert out.split("\n") == ["0 20", "10 10", ""]


def run_main(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "kestrun.scanner.core.ast_scanner", *args],
                          capture_output=True, text=True, cwd=cwd, timeout=60)


@pytest.mark.parametrize("flags, stages", [
    ([], ["context", "context", "context", "call_graph", "detection"]),
    (["--metadata", "--callgraph"], ["detection"]),
    (["--context", "--metadata"], ["detection"]),
    (["--signatures", "--workflow"], ["context", "context", "context", "detection"]),
    (["--signatures"], ["signature", "signature", "signature", "detection"]),
    (["--detections"], ["context", "context", "context", "call_graph", "detection"]),
    (["--callgraph"], ["context", "context", "context", "detection", "call_graph"]),
])
def test_main_stage_plan(project, flags, stages):
    result = run_main(str(project), *flags)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("\n") and not result.stdout.endswith("\n\n")
    got = [json.loads(line)["stage"] for line in result.stdout.splitlines()]
    assert got == stages


def test_main_exit_statuses_and_output_file(project, tmp_path):
    missing = run_main(str(tmp_path / "missing"))
    assert missing.returncode == 1 and missing.stdout == ""
    assert "ERROR - Path does not exist: " in missing.stderr
    assert run_main(str(project), "-f", "yaml").returncode == 2
    assert run_main("--help").returncode == 0
    out = tmp_path / "report.txt"
    written = run_main(str(project), "--output", str(out), "--format", "pretty")
    assert written.returncode == 0 and written.stdout == ""
    assert out.read_text().startswith("\n" + HEAVY + "\nAST Scanner Analysis Report")
    assert not out.read_text().endswith("\n\n")
    printed = run_main(str(project), "--output", "")
    assert printed.returncode == 0 and printed.stdout.count("\n") == 5


def test_main_per_file_mode_passes_over_a_fifo(project):
    os.mkfifo(project / "pipe.py")
    result = run_main(str(project))
    assert result.returncode == 0, result.stderr
    assert {json.loads(line).get("file") for line in result.stdout.splitlines()} >= {
        str(project / "a.py")}
    assert f"[Errno 6] No such device or address: '{project / 'pipe.py'}'" in result.stderr


class FakeAnalyzer:
    """Stands in for the global analysis: records its switches, answers fixed records."""
    calls = []

    def __init__(self, root_path, **switches):
        self.calls.append((root_path, switches))

    def scan_all(self, emit_mode="all"):
        self.calls.append(emit_mode)
        if emit_mode == "legacy":
            return {"stage": "global_graph", "nodes": [], "edges": [], "summary": {}}
        return [{"stage": "detection", "file": "a.py", "t": "\u00e9"},
                {"stage": "global_index", "count": 2}]


@pytest.mark.parametrize("emit, stages", [
    ("all", ["detection", "global_index"]),
    ("legacy", ["global_graph"]),
    # Any value reaches scan_all as it is; only the text "legacy" is legacy.
    (None, ["detection", "global_index"]),
    (7, ["detection", "global_index"]),
])
def test_run_scanner_global_mode(monkeypatch, project, tmp_path, caplog, emit, stages):
    monkeypatch.setattr(ast_scanner, "GlobalAnalyzer", FakeAnalyzer, raising=False)
    FakeAnalyzer.calls = []
    out = tmp_path / "out.jsonl"
    with caplog.at_level(logging.INFO, logger=LOGGER):
        ast_scanner.run_scanner(str(project) + "/", str(out), global_emit=emit)
    assert FakeAnalyzer.calls == [(str(project), {
        "emit_signatures": False, "emit_context": True, "emit_detections": True,
        "emit_workflow": True, "emit_callgraph": True, "emit_metadata": False}), emit]
    assert [json.loads(line)["stage"] for line in out.read_text().split("\n")] == stages
    assert all(byte < 128 for byte in out.read_bytes())
    assert f"Global scan complete. Total results: {len(stages)}" in [
        r.getMessage() for r in caplog.records]


class SameAnalyzer(ast_scanner.GlobalAnalyzer):
    """The module's analysis, reached through the interpreter because the class differs."""


def scan_all_of_own_analyzer(self, emit_mode="all"):
    return [{"stage": "replaced", "mode": emit_mode}]


@pytest.mark.parametrize("emit", ["all", "legacy", None])
def test_own_analyzer_writes_what_the_interpreter_path_writes(monkeypatch, project, tmp_path, emit):
    (project / "skipped").mkdir()
    (project / "skipped" / "c.py").write_text("import openai\nopenai.OpenAI().chat.completions.create(model='x')\n")
    monkeypatch.setattr(ast_scanner.GlobalAnalyzer, "SKIP_DIRS", {"skipped"})
    own, through_interpreter = tmp_path / "own.jsonl", tmp_path / "interpreter.jsonl"
    ast_scanner.run_scanner(str(project), str(own), global_emit=emit)
    monkeypatch.setattr(ast_scanner, "GlobalAnalyzer", SameAnalyzer)
    ast_scanner.run_scanner(str(project), str(through_interpreter), global_emit=emit)
    assert own.read_text() == through_interpreter.read_text()
    assert "a.py" in own.read_text() and "c.py" not in own.read_text()


def test_replaced_method_of_own_analyzer_is_called(monkeypatch, project, tmp_path):
    monkeypatch.setattr(ast_scanner.GlobalAnalyzer, "scan_all", scan_all_of_own_analyzer)
    out = tmp_path / "out.jsonl"
    ast_scanner.run_scanner(str(project), str(out))
    assert json.loads(out.read_text()) == {"stage": "replaced", "mode": "all"}
