"""Mutated merged documents through the stage-1 feature classifier, each in a child process.

Seeds are the benchmark's document shapes at a small size. Every mutation is written to a
file and classified by run_classifier in a fresh interpreter; the harness reports crashes
(a signal or an exit that is not an ordinary Python error), the slowest run and the largest
peak memory above an empty run's, per megabyte of input.

    .venv/bin/python tests/fuzz/fuzz_classifier.py [--runs N] [--seed S] [--nodes N]

Exits with status 1 when a child crashed.
"""

import argparse
import copy
import json
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))

import classifier_throughput as shapes  # noqa: E402

# Peak memory is read from the child's own address space (VmHWM): the rusage of a forked
# child also counts the harness's pages from before the exec.
CHILD = """
import sys
from kestrun.scanner.core import stage1_classifier

def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return line.split()[1]

try:
    stage1_classifier.run_classifier(sys.argv[1], sys.argv[2])
except Exception as error:
    print(type(error).__name__, file=sys.stderr)
    print(peak_kilobytes())
    raise SystemExit(3)
print(peak_kilobytes())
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
    """Byte-level damage: truncation, a flipped byte, an inserted BOM or invalid UTF-8, or a
    node id nested far deeper than the interpreter's recursion limit."""
    data = bytearray(text.encode("utf-8"))
    choice = rng.randrange(4)
    if choice == 3:
        depth = rng.choice([5_000, 100_000])
        return b'{"ast_nodes": [{"node_id": ' + b"[" * depth + b"]" * depth + b"}]}"
    if choice == 0:
        return bytes(data[: rng.randrange(len(data) + 1)])
    if choice == 1:
        data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data)
    return rng.choice([b"\xef\xbb\xbf", b"\xff", b"\xed\xa0\x80"]) + bytes(data)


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


def run_child(input_path, output_path):
    started = time.perf_counter()
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(input_path), str(output_path)],
        capture_output=True,
        text=True,
        check=False,
    )
    elapsed = time.perf_counter() - started
    peak = int(child.stdout.split()[-1]) * 1024 if child.stdout.strip() else 0
    return child.returncode, child.stderr.strip(), elapsed, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--nodes", type=int, default=2000)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    crashes, errors = [], {}
    slowest = (0.0, 0)
    worst_memory = (0.0, 0)
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        empty = work / "empty.json"
        empty.write_text("{}")
        _, _, baseline_time, baseline_rss = run_child(empty, work / "out.json")
        for index, data in enumerate(mutated_inputs(rng, args.nodes, args.runs)):
            input_path = work / f"input_{index}.json"
            input_path.write_bytes(data)
            code, error, elapsed, rss = run_child(input_path, work / "out.json")
            if code not in (0, 3):
                kept = ROOT / "build" / "fuzz" / f"classifier_crash_{args.seed}_{index}.json"
                kept.parent.mkdir(parents=True, exist_ok=True)
                kept.write_bytes(data)
                crashes.append((code, str(kept), error[-300:]))
            elif code == 3:
                errors[error.splitlines()[-1]] = errors.get(error.splitlines()[-1], 0) + 1
            slowest = max(slowest, (elapsed - baseline_time, len(data)))
            # Small inputs only show the allocator's granularity.
            if len(data) >= 100_000:
                per_megabyte = (rss - baseline_rss) / len(data)
                worst_memory = max(worst_memory, (per_megabyte, len(data)))
            input_path.unlink()
    print(f"runs: {args.runs}, seed {args.seed}, {args.nodes} nodes per seed document")
    print(f"ordinary Python errors: {dict(sorted(errors.items()))}")
    print(f"slowest run beyond interpreter start: {slowest[0]:.3f} s ({slowest[1] / 1e6:.1f} MB)")
    print(
        f"largest peak memory above an empty run: {worst_memory[0]:.1f} MB per MB of input"
        f" ({worst_memory[1] / 1e6:.1f} MB input, inputs of 100 kB and more)"
    )
    for crash in crashes:
        print("CRASH", *crash)
    if crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
