"""The merge into the merged document, the stage entry and the command line."""

import json
import random
import re
import subprocess
import sys

import pytest

from kestrun.scanner.core import merger

H64 = "fedcba9876543210" + "0" * 48


def prompt(path, name, pattern="fstring", **extra):
    return {"path": path, "type": "prompt_block", "detected_pattern": pattern,
            "symbol_hints": {"repo_relative_path": path, "qualified_var": f"m.{name}",
                             "variable_names": [name]}} | extra


def test_artifact_ids_order_and_replacement_in_the_callers_document():
    config = {"path": "conf.yaml", "type": "config_file"}
    p1 = prompt("a.py", "ONE")
    dependency = {"path": "requirements.txt", "type": "dependency_file"}
    p1_again = prompt("a.py", "ONE", "triple_quoted_string")
    p2 = prompt("b.py", "TWO")
    denied = prompt("c.py", "API_KEY_PROMPT")
    incoming = [config, p1, dependency, p1_again, p2, denied]
    document = {"stage": "external_metadata", "summary": {"prompt_blocks": 4}, "artifacts": incoming}
    nodes = []

    merged = merger.merge(nodes, document, "ast.jsonl", "git.json")

    assert merged["gitingest_data"] is document and merged["ast_nodes"] is nodes
    assert document["artifacts"] is not incoming
    assert document["artifacts"] == [config, dependency, p1_again, p2]
    assert document["artifacts"][2] is p1_again
    assert [a["artifact_id"] for a in incoming] == [
        "git:conf.yaml:config_file#0", "git:a.py:prompt_block#ONE",
        "git:requirements.txt:dependency_file#2", "git:a.py:prompt_block#ONE",
        "git:b.py:prompt_block#TWO", "git:c.py:prompt_block#API_KEY_PROMPT"]
    assert list(document) == ["stage", "summary", "artifacts"]
    assert document["summary"] == {"prompt_blocks": 4}
    assert merged["stats"] == {"ast_nodes": 0, "gitingest_artifacts": 4, "links_total": 0,
                               "links_hard": 0, "links_soft": 0}


def test_first_prompt_block_stays_unless_only_a_later_one_is_triple_quoted():
    first, second = prompt("a.py", "ONE"), prompt("a.py", "ONE")
    document = {"artifacts": [first, second]}
    merger.merge([], document, "a", "g")
    assert document["artifacts"][0] is first


def test_empty_merge_and_document_layout():
    document = {"stage": "external_metadata"}
    merged = merger.merge([], document, "ast.jsonl", "git.json")
    assert list(merged) == ["scan_version_id", "ast_source", "gitingest_source", "ast_nodes",
                            "gitingest_data", "links", "stats"]
    assert document == {"stage": "external_metadata", "artifacts": []}
    assert merged["links"] == [] and set(merged["stats"].values()) == {0}
    assert list(merged["stats"]) == ["ast_nodes", "gitingest_artifacts", "links_total",
                                     "links_hard", "links_soft"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?_[0-9a-f]{8}",
                        merged["scan_version_id"])
    assert merger.merge([], {}, "a", "b")["scan_version_id"] != merged["scan_version_id"]


def test_links_hard_first_then_by_ids_and_statistics():
    soft_md = {"path": "docs/p.md", "type": "prompt_block", "detected_pattern": "markdown",
               "references_files": ["src/x.py#R"],
               "symbol_hints": {"repo_relative_path": "docs/p.md", "variable_names": ["Z"]}}
    soft_md2 = soft_md | {"path": "docs/q.md", "symbol_hints": {"repo_relative_path": "docs/q.md",
                                                                   "variable_names": ["Y"]}}
    hard = prompt("b.py", "SYSTEM")
    nodes = [
        {"node_id": "z-node", "prompt_reference": "SYSTEM"},
        {"node_id": "b-node", "prompt_file": "docs/p.md", "repo_relative_path": "src/x.py",
         "prompt_reference": "R"},
        {"node_id": "a-node", "prompt_file": "docs/q.md", "repo_relative_path": "src/x.py",
         "prompt_reference": "R"},
        {"node_id": "lonely"},
    ]
    merged = merger.merge(nodes, {"artifacts": [soft_md, hard, soft_md2]}, "a", "g")
    assert [(l["ast_node_id"], l["link_confidence"]) for l in merged["links"]] == [
        ("z-node", "hard"), ("a-node", "soft"), ("b-node", "soft")]
    assert merged["stats"] == {"ast_nodes": 4, "gitingest_artifacts": 3, "links_total": 3,
                               "links_hard": 1, "links_soft": 2}
    assert merged["ast_nodes"] is nodes and nodes[3] == {"node_id": "lonely"}


def test_numeric_node_ids_sort_exactly_as_python_compares_them():
    # Past 64 bits, and past a float's 53-bit mantissa, only an exact comparison keeps the order.
    ids = [2**70, 2**64 + 1, float(2**64), 2**53 + 1, float(2**53), 5, True, 10**400, 1e308,
           -2**64, -1e300]
    nodes = [{"node_id": node_id, "prompt_reference": "SYSTEM"} for node_id in ids]
    merged = merger.merge(nodes, {"artifacts": [prompt("b.py", "SYSTEM")]}, "a", "g")
    assert [l["ast_node_id"] for l in merged["links"]] == sorted(ids)


def test_failed_validation_keeps_the_changes_to_the_callers_document():
    # A node without an id links as "unknown", which no node carries.
    artifact = prompt("a.py", "SYSTEM")
    document = {"artifacts": [artifact, prompt("a.py", "SYSTEM")]}
    with pytest.raises(ValueError) as raised:
        merger.merge([{"prompt_reference": "SYSTEM"}], document, "a", "g")
    assert str(raised.value) == "Link references unknown AST node: unknown"
    assert document["artifacts"] == [artifact] and document["artifacts"][0] is artifact
    assert artifact["artifact_id"] == "git:a.py:prompt_block#SYSTEM"


@pytest.mark.parametrize("document", [[], "text"])
def test_a_document_that_is_no_mapping_fails(document):
    with pytest.raises(AttributeError):
        merger.merge([], document, "a", "g")


def expected_links(nodes, artifacts):
    """The links the unnarrowed candidate search gives (each node against the indices,
    then the whole linkable list)."""
    path_index, symbol_index = merger.build_artifact_indices(artifacts)
    links, pairs = [], set()
    for node in nodes:
        for link in merger.choose_best_links(
                merger.link_candidates(node, artifacts, path_index, symbol_index)):
            pair = (link["ast_node_id"], link["gitingest_artifact_id"])
            if pair not in pairs:
                pairs.add(pair)
                links.append(link)
    return sorted(links, key=lambda l: (l["link_confidence"] != "hard", l["ast_node_id"],
                                        l["gitingest_artifact_id"]))


def random_case(rng, artifact_counts):
    paths = ["a.py", "src/a.py", "docs/p.md", "b/p.md", "x.py", ""]
    names = ["R", "S", "T", ""]
    hashes = ["1111111111111111", "2222222222222222", ""]
    artifacts = []
    for _ in range(rng.randrange(*artifact_counts)):
        path = rng.choice(paths)
        hints = {"repo_relative_path": rng.choice(paths), "variable_names": [rng.choice(names)],
                 "function_context": rng.choice(["f", "g", ""])}
        if rng.random() < 0.3:
            hints["qualified_var"] = "m." + rng.choice(names)
        artifacts.append({
            "path": path, "type": rng.choice(["prompt_block", "config_file", "notes"]),
            "detected_pattern": rng.choice(["fstring", "triple_quoted_string"]),
            "symbol_hints": hints,
            "hashes": {k: rng.choice(hashes) + "0" * 48 for k in
                       ("raw_hash", "normalized_hash", "template_normalized_hash")},
            "references_files": [rng.choice(paths) + "#" + rng.choice(names)],
        })
    nodes = [{
        "node_id": f"n{i}", "repo_relative_path": rng.choice(paths),
        "prompt_file": rng.choice(paths), "prompt_reference": rng.choice(names + ["Q"]),
        "qualified_name": rng.choice(["f", "h", ""]), "function_context": rng.choice(["g", ""]),
        "raw_hash": rng.choice(hashes), "normalized_hash": rng.choice(hashes),
        "template_normalized_hash": rng.choice(hashes),
    } for i in range(rng.randrange(1, 8))]
    return nodes, artifacts


# Many artifacts under a few paths give nodes more index hits than are scored one by one.
@pytest.mark.parametrize("artifact_counts, rounds", [((1, 12), 400), ((250, 400), 30)],
                         ids=["few-artifacts", "many-hits"])
def test_merge_finds_exactly_the_links_of_the_full_search(artifact_counts, rounds):
    rng = random.Random(17)
    for _ in range(rounds):
        nodes, artifacts = random_case(rng, artifact_counts)
        merged = merger.merge(nodes, {"artifacts": artifacts}, "a", "g")
        assert merged["links"] == expected_links(nodes, merged["gitingest_data"]["artifacts"])


def shared_name_case(rng):
    """Many files that define the same few names: the names gather far more artifacts than are
    scored one by one, and the files differ in every value a rule compares."""
    folders = ["a", "b/c", "d/e/f", ""]
    file_names = ["agent.py", "prompts.md", "x.py"]
    hashes = ["1111111111111111", "2222222222222222", "3333333333333333"]
    names = ["SYSTEM_PROMPT", "SYSTEM PROMPT", " SYSTEM_PROMPT", "OTHER"]
    paths = [f"{rng.choice(folders)}/f{i}/{rng.choice(file_names)}".lstrip("/")
             for i in range(rng.randrange(70, 160))]
    artifacts = []
    for path in paths:
        for _ in range(rng.choice([1, 1, 2])):
            hints = {"repo_relative_path": rng.choice([path, path, path, "", rng.choice(paths)]),
                     "variable_names": rng.sample(names, rng.randrange(1, 3)),
                     "function_context": rng.choice(["run", "ask", ""])}
            if rng.random() < 0.3:
                hints["qualified_var"] = "m." + rng.choice(names)
            artifacts.append({
                "path": rng.choice([path, path, rng.choice(paths)]),
                "type": rng.choice(["prompt_block", "prompt_block", "dependency_extraction"]),
                "detected_pattern": rng.choice(["fstring", "triple_quoted_string"]),
                "symbol_hints": hints,
                "hashes": {k: rng.choice(hashes + [""]) + "0" * 48 for k in
                           ("raw_hash", "normalized_hash", "template_normalized_hash")},
                "references_files": [rng.choice(paths) + "#" + rng.choice(names)],
            })
    nodes = []
    for i in range(rng.randrange(5, 25)):
        path = rng.choice(paths + [""])
        nodes.append({
            "node_id": f"n{i}", "repo_relative_path": rng.choice([path, path, ""]),
            "prompt_file": rng.choice([path, "", rng.choice(paths)]),
            "prompt_reference": rng.choice(names),
            "qualified_name": rng.choice(["run", "m.SYSTEM_PROMPT", ""]),
            "function_context": rng.choice(["ask", ""]),
            "raw_hash": rng.choice(hashes + [""]), "normalized_hash": rng.choice(hashes + [""]),
            "template_normalized_hash": rng.choice(hashes + [""]),
        })
    return nodes, artifacts


def test_a_name_shared_by_many_files_links_as_the_full_search():
    rng = random.Random(68)
    for _ in range(60):
        nodes, artifacts = shared_name_case(rng)
        merged = merger.merge(nodes, {"artifacts": artifacts}, "a", "g")
        assert merged["links"] == expected_links(nodes, merged["gitingest_data"]["artifacts"])


def agents(count, identical):
    """One SYSTEM_PROMPT per agent file as the preprocessor files it, the last file deepest;
    a prompt definition (its own file as prompt file) and a call (its file only) per file."""
    paths = [f"agents/a{i}/agent.py" for i in range(count - 1)] + ["agents/x/deep/agent.py"]
    artifacts, nodes = [], []
    for i, path in enumerate(paths):
        text_hash = ("0" if identical else f"{i:x}").rjust(16, "7") + "0" * 48
        artifacts.append(prompt(path, "SYSTEM_PROMPT", "triple_quoted_string",
                                hashes={"raw_hash": text_hash}))
        nodes.append({"node_id": f"def{i}", "repo_relative_path": path, "prompt_file": path,
                      "prompt_reference": "SYSTEM_PROMPT", "raw_hash": text_hash[:16]})
        nodes.append({"node_id": f"call{i}", "repo_relative_path": path,
                      "prompt_reference": "SYSTEM_PROMPT", "raw_hash": text_hash[:16]})
    return paths, nodes, artifacts


# Every artifact ranks alike for a call of an identical text but its own file's path, so the
# call links to the deepest, and among those the first; a distinct text links it to its own.
@pytest.mark.parametrize("identical", [False, True], ids=["distinct-texts", "identical-texts"])
def test_agents_sharing_a_prompt_name_link_as_their_ranking_says(identical):
    paths, nodes, artifacts = agents(100, identical)
    merged = merger.merge(nodes, {"artifacts": artifacts}, "a", "g")
    linked = {link["ast_node_id"]: link["gitingest_artifact_id"] for link in merged["links"]}
    own = [f"git:{path}:prompt_block#SYSTEM_PROMPT" for path in paths]
    assert [linked[f"def{i}"] for i in range(100)] == own
    assert [linked[f"call{i}"] for i in range(100)] == (own[-1:] * 100 if identical else own)
    assert merged["links"] == expected_links(nodes, merged["gitingest_data"]["artifacts"])


# The stage entry and the command line.

NODE_LINES = [
    {"stage": "detection", "file": "app/agent.py", "feature_id": "d1", "call_type": "llm.call",
     "callee": "client.chat", "line": 4, "metadata": {"prompt_reference": "SYSTEM_PROMPT"}},
    {"stage": "context", "file": "app/agent.py", "feature_id": "c1", "qualified_name": "agent.ask",
     "name": "ask", "role": "agent", "class_context": None, "doc": "Répond"},
]
DOCUMENT = {
    "stage": "external_metadata", "source": "gitingest_output.txt", "summary": {},
    "artifacts": [
        prompt("app/prompts.py", "SYSTEM_PROMPT"),
        prompt("app/prompts.py", "SYSTEM_PROMPT", "triple_quoted_string"),
        {"path": "requirements.txt", "type": "dependency_file"},
    ],
}


@pytest.fixture
def inputs(tmp_path):
    ast_path = tmp_path / "ast_output.jsonl"
    ast_path.write_text("\n".join(json.dumps(r) for r in NODE_LINES), encoding="utf-8")
    git_path = tmp_path / "gitingest_metadata.json"
    git_path.write_text(json.dumps(DOCUMENT), encoding="utf-8")
    return str(ast_path), str(git_path)


def test_run_merger_writes_the_document_in_ascii(inputs, tmp_path):
    output = str(tmp_path / "context.json")
    assert merger.run_merger(ast_path=inputs[0], git_path=inputs[1], output_path=output) == output
    written = open(output, encoding="ascii").read()
    document = json.loads(written)
    assert written == json.dumps(document, indent=2)
    assert "\\u00e9" in written and not written.endswith("\n")
    assert document["ast_source"] == inputs[0] and document["gitingest_source"] == inputs[1]
    assert [(l["ast_node_id"], l["gitingest_artifact_id"], l["link_confidence"])
            for l in document["links"]] == [
        ("d1", "git:app/prompts.py:prompt_block#SYSTEM_PROMPT", "hard")]
    assert document["gitingest_data"]["artifacts"][1]["detected_pattern"] == "triple_quoted_string"


def test_run_merger_names_the_missing_input_ast_first(inputs, tmp_path):
    missing = str(tmp_path / "nope")
    with pytest.raises(FileNotFoundError) as raised:
        merger.run_merger(missing, missing + "2", str(tmp_path / "out.json"))
    assert str(raised.value) == f"AST file does not exist: {missing}"
    with pytest.raises(FileNotFoundError) as raised:
        merger.run_merger(inputs[0], missing, str(tmp_path / "out.json"))
    assert str(raised.value) == f"Gitingest file does not exist: {missing}"
    with pytest.raises(IsADirectoryError):
        merger.run_merger(str(tmp_path), inputs[1], str(tmp_path / "out.json"))


def test_failed_merge_leaves_the_output_untouched(inputs, tmp_path):
    output = tmp_path / "context.json"
    output.write_text("previous", encoding="utf-8")
    not_a_document = tmp_path / "list.json"
    not_a_document.write_text("[]", encoding="utf-8")
    with pytest.raises(AttributeError):
        merger.run_merger(inputs[0], str(not_a_document), str(output))
    assert output.read_text(encoding="utf-8") == "previous"
    with pytest.raises(FileNotFoundError):
        merger.run_merger(inputs[0], inputs[1], str(tmp_path / "no_dir" / "out.json"))


def run_main(args, cwd):
    return subprocess.run([sys.executable, "-m", "kestrun.scanner.core.merger", *args], cwd=cwd,
                          capture_output=True, text=True)


def test_command_line(inputs, tmp_path):
    done = run_main(["--ast", inputs[0], "--git", inputs[1]], cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"Loading AST nodes from {inputs[0]}...",
        "  Loaded 2 AST nodes",
        f"Loading Gitingest data from {inputs[1]}...",
        "  Loaded 3 artifacts",
        "Merging and reconciling...",
        "Writing merged output to merged.json...",
        "",
        "Merge complete!",
        "  AST nodes: 2",
        "  Gitingest artifacts: 2",
        "  Links total: 1",
        "    Hard links: 1",
        "    Soft links: 0",
    ]
    assert json.loads((tmp_path / "merged.json").read_text())["stats"]["links_hard"] == 1


def test_command_line_errors(inputs, tmp_path):
    usage = run_main(["--ast", inputs[0]], cwd=tmp_path)
    assert usage.returncode == 2 and "--git" in usage.stderr
    helped = run_main(["--help"], cwd=tmp_path)
    assert helped.returncode == 0
    assert "Merge AST and Gitingest scans into unified metadata with reconciled links." in helped.stdout
    assert "Output path for merged JSON (default: merged.json)" in helped.stdout
    not_a_document = tmp_path / "list.json"
    not_a_document.write_text("[]", encoding="utf-8")
    failed = run_main(["--ast", inputs[0], "--git", str(not_a_document), "--out", "o.json"],
                      cwd=tmp_path)
    assert failed.returncode == 1 and "AttributeError" in failed.stderr
    assert failed.stdout.splitlines()[-1] == f"Loading Gitingest data from {not_a_document}..."
    assert not (tmp_path / "o.json").exists()
