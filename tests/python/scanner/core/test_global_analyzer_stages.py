"""GlobalAnalyzer's stage records: file-level wrapping, emit modes and the six global records."""

import pytest

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer

GLOBAL_STAGES = ["global_index", "global_context", "global_detection", "global_workflows",
                 "global_call_graph", "global_metadata"]


def project(**flags):
    analyzer = GlobalAnalyzer("r", **flags)
    analyzer.file_results.append({
        "file": "a.py", "absolute_path": "/r/a.py",
        "detections": [
            {"feature_id": "d1", "file": "other.py", "stage": "detection", "line": 3,
             "function": "run", "call_type": "llm.call", "callee": "client.create",
             "library": "openai",
             "metadata": {"model": "gpt", "prompt_hash": "ph", "prompt_pattern": "Hi there"}},
            {"function": "<module>", "callee": "x", "metadata": {"model": "gpt",
                                                                 "index_name": "idx"}},
            {"call_type": "prompt.definition", "variable_name": "P", "function": "<module>",
             "file": "a.py", "line": 1, "raw_hash": "rh", "is_fstring": False,
             "raw_text": "Hi", "normalized_text": "hi", "normalized_hash": "nh",
             "template_normalized_hash": ""},
            {"call_type": "prompt.definition", "variable_name": "Q", "function": "f",
             "file": "a.py", "line": 9, "raw_hash": ""},
        ],
        "signatures": [{"stage": "signature", "name": "run"}],
        "contexts": [{"stage": "context", "role": "tool"}, {"role": "tool"}, {"role": "agent"},
                     {"name": "no role"}],
        "workflows": [{"workflow_id": "w1", "pattern": ["llm", "tool"], "functions": ["a", "b"]},
                      {"workflow_id": "w2"}],
        "call_graph": {"stage": "call_graph", "nodes": [], "edges": []},
    })
    analyzer.constant_table["a.PROMPT_P"] = {"file": "a.py", "name": "PROMPT_P", "value_hash": "ch",
                                      "value_hash_normalized": "", "content": "Hi", "line": 1}
    analyzer.constant_table["a.SYSTEM_X"] = {"file": "a.py", "value_hash": "", "line": 2}
    analyzer.constant_table["a.system_y"] = {"file": "a.py", "value_hash": "zz", "line": 3}
    for i in range(150):
        analyzer.symbol_table[f"s{i:03}"] = {}
    for i in range(250):
        analyzer.import_map[("a.py", f"n{249 - i:03}")] = ("m", "n")
    return analyzer


GRAPH = {"stage": "global_graph", "files": [], "nodes": [],
         "edges": [{"from": "a", "cross_file": True}, {"from": "b", "cross_file": False},
                   {"from": "c"}],
         "summary": {"file_count": 1}}


@pytest.mark.parametrize(
    "flags, mode, stages",
    [
        ({}, "file-only", ["detection"] * 4 + ["context"] * 4 + ["workflow"] * 2 +
         ["call_graph"]),
        ({}, "global-only", GLOBAL_STAGES),
        (dict(emit_detections=False, emit_context=False, emit_workflow=False,
              emit_callgraph=False), "all", GLOBAL_STAGES),
        (dict(emit_signatures=True, emit_context=False, emit_workflow=False,
              emit_detections=False), "anything", ["signature", "call_graph"] + GLOBAL_STAGES),
    ],
)
def test_emit_modes_and_flags(flags, mode, stages):
    records = project(**flags)._build_global_stages(GRAPH, mode)
    assert [r["stage"] for r in records] == stages


def test_file_level_records_lead_with_stage_and_file():
    records = project()._build_global_stages(GRAPH, "file-only")
    assert list(records[0])[:3] == ["stage", "file", "feature_id"]
    assert records[0]["file"] == "other.py"
    assert list(records[-1])[:2] == ["stage", "file"] and records[-1]["file"] == "a.py"


def test_global_records():
    analyzer = project()
    records = analyzer._build_global_stages(GRAPH, "global-only")
    index, context, detection, workflows, call_graph, metadata = records
    assert index["symbols"] == [f"s{i:03}" for i in range(100)]
    assert (index["symbol_count"], index["import_count"]) == (150, 250)
    assert index["provenance"] is context["provenance"] is metadata["provenance"]
    assert index["source_files"] is index["provenance"]["source_files"]
    assert context["roles"] == ["agent", "tool"]
    assert context["role_counts"] == {"agent": 1, "tool": 2}
    assert context["imports"] == [f"a.py:n{i:03}" for i in range(200)]
    assert detection["detection_counts_by_type"] == {"llm.call": 1, "unknown": 1,
                                                     "prompt.definition": 2}
    assert detection["detections"][1] == {"file": "a.py", "library": "", "call_type": "",
                                          "callee": "x", "function": "<module>"}
    assert workflows["patterns"] == {"llm -> tool": 1, "unknown": 1}
    assert workflows["workflows"][0]["chain"] == ["a", "b"]
    assert workflows["cross_file_edges"] == [GRAPH["edges"][0]]
    assert call_graph["graph_id"] == "repo_graph" and call_graph["nodes"] is GRAPH["nodes"]
    assert metadata["prompts"] == [{"file": "a.py", "function": "run",
                                    "prompt_preview": "Hi there", "prompt_hash": "ph"}]
    assert [d["qualified_name"] for d in metadata["prompt_definitions"]] == [
        "a.PROMPT_P", "a.SYSTEM_X", "f.Q"]
    assert "normalized_hash" not in metadata["prompt_definitions"][0]
    assert "is_fstring" in metadata["prompt_definitions"][2]
    assert metadata["unique_prompt_hashes"] == ["ch", "ph"]
    assert (metadata["models"], metadata["indexes"]) == (["gpt"], ["idx"])
    assert metadata["counts"] == {"prompt_usages": 1, "prompt_definitions": 3,
                                  "unique_hashes": 2, "models": 1, "indexes": 1}


def test_sixty_prompt_usages_keep_fifty():
    analyzer = GlobalAnalyzer("r")
    analyzer.file_results.append({
        "file": "a.py", "contexts": [], "workflows": [], "call_graph": {},
        "detections": [{"metadata": {"prompt_reference": f"m.P{i}"}} for i in range(60)]})
    metadata = analyzer._build_global_stages({}, "global-only")[-1]
    assert len(metadata["prompts"]) == 50 and metadata["counts"]["prompt_usages"] == 60
    assert metadata["prompts"][0]["prompt_preview"] == "m.P0"
