"""The merger's tables, artifact ids and the path, symbol, function, section and hash
matchers."""

import json

import pytest

from kestrun.scanner.core import merger

H64 = "0123456789abcdef" + "f" * 48


def test_tables():
    assert merger.DENYLIST_IDENTIFIERS == {
        "FILE_PATHS", "API_KEY", "API_SECRET", "TOKEN", "PASSWORD", "DATABASE_URL",
        "CONNECTION_STRING", "CONFIG_PATH", "__init__", "__main__", "__version__"}
    assert merger.LINKABLE_ARTIFACT_TYPES == {
        "prompt_block", "config_file", "schema_file", "dependency_file",
        "dependency_extraction", "compliance_file"}
    assert merger.Evidence.__total__ is False
    assert list(merger.Link.__annotations__) == [
        "ast_node_id", "gitingest_artifact_id", "link_confidence", "evidence"]
    assert list(merger.LinkCandidate.__annotations__) == [
        "link", "score", "has_symbol_match", "has_function_match", "has_hash_match", "path_depth"]


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("src//a/./b/../c.md", "src/a/c.md"),
        ("src\\\\a\\.\\b\\..\\c.md", "src/a/c.md"),
        ("./", "."),
        ("x/..", "."),
        ("../../a/", "../../a"),
        ("/../a", "/a"),
        ("C:\\repo\\..\\x.py", "C:/x.py"),
        ("c:..\\x", "c:../x"),
        ("Dir/ My File.MD", "Dir/ My File.MD"),
        ("", ""),
        (None, ""),
    ],
)
def test_normalize_path(path, expected):
    assert merger.normalize_path(path) == expected


@pytest.mark.parametrize(
    ("path", "expected"),
    [("./src\\app.py", "src/app.py"), ("././a", "a"), ("./", "."), ("", ""), (None, "")],
)
def test_norm_repo_path(path, expected):
    assert merger.norm_repo_path(path) == expected


@pytest.mark.parametrize(
    ("symbol", "expected"),
    [("  SYSTEM PROMPT\n", "SYSTEM_PROMPT"), ("a\tb", "a\tb"), ("", ""), (None, "")],
)
def test_normalize_symbol(symbol, expected):
    assert merger.normalize_symbol(symbol) == expected


@pytest.mark.parametrize(
    ("a", "b", "expected"),
    [
        ("prompts/sys.md", "./prompts/sys.md", (True, False)),
        ("prompts\\sys.md", "prompts/sys.md", (True, False)),
        ("docs/sys.md", "prompts/sys.md", (False, True)),
        ("C:sys.md", "docs/sys.md", (False, True)),
        ("", "", (False, False)),
        ("App.md", "app.md", (False, False)),
    ],
)
def test_same_path(a, b, expected):
    assert merger.same_path(a, b) == expected


@pytest.mark.parametrize(
    ("a", "b", "expected"),
    [(None, "a.py", (False, False)), ("a/b.py", "a\\b.py", (True, True)),
     ("x/b.py", "y/b.py", (False, True))],
)
def test_path_match(a, b, expected):
    assert merger.path_match(a, b) == expected


@pytest.mark.parametrize(
    ("artifact", "expected"),
    [
        ({"path": "./p/a.py", "symbol_hints": {"variable_names": []}, "detected_pattern": "fstring"},
         ("p/a.py", "fstring")),
        ({"path": "a.py"}, ("a.py", "")),
        ({"path": "a.py", "symbol_hints": None}, ("a.py", "")),
        ({"path": "a.py", "symbol_hints": {"repo_relative_path": "src/a.py",
                                           "qualified_var": "a.b.SYSTEM_PROMPT"}},
         ("src/a.py", "SYSTEM_PROMPT")),
        ({"symbol_hints": {"variable_names": ["", "x"]}, "detected_pattern": "p"}, ("", "")),
    ],
)
def test_artifact_key(artifact, expected):
    assert merger.artifact_key(artifact) == expected


def test_prefer_triple_quoted_returns_an_argument_itself():
    plain, other = {"detected_pattern": "fstring"}, {"detected_pattern": "fstring"}
    triple, triple2 = {"detected_pattern": "triple_quoted_string"}, {"detected_pattern": "triple_quoted_string"}
    assert merger.prefer_triple_quoted(plain, other) is plain
    assert merger.prefer_triple_quoted(triple, triple2) is triple
    assert merger.prefer_triple_quoted(plain, triple) is triple
    assert merger.prefer_triple_quoted(triple, plain) is triple


@pytest.mark.parametrize(
    ("node", "hints", "expected"),
    [
        ({"prompt_reference": "SYSTEM"}, {"qualified_var": "app.SYSTEM"}, "app.SYSTEM"),
        ({"prompt_reference": "app.SYSTEM"}, {"qualified_var": "app.SYSTEM"}, "app.SYSTEM"),
        ({"prompt_reference": "B"}, {"qualified_var": "app.A", "variable_names": ["A", "B"]}, "B"),
        ({"prompt_reference": "system"}, {"qualified_var": "app.SYSTEM"}, None),
        ({}, {"qualified_var": "SYSTEM", "variable_names": ["SYSTEM"]}, None),
    ],
)
def test_symbol_match(node, hints, expected):
    assert merger.symbol_match(node, {"symbol_hints": hints}) == expected


@pytest.mark.parametrize(
    ("node", "hints", "expected"),
    [
        ({"qualified_name": "ask", "function_context": "ask"}, {"function_context": "ask"}, "ask"),
        ({"qualified_name": "mod.ask", "function_context": "ask"}, {"function_context": "ask"}, "ask"),
        ({"qualified_name": "ask"}, {}, None),
        ({"qualified_name": "ask"}, {"function_context": ""}, None),
        ({"qualified_name": 2**64}, {"function_context": 2.0**64}, 2**64),
        ({"function_context": -2**70}, {"function_context": -2.0**70}, -2**70),
        ({"qualified_name": 2**64 + 1}, {"function_context": 2.0**64}, None),
    ],
)
def test_function_match(node, hints, expected):
    assert merger.function_match(node, {"symbol_hints": hints}) == expected


@pytest.mark.parametrize(
    ("node", "artifact", "expected"),
    [
        ({"raw_hash": H64[:16]}, {"hashes": {"raw_hash": H64}}, (True, False, False)),
        ({"prompt_hash": H64[:16]}, {"hashes": {"raw_hash": H64}}, (True, False, False)),
        ({"raw_hash": "", "prompt_hash": H64[:16]}, {"hashes": {}, "raw_hash": H64},
         (True, False, False)),
        ({"prompt_hash_normalized": "abc"}, {"hashes": {"normalized_hash": "abc"}},
         (False, True, False)),
        ({"template_normalized_hash": H64[:16]},
         {"hashes": {"template_normalized_hash": H64}}, (False, False, True)),
        ({"raw_hash": H64[:16].upper()}, {"hashes": {"raw_hash": H64}}, (False, False, False)),
        ({}, {}, (False, False, False)),
    ],
)
def test_hash_agree(node, artifact, expected):
    result = merger.hash_agree(node, artifact)
    assert list(result) == ["raw_hash", "normalized_hash", "template_normalized_hash"]
    assert tuple(result.values()) == expected


@pytest.mark.parametrize(
    ("node", "artifact", "expected"),
    [
        ({"prompt_reference": "Intro"}, {"path": "docs/p.md", "symbol_hints": {"variable_names": ["Intro"]}}, "Intro"),
        ({"prompt_reference": "Intro"}, {"path": "docs/p.MD", "symbol_hints": {"variable_names": ["Intro"]}}, None),
        ({"prompt_reference": "Intro"}, {"path": "p.md", "references_files": ["x.py", "p.md#Other", "p.md#a#Intro"]}, "Intro"),
        ({}, {"path": "p.md", "references_files": ["p.md#"]}, None),
        ({"prompt_reference": "Intro"}, {"path": "p.py", "references_files": ["p.md#Intro"]}, None),
    ],
)
def test_section_match(node, artifact, expected):
    assert merger.section_match(node, artifact) == expected


@pytest.mark.parametrize(
    ("artifact", "expected"),
    [
        ({"type": "dependency_extraction"}, False),
        ({"type": "notes"}, True),
        ({"type": ""}, True),
        ({}, True),
        ({"type": "prompt_block", "symbol_hints": {"variable_names": ["max_tokens_prompt"]}}, True),
        ({"type": "prompt_block", "symbol_hints": {"qualified_var": "__init__.SYSTEM_PROMPT"}}, True),
        ({"type": "prompt_block", "symbol_hints": {"qualified_var": "pkg.__INIT__x"}}, True),
        ({"type": "prompt_block", "symbol_hints": {"variable_names": ["", "SYSTEM"]}}, False),
    ],
)
def test_is_non_prompt(artifact, expected):
    assert merger.is_non_prompt(artifact) is expected


@pytest.mark.parametrize(
    "matcher",
    [merger.symbol_match, merger.function_match, merger.section_match, merger.is_non_prompt],
)
def test_null_symbol_hints_fail_in_the_matchers(matcher):
    node = {"prompt_reference": "R", "qualified_name": "q"}
    artifact = {"type": "prompt_block", "path": "a.md", "symbol_hints": None}
    with pytest.raises(AttributeError):
        matcher(artifact) if matcher is merger.is_non_prompt else matcher(node, artifact)


def test_null_hashes_fail_in_hash_agree():
    with pytest.raises(AttributeError):
        merger.hash_agree({"raw_hash": "a"}, {"hashes": None})


def write_json(path, value):
    path.write_text(json.dumps(value), encoding="utf-8")
    return str(path)


def test_load_git_artifacts_ids(tmp_path):
    artifacts = [
        {"path": "prompts/system.md", "type": "prompt_block",
         "symbol_hints": {"qualified_var": "app.prompts.SYSTEM_PROMPT"}},
        {"path": "a.py", "type": "prompt_block",
         "symbol_hints": {"qualified_var": "", "variable_names": ["SYSTEM_PROMPT"]}},
        {},
        {"path": "b.py", "type": "config_file", "symbol_hints": {"variable_names": [""]}},
        {"artifact_id": None, "path": "kept.py"},
        {"path": "c.py", "type": "prompt_block",
         "symbol_hints": {"qualified_var": "pkg.", "variable_names": ["X"]}},
        {"path": 7, "type": "config_file", "symbol_hints": {"variable_names": [3]}},
    ]
    loaded = merger.load_git_artifacts(write_json(tmp_path / "doc.json", {"artifacts": artifacts}))
    assert [a["artifact_id"] for a in loaded] == [
        "git:prompts/system.md:prompt_block#SYSTEM_PROMPT",
        "git:a.py:prompt_block#SYSTEM_PROMPT",
        "git:unknown_2:unknown#2",
        "git:b.py:config_file#3",
        None,
        "git:c.py:prompt_block#5",
        "git:7:config_file#3",
    ]
    assert list(loaded[0])[-1] == "artifact_id"


@pytest.mark.parametrize("document", [{"artifacts": []}, []])
def test_load_git_artifacts_of_empty_documents(tmp_path, document):
    assert merger.load_git_artifacts(write_json(tmp_path / "doc.json", document)) == []


@pytest.mark.parametrize("document", [{}, {"stage": "external_metadata"}, "text", 3])
def test_load_git_artifacts_rejects_other_shapes(tmp_path, document):
    with pytest.raises(ValueError) as raised:
        merger.load_git_artifacts(write_json(tmp_path / "doc.json", document))
    assert str(raised.value) == (
        "Unexpected Gitingest format: expected dict with 'artifacts' or list")
