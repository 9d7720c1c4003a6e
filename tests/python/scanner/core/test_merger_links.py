"""Link candidates, their choice and the validation gates."""

import pytest

from kestrun.scanner.core import merger

H64 = "0123456789abcdef" + "a" * 48
H16 = H64[:16]


def candidates(node, *artifacts):
    for position, artifact in enumerate(artifacts):
        artifact.setdefault("artifact_id", f"git:{position}")
        artifact.setdefault("type", "prompt_block")
    path_index, symbol_index = merger.build_artifact_indices(list(artifacts))
    return merger.link_candidates(node, list(artifacts), path_index, symbol_index)


def summary(found):
    return [
        (c["link"]["link_confidence"], [e["type"] for e in c["link"]["evidence"]], c["score"])
        for c in found
    ]


MD_REF = {"path": "prompts/system.md", "references_files": ["app/agent.py#R"],
          "symbol_hints": {"repo_relative_path": "prompts/system.md"}}


@pytest.mark.parametrize(
    ("node", "artifact", "expected"),
    [
        ({"prompt_reference": "R"}, {"path": "a.py", "symbol_hints": {"variable_names": ["R"]}},
         [("hard", ["symbol_match"], 1000)]),
        ({"prompt_file": "p/a.py", "raw_hash": H16},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py"}, "hashes": {"raw_hash": H64}},
         [("hard", ["path_match", "raw_hash_equal"], 1150)]),
        ({"prompt_file": "p/a.py", "raw_hash": H16, "normalized_hash": H16, "template_normalized_hash": H16},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py"},
          "hashes": {"raw_hash": H64, "normalized_hash": H64, "template_normalized_hash": H64}},
         [("hard", ["path_match", "template_normalized_hash_equal"], 1200)]),
        ({"repo_relative_path": "other.py", "raw_hash": H16},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py"}, "hashes": {"raw_hash": H64}},
         []),
        ({"normalized_hash": H16}, {"path": "p/a.py", "hashes": {"normalized_hash": H64}},
         [("hard", ["normalized_hash_equal"], 600)]),
        ({"prompt_file": "x/a.py", "raw_hash": H16},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py"}, "hashes": {"raw_hash": H64}},
         [("hard", ["path_match_basename_only", "raw_hash_equal"], 700)]),
        ({"repo_relative_path": "p/a.py", "qualified_name": "ask"},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py", "function_context": "ask"}},
         [("hard", ["function_match", "path_match"], 800)]),
        ({"repo_relative_path": "p/a.py", "prompt_file": "p/a.py", "qualified_name": "ask"},
         {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py", "function_context": "ask"}},
         [("hard", ["path_match", "function_match"], 1300)]),
        ({"qualified_name": "ask"}, {"path": "p/a.py", "symbol_hints": {"function_context": "ask"}}, []),
        ({"prompt_file": "p/a.py"}, {"path": "p/a.py", "symbol_hints": {"repo_relative_path": "p/a.py"}}, []),
        ({"prompt_file": "prompts/system.md", "repo_relative_path": "app/agent.py", "prompt_reference": "R"},
         MD_REF, [("soft", ["path_match", "section_match"], 1100)]),
        ({"prompt_file": "prompts/system.md", "prompt_reference": "R"},
         MD_REF, [("hard", ["path_match", "section_match"], 1100)]),
        ({"prompt_file": "prompts/system.md", "repo_relative_path": "app/agent.py", "prompt_reference": "R"},
         dict(MD_REF, symbol_hints={"repo_relative_path": "prompts/system.md", "variable_names": ["R"]}),
         [("hard", ["symbol_match", "path_match", "section_match"], 2100)]),
        ({"repo_relative_path": "app/agent.py", "prompt_reference": "R"},
         {"path": "docs/a.md", "references_files": ["x#R"]}, [("hard", ["section_match"], 600)]),
    ],
)
def test_scores_and_decisions(node, artifact, expected):
    assert summary(candidates(node, artifact)) == expected


def test_candidate_record_layout():
    [found] = candidates({"prompt_reference": "R"},
                         {"path": "src/prompts/a.md", "symbol_hints": {
                             "variable_names": ["R"], "repo_relative_path": "src/prompts/a.md"}})
    assert list(found) == ["link", "score", "has_symbol_match", "has_function_match",
                           "has_hash_match", "path_depth"]
    assert found["link"] == {"ast_node_id": "unknown", "gitingest_artifact_id": "git:0",
                             "link_confidence": "hard",
                             "evidence": [{"type": "symbol_match", "value": "R"},
                                          {"type": "section_match", "value": "R"}]}
    assert (found["has_symbol_match"], found["has_hash_match"], found["path_depth"]) == (True, False, 2)


def test_nodes_that_no_index_finds_are_compared_with_every_linkable_artifact():
    artifacts = [
        {"path": "a.py", "hashes": {"raw_hash": H64}},
        {"path": "b.py", "type": "notes", "hashes": {"raw_hash": H64}},  # never linked
        {"path": "c.py", "hashes": {"raw_hash": H64}},
    ]
    found = candidates({"raw_hash": H16, "prompt_reference": "nothing"}, *artifacts)
    assert [c["link"]["gitingest_artifact_id"] for c in found] == ["git:0", "git:2"]


def test_indexed_candidates_come_in_artifact_order_and_the_last_per_id():
    artifacts = [
        {"path": "p.py", "type": "config_file", "artifact_id": "dup", "symbol_hints": {"variable_names": ["R"]}},
        {"path": "q.py", "type": "config_file", "artifact_id": "B", "symbol_hints": {"variable_names": ["R"]}},
        {"path": "r.py", "type": "config_file", "artifact_id": "dup", "symbol_hints": {"variable_names": ["R"]}},
    ]
    path_index, symbol_index = merger.build_artifact_indices(artifacts)
    assert symbol_index["R"] == artifacts
    assert symbol_index["R"][0] is artifacts[0]
    found = merger.link_candidates({"prompt_reference": "R", "node_id": "n"}, artifacts,
                                   path_index, symbol_index)
    assert [c["link"]["gitingest_artifact_id"] for c in found] == ["B", "dup"]


def test_indices_file_every_linkable_artifact_under_each_name():
    artifact = {"type": "prompt_block", "path": "./a\\b.py",
                "symbol_hints": {"repo_relative_path": "a/b.py", "qualified_var": "m.SYS TEM",
                                 "variable_names": ["x", ""]}}
    denied = {"type": "prompt_block", "path": "a/b.py", "symbol_hints": {"variable_names": ["API_KEY"]}}
    path_index, symbol_index = merger.build_artifact_indices([artifact, denied])
    assert path_index == {"a/b.py": [artifact, artifact]}
    assert symbol_index == {"m.SYS_TEM": [artifact], "SYS_TEM": [artifact], "x": [artifact], "": [artifact]}


def test_an_artifact_without_id_fails():
    with pytest.raises(KeyError):
        merger.link_candidates({}, [{"type": "notes"}], {}, {})


def candidate(confidence, evidence=("symbol_match",), score=1000, symbol=False, function=False,
              hashed=False, depth=0, name="a"):
    return {
        "link": {"ast_node_id": "n", "gitingest_artifact_id": name, "link_confidence": confidence,
                 "evidence": [{"type": t, "value": True} for t in evidence]},
        "score": score, "has_symbol_match": symbol, "has_function_match": function,
        "has_hash_match": hashed, "path_depth": depth,
    }


def chosen(*found):
    return [link["gitingest_artifact_id"] for link in merger.choose_best_links(list(found))]


def test_link_choice():
    assert merger.choose_best_links([]) == []
    assert chosen(candidate("soft", ["path_match"]), candidate("soft", ["path_match_basename_only"])) == []
    assert chosen(candidate("soft", ["raw_hash_equal"], name="raw"),
                  candidate("soft", ["raw_hash_equal", "section_match"], name="section")) == ["section"]
    assert chosen(candidate("soft", ["section_match"], name="s"), candidate("hard", name="h")) == ["h"]
    assert chosen(candidate("hard", score=5000, name="rich"),
                  candidate("hard", score=10, symbol=True, name="symbol")) == ["symbol"]
    assert chosen(candidate("hard", score=10, depth=5, name="deep"),
                  candidate("hard", score=20, name="score")) == ["score"]
    assert chosen(candidate("hard", depth=1, name="shallow"),
                  candidate("hard", depth=2, name="deep")) == ["deep"]
    assert chosen(candidate("hard", name="first"), candidate("hard", name="second")) == ["first"]
    assert chosen(candidate("maybe", name="odd")) == []
    soft = [candidate("soft", ["section_match"], score=s, name=str(s)) for s in (1, 5, 3, 4, 2)]
    assert chosen(*soft) == ["5", "4", "3"]
    assert chosen(*soft[:2]) == ["5", "1"]


def test_a_score_beyond_the_float_range_still_ranks():
    assert chosen(candidate("hard", score=10**20, name="big"),
                  candidate("hard", score=10**400, name="huge")) == ["huge"]


def test_chosen_links_are_the_candidates_own_objects():
    found = [candidate("hard")]
    assert merger.choose_best_links(found)[0] is found[0]["link"]


NODES = [{"node_id": "n1"}, {"node_id": "n2"}]
ARTIFACTS = [{"artifact_id": "a1"}, {"artifact_id": "a2"}]


def link(node="n1", artifact="a1", confidence="hard", types=("symbol_match",)):
    return {"ast_node_id": node, "gitingest_artifact_id": artifact, "link_confidence": confidence,
            "evidence": [{"type": t} for t in types]}


@pytest.mark.parametrize(
    ("links", "message"),
    [
        ([link(node="zz", artifact="yy")], "Link references unknown AST node: zz"),
        ([link(artifact="yy")], "Link references unknown artifact: yy"),
        ([link(), link(confidence="soft")], "Duplicate link found: ('n1', 'a1')"),
        ([link(node="n'1") | {"ast_node_id": "n'1"}], "Link references unknown AST node: n'1"),
        ([link(types=["path_match"])],
         "Hard link missing required evidence: n1 -> a1, evidence types: {'path_match'}"),
        ([link(types=[])], "Hard link missing required evidence: n1 -> a1, evidence types: set()"),
        ([link(types=["path_match"]), link(node="zz")],
         "Hard link missing required evidence: n1 -> a1, evidence types: {'path_match'}"),
    ],
)
def test_validation_gates(links, message):
    with pytest.raises(ValueError) as raised:
        merger.validate_links(links, NODES, ARTIFACTS)
    assert str(raised.value) == message


def test_validation_passes():
    assert merger.validate_links([], [], []) is None
    merger.validate_links([link(confidence="soft", types=["path_match"]), link(node="n2")],
                          NODES, ARTIFACTS)
    merger.validate_links([link(node=None)], [{}], ARTIFACTS)
    with pytest.raises(KeyError):
        merger.validate_links([{"ast_node_id": "n1"}], NODES, ARTIFACTS)
