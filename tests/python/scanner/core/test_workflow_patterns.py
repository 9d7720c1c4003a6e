"""Workflow records of detections and contexts, and the rules that name them."""

import copy
import hashlib

import pytest

from kestrun.scanner.core import ast_scanner
from workflow_records import context, detection


def short_hash(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def patterns(records):
    return [(r["workflow_id"], r["pattern"], r["functions"], r["evidence_lines"])
            for r in records]


@pytest.mark.parametrize("roles, context_name, name", [
    (["llm"], "main", "llm_workflow"),
    (["llm"], "ChatBot.reply", "chat_workflow"),
    (["llm"], "Agent.setup", "agentic_setup_workflow"),
    (["llm"], "RagLoader.init_index", "rag_initialization_workflow"),
    (["llm"], "configure", "initialization_workflow"),
    (["tool"], "setup_tools", "tool_initialization_workflow"),
    (["tool", "llm", "tool"], "bootstrap", "agentic_initialization_workflow"),
    (["retriever", "llm"], "setup", "initialization_workflow"),
    (["retriever"], "setup", "retriever_workflow"),
    (["retriever", "llm"], "main", "rag_chain"),
    (["retriever", "llm"], "ResearchAgent", "agentic_rag_chain"),
    (["retriever", "llm", "validator"], "main", "rag_with_validation"),
    (["retriever", "llm", "validator"], "agent_loop", "agentic_rag_with_validation"),
    (["tool", "llm"], "main", "agentic_workflow"),
    (["tool", "llm"], "storage", "rag_agentic_workflow"),
    (["llm", "tool"], "main", "llm_tool_chain"),
    (["llm", "tool"], "Rag.answer", "rag_llm_tool_chain"),
    (["retriever", "tool", "llm"], "main", "complex_agentic_workflow"),
    (["retriever", "tool", "llm"], "paragraph", "complex_rag_agentic_workflow"),
    (["agent", "llm", "tool"], "main", "complex_agentic_workflow"),
    (["validator"], "main", "evaluation_workflow"),
    (["llm", "validator"], "main", "llm_evaluation_chain"),
    (["llm", "validator"], "rag_eval", "rag_evaluation_chain"),
    (["agent", "task"], "main", "multi_agent_sequential_workflow"),
    (["crew", "orchestration"], "main", "multi_agent_orchestration_workflow"),
    (["agent"], "main", "agent_initialization_workflow"),
    (["agent", "llm"], "main", "agent_initialization_workflow"),
    (["retriever", "llm", "retriever"], "Agent.run", "multi_step_agentic_workflow"),
    (["retriever", "llm", "retriever"], "drag", "multi_step_rag_workflow"),
    (["retriever", "llm", "retriever"], "main", "multi_step_workflow"),
    (["tool"], "main", "tool_workflow"),
    (["llm", "task"], "main", "llm_task_workflow"),
    (["retriever"], "main", "retriever_workflow"),
    (["graph"], "main", "graph_workflow"),
    ([], "main", "_workflow"),
    (("llm", "tool"), "main", "llm_tool_chain"),
])
def test_classify_workflow_rules(roles, context_name, name):
    assert ast_scanner._classify_workflow(roles, context_name, "app.py", set()) == name
    # The file and the function names are not consulted.
    assert ast_scanner._classify_workflow(
        roles=roles, context_name=context_name, file_path="other.py", functions={"x"}) == name


def test_classify_workflow_failures():
    with pytest.raises(AttributeError):
        ast_scanner._classify_workflow(["llm"], None, "app.py", set())
    with pytest.raises(TypeError):
        ast_scanner._classify_workflow(["llm", 3], "main", "app.py", set())
    # Elements that are not text only matter to the rule that joins them.
    assert ast_scanner._classify_workflow([3, "llm", "tool"], "main", "", set()) == \
        "complex_agentic_workflow"
    with pytest.raises(TypeError):
        ast_scanner._classify_workflow(["llm"], "main", "app.py")


def test_record_layout_and_hash():
    records = [detection(20, "tool.call", "run"), detection(10), detection(12)]
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    assert workflow == {
        "file": "app.py",
        "stage": "workflow",
        "workflow_id": "llm_tool_chain",
        "pattern": ["llm", "tool"],
        "functions": ["main"],
        "edges": [{"from": "llm", "to": "tool"}],
        "evidence_lines": [10, 12, 20],
        "confidence": 1.0,
        "hash": short_hash("app.py:llm_tool_chain:llm_tool"),
    }
    assert list(workflow) == ["file", "stage", "workflow_id", "pattern", "functions", "edges",
                              "evidence_lines", "confidence", "hash"]
    assert isinstance(workflow["confidence"], float)


@pytest.mark.parametrize("steps, pattern", [
    # (call type, callee) per detection, in line order
    ([("llm.call", "create"), ("tool.call", "run"), ("llm.call", "create")],
     ["llm", "tool", "llm"]),
    ([("llm.config", "similarity_search"), ("llm.call", "create")], ["retriever", "llm"]),
    ([("llm.call", "search_web"), ("tool.call", "run")], ["llm", "tool"]),
    ([("prompt.definition", "=search_prompt"), ("llm.call", "create")], ["retriever", "llm"]),
    ([("validation", "validate"), ("agent.definition", "Agent"), ("task.definition", "Task"),
      ("crew.definition", "Crew"), ("crew.invocation", "kickoff")],
     ["validator", "agent", "task", "crew", "orchestration"]),
    ([("agent.invocation", "invoke"), ("graph.invocation", "invoke"),
      ("ui.event.invocation", "on_click"), ("retriever.invocation", "get")],
     ["agent", "graph", "ui", "retriever"]),
    ([("tool.definition", "@tool"), ("tool.call", "run"), ("llm.config", "configure")],
     ["tool"]),
])
def test_roles_of_call_types_and_callees(steps, pattern):
    records = [detection(i + 1, call_type, callee) for i, (call_type, callee) in enumerate(steps)]
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    assert workflow["pattern"] == pattern
    assert workflow["edges"] == [{"from": a, "to": b} for a, b in zip(pattern, pattern[1:])]


@pytest.mark.parametrize("records", [
    [],
    [{**detection(1), "stage": "metadata"}, {k: v for k, v in detection(2).items()
                                             if k != "stage"}],
    [detection(1, "llm.config", "configure"), detection(2, "prompt.definition", "=prompt")],
    [detection(1, function="a"), detection(2, function="b")],
])
def test_no_workflow(records):
    assert ast_scanner.detect_workflow_patterns(records, []) == []


def test_detections_without_a_role_still_count_toward_a_group():
    records = [detection(1), detection(2, "prompt.definition", "=prompt")]
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    assert (workflow["workflow_id"], workflow["evidence_lines"]) == ("llm_workflow", [1])


def test_same_line_detections_both_contribute():
    records = [detection(5), detection(5, "tool.call", "run")]
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    assert (workflow["pattern"], workflow["evidence_lines"]) == (["llm", "tool"], [5, 5])


def test_class_group_of_single_detection_methods():
    records = [detection(3, function="A.plan"), detection(9, "tool.call", "run", function="A.run")]
    assert patterns(ast_scanner.detect_workflow_patterns(records, [])) == [
        ("llm_tool_chain", ["llm", "tool"], ["A.plan", "A.run"], [3, 9])]


def test_method_and_class_record_merge_by_name_priority():
    # Both groups cover lines 3 and 5 with the pattern llm; the method's name wins (priority 0
    # for "setup" against 6 for "llm"), in the place of the first record with that key.
    records = [detection(3, function="Agent.setup"), detection(5, function="Agent.setup"),
               detection(8, "llm.config", "configure", function="Agent.other")]
    assert patterns(ast_scanner.detect_workflow_patterns(records, [])) == [
        ("agentic_setup_workflow", ["llm"], ["Agent.setup"], [3, 5])]


@pytest.mark.parametrize("method, steps, name", [
    # chat_workflow has no priority keyword (999): the class group's llm_workflow (6) replaces it.
    ("Bot.chat", [("llm.call", "create"), ("llm.call", "create")], "llm_workflow"),
    # agentic_rag_chain and rag_chain tie on "rag": the method's record stays.
    ("Bot.agent", [("llm.config", "similarity_search"), ("llm.call", "create")],
     "agentic_rag_chain"),
])
def test_later_record_replaces_only_on_lower_priority_number(method, steps, name):
    records = [detection(i + 1, call_type, callee, function=method)
               for i, (call_type, callee) in enumerate(steps)]
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    pattern_key = "_".join(workflow["pattern"])
    assert (workflow["workflow_id"], workflow["functions"]) == (name, [method])
    assert workflow["hash"] == short_hash(f"app.py:{name}:{pattern_key}")


def test_files_are_grouped_apart_and_never_merge():
    records = [detection(1, file="a.py"), detection(1, file="b.py"),
               detection(2, file="a.py"), detection(2, file="b.py")]
    workflows = ast_scanner.detect_workflow_patterns(records, [])
    assert [(w["file"], w["evidence_lines"]) for w in workflows] == [
        ("a.py", [1, 2]), ("b.py", [1, 2])]


def test_context_role_retriever_reaches_functions_and_methods_of_its_file():
    records = [detection(3, function="fetch"), detection(4, "tool.call", "run", function="fetch"),
               detection(10, function="Index.lookup"), detection(11, function="Index.lookup"),
               detection(3, function="fetch", file="other.py"),
               detection(4, "tool.call", "run", function="fetch", file="other.py")]
    contexts = [context("fetch", 2, role="retriever"),
                context("Index", 9, symbol_kind="class"),
                context("Index.lookup", 10, role="retriever")]
    workflows = ast_scanner.detect_workflow_patterns(records, contexts)
    assert [(w["file"], w["functions"], w["pattern"]) for w in workflows] == [
        ("app.py", ["fetch"], ["retriever"]),
        ("app.py", ["Index.lookup"], ["retriever"]),
        ("other.py", ["fetch"], ["llm", "tool"]),
    ]


def test_context_role_without_module_name_and_of_other_stages():
    records = [detection(3, function="Index.lookup"), detection(4, function="Index.lookup")]
    plain = context("Index.lookup", 2, role="retriever", module=None)
    signature_stage = {**context("Index.lookup", 2, role="retriever"), "stage": "signature"}
    assert ast_scanner.detect_workflow_patterns(records, [plain])[0]["pattern"] == ["retriever"]
    assert ast_scanner.detect_workflow_patterns(records, [signature_stage])[0]["pattern"] == \
        ["llm"]


@pytest.mark.parametrize("outer, inner", [("Agent", "Agent.run"), ("f", "f.inner")])
def test_group_sharing_a_name_with_its_members_keeps_both(outer, inner):
    # Detections in a class body (or a function) and in its methods (or nested functions).
    records = [detection(2, "tool.call", "run", function=outer), detection(5, function=inner),
               detection(7, "tool.call", "run", function=inner), detection(9, function=outer)]
    assert patterns(ast_scanner.detect_workflow_patterns(records, [])) == [
        ("complex_agentic_workflow", ["tool", "llm", "tool", "llm"], sorted([outer, inner]),
         [2, 5, 7, 9]),
        ("llm_tool_chain", ["llm", "tool"], [inner], [5, 7]),
    ]


def test_function_default_and_stable_line_order():
    first = detection(4, "tool.call", "run")
    second = detection(4)
    del first["function"], second["function"]
    records = [first, second, detection(1, function="module_level")]
    before = copy.deepcopy(records)
    [workflow] = ast_scanner.detect_workflow_patterns(records, [])
    assert (workflow["pattern"], workflow["functions"], workflow["evidence_lines"]) == (
        ["llm", "tool", "llm"], ["", "module_level"], [1, 4, 4])
    assert records == before


@pytest.mark.parametrize("records, error", [
    ([["not", "a", "record"]], AttributeError),
    ([detection(1, function=None), detection(2)], TypeError),
    ([detection(1, callee=7), detection(2)], AttributeError),
    ([detection(1, call_type=None), detection(2)], TypeError),
    ([detection("1"), detection(2)], TypeError),
])
def test_malformed_records_raise(records, error):
    with pytest.raises(error):
        ast_scanner.detect_workflow_patterns(records, [])


def test_arguments_by_position_or_name_only():
    assert ast_scanner.detect_workflow_patterns(detections=[], contexts=[]) == []
    with pytest.raises(TypeError):
        ast_scanner.detect_workflow_patterns([])
