"""The per-file call graph: nodes, workflow and data-flow edges, summary, hash and id."""

import copy
import hashlib

import pytest

from kestrun.scanner.core import ast_scanner
from workflow_records import context, detection


def short_hash(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def ends(graph_or_edges, label=None):
    edges = graph_or_edges["edges"] if isinstance(graph_or_edges, dict) else graph_or_edges
    return [(e["from_line"], e["to_line"], e["label"]) for e in edges
            if label is None or e["label"] == label]


def workflow(functions, edges=(), workflow_id="llm_tool_chain", file="app.py", pattern=None):
    return {"file": file, "stage": "workflow", "workflow_id": workflow_id,
            "pattern": pattern if pattern is not None else ["llm", "tool"],
            "functions": list(functions), "edges": [{"from": a, "to": b} for a, b in edges]}


def test_empty_graph():
    assert ast_scanner.build_call_graph([], [], []) == {
        "stage": "call_graph",
        "graph_id": "call_graph",
        "nodes": [],
        "edges": [],
        "summary": {"node_count": 0, "edge_count": 0, "workflow_count": 0},
        "hash": short_hash("::"),
    }


def test_node_variants_and_the_first_record_per_id_wins():
    method = context("Agent.run", 4, role="agent")
    bare = {k: v for k, v in context("helper", 9).items()
            if k not in ("role", "class_context", "symbol_kind")}
    same_id_context = context("Other", 1, symbol_kind="class", feature_id=method["feature_id"])
    call = detection(5, "llm.call", "client.chat.create", function="Agent.run")
    shadowed = detection(6, feature_id=method["feature_id"])
    graph = ast_scanner.build_call_graph([call, shadowed], [], [method, bare, same_id_context])
    assert graph["nodes"] == [
        {"id": method["feature_id"], "name": "app.Agent.run", "display_name": "Agent.run",
         "type": "agent", "role": "agent", "file": "app.py", "line": 4,
         "class_context": "Agent", "symbol_kind": "method"},
        {"id": bare["feature_id"], "name": "app.helper", "display_name": "app.helper",
         "type": "other", "role": "other", "file": "app.py", "line": 9,
         "class_context": None, "symbol_kind": "unknown"},
        {"id": call["feature_id"], "name": "client.chat.create", "display_name": "chat.create",
         "type": "llm", "role": "llm", "file": "app.py", "line": 5, "function": "Agent.run",
         "call_type": "llm.call"},
    ]
    assert list(graph) == ["stage", "graph_id", "nodes", "edges", "summary", "hash"]


@pytest.mark.parametrize("first_id, second_id, nodes", [
    (2**64, 2.0**64, 1), (-2.0**70, -2**70, 1), (2**64 + 1, 2.0**64, 2)])
def test_ids_that_are_equal_numbers_name_one_node(first_id, second_id, nodes):
    records = [detection(1, feature_id=first_id), detection(2, feature_id=second_id)]
    graph = ast_scanner.build_call_graph(records, [], [])
    assert [node["id"] for node in graph["nodes"]] == [first_id, second_id][:nodes]


def test_workflow_edges_join_neighbours_in_line_order():
    records = [detection(30, "tool.call", "run", arg_variables=["q"]),
               detection(10, arg_variables=["q", "ctx"]),
               detection(20, "llm.call", "judge_answer", arg_variables=["ctx", "q"]),
               detection(40, function="elsewhere")]
    flow = workflow(["main"], [("llm", "tool"), ("llm", "llm")])
    graph = ast_scanner.build_call_graph(records, [flow], [])
    first, second = graph["edges"][:2]
    assert first == {
        "from": records[1]["feature_id"], "to": records[2]["feature_id"],
        "label": "data_flow", "edge_type": "data_flow", "from_name": "create",
        "to_name": "judge_answer", "from_line": 10, "to_line": 20,
        "workflow_id": "llm_tool_chain",
        "evidence": {"line_range": [10, 20], "source_function": "main",
                     "target_function": "main", "shared_arguments": ["q", "ctx"]},
    }
    assert (second["from_line"], second["to_line"], second["label"], second["edge_type"]) == \
        (20, 30, "invocation", "invocation")
    # The data-flow pass adds 10 -> 30 (they share q) but not the pairs already joined.
    assert ends(graph)[2:] == [(10, 30, "depends_on")]
    assert graph["graph_id"] == "llm_tool_chain_graph"


def test_edge_made_by_two_workflows_keeps_the_first_id():
    records = [detection(1), detection(2, "tool.call", "run")]
    flows = [workflow(["main"], [("llm", "tool")], "first"),
             workflow(["main"], [("llm", "tool")], "second")]
    graph = ast_scanner.build_call_graph(records, flows, [])
    assert [(e["workflow_id"], e["label"]) for e in graph["edges"]] == [("first", "invocation")]
    assert graph["summary"]["workflow_count"] == 2


def test_workflows_without_edges_still_name_the_graph():
    graph = ast_scanner.build_call_graph([detection(1)], [workflow(["main"], [], "solo")], [])
    assert (graph["graph_id"], graph["edges"]) == ("solo_graph", [])
    assert graph["summary"]["primary_pattern"] == "llm → tool"


def test_like_named_functions_of_two_files_are_never_joined():
    records = [detection(1, file="a.py"), detection(5, "tool.call", "run", file="b.py"),
               detection(9, "tool.call", "run", file="a.py")]
    flows = [workflow(["main"], [("llm", "tool")], file="a.py")]
    graph = ast_scanner.build_call_graph(records, flows, [])
    assert ends(graph) == [(1, 9, "invocation")]


def test_workflow_without_file_matches_functions_of_any_file():
    records = [detection(1, file="a.py"), detection(5, "tool.call", "run", file="b.py")]
    flow = workflow(["main"], [("llm", "tool")])
    del flow["file"]
    assert ends(ast_scanner.build_call_graph(records, [flow], []), "invocation") == \
        [(1, 5, "invocation")]


def test_graph_hash_covers_node_ids_and_edge_ends_only():
    records = [detection(2, feature_id="b"), detection(1, feature_id="c"),
               detection(3, feature_id="a", function="other")]
    contexts = [context("main", 1, feature_id="z")]
    graph = ast_scanner.build_call_graph(records, [], contexts)
    assert graph["hash"] == short_hash("a|b|c|z::c->b")


def test_detection_without_arguments_is_an_endpoint():
    prompt = detection(1, "prompt.definition", "=prompt")
    graph = ast_scanner.build_call_graph([prompt, detection(2, arg_variables=["prompt"])], [], [])
    assert ends(graph) == [(1, 2, "depends_on")]
    assert graph["edges"][0]["evidence"] == {"shared_variables": [], "line_proximity": 1}


def test_inputs_are_not_changed():
    records = [detection(1, arg_variables=["x"]), detection(2, "tool.call", "run",
                                                           arg_variables=["x"])]
    flows = [workflow(["main"], [("llm", "tool")])]
    contexts = [context("main", 1)]
    before = copy.deepcopy((records, flows, contexts))
    graph = ast_scanner.build_call_graph(records, flows, contexts)
    assert (records, flows, contexts) == before
    assert graph["nodes"][0]["file"] == "app.py"


@pytest.mark.parametrize("broken, key", [
    ("detection", "feature_id"), ("detection", "callee"), ("detection", "function"),
    ("context", "qualified_name"), ("context", "line"), ("workflow", "workflow_id"),
])
def test_missing_required_fields_raise_key_error(broken, key):
    records = [detection(1), detection(2, "tool.call", "run")]
    contexts = [context("main", 1)]
    flows = [workflow(["main"], [("llm", "tool")])]
    target = {"detection": records[0], "context": contexts[0], "workflow": flows[0]}[broken]
    del target[key]
    with pytest.raises(KeyError, match=key):
        ast_scanner.build_call_graph(records, flows, contexts)


# Data-flow edges

def test_data_flow_edges_share_variables_and_follow_line_order():
    a = detection(1, arg_variables=["doc", "q"])
    b = detection(2, "tool.call", "run", arg_variables=["other"])
    c = detection(3, "tool.call", "search", arg_variables=["q", "doc"])
    single = detection(7, function="alone", arg_variables=["doc"])
    edges, edge_set = [], set()
    result = ast_scanner._infer_data_flow_edges([c, single, a, b], edges, edge_set)
    assert result is None
    assert ends(edges) == [(1, 2, "depends_on"), (1, 3, "depends_on"), (2, 3, "depends_on")]
    assert edges[1] == {
        "from": a["feature_id"], "to": c["feature_id"], "label": "depends_on",
        "edge_type": "data_flow", "from_name": "create", "to_name": "search", "from_line": 1,
        "to_line": 3, "evidence": {"shared_variables": ["doc", "q"], "line_proximity": 2},
    }
    assert edges[0]["evidence"] == {"shared_variables": [], "line_proximity": 1}
    assert edge_set == {(e["from"], e["to"], "depends_on") for e in edges}


def test_data_flow_edges_skip_pairs_already_joined_or_keyed():
    a, b, c = [detection(line, callee=name, arg_variables=["x"])
               for line, name in ((1, "a"), (1, "b"), (4, "c"))]
    edges = [{"from": a["feature_id"], "to": b["feature_id"], "label": "invocation"}]
    edge_set = {(b["feature_id"], c["feature_id"], "depends_on"), "unrelated"}
    ast_scanner._infer_data_flow_edges([a, b, c], edges, edge_set)
    assert [(e["from"], e["to"]) for e in edges[1:]] == [(a["feature_id"], c["feature_id"])]
    assert (a["feature_id"], c["feature_id"], "depends_on") in edge_set


def test_data_flow_groups_by_file_and_function():
    records = [detection(1, file="a.py"), detection(2, file="b.py"),
               detection(3, function="other"), detection(4, file="a.py")]
    edges = []
    ast_scanner._infer_data_flow_edges(records, edges, set())
    assert ends(edges) == [(1, 4, "depends_on")]


def test_same_line_pair_keeps_given_order():
    first, second = detection(6, callee="one"), detection(6, callee="two")
    edges = []
    ast_scanner._infer_data_flow_edges([first, second], edges, set())
    assert [(e["from_name"], e["to_name"], e["evidence"]["line_proximity"]) for e in edges] == \
        [("one", "two", 0)]


# Typing, labels and evidence

@pytest.mark.parametrize("record, node_type", [
    ({"role": "retriever", "symbol_kind": "method"}, "retriever"),
    ({"role": "state"}, "state"),
    ({"role": "agent"}, "agent"),
    ({"role": "other", "symbol_kind": "method"}, "function"),
    ({"symbol_kind": "function"}, "function"),
    ({"role": "other", "symbol_kind": "class"}, "class"),
    ({}, "other"),
    ({"role": "Tool"}, "other"),
])
def test_node_type_of_context(record, node_type):
    assert ast_scanner._infer_node_type_from_context(record) == node_type


@pytest.mark.parametrize("call_type, callee, node_type, role", [
    ("llm.call", "client.create", "llm", "llm"),
    ("llm.call", "LLM_Judge", "validator", "validator"),
    ("llm.call", "check_exists", "llm", "llm"),
    ("llm.config", "score_answer", "validator", "validator"),
    ("llm.invocation", "run", "llm", "llm"),
    ("tool.definition", "@tool", "tool", "tool"),
    ("retriever.invocation", "get", "retriever", "retriever"),
    ("validation", "validate", "validator", "validator"),
    ("validator.invocation", "run", "validator", "validator"),
    ("agent.invocation", "invoke", "call", "other"),
    ("prompt.definition", "=prompt", "call", "other"),
    ("LLM.call", "create", "call", "other"),
])
def test_node_type_and_role_of_detection(call_type, callee, node_type, role):
    record = {"call_type": call_type, "callee": callee}
    assert ast_scanner._infer_node_type_from_detection(record) == node_type
    assert ast_scanner._infer_role_from_call_type(call_type, callee) == role
    # Without a callee there is no judge test.
    assert ast_scanner._infer_role_from_call_type(call_type) == \
        ("llm" if role == "validator" and "llm" in call_type else role)


def test_detection_type_defaults_and_failures():
    assert ast_scanner._infer_node_type_from_detection({}) == "call"
    assert ast_scanner._infer_role_from_call_type("llm.call", None) == "llm"
    with pytest.raises(AttributeError):
        ast_scanner._infer_node_type_from_detection({"call_type": "llm.call", "callee": None})
    with pytest.raises(TypeError):
        ast_scanner._infer_role_from_call_type(None)


@pytest.mark.parametrize("name, shown", [
    ("pkg.mod.Agent.run", "Agent.run"), ("mod.func", "mod.func"), ("plain", "plain"),
    ("", ""), (None, None), (".x", ".x"), ("a..b", ".b"),
])
def test_display_name(name, shown):
    assert ast_scanner._normalize_node_name(name) == shown


@pytest.mark.parametrize("label, edge_type", [
    ("data_flow", "data_flow"), ("invocation", "invocation"), ("validation", "validation"),
    ("regeneration", "regeneration"), ("Feedback loop", "regeneration"),
    ("Check then feed", "validation"), ("depends_on", "data_flow"), ("calls", "invocation"),
])
def test_edge_type_of_label(label, edge_type):
    assert ast_scanner._categorize_edge_type(label) == edge_type


@pytest.mark.parametrize("source, target, pairs, label", [
    ("llm.config", "llm.call", [("retriever", "llm")], "invocation"),
    ("retriever.invocation", "llm.call", [("retriever", "llm")], "data_flow"),
    ("tool.call", "llm.call", [("tool", "llm")], "invocation"),
    ("llm.call", "validation", [("llm", "validator")], "validation"),
    ("validation", "llm.call", [("llm", "tool"), ("validator", "llm")], "regeneration"),
    ("llm.call", "llm.call", [("llm", "llm")], "data_flow"),
    ("llm.call", "tool.call", [], "invocation"),
    ("agent.invocation", "agent.invocation", [("agent", "agent")], "invocation"),
])
def test_edge_label_from_workflow(source, target, pairs, label):
    wf_edges = [{"from": a, "to": b} for a, b in pairs]
    assert ast_scanner._get_edge_label_from_workflow(source, target, wf_edges) == label


def test_edge_label_reads_entries_as_the_scan_reaches_them():
    # An entry without "to" fails only when its "from" matched; one without "from" always.
    wf_edges = [{"from": "tool"}, {"from": "llm", "to": "tool"}, {"to": "x"}]
    assert ast_scanner._get_edge_label_from_workflow("llm.call", "tool.call", wf_edges) == \
        "invocation"
    with pytest.raises(KeyError):
        ast_scanner._get_edge_label_from_workflow("tool.call", "llm.call", wf_edges)
    with pytest.raises(KeyError):
        ast_scanner._get_edge_label_from_workflow("llm.call", "llm.call", wf_edges)


def test_edge_label_reads_nothing_behind_the_match():
    # The loop stops at its match: entries behind it are never taken, whatever they are.
    def entries():
        yield {"from": "llm", "to": "tool"}
        raise AssertionError("read behind the match")

    for wf_edges in (entries(), [{"from": "llm", "to": "tool"}, object()]):
        assert ast_scanner._get_edge_label_from_workflow("llm.call", "tool.call", wf_edges) == \
            "invocation"


@pytest.mark.parametrize("entry, message", [
    ("ab", "string indices must be integers, not 'str'"),
    ([1], "list indices must be integers or slices, not str"),
    ((1,), "tuple indices must be integers or slices, not str"),
    (5, "'int' object is not subscriptable"),
    (None, "'NoneType' object is not subscriptable"),
])
def test_edge_label_of_an_entry_that_is_no_record(entry, message):
    with pytest.raises(TypeError) as raised:
        ast_scanner._get_edge_label_from_workflow("llm.call", "tool.call", [entry])
    assert str(raised.value) == message


def test_edge_evidence():
    source = detection(3, function="A.run", arg_variables=["q", "k", "docs"])
    target = detection(8, function="A.run", arg_variables=["docs", "q"])
    assert ast_scanner._extract_edge_evidence(source, target) == {
        "line_range": [3, 8], "source_function": "A.run", "target_function": "A.run",
        "shared_arguments": ["q", "docs"]}
    assert ast_scanner._extract_edge_evidence(source, detection(9)) == {
        "line_range": [3, 9], "source_function": "A.run", "target_function": "main"}


# Summary

@pytest.mark.parametrize("workflows, extra", [
    ([], {}),
    ([{"pattern": ["retriever", "llm"]}, {"pattern": []}], {"primary_pattern": "retriever → llm"}),
    ([{"pattern": []}, {"pattern": ["llm"]}], {"primary_pattern": "unknown"}),
    ([{}], {"primary_pattern": "unknown"}),
])
def test_summary(workflows, extra):
    nodes = [{"type": "agent"}, {"type": "function"}, {"type": "llm"}, {"type": "agent"},
             {"type": "llm"}]
    summary = ast_scanner._generate_graph_summary(nodes, [{}, {}], workflows)
    assert summary == {"node_count": 5, "edge_count": 2, "workflow_count": len(workflows),
                       "agent_nodes": 2, "function_nodes": 1, "llm_nodes": 2, **extra}
    assert list(summary)[3:6] == ["agent_nodes", "function_nodes", "llm_nodes"]


def test_summary_of_a_graph_lists_context_types_first():
    contexts = [context("Agent", 1, symbol_kind="class"), context("Agent.run", 2, role="tool")]
    graph = ast_scanner.build_call_graph([detection(3, function="Agent.run")], [], contexts)
    assert list(graph["summary"]) == ["node_count", "edge_count", "workflow_count",
                                      "class_nodes", "tool_nodes", "llm_nodes"]


@pytest.mark.parametrize("first_line, second_line", [
    (2**64, 3), (-2**63, 2**63 - 1), (2**70, -2**70), (True, 2**64),
    (2**53 + 1, 2.0**53), (2**64 + 1, 2.0**64), (-2**70 + 1, -2.0**70)])
def test_lines_beyond_64_bits_order_and_subtract_exactly(first_line, second_line):
    records = [detection(first_line, "tool.call", "run", arg_variables=["x"]),
               detection(second_line, "llm.call", "create", arg_variables=["x"])]
    low, high = sorted([first_line, second_line])
    edges = []
    ast_scanner._infer_data_flow_edges(records, edges, set())
    assert [(e["from_line"], e["to_line"], e["evidence"]["line_proximity"]) for e in edges] == \
        [(low, high, high - low)]
    workflows = ast_scanner.detect_workflow_patterns(records, [])
    assert workflows[0]["evidence_lines"] == [low, high]
    graph = ast_scanner.build_call_graph(records, workflows, [])
    assert [(e["from_line"], e["to_line"]) for e in graph["edges"]] == [(low, high)]

