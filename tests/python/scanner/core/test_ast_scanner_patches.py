"""Patches of the module and of its classes, made by a caller after import (unittest.mock,
monkeypatch): every entry point reaches them as the same code written in Python would, the
whole scan and run_scanner included."""

import ast
import json
import logging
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


def delegating_recorder(original):
    """A function that records the positional arguments of each call and calls `original`."""
    calls = []

    def recording(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    return recording, calls


@pytest.mark.parametrize("name, run", [(name, run) for name, runs in MODULE_ATTRIBUTES
                                       for run in runs],
                         ids=lambda value: getattr(value, "__name__", value))
def test_module_attribute_replaced_by_the_caller_is_called(project, tmp_path, monkeypatch,
                                                           caplog, name, run):
    expected = run(project, tmp_path)
    recording, calls = delegating_recorder(getattr(A, name))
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


# A function whose retriever and two LLM calls make a workflow with two edges, and whose first
# and last call share a variable (a data-flow edge beside them).
RAG_SOURCE = """import openai


def answer(question):
    docs = retriever.similarity_search(question)
    draft = openai.ChatCompletion.create(model="m", prompt=docs)
    return openai.ChatCompletion.create(model="m", prompt=question)
"""


@pytest.fixture
def rag_project(tmp_path):
    root = tmp_path / "rag"
    root.mkdir()
    (root / "app.py").write_text(RAG_SOURCE)
    return root


def file_records(root):
    path = str(root / "app.py")
    return A.scan_file(path), A.extract_context_from_file(path)


def workflows_of_file(root, tmp_path):
    return A.detect_workflow_patterns(*file_records(root))


def call_graph_of_file(root, tmp_path):
    detections, contexts = file_records(root)
    workflows = A.detect_workflow_patterns(detections, contexts)
    return A.build_call_graph(detections, workflows, contexts)


def run_main(arguments, monkeypatch):
    monkeypatch.setattr("sys.argv", ["ast_scanner", *arguments])
    with pytest.raises(SystemExit) as exit:
        A.main()
    assert exit.value.code == 0


def main_global(root, tmp_path):
    with pytest.MonkeyPatch.context() as patch:
        run_main(["--global", str(root), "-o", str(tmp_path / "out.jsonl")], patch)
    return records_written(tmp_path)


def main_per_file(root, tmp_path):
    with pytest.MonkeyPatch.context() as patch:
        run_main([str(root), "-o", str(tmp_path / "out.jsonl")], patch)
    return records_written(tmp_path)


def written(run):
    """The run, answering with the records it wrote."""
    def answered(root, tmp_path):
        run(root, tmp_path)
        return records_written(tmp_path)
    answered.__name__ = run.__name__
    return answered


SCANS = [scan_all, written(run_global), written(run_per_file), main_global, main_per_file]
GRAPH_HELPERS = ["_normalize_node_name", "_infer_node_type_from_context",
                 "_infer_node_type_from_detection", "_infer_role_from_call_type",
                 "_categorize_edge_type", "_get_edge_label_from_workflow", "_extract_edge_evidence",
                 "_infer_data_flow_edges", "_generate_graph_summary"]
# (helper, the routes that reach it)
HELPER_ROUTES = [("_classify_workflow", [workflows_of_file, *SCANS])] + [
    (helper, [call_graph_of_file, *SCANS]) for helper in GRAPH_HELPERS]


@pytest.mark.parametrize("helper, route", [(helper, route) for helper, routes in HELPER_ROUTES
                                           for route in routes],
                         ids=lambda value: getattr(value, "__name__", value))
def test_helper_wrapped_by_the_caller_is_called_and_changes_nothing(rag_project, tmp_path,
                                                                    monkeypatch, helper, route):
    expected = route(rag_project, tmp_path)
    counting, calls = delegating_recorder(getattr(A, helper))
    with monkeypatch.context() as patch:
        patch.setattr(A, helper, counting)
        assert route(rag_project, tmp_path) == expected
    assert calls
    del calls[:]
    # Restored, the name holds the module's own function again.
    assert route(rag_project, tmp_path) == expected
    assert calls == []


def workflow_edges(graph):
    return [edge for edge in graph["edges"] if "workflow_id" in edge]


def context_nodes(graph):
    return [node for node in graph["nodes"] if "symbol_kind" in node]


def detection_nodes(graph):
    return [node for node in graph["nodes"] if "call_type" in node]


# (helper, replacement, what the call graph (or the workflows) shows of it)
REPLACEMENTS = [
    ("_classify_workflow", lambda *args: "PATCHED",
     lambda graph, workflows: graph["graph_id"] == "PATCHED_graph" and all(
         workflow["workflow_id"] == "PATCHED" for workflow in workflows)),
    ("_generate_graph_summary", lambda *args: {"node_count": -1, "edge_count": -1},
     lambda graph, workflows: graph["summary"] == {"node_count": -1, "edge_count": -1}),
    ("_normalize_node_name", lambda name: "PATCHED",
     lambda graph, workflows: {node["display_name"] for node in graph["nodes"]} == {"PATCHED"}),
    ("_infer_node_type_from_context", lambda ctx: "patched",
     lambda graph, workflows: [node["type"] for node in context_nodes(graph)] == ["patched"]),
    ("_infer_node_type_from_detection", lambda det: "patched",
     lambda graph, workflows: {node["type"] for node in detection_nodes(graph)} == {"patched"}),
    ("_infer_role_from_call_type", lambda *args: "patched",
     lambda graph, workflows: {node["role"] for node in detection_nodes(graph)} == {"patched"}
     and {edge["label"] for edge in workflow_edges(graph)} == {"invocation"}),
    ("_categorize_edge_type", lambda label: "patched",
     lambda graph, workflows: {edge["edge_type"] for edge in workflow_edges(graph)} == {"patched"}),
    ("_get_edge_label_from_workflow", lambda *args: "patched",
     lambda graph, workflows: {edge["label"] for edge in workflow_edges(graph)} == {"patched"}),
    ("_extract_edge_evidence", lambda source, target: {"patched": True},
     lambda graph, workflows: [edge["evidence"] for edge in workflow_edges(graph)] == [
         {"patched": True}] * 2),
    ("_infer_data_flow_edges", lambda *args: None,
     lambda graph, workflows: graph["edges"] == workflow_edges(graph) and len(graph["edges"]) == 2),
]


@pytest.mark.parametrize("route", [call_graph_of_file, written(run_per_file), scan_all],
                         ids=lambda route: route.__name__)
@pytest.mark.parametrize("helper, replacement, shows", REPLACEMENTS,
                         ids=[helper for helper, _, _ in REPLACEMENTS])
def test_helper_replaced_by_the_caller_decides_the_graph(rag_project, tmp_path, monkeypatch,
                                                         route, helper, replacement, shows):
    monkeypatch.setattr(A, helper, replacement)
    result = route(rag_project, tmp_path)
    if route is call_graph_of_file:
        graph, workflows = result, A.detect_workflow_patterns(*file_records(rag_project))
    else:
        graph = next(record for record in result if record["stage"] == "call_graph")
        workflows = [record for record in result if record["stage"] == "workflow"]
    assert shows(graph, workflows)


def test_replaced_helpers_of_the_reproducer(rag_project, monkeypatch):
    detections, contexts = file_records(rag_project)
    monkeypatch.setattr(A, "_classify_workflow", lambda *args: "PATCHED")
    monkeypatch.setattr(A, "_generate_graph_summary", lambda *args: {"node_count": -1})
    workflows = A.detect_workflow_patterns(detections, contexts)
    assert [workflow["workflow_id"] for workflow in workflows] == ["PATCHED"]
    assert A.build_call_graph(detections, workflows, contexts)["summary"] == {"node_count": -1}


def recording_helpers(monkeypatch, names):
    """Wraps the named helpers; each call is listed with its arguments, a set as it was then."""
    calls = []
    for name in names:
        original = getattr(A, name)

        def recording(*args, name=name, original=original):
            calls.append((name, tuple(set(arg) if isinstance(arg, set) else arg for arg in args)))
            return original(*args)

        monkeypatch.setattr(A, name, recording)
    return calls


def test_call_graph_calls_its_helpers_where_and_with_what_its_steps_do(rag_project, monkeypatch):
    detections, contexts = file_records(rag_project)
    workflows = A.detect_workflow_patterns(detections, contexts)
    calls = recording_helpers(monkeypatch, GRAPH_HELPERS)
    graph = A.build_call_graph(detections, workflows, contexts)
    d1, d2, d3 = detections
    [context] = contexts
    wf_edges = workflows[0]["edges"]
    edge_keys = {(edge["from"], edge["to"], edge["label"]) for edge in workflow_edges(graph)}
    assert calls == [
        ("_normalize_node_name", (context["qualified_name"],)),
        ("_infer_node_type_from_context", (context,)),
        *[call for d in (d1, d2, d3) for call in [
            ("_infer_node_type_from_detection", (d,)),
            ("_normalize_node_name", (d["callee"],)),
            ("_infer_role_from_call_type", (d["call_type"], d["callee"]))]],
        *[call for source, target, label in [(d1, d2, "data_flow"), (d2, d3, "invocation")]
          for call in [
              ("_get_edge_label_from_workflow", (source["call_type"], target["call_type"],
                                                 wf_edges)),
              ("_infer_role_from_call_type", (source["call_type"],)),
              ("_infer_role_from_call_type", (target["call_type"],)),
              ("_categorize_edge_type", (label,)),
              ("_extract_edge_evidence", (source, target))]],
        ("_infer_data_flow_edges", (detections, graph["edges"], edge_keys)),
        ("_generate_graph_summary", (graph["nodes"], graph["edges"], workflows)),
    ]
    # The caller's own records are handed on, and the lists handed over are the graph's.
    by_name = {}
    for name, args in calls:
        by_name.setdefault(name, []).append(args)
    [(context_arg,)] = by_name["_infer_node_type_from_context"]
    assert context_arg is context
    assert all(args[0] is d for args, d in zip(by_name["_infer_node_type_from_detection"],
                                               detections, strict=True))
    assert all(args[2] is wf_edges for args in by_name["_get_edge_label_from_workflow"])
    assert all(args[0] is source and args[1] is target for args, (source, target) in zip(
        by_name["_extract_edge_evidence"], [(d1, d2), (d2, d3)], strict=True))
    [flow_args] = by_name["_infer_data_flow_edges"]
    assert flow_args[0] is detections and flow_args[1] is graph["edges"]
    [summary_args] = by_name["_generate_graph_summary"]
    assert summary_args[0] is graph["nodes"] and summary_args[1] is graph["edges"]
    assert summary_args[2] is workflows


@pytest.mark.parametrize("roles, wf_edges, label", [
    ({"llm.call": "retriever", "tool.call": "llm"}, [{"from": "retriever", "to": "llm"}],
     "data_flow"),
    ({"llm.call": "validator", "tool.call": "llm"}, [{"from": "validator", "to": "llm"}],
     "regeneration"),
    ({"llm.call": "mine", "tool.call": "mine"}, [{"from": "mine", "to": "mine"}], "data_flow"),
], ids=["retriever-llm", "validator-llm", "own-roles"])
def test_edge_label_takes_the_roles_of_a_replaced_role_function(monkeypatch, roles, wf_edges,
                                                                label):
    # Called with the call type alone, as the label's steps call it.
    monkeypatch.setattr(A, "_infer_role_from_call_type", lambda call_type: roles[call_type])
    assert A._get_edge_label_from_workflow("llm.call", "tool.call", wf_edges) == label


def test_workflow_detection_classifies_each_workflow_with_its_roles(rag_project, monkeypatch):
    detections, contexts = file_records(rag_project)
    calls = recording_helpers(monkeypatch, ["_classify_workflow"])
    [workflow] = A.detect_workflow_patterns(detections, contexts)
    [(_, args)] = calls
    assert args == (["retriever", "llm"], "answer", str(rag_project / "app.py"), {"answer"})
    assert args[0] is workflow["pattern"]


def test_replaced_edge_set_and_edges_of_data_flow_become_the_graph(rag_project, monkeypatch):
    detections, contexts = file_records(rag_project)
    workflows = A.detect_workflow_patterns(detections, contexts)
    added = {"from": "a", "to": "b", "label": "patched"}

    def replacement(detections, edges, edge_set):
        assert len(edge_set) == len(edges) == 2
        edges.append(added)

    monkeypatch.setattr(A, "_infer_data_flow_edges", replacement)
    graph = A.build_call_graph(detections, workflows, contexts)
    assert graph["edges"][-1] is added and graph["summary"]["edge_count"] == 3


@pytest.mark.parametrize("edge, error, message", [
    ({"from": "a"}, KeyError, "'to'"),
    ({}, KeyError, "'from'"),
    ("ab", TypeError, "string indices must be integers, not 'str'"),
    (7, TypeError, "'int' object is not subscriptable"),
])
def test_edge_left_by_a_replaced_data_flow_helper_fails_the_hash(rag_project, monkeypatch, edge,
                                                                  error, message):
    detections, contexts = file_records(rag_project)
    # The first workflow has no id: the hash, worked out before the graph's id, fails first.
    workflows = [{"functions": []}, *A.detect_workflow_patterns(detections, contexts)]
    monkeypatch.setattr(A, "_infer_data_flow_edges", lambda d, edges, s: edges.append(edge))
    with pytest.raises(error) as raised:
        A.build_call_graph(detections, workflows, contexts)
    assert str(raised.value) == message


PRETTY = ["--global", "--global-emit", "legacy", "-f", "pretty"]


def test_global_pretty_report_goes_through_the_module_function(project, monkeypatch, capsys):
    run_main([*PRETTY, str(project)], monkeypatch)
    expected = capsys.readouterr().out
    graphs = []
    original = A._format_global_graph_pretty

    def counting(graph):
        graphs.append(graph)
        return original(graph)

    monkeypatch.setattr(A, "_format_global_graph_pretty", counting)
    run_main([*PRETTY, str(project)], monkeypatch)
    assert capsys.readouterr().out == expected
    assert [graph["stage"] for graph in graphs] == ["global_graph"]
    monkeypatch.setattr(A, "_format_global_graph_pretty",
                        lambda graph: f"{graph['summary']['file_count']} files")
    run_main([*PRETTY, str(project)], monkeypatch)
    assert capsys.readouterr().out == "2 files\n"


@pytest.mark.parametrize("name, arguments", [
    ("_format_global_graph_pretty", PRETTY),
    ("GlobalAnalyzer", ["--global"]),
    ("format_output", []),
    ("detect_workflow_patterns", []),
    ("logger", ["-v"]),
])
def test_name_deleted_from_the_module_fails_main_as_the_interpreter_would(project, monkeypatch,
                                                                        name, arguments):
    monkeypatch.delattr(A, name)
    monkeypatch.setattr("sys.argv", ["ast_scanner", *arguments, str(project)])
    with pytest.raises(NameError) as raised:
        A.main()
    assert str(raised.value) == f"name '{name}' is not defined"


RENDERERS = [("_format_global_graph_pretty", PRETTY), ("format_output", [])]


@pytest.mark.parametrize("name, arguments", RENDERERS, ids=[name for name, _ in RENDERERS])
@pytest.mark.parametrize("answer", [None, 5, ["a"], mock.sentinel.report],
                         ids=["None", "int", "list", "object"])
def test_answer_of_a_replaced_renderer_that_is_no_text(project, tmp_path, monkeypatch, capsys,
                                                       name, arguments, answer):
    # Printed as print() shows it; written, refused as file.write refuses it.
    monkeypatch.setattr(A, name, lambda *args: answer)
    run_main([*arguments, str(project)], monkeypatch)
    assert capsys.readouterr().out == f"{answer}\n"
    output = tmp_path / "report.txt"
    output.write_text("before")
    monkeypatch.setattr("sys.argv", ["ast_scanner", *arguments, "-o", str(output), str(project)])
    with pytest.raises(TypeError) as raised:
        A.main()
    assert str(raised.value) == f"write() argument must be str, not {type(answer).__name__}"
    assert output.read_text() == ""


class RecordingLogger:
    """Stands for the module's logger: every call of a method is listed."""

    def __init__(self):
        self.records = []

    def __getattr__(self, method):
        return lambda *args: self.records.append((method, *args))


@pytest.mark.parametrize("file_text, expected", [
    (SOURCE, [("debug", "Scanned {path}: 1 detections")]),
    ("def broken(:\n", [("warning", "Syntax error in {path}: invalid syntax (app.py, line 1)")] * 2),
    (b"x = '\xff'\n", [("warning", "Encoding error in {path}: 'utf-8' codec can't decode byte 0xff "
                                   "in position 5: invalid start byte")]),
    (None, [("error", "Unexpected error scanning {path}: [Errno 2] No such file or directory: "
                      "'{path}'")]),
], ids=["detections", "syntax-error", "encoding-error", "missing"])
def test_replaced_module_logger_gets_the_records_of_scan_file(tmp_path, monkeypatch, file_text,
                                                              expected):
    path = tmp_path / "app.py"
    if isinstance(file_text, bytes):
        path.write_bytes(file_text)
    elif file_text is not None:
        path.write_text(file_text)
    logger = RecordingLogger()
    monkeypatch.setattr(A, "logger", logger)
    A.scan_file(str(path))
    records = [(method, message.format(path=path)) for method, message in expected]
    assert [record for record in logger.records if record in records] == records
    assert {method for method, *_ in logger.records} <= {"debug", "info", "warning", "error"}


def test_replaced_module_logger_gets_the_records_of_scan_directory(project, monkeypatch, caplog):
    logger = RecordingLogger()
    monkeypatch.setattr(A, "logger", logger)
    with caplog.at_level("DEBUG"):
        A.scan_directory(str(project))
    scanning = [record for record in logger.records if record[0] == "info"]
    assert sorted(scanning)[-2:] == [("info", f"Scanning: {project / name}")
                                     for name in ("app.py", "util.py")]
    assert ("debug", f"Scanned {project / 'app.py'}: 1 detections") in logger.records
    assert not [record for record in caplog.records if record.name == A.__name__]


@pytest.fixture
def logger_above_debug():
    level = A.logger.level
    A.logger.setLevel(logging.INFO)
    yield
    A.logger.setLevel(level)


@pytest.mark.parametrize("disabled", [False, True], ids=["level-info", "disabled"])
@pytest.mark.parametrize("owner", ["logger", "its-class"])
def test_method_patched_on_the_module_logger_gets_records_whatever_the_level(
        tmp_path, monkeypatch, logger_above_debug, owner, disabled):
    # The module's code calls logger.debug(...): a patched method is called whatever the level.
    path = tmp_path / "app.py"
    path.write_text(SOURCE)
    monkeypatch.setattr(A.logger, "disabled", disabled)
    with mock.patch.object(A.logger if owner == "logger" else type(A.logger), "debug") as debug:
        A.scan_file(str(path))
    debug.assert_any_call(f"Scanned {path}: 1 detections")
