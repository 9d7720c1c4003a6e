"""Mutated source-analysis outputs and artifact documents through the artifact merger, each in
a child process.

Seeds are the benchmark's synthetic inputs at a small size. Every mutation is written to
ast_output.jsonl and gitingest_metadata.json in a directory and merged by run_merger in a fresh
interpreter (tests/fuzz/runner.py).

    .venv/bin/python tests/fuzz/fuzz_merger.py [--runs N] [--seed S] [--workers W] [--nodes N]

Exits with status 1 when a child crashed.
"""

import copy
import json
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import runner  # noqa: E402

sys.path.insert(0, str(runner.ROOT / "bench"))

import merger_scaling as shapes  # noqa: E402

CHILD = """
import os
from kestrun.scanner.core import merger

def run(directory):
    merger.run_merger(os.path.join(directory, "ast_output.jsonl"),
                      os.path.join(directory, "gitingest_metadata.json"),
                      os.path.join(directory, "context.json"))
"""
ODD_VALUES = [None, 0, 7, -1.5, True, "", ".", "..", "a\\\\b/../c.md", "x#y", "__init__.P",
              [], ["x"], [""], {}, {"a": 1}]
NODE_KEYS = ["node_id", "id", "feature_id", "file", "prompt_file", "repo_relative_path",
             "prompt_reference", "qualified_name", "function_context", "raw_hash",
             "normalized_hash", "template_normalized_hash", "metadata", "stage", "call_type",
             "nodes", "prompt_definitions"]
ARTIFACT_KEYS = ["path", "type", "symbol_hints", "hashes", "references_files", "artifact_id",
                 "detected_pattern"]
HINT_KEYS = ["repo_relative_path", "qualified_var", "variable_names", "function_context"]


def mutate_record(records, keys, rng):
    if not records:
        return
    index = rng.randrange(len(records))
    record = records[index]
    if not isinstance(record, dict) or rng.random() < 0.05:
        records[index] = copy.deepcopy(rng.choice(ODD_VALUES))
        return
    if rng.random() < 0.3 and isinstance(record.get("symbol_hints"), dict):
        record = record["symbol_hints"]
        keys = HINT_KEYS
    key = rng.choice(keys)
    action = rng.random()
    if action < 0.2:
        record.pop(key, None)
    elif action < 0.3:
        record[key] = "x" * rng.randint(1, 200_000) + rng.choice(["/a.md", "é", "\U0001f600"])
    else:
        record[key] = copy.deepcopy(rng.choice(ODD_VALUES))


def mutate_structure(nodes, artifacts, rng):
    """Whole-list changes: one shared path, one shared name, one shared hash, duplicates."""
    choice = rng.randrange(4)
    for record in nodes + artifacts:
        if not isinstance(record, dict):
            continue
        if choice == 0:
            record["file"] = "one.py"
            if isinstance(record.get("symbol_hints"), dict):
                record["symbol_hints"]["repo_relative_path"] = "one.py"
        elif choice == 1:
            record["prompt_reference"] = "P"
            if isinstance(record.get("symbol_hints"), dict):
                record["symbol_hints"]["variable_names"] = ["P"]
        elif choice == 2:
            record["raw_hash"] = "0" * 16
            record["hashes"] = {"raw_hash": "0" * 64}
    if choice == 3:
        nodes.extend(nodes[: rng.randint(1, max(1, len(nodes)))])


def damaged(data, rng):
    """Byte-level damage: truncation, a flipped byte, invalid UTF-8 or deep nesting."""
    data = bytearray(data)
    choice = rng.randrange(4)
    if choice == 0:
        return bytes(data[: rng.randrange(len(data) + 1)])
    if choice == 1 and data:
        data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data)
    if choice == 2:
        return rng.choice([b"\xef\xbb\xbf", b"\xff", b"\xed\xa0\x80"]) + bytes(data)
    depth = rng.choice([5_000, 100_000])
    return b'{"id": ' + b"[" * depth + b"]" * depth + b"}\n" + bytes(data)


def mutated_inputs(rng, count, runs):
    # Many files, one file that every node and artifact names, or one prompt name that every
    # file defines (with distinct or identical texts).
    seeds = [shapes.synthetic_inputs(count, one_file) for one_file in (False, True)]
    seeds += [shapes.shared_name_inputs(count, identical) for identical in (False, True)]
    for _ in range(runs):
        seed_nodes, seed_document = rng.choice(seeds)
        nodes = copy.deepcopy(seed_nodes)
        document = copy.deepcopy(seed_document)
        for _ in range(rng.randint(1, 8)):
            if rng.random() < 0.5:
                mutate_record(nodes, NODE_KEYS, rng)
            else:
                mutate_record(document["artifacts"], ARTIFACT_KEYS, rng)
        if rng.random() < 0.3:
            mutate_structure(nodes, document["artifacts"], rng)
        ast_text = "\n".join(json.dumps(node) for node in nodes).encode("utf-8")
        git_text = json.dumps(document).encode("utf-8")
        if rng.random() < 0.15:
            ast_text = damaged(ast_text, rng)
        if rng.random() < 0.1:
            git_text = damaged(git_text, rng)
        yield {"ast_output.jsonl": ast_text, "gitingest_metadata.json": git_text}


def main():
    args = common_args.parse(__doc__.splitlines()[0], nodes=True)
    rng = random.Random(args.seed)
    inputs = mutated_inputs(rng, args.nodes, args.runs)
    empty = {"ast_output.jsonl": b"", "gitingest_metadata.json": b"{}"}
    report = runner.fuzz("merger", CHILD, inputs, empty, "", args.workers)
    report.print()
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
