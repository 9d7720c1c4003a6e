"""Time of the artifact merger's stage entry on synthetic inputs of N and 2N nodes and artifacts.

The inputs stand in for a repository of N/5 source files with five prompts, a dependency
record and a context per file: detections that name their prompt, contexts, prompt-constant
nodes with hashes, and one node in ten that names neither a path nor a prompt (matched by hash
only). Each size runs `run_merger` (loading, merge, validation, writing) and the report gives
the times and their ratio, which stays near 2 when the merge is linear. With --one-file every
node and artifact names the same file, so that each node's path finds every artifact while it
agrees with only a few of them. With --shared-name every one of N/2 agent files defines
SYSTEM_PROMPT and a call passes it on, so that each node's reference finds every file's
artifacts (--identical: the same text, one hash, in every file).

    .venv/bin/python bench/merger_scaling.py [--nodes 50000] [--repeat 3]
        [--one-file | --shared-name [--identical]]
"""

import argparse
import hashlib
import json
import pathlib
import tempfile
import time

from kestrun.scanner.core import merger


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def synthetic_inputs(count, one_file=False):
    """The node records (as ast_output.jsonl holds them) and the artifact document."""
    groups = max(1, count // 5)  # five prompts per module and per function
    nodes, artifacts = [], []
    for i in range(count):
        file = "pkg/module.py" if one_file else f"pkg{i % 97}/module_{i % groups}.py"
        name = f"PROMPT_{i}"
        full = digest(name)
        artifacts.append({
            "path": file if i % 10 else f"docs/guide_{i}.md",
            "symbol_hints": {"repo_relative_path": file, "qualified_var": f"mod{i % groups}.{name}",
                             "variable_names": [name], "function_context": f"run_{i % groups}"},
            "config_keys": [], "dependencies": [], "entities": [], "compliance_tags": [],
            "type": "prompt_block" if i % 7 else "dependency_extraction",
            "hashes": {"raw_hash": full, "normalized_hash": digest(name.lower()),
                       "template_normalized_hash": digest(name + "{VAR}")},
            "detected_pattern": "triple_quoted_string" if i % 2 else "fstring",
            "references_files": [f"{file}#{name}"],
        })
        kind = i % 10
        if kind == 0:  # neither path nor reference: found by its hash alone
            nodes.append({"node_id": f"n{i}", "raw_hash": full[:16]})
        elif kind < 5:
            nodes.append({"stage": "detection", "file": file, "feature_id": f"n{i}",
                          "call_type": "llm.call", "callee": "client.chat", "line": i,
                          "metadata": {"prompt_reference": name, "prompt_hash": full[:16]}})
        elif kind < 8:
            nodes.append({"stage": "context", "file": file, "feature_id": f"n{i}",
                          "qualified_name": f"run_{i % groups}", "name": "run", "role": "agent",
                          "class_context": None, "line": i})
        else:
            nodes.append({"stage": "detection", "file": file, "feature_id": f"n{i}",
                          "call_type": "tool.call", "callee": "tool.run", "line": i})
    document = {"stage": "external_metadata", "source": "digest", "summary": {},
                "artifacts": artifacts}
    return nodes, document


def shared_name_inputs(count, identical):
    """Per agent file, its prompt and dependency artifacts as the preprocessor writes them, the
    prompt's definition and a call that names it."""
    nodes, artifacts = [], []
    for i in range(count // 2):
        file = f"agents/a{i}/agent.py"
        full = digest("You are a helpful agent." if identical else f"You are agent {i}.")
        hints = {"repo_relative_path": file, "variable_names": ["SYSTEM_PROMPT"],
                 "function_names": ["run"], "function_context": None,
                 "qualified_var": "agent.SYSTEM_PROMPT"}
        for kind in ("dependency_extraction", "prompt_block"):
            artifacts.append({"path": file, "symbol_hints": dict(hints), "config_keys": [],
                              "dependencies": [], "entities": [], "compliance_tags": [],
                              "type": kind, "hashes": {"raw_hash": full},
                              "detected_pattern": "triple_quoted_string"})
        nodes.append({"stage": "global_metadata", "prompt_definitions": [
            {"file": file, "name": "SYSTEM_PROMPT", "qualified_name": "agent.SYSTEM_PROMPT",
             "line": 3, "hash": full[:16]}]})
        nodes.append({"stage": "detection", "file": file, "feature_id": f"call{i}",
                      "call_type": "llm.call", "callee": "create", "line": 10,
                      "metadata": {"prompt_reference": "SYSTEM_PROMPT", "prompt_hash": full[:16]}})
    return nodes, {"stage": "external_metadata", "source": "digest", "summary": {},
                   "artifacts": artifacts}


def write_inputs(directory, count, options):
    if options.shared_name:
        nodes, document = shared_name_inputs(count, options.identical)
    else:
        nodes, document = synthetic_inputs(count, options.one_file)
    ast_path = directory / f"ast_{count}.jsonl"
    ast_path.write_text("\n".join(json.dumps(n) for n in nodes), encoding="utf-8")
    git_path = directory / f"git_{count}.json"
    git_path.write_text(json.dumps(document), encoding="utf-8")
    return str(ast_path), str(git_path)


def best_time(ast_path, git_path, output, repeat):
    best = float("inf")
    for _ in range(repeat):
        started = time.perf_counter()
        merger.run_merger(ast_path=ast_path, git_path=git_path, output_path=output)
        best = min(best, time.perf_counter() - started)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--one-file", action="store_true")
    parser.add_argument("--shared-name", action="store_true")
    parser.add_argument("--identical", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        directory = pathlib.Path(temporary)
        times = {}
        for count in (options.nodes, 2 * options.nodes):
            ast_path, git_path = write_inputs(directory, count, options)
            output = str(directory / f"context_{count}.json")
            times[count] = best_time(ast_path, git_path, output, options.repeat)
            stats = json.loads(pathlib.Path(output).read_text())["stats"]
            print(f"{count:>8} nodes, {count:>8} artifacts: {times[count]:.3f} s "
                  f"({stats['links_total']} links, {stats['links_hard']} hard)")
        ratio = times[2 * options.nodes] / times[options.nodes]
        print(f"ratio for twice the input: {ratio:.2f}")


if __name__ == "__main__":
    main()
