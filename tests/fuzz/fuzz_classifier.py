"""Mutated merged documents through the stage-1 feature classifier, each in a child process.

Seeds are the benchmark's document shapes at a small size. Every mutation is written to a
file and classified by run_classifier in a fresh interpreter (tests/fuzz/runner.py).

    .venv/bin/python tests/fuzz/fuzz_classifier.py [--runs N] [--seed S] [--workers W] [--nodes N]

Exits with status 1 when a child crashed.
"""

import copy
import json
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import mutations  # noqa: E402
import runner  # noqa: E402

sys.path.insert(0, str(runner.ROOT / "bench"))

import classifier_throughput as shapes  # noqa: E402

CHILD = """
import os
from kestrun.scanner.core import stage1_classifier

def run(path):
    stage1_classifier.run_classifier(path, path + ".out.json")
    if os.path.exists(path + ".out.json"):
        os.unlink(path + ".out.json")
"""
ODD_VALUES = [
    None,
    0,
    7,
    -1.5,
    True,
    "",
    ".",
    "A.b.c",
    "ToolRetrieverJudge",
    [],
    ["x"],
    {},
    {"a": 1},
]
KEYS = [
    "node_id",
    "repo_relative_path",
    "file_path",
    "class_context",
    "qualified_name",
    "name",
    "function",
    "node_type",
    "role",
    "call_type",
    "calls",
    "workflow_stage",
    "prompt_reference",
    "arguments",
]


def mutate_value(document, rng):
    """Sets, replaces or deletes one field of one node or link."""
    target = rng.choice([document["ast_nodes"], document["links"]] or [[]])
    if not target:
        return
    record = rng.choice(target)
    if not isinstance(record, dict):
        return
    key = rng.choice(KEYS + ["ast_node_id", "gitingest_artifact_id"])
    action = rng.random()
    if action < 0.2:
        record.pop(key, None)
    elif action < 0.3:
        target[target.index(record)] = rng.choice(ODD_VALUES)
    elif action < 0.4:
        record[key] = "x" * rng.randint(1, 200_000) + rng.choice(["tool", "é", "\U0001f600", "."])
    else:
        record[key] = copy.deepcopy(rng.choice(ODD_VALUES))


def mutate_structure(document, rng):
    """Whole-list changes: shared ids, one file, deep nesting, duplicated records."""
    nodes = document["ast_nodes"]
    choice = rng.randrange(4)
    if choice == 0 and nodes:
        for node in nodes:
            if isinstance(node, dict):
                node["node_id"] = "same"
    elif choice == 1:
        for node in nodes:
            if isinstance(node, dict):
                node["repo_relative_path"] = "one.py"
    elif choice == 2 and nodes and isinstance(nodes[0], dict):
        deep = []
        for _ in range(rng.choice([10, 900, 20_000])):
            deep = [deep]
        nodes[0][rng.choice(KEYS)] = deep
    elif nodes:
        nodes.extend(nodes[: rng.randint(1, len(nodes))])


def mutate_text(text, rng):
    """Byte-level damage, or a node id nested far deeper than the interpreter's recursion
    limit."""
    if rng.random() < 0.25:
        depth = rng.choice([5_000, 100_000])
        return b'{"ast_nodes": [{"node_id": ' + b"[" * depth + b"]" * depth + b"}]}"
    return mutations.damage_bytes(text.encode("utf-8"), rng)


def mutated_inputs(rng, nodes, runs):
    seeds = [shapes.typical(nodes), shapes.shared_id(nodes), shapes.one_file(nodes)]
    for _ in range(runs):
        document = copy.deepcopy(rng.choice(seeds))
        for _ in range(rng.randint(1, 8)):
            mutate_value(document, rng)
        if rng.random() < 0.3:
            mutate_structure(document, rng)
        try:
            text = json.dumps(document, indent=2)
        except RecursionError:
            text = json.dumps(shapes.typical(nodes))
        yield mutate_text(text, rng) if rng.random() < 0.15 else text.encode("utf-8")


def main():
    args = common_args.parse(__doc__.splitlines()[0], nodes=True)
    rng = random.Random(args.seed)
    inputs = mutated_inputs(rng, args.nodes, args.runs)
    report = runner.fuzz("classifier", CHILD, inputs, b"{}", ".json", args.workers)
    report.print()
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
