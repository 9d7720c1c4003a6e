"""GlobalAnalyzer's repository graph: merge, cross-file edges, labels, de-duplication and the
in-place changes seen through the per-file results."""

import pytest

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer


def file_result(file, nodes=(), edges=(), detections=()):
    return {"file": file, "absolute_path": "/r/" + file, "detections": list(detections),
            "signatures": [], "contexts": [], "workflows": [],
            "call_graph": {"stage": "call_graph", "nodes": list(nodes), "edges": list(edges)}}


@pytest.fixture
def analyzer():
    a = GlobalAnalyzer("r")
    a.symbol_table["b.search"] = {"file": "b.py", "module": "b", "feature_id": "",
                                  "role": "function", "line": 1, "symbol_kind": "function"}
    a.import_map[("a.py", "search")] = ("b", "search")
    a.import_map[("a.py", "SYSTEM_PROMPT")] = ("b", "SYSTEM_PROMPT")
    a.constant_table["b.SYSTEM_PROMPT"] = {
        "file": "b.py", "module": "b", "name": "SYSTEM_PROMPT", "value_hash": "h1",
        "value_hash_normalized": "h2", "value_hash_template_normalized": "h3",
        "content": "Be brief.", "line": 1}
    return a


def test_merge_of_no_results():
    a = GlobalAnalyzer("r")
    a.import_map[("x.py", "y")] = ("m", "y")
    merged = a._merge_graphs()
    assert merged == {"stage": "global_graph", "files": [], "nodes": [], "edges": [],
                      "summary": {"file_count": 0, "node_count": 0, "edge_count": 0,
                                  "cross_file_edges": 0, "symbol_count": 0, "import_count": 1,
                                  "constant_count": 0}}


def test_merge_keeps_first_nodes_and_all_edges_in_place(analyzer):
    shared = {"id": "n1", "name": "f", "file": "old"}
    first = file_result("pkg/a.py", nodes=[shared, {"name": "no id"}, {"id": ""}],
                        edges=[{"from": "n1", "to": "n2", "label": "calls"}])
    second = file_result("b.py", nodes=[{"id": "n1", "name": "dup"}, {"id": "n2"}],
                         edges=[{"from": "n1", "to": "n2", "label": "calls"},
                                {"from": "n1", "to": "n2", "label": "feeds"}])
    analyzer.file_results.extend([first, second])
    merged = analyzer._merge_graphs()
    assert merged["files"] == [{"path": "pkg/a.py", "module": "pkg.a"},
                               {"path": "b.py", "module": "b"}]
    assert [n.get("name") for n in merged["nodes"]] == ["f", None]
    assert merged["nodes"][0] is shared
    assert shared == {"id": "n1", "name": "f", "file": "pkg/a.py", "module": "pkg.a"}
    assert second["call_graph"]["nodes"][0] == {"id": "n1", "name": "dup"}
    assert [e["label"] for e in merged["edges"]] == ["calls", "feeds"]
    assert all(e["cross_file"] is False for e in second["call_graph"]["edges"])
    assert merged["edges"][0] is first["call_graph"]["edges"][0]
    assert merged["summary"]["edge_count"] == 2


def test_cross_file_edge_and_prompt_reference(analyzer):
    metadata = {"prompt_template_var": "SYSTEM_PROMPT", "prompt_hash": "old"}
    detections = [
        {"callee": "search", "function": "run", "call_type": "tool.call", "metadata": metadata},
        {"callee": "search", "function": "run", "call_type": "tool.call"},
        {"callee": "search", "function": "run", "call_type": "llm.call"},
        {"callee": "b.search", "function": "run", "call_type": "tool.call"},
        {"callee": "local", "function": "run", "call_type": "llm.call", "metadata": {}},
    ]
    analyzer.file_results.append(file_result("a.py", detections=detections))
    merged = analyzer._merge_graphs()
    assert merged["edges"] == [
        {"from": "a.run", "to": "b.search", "label": "invokes", "confidence": 1.0,
         "cross_file": True, "from_file": "a.py", "to_file": "b.py"},
        {"from": "a.run", "to": "b.search", "label": "calls_llm", "confidence": 1.0,
         "cross_file": True, "from_file": "a.py", "to_file": "b.py"},
    ]
    assert merged["summary"]["cross_file_edges"] == 2
    assert metadata == {"prompt_template_var": "SYSTEM_PROMPT", "prompt_hash": "h1",
                        "prompt_reference": "b.SYSTEM_PROMPT", "prompt_file": "b.py"}
    assert analyzer.file_results[0]["detections"][0]["metadata"] is metadata
    assert detections[4]["metadata"] == {}


@pytest.mark.parametrize(
    "call_type, target_role, label",
    [
        ("agent.invocation", "agent", "instantiates"),
        ("llm.call", "PlannerClass", "instantiates"),
        ("retriever.query", "llm.call", "feeds"),
        ("tool.call", "function", "invokes"),
        ("llm.call", "tool", "calls_llm"),
        ("agent.invocation", "workflow", "calls"),
        ("agent.invocation", "Agent", "calls"),
    ],
)
def test_edge_labels(call_type, target_role, label):
    assert GlobalAnalyzer("r")._infer_edge_label(call_type, target_role) == label


def test_deduplicate_keeps_the_first_edge_of_each_triple():
    edges = [{"from": "a", "to": "b", "label": "x", "confidence": 0.1},
             {"from": "a", "to": "b", "label": "x", "confidence": 0.9, "cross_file": True},
             {"from": "a", "to": "b"}, {"to": "b", "from": "a", "label": ""}]
    kept = GlobalAnalyzer("r")._deduplicate_edges(edges)
    assert kept == [edges[0], edges[2]]
    assert kept[0] is edges[0]
