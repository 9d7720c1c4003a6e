"""Flags, kind and record of one feature, on small merged nodes."""

import pytest

from classifier_records import EMPTY_FEATURE
from kestrun.scanner.core import stage1_classifier as sc

FLAG_ORDER = [
    "has_retrieval",
    "has_tools",
    "has_llm_judge",
    "has_loop",
    "has_agent",
    "has_task",
    "has_crew",
]


def set_flags(nodes, links=()):
    flags = sc._infer_flags_from_nodes(nodes, list(links))
    assert list(flags) == FLAG_ORDER
    return {name for name, value in flags.items() if value is True}


@pytest.mark.parametrize(
    "nodes, expected",
    [
        pytest.param([], set(), id="nothing"),
        pytest.param([{"calls": [{"kind": "VectorRetriever"}]}], {"has_retrieval"}, id="call kind"),
        pytest.param([{"calls": [{"kind": "ToolCall"}, {}]}], {"has_tools"}, id="call kind tool"),
        pytest.param(
            [{"node_type": "RETRIEVER.query"}], {"has_retrieval"}, id="node_type any case"
        ),
        pytest.param([{"role": "tool_user"}], {"has_tools"}, id="role"),
        pytest.param([{"call_type": "tool.definition"}], {"has_tools"}, id="call_type"),
        pytest.param([{"node_type": None, "role": None}], set(), id="null reads None"),
        pytest.param([{"node_type": ["retriever"]}], {"has_retrieval"}, id="list text form"),
        pytest.param([{"workflow_stage": "evaluate"}], {"has_llm_judge"}, id="evaluate stage"),
        pytest.param([{"workflow_stage": "Evaluate"}], set(), id="stage exact"),
        pytest.param([{"qualified_name": "Quality.JUDGE_answer"}], {"has_llm_judge"}, id="judge"),
        pytest.param([{"prompt_reference": "prompts/Evaluator.md"}], {"has_llm_judge"}, id="ref"),
        pytest.param([{"prompt_reference": None, "qualified_name": None}], set(), id="nulls"),
        pytest.param([{"qualified_name": "QueryReWriter"}], {"has_loop"}, id="rewriter name"),
        pytest.param([{"qualified_name": "x.iterate_until"}], {"has_loop"}, id="iterate name"),
        pytest.param([{"workflow_stage": "refine"}], {"has_loop"}, id="refine stage"),
        pytest.param([{"workflow_stage": "rewriter"}], set(), id="stage list exact"),
        pytest.param([{"call_type": "agent.definition"}], {"has_agent"}, id="agent"),
        pytest.param([{"call_type": "Agent.definition"}], set(), id="agent exact"),
        pytest.param([{"call_type": "task.definition"}], {"has_task"}, id="task"),
        pytest.param([{"call_type": "crew.invocation"}], {"has_crew"}, id="crew"),
        pytest.param(
            [{"call_type": "llm.call"}, {"call_type": "agent.definition"}],
            {"has_agent", "has_tools"},
            id="agent makes llm call a tool",
        ),
        pytest.param([{"call_type": "llm.call"}], set(), id="llm call alone"),
        pytest.param(
            [{"call_type": "agent.definition"}, {"node_type": "llm"}],
            {"has_agent", "has_tools"},
            id="agent with llm node",
        ),
        pytest.param(
            [{"call_type": "agent.definition"}, {"node_type": "LLM"}],
            {"has_agent"},
            id="llm node_type exact",
        ),
        pytest.param(
            [{"call_type": "agent.definition"}, {"role": "LLM_caller"}],
            {"has_agent", "has_tools"},
            id="llm role any case",
        ),
        pytest.param(
            [
                {
                    "call_type": "agent.definition",
                    "arguments": {"keyword_args": {"allow_delegation": "True"}},
                }
            ],
            {"has_agent", "has_tools"},
            id="delegating agent",
        ),
        pytest.param(
            [{"call_type": "agent.definition", "arguments": {"keyword_args": {"role": "x"}}}],
            {"has_agent"},
            id="agent without tools",
        ),
    ],
)
def test_flag_rules(nodes, expected):
    assert set_flags(nodes) == expected


@pytest.mark.parametrize(
    "artifact_id, judged",
    [("git:docs/JUDGE.md:prompt#1", True), ("git:a/evaluator.py:prompt#x", True), ("git:a", False)],
)
def test_links_judge_by_artifact_id(artifact_id, judged):
    flags = set_flags([], [{"ast_node_id": "n", "gitingest_artifact_id": artifact_id}])
    assert flags == ({"has_llm_judge"} if judged else set())


def test_link_without_artifact_id_sets_nothing():
    assert set_flags([], [{}]) == set()


@pytest.mark.parametrize(
    "nodes, links, error, text",
    [
        ([["not a map"]], [], AttributeError, "'list' object has no attribute 'get'"),
        ([{"calls": None}], [], TypeError, "'NoneType' object is not iterable"),
        ([{"calls": [{"kind": None}]}], [], AttributeError, "'NoneType' object has no attribute"),
        ([{"calls": ["retriever"]}], [], AttributeError, "'str' object has no attribute 'get'"),
        ([{"qualified_name": 7}], [], AttributeError, "'int' object has no attribute 'lower'"),
        ([{"prompt_reference": ["judge"]}], [], AttributeError, "'list' object has no"),
        ([], [{"gitingest_artifact_id": None}], AttributeError, "'NoneType' object has no"),
        ([], [3], AttributeError, "'int' object has no attribute 'get'"),
        (
            [{"call_type": "agent.definition", "arguments": "tools"}],
            [],
            AttributeError,
            "'str' object has no attribute 'get'",
        ),
        (
            [{"call_type": "agent.definition", "arguments": {"keyword_args": 1}}],
            [],
            TypeError,
            "argument of type 'int' is not iterable",
        ),
    ],
)
def test_fields_of_the_wrong_kind_raise_the_interpreters_errors(nodes, links, error, text):
    with pytest.raises(error, match="^" + text.replace("(", r"\(")):
        sc._infer_flags_from_nodes(nodes, links)


@pytest.mark.parametrize(
    "falsy_or_unread",
    [
        {"qualified_name": 0, "prompt_reference": []},
        # Arguments are read only for an agent definition in a group with an agent.
        {"call_type": "task.definition", "arguments": 5},
    ],
)
def test_values_never_read_as_text_raise_nothing(falsy_or_unread):
    sc._infer_flags_from_nodes([falsy_or_unread], [])


def flags(**set_true):
    values = dict.fromkeys(FLAG_ORDER, False)
    values.update(set_true)
    return values


@pytest.mark.parametrize(
    "given, kind",
    [
        (flags(), "generic_llm_feature"),
        (
            flags(has_agent=True, has_task=True, has_retrieval=True, has_loop=True),
            "multi_agent_orchestration",
        ),
        (flags(has_agent=True, has_crew=True), "multi_agent_orchestration"),
        (flags(has_agent=True), "generic_llm_feature"),
        (flags(has_retrieval=True, has_loop=True, has_tools=True), "agentic_rag"),
        (flags(has_retrieval=True, has_tools=True), "simple_rag"),
        (flags(has_tools=True, has_llm_judge=True), "tool_agent"),
        (flags(has_llm_judge=True), "validation_pipeline"),
        (flags(has_retrieval=True, has_llm_judge=True), "validation_pipeline"),
        (flags(has_loop=True), "generic_llm_feature"),
        # Truth values, as the rules test them.
        ({"has_retrieval": 1, "has_loop": "yes"}, "agentic_rag"),
    ],
)
def test_kind_precedence(given, kind):
    assert sc._determine_feature_kind(given) == kind


@pytest.mark.parametrize(
    "given, missing",
    [
        ({}, "has_retrieval"),
        ({"has_retrieval": True}, "has_loop"),
        ({"has_retrieval": False}, "has_tools"),
        ({"has_retrieval": False, "has_tools": False}, "has_llm_judge"),
        ({"has_retrieval": False, "has_tools": True}, None),
        ({"has_retrieval": False, "has_tools": False, "has_llm_judge": True}, None),
    ],
)
def test_kind_rules_after_the_first_need_the_flags_they_reach(given, missing):
    if missing is None:
        sc._determine_feature_kind(given)
        return
    with pytest.raises(KeyError) as raised:
        sc._determine_feature_kind(given)
    assert raised.value.args == (missing,)


def test_empty_feature():
    assert sc.classify_feature([], []) == EMPTY_FEATURE


@pytest.mark.parametrize("pulled, kind", [(0, "validation_pipeline"), (1, "tool_agent")])
def test_pulled_helpers_make_a_judge_a_tool_agent(pulled, kind):
    record = sc.classify_feature([{"node_id": "a", "qualified_name": "judge"}], [], pulled)
    assert (record["feature_kind"], record["has_tools"]) == (kind, pulled > 0)
    assert (
        sc.classify_feature(
            feature_nodes=[{"qualified_name": "judge"}], links=[], pulled_helper_count=pulled
        )["feature_kind"]
        == kind
    )


def test_pulled_count_must_compare_with_zero():
    with pytest.raises(TypeError, match="'>' not supported between instances of 'str' and 'int'"):
        sc.classify_feature([], [], "1")


def test_source_nodes_take_node_id_even_when_null():
    nodes = [
        {"node_id": None, "qualified_name": "ignored"},
        {"qualified_name": "by_name"},
        {},
        {"node_id": "n1"},
        {"node_id": "n1"},
    ]
    record = sc.classify_feature(nodes, [])
    assert record["source_nodes"] == [None, "by_name", None, "n1", "n1"]
    assert record["feature_id"] is None
    assert list(record) == list(EMPTY_FEATURE)
