"""Source-analysis records become merger nodes: the preference rule, which records count,
ids and their collisions, and the warning for a line that is not JSON."""

import hashlib
import json

import pytest

from kestrun.scanner.core import merger

STANDARD_KEYS = [
    "node_id",
    "repo_relative_path",
    "qualified_name",
    "prompt_reference",
    "prompt_file",
    "function_context",
    "node_type",
    "raw_hash",
    "normalized_hash",
    "template_normalized_hash",
]


def write_lines(path, lines):
    path.write_text("\n".join(lines), encoding="utf-8")
    return str(path)


def md5_16(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()[:16]


@pytest.mark.parametrize(
    ("record", "expected"),
    [
        # The first non-empty source wins.
        ({"id": "n1", "feature_id": "f", "file": "a.py"}, {"node_id": "n1", "repo_relative_path": "a.py"}),
        ({"node_id": "", "id": "n2"}, {"node_id": "n2"}),
        # All empty: the last source's own value, or null when that key is absent.
        ({"id": "n", "file": ""}, {"repo_relative_path": None}),
        ({"id": "n", "file": "", "prompt_file": ""}, {"repo_relative_path": ""}),
        ({"id": "n", "name": 0, "variable_name": []}, {"qualified_name": []}),
        # Metadata fills an empty own value only.
        (
            {"id": "n", "prompt_reference": "OWN", "metadata": {"prompt_reference": "META"}},
            {"prompt_reference": "OWN"},
        ),
        (
            {"id": "n", "prompt_reference": "", "metadata": {"prompt_reference": "META"}},
            {"prompt_reference": "META"},
        ),
        (
            {"id": "n", "metadata": {"prompt_hash": "r", "prompt_hash_normalized": "m"}},
            {"raw_hash": "r", "normalized_hash": "m", "template_normalized_hash": None},
        ),
        (
            {"id": "n", "metadata": {"template_normalized_hash": "t", "prompt_file": "p.md"}},
            {"template_normalized_hash": None, "prompt_file": "p.md"},
        ),
        ({"id": "n", "role": "tool", "call_type": "llm.call"}, {"node_type": "tool"}),
        ({"id": "n", "type": "", "role": "", "call_type": "llm.call"}, {"node_type": "llm.call"}),
        ({"id": "n", "class_context": "Agent"}, {"function_context": "Agent"}),
    ],
)
def test_preference_rule(record, expected):
    node = merger._normalize_ast_node(record)
    assert list(node)[:10] == STANDARD_KEYS
    for key, value in expected.items():
        assert node[key] == value


def test_pass_through_keys_follow_in_record_order_and_share_nested_values():
    arguments = {"positional": ["x"]}
    record = {
        "stage": "detection",
        "file": "app.py",
        "feature_id": "f1",
        "name": "n",
        "metadata": {"prompt_hash": "h"},
        "callee": "client.create",
        "repo_relative_path": "src/app.py",
        "arguments": arguments,
        "line": 7,
    }
    node = merger._normalize_ast_node(record)
    assert list(node) == STANDARD_KEYS + ["stage", "callee", "arguments", "line"]
    assert node["repo_relative_path"] == "src/app.py"
    assert node["arguments"] is arguments
    assert "metadata" in record  # the record is read, never changed


@pytest.mark.parametrize("record", [{"id": ""}, {"node_id": None, "feature_id": 0}, {"stage": "x"}])
def test_record_without_id_gives_no_node(record):
    assert merger._normalize_ast_node(record) is None


def test_metadata_that_is_no_map_fails_when_looked_into():
    assert merger._normalize_ast_node({"id": "n", "prompt_reference": "r", "prompt_file": "f",
                                       "raw_hash": "h", "normalized_hash": "m", "metadata": 5})
    with pytest.raises(AttributeError):
        merger._normalize_ast_node({"id": "n", "metadata": 5})


ANALYSIS_OUTPUT = [
    {"stage": "detection", "file": "app.py", "feature_id": "d1", "call_type": "llm.call",
     "callee": "client.create", "function": "ask", "line": 3,
     "metadata": {"prompt_hash": "abc", "prompt_reference": "SYSTEM"}},
    {"stage": "detection", "file": "app.py", "feature_id": "d2", "call_type": "prompt.definition",
     "callee": "=PROMPT", "line": 2},
    {"stage": "context", "file": "app.py", "feature_id": "c1", "qualified_name": "app.ask",
     "name": "ask", "role": "agent", "class_context": None, "symbol_kind": "function", "line": 3},
    {"stage": "context", "file": "app.py", "feature_id": "c1", "qualified_name": "dup"},
    {"stage": "signature", "file": "app.py", "feature_id": "s1", "qualified_name": "app.ask"},
    {"stage": "workflow", "file": "app.py", "feature_id": "w1"},
    {"stage": "call_graph", "graph_id": "g", "nodes": [
        {"id": "c1", "name": "app.ask", "type": "function", "file": "app.py"},
        {"id": "p1", "name": "=PROMPT", "call_type": "prompt.definition", "file": "app.py"},
        {"id": "p2", "name": "ChatPromptTemplate.template", "call_type": "prompt.definition",
         "type": "prompt", "file": "app.py", "line": 9},
    ]},
    {"stage": "global_graph", "nodes": [{"id": "gg", "name": "x"}]},
    {"stage": "global_metadata", "prompt_definitions": [
        {"name": "SYSTEM", "qualified_name": "app.SYSTEM", "file": "app.py", "line": 1,
         "hash": "h1"},
    ]},
    {"stage": "context", "id": "by-id", "file": "b.py"},
]


def test_which_records_become_nodes(tmp_path):
    path = write_lines(tmp_path / "ast_output.jsonl", [json.dumps(r) for r in ANALYSIS_OUTPUT])
    nodes = merger.load_ast_nodes(path)
    assert [n["node_id"] for n in nodes] == [
        "d1", "c1", "p2", md5_16("app.py:app.SYSTEM:1"), "by-id"]
    detection, context, keyword_prompt, constant, _ = nodes
    assert detection["node_type"] == "llm.call"
    assert detection["qualified_name"] is None and detection["function_context"] is None
    assert detection["prompt_reference"] == "SYSTEM" and detection["raw_hash"] == "abc"
    assert context["qualified_name"] == "app.ask" and context["node_type"] == "agent"
    assert keyword_prompt["qualified_name"] == "ChatPromptTemplate.template"
    assert constant == {
        "node_id": md5_16("app.py:app.SYSTEM:1"),
        "repo_relative_path": "app.py",
        "qualified_name": "app.SYSTEM",
        "prompt_reference": "SYSTEM",
        "prompt_file": "app.py",
        "function_context": None,
        "node_type": "prompt.constant",
        "raw_hash": "h1",
        "normalized_hash": "",
        "template_normalized_hash": "",
    }


def test_prompt_definition_ids_keep_files_apart_and_collapse_within_one(tmp_path):
    # Without the file in the id, a/agent.py and b/agent.py would share one node.
    definitions = [
        {"qualified_name": "run.prompt", "line": 12, "file": "a/agent.py", "name": "prompt"},
        {"qualified_name": "run.prompt", "line": 12, "file": "b\\agent.py", "name": "prompt"},
        {"qualified_name": "run.prompt", "line": 12, "file": "./a/agent.py", "name": "again"},
        {},
        {"qualified_name": "", "line": 0},
    ]
    record = {"stage": "global_metadata", "prompt_definitions": definitions}
    nodes = merger.load_ast_nodes(write_lines(tmp_path / "a.jsonl", [json.dumps(record)]))
    assert [n["node_id"] for n in nodes] == [
        md5_16("a/agent.py:run.prompt:12"),
        md5_16("b/agent.py:run.prompt:12"),
        md5_16(":0"),  # no file: the id of the text ":0", shared by both entries
    ]
    assert nodes[0]["prompt_reference"] == "prompt"  # the first of a file and line wins
    assert nodes[2] == dict.fromkeys(STANDARD_KEYS, "") | {
        "node_id": md5_16(":0"), "function_context": None, "node_type": "prompt.constant"}


def test_first_record_of_an_id_wins_whole(tmp_path):
    lines = [
        json.dumps({"id": "x", "file": "a.py"}),
        json.dumps({"id": "x", "file": "b.py", "metadata": {"prompt_reference": "LATE"}}),
        json.dumps({"node_id": 1}),
        json.dumps({"node_id": 1.0}),  # equal to 1, as in a Python set
        json.dumps({"node_id": True}),
    ]
    nodes = merger.load_ast_nodes(write_lines(tmp_path / "a.jsonl", lines))
    assert [(n["node_id"], n["repo_relative_path"], n["prompt_reference"]) for n in nodes] == [
        ("x", "a.py", None), (1, None, None)]


def test_invalid_lines_are_reported_by_physical_number_and_skipped(tmp_path, capsys):
    path = tmp_path / "a.jsonl"
    path.write_bytes(b'{"id": "a"}\n\n  \r\n\t\n{oops\r{"id": "b"}\n[1,\n')
    nodes = merger.load_ast_nodes(str(path))
    assert [n["node_id"] for n in nodes] == ["a", "b"]
    assert capsys.readouterr().out.splitlines() == [
        "Warning: Skipping invalid JSON at line 5: "
        "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
        "Warning: Skipping invalid JSON at line 7: Expecting value: line 1 column 4 (char 3)",
    ]


@pytest.mark.parametrize(
    ("line", "error"),
    [
        ("[1, 2]", AttributeError),  # a JSON value that is no object
        ('{"stage": "call_graph", "nodes": [{"call_type": "prompt.definition", "name": 3}]}',
         AttributeError),
        ('{"id": ["unhashable"]}', TypeError),
    ],
)
def test_other_faults_end_the_loading(tmp_path, line, error):
    with pytest.raises(error):
        merger.load_ast_nodes(write_lines(tmp_path / "a.jsonl", ['{"id": "ok"}', line]))


def test_empty_files_and_unreadable_ones(tmp_path):
    assert merger.load_ast_nodes(write_lines(tmp_path / "empty.jsonl", [])) == []
    assert merger.load_ast_nodes(write_lines(tmp_path / "blank.jsonl", ["", "  ", ""])) == []
    with pytest.raises(FileNotFoundError):
        merger.load_ast_nodes(str(tmp_path / "missing.jsonl"))
    bad = tmp_path / "bad.jsonl"
    bad.write_bytes(b'{"id": "a"}\n{"id": "\xff"}\n')
    with pytest.raises(UnicodeDecodeError):
        merger.load_ast_nodes(str(bad))
