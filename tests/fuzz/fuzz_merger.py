"""Mutated source-analysis outputs and artifact documents through the artifact merger, each in
a child process.

Seeds are the benchmark's synthetic inputs at a small size. Every mutation is written to
ast_output.jsonl and gitingest_metadata.json and merged by run_merger in a fresh interpreter;
the harness reports crashes (a signal or an exit that is not an ordinary Python error), the
slowest run and the largest peak memory above an empty run's, per megabyte of input.

    .venv/bin/python tests/fuzz/fuzz_merger.py [--runs N] [--seed S] [--nodes N]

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

import merger_scaling as shapes  # noqa: E402

CHILD = """
import sys
from kestrun.scanner.core import merger

def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return line.split()[1]

try:
    merger.run_merger(sys.argv[1], sys.argv[2], sys.argv[3])
except Exception as error:
    print(type(error).__name__, file=sys.stderr)
    print(peak_kilobytes())
    raise SystemExit(3)
print(peak_kilobytes())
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
    seed_nodes, seed_document = shapes.synthetic_inputs(count)
    for _ in range(runs):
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
        yield ast_text, git_text


def run_child(ast_path, git_path, output_path):
    started = time.perf_counter()
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(ast_path), str(git_path), str(output_path)],
        capture_output=True, text=True, check=False)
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
        ast_path, git_path, out_path = work / "ast.jsonl", work / "git.json", work / "out.json"
        ast_path.write_text("")
        git_path.write_text("{}")
        _, _, baseline_time, baseline_rss = run_child(ast_path, git_path, out_path)
        for index, (ast_data, git_data) in enumerate(mutated_inputs(rng, args.nodes, args.runs)):
            ast_path.write_bytes(ast_data)
            git_path.write_bytes(git_data)
            code, error, elapsed, rss = run_child(ast_path, git_path, out_path)
            size = len(ast_data) + len(git_data)
            if code not in (0, 3):
                kept = ROOT / "build" / "fuzz" / f"merger_crash_{args.seed}_{index}"
                kept.mkdir(parents=True, exist_ok=True)
                (kept / "ast_output.jsonl").write_bytes(ast_data)
                (kept / "gitingest_metadata.json").write_bytes(git_data)
                crashes.append((code, str(kept), error[-300:]))
            elif code == 3:
                last = error.splitlines()[-1] if error else "?"
                errors[last] = errors.get(last, 0) + 1
            slowest = max(slowest, (elapsed - baseline_time, size))
            if size >= 100_000:
                worst_memory = max(worst_memory, ((rss - baseline_rss) / size, size))
    print(f"runs: {args.runs}, seed {args.seed}, {args.nodes} nodes and artifacts per seed")
    print(f"ordinary Python errors: {dict(sorted(errors.items()))}")
    print(f"slowest run beyond interpreter start: {slowest[0]:.3f} s ({slowest[1] / 1e6:.1f} MB)")
    print(f"largest peak memory above an empty run: {worst_memory[0]:.1f} bytes per input byte "
          f"({worst_memory[1] / 1e6:.1f} MB)")
    for code, kept, error in crashes:
        print(f"CRASH exit {code}: {kept}\n{error}")
    raise SystemExit(1 if crashes else 0)


if __name__ == "__main__":
    main()
