"""Grouping a merged document's nodes into features."""

import pytest

from classifier_records import EMPTY_FEATURE
from kestrun.scanner.core import stage1_classifier as sc


def node(node_id, path="app/agent.py", cls=None, **fields):
    record = {"node_id": node_id, "repo_relative_path": path, "qualified_name": node_id}
    if cls is not None:
        record["class_context"] = cls
    record.update(fields)
    return record


def features(nodes, links=()):
    return sc.classify_all_features({"ast_nodes": nodes, "links": list(links)})


def members(records):
    return [(r["repo_relative_path"], r["class_context"], r["source_nodes"]) for r in records]


@pytest.mark.parametrize(
    "fields, key",
    [
        ({"repo_relative_path": "a.py", "file_path": "b.py", "class_context": "C"}, ("a.py", "C")),
        ({"repo_relative_path": "", "file_path": "b.py"}, ("b.py", "GLOBAL")),
        ({"repo_relative_path": None, "class_context": ""}, ("UNKNOWN", "GLOBAL")),
        ({}, ("UNKNOWN", "GLOBAL")),
    ],
)
def test_feature_key(fields, key):
    assert sc._feature_key_from_node(node=fields) == key


@pytest.mark.parametrize("document", [{}, {"ast_nodes": []}, {"ast_nodes": [], "links": None}])
def test_no_nodes_no_features(document):
    assert sc.classify_all_features(document) == []


def test_groups_in_order_of_first_appearance():
    records = features(
        [
            node("z1", "z.py"),
            node("a1", "a.py", "A"),
            node("z2", "z.py", "B"),
            node("z3", "z.py"),
            {"node_id": "u"},
        ]
    )
    assert members(records) == [
        ("z.py", "GLOBAL", ["z1", "z3"]),
        ("a.py", "A", ["a1"]),
        ("z.py", "B", ["z2"]),
        ("UNKNOWN", "GLOBAL", ["u"]),
    ]
    assert list(records[0]) == [
        *EMPTY_FEATURE,
        "repo_relative_path",
        "class_context",
    ]


def test_only_class_of_a_file_pulls_its_helpers():
    records = features(
        [
            node("search_tool"),
            node("Agent.run", cls="Agent"),
            node("main"),
            node("build", qualified_name=None, name="load_and_process_docs"),
        ]
    )
    assert members(records) == [
        ("app/agent.py", "GLOBAL", ["main"]),
        ("app/agent.py", "Agent", ["Agent.run", "search_tool", "build"]),
    ]
    assert [r["has_tools"] for r in records] == [False, True]
    assert records[1]["feature_kind"] == "tool_agent"


def test_emptied_module_level_group_is_still_a_feature():
    records = features([node("get_retriever"), node("RAG.answer", cls="RAG")])
    assert records[0] == {
        **EMPTY_FEATURE,
        "repo_relative_path": "app/agent.py",
        "class_context": "GLOBAL",
    }


def test_two_classes_pull_nothing_but_members_move_to_their_class():
    records = features(
        [
            node("helper_tool", function="Other.x"),
            node("A.a", cls="A"),
            node("B.b", cls="B"),
            node("deep", function="B.inner.fn"),
            node("plain", function="nodot"),
            node("lost", function="Missing.x"),
            node("empty", function=""),
        ]
    )
    assert members(records) == [
        ("app/agent.py", "GLOBAL", ["helper_tool", "plain", "lost", "empty"]),
        ("app/agent.py", "A", ["A.a"]),
        ("app/agent.py", "B", ["B.b", "deep"]),
    ]
    assert records[2]["has_tools"] is True


def test_member_moves_to_the_last_class_of_its_name_in_any_file():
    records = features(
        [
            node("m1", "one.py", function="Shared.go"),
            node("S1", "one.py", "Shared"),
            node("S2", "two.py", "Shared"),
            node("m2", "two.py", function="Shared.stop"),
            node("T", "two.py", "Other"),
        ]
    )
    assert members(records) == [
        ("one.py", "GLOBAL", []),
        ("one.py", "Shared", ["S1"]),
        ("two.py", "Shared", ["S2", "m1", "m2"]),
        ("two.py", "GLOBAL", []),
        ("two.py", "Other", ["T"]),
    ]


def test_moved_nodes_add_to_pulled_helpers_and_keep_scheduling_order():
    records = features(
        [
            node("x_tool", function="B.f"),
            node("y", function="A.f"),
            node("z", function="B.g"),
            node("B.init", cls="B"),
            node("A2", "other.py", "A"),
        ]
    )
    # Pass A pulls x_tool into B (its file's only class); pass B moves y to A, z to B.
    assert members(records) == [
        ("app/agent.py", "GLOBAL", []),
        ("app/agent.py", "B", ["B.init", "x_tool", "z"]),
        ("other.py", "A", ["A2", "y"]),
    ]


@pytest.mark.parametrize(
    "path, is_library",
    [
        ("app/prompts.py", True),
        ("app/myprompts.py", True),
        ("docs/prompts.md.bak/x.py", True),
        ("app/Prompts.py", False),
        ("app/prompts.pyc", False),
    ],
)
def test_prompt_files_are_prompt_libraries(path, is_library):
    nodes = [
        node("rewriter_judge", path),
        node("Templates.get", path, "Templates"),
    ]
    records = features(nodes, [{"ast_node_id": "rewriter_judge", "gitingest_artifact_id": "judge"}])
    kinds = [r["feature_kind"] for r in records]
    if not is_library:
        assert "prompt_library" not in kinds
        return
    assert kinds == ["prompt_library", "prompt_library"]
    # The pulled judge-named rewriter and its judge link no longer count; loop is off.
    assert [(r["has_llm_judge"], r["has_loop"]) for r in records] == [(False, False)] * 2


def test_prompt_library_judged_by_its_prompt_references():
    records = features(
        [
            node("a", "prompts.py", prompt_reference=None),
            node("b", "prompts.py", prompt_reference="GRADER_Evaluator"),
            node("c", "prompts.py", "C", node_type="retriever"),
        ]
    )
    assert [(r["has_llm_judge"], r["has_retrieval"]) for r in records] == [
        (True, False),
        (False, True),
    ]


def test_links_reach_every_group_that_holds_their_node():
    links = [
        {"ast_node_id": "shared", "gitingest_artifact_id": "git:a:prompt#judge"},
        {"ast_node_id": "nobody", "gitingest_artifact_id": "git:b:prompt#judge"},
        {"ast_node_id": "only_b", "gitingest_artifact_id": "git:c:prompt#1"},
    ]
    nodes = [
        node("shared", "a.py"),
        node("shared", "a.py"),
        node("shared", "b.py"),
        node("only_b", "b.py"),
        node("other", "c.py"),
    ]
    records = features(nodes, links)
    assert [r["has_llm_judge"] for r in records] == [True, True, False]


def test_links_match_by_qualified_name_when_a_node_has_no_id():
    nodes = [{"repo_relative_path": "a.py", "qualified_name": "Judge-less"}]
    links = [{"ast_node_id": "Judge-less", "gitingest_artifact_id": "git:x:prompt#JUDGE"}]
    assert features(nodes, links)[0]["has_llm_judge"] is True


@pytest.mark.parametrize(
    "document, error",
    [
        ([], AttributeError),
        ({"ast_nodes": [node("a", function=7)]}, TypeError),
        ({"ast_nodes": [node("a", function=[".", "x"])]}, AttributeError),
        ({"ast_nodes": [node("a", qualified_name=3), node("A.x", cls="A")]}, AttributeError),
        ({"ast_nodes": [node("a")], "links": None}, TypeError),
        ({"ast_nodes": [node("a")], "links": ["x"]}, AttributeError),
        ({"ast_nodes": [{"repo_relative_path": ["a"]}]}, TypeError),
    ],
)
def test_wrong_kinds_raise(document, error):
    with pytest.raises(error):
        sc.classify_all_features(document)


def test_document_is_not_changed():
    nodes = [node("get_tool"), node("A.x", cls="A"), node("y", function="A.y")]
    document = {"ast_nodes": nodes, "links": []}
    before = repr(document)
    features(nodes)
    sc.classify_all_features(document)
    assert repr(document) == before
