"""Time of the stage-1 feature classifier on generated merged documents.

Each shape is classified at n and at 2n nodes (with as many links), through run_classifier
(file to file, all in the core) and through classify_all_features (a document handed over from
Python). The report shows the seconds at 2n and the ratio of the two times, about 2 when the
cost grows linearly with nodes plus links.

    .venv/bin/python bench/classifier_throughput.py [--nodes N]

Exits with status 1 when a ratio exceeds 3.
"""

import argparse
import json
import pathlib
import tempfile
import time

from kestrun.scanner.core import stage1_classifier

MAX_RATIO = 3.0


def typical(n):
    """Files of ten nodes: one class, helpers, members named Class.member, a prompt file."""
    nodes = []
    for i in range(n):
        file = f"pkg/mod_{i // 10}.py" if i % 100 else f"pkg/prompts_{i}/prompts.py"
        node = {
            "node_id": f"n{i}",
            "repo_relative_path": file,
            "qualified_name": ("get_retriever", "Agent.run", "main", "judge")[i % 4] + str(i),
            "prompt_reference": None,
            "prompt_file": None,
            "function_context": None,
            "node_type": ("llm", "retriever.query", None, "tool")[i % 4],
            "raw_hash": None,
            "normalized_hash": None,
            "template_normalized_hash": None,
            "call_type": ("llm.call", "agent.definition", "task.definition", "x")[i % 4],
            "function": f"Agent{i // 10}.run" if i % 3 == 0 else "main",
            "arguments": {"keyword_args": {"tools": "[]"}},
        }
        if i % 10 == 1:
            node["class_context"] = f"Agent{i // 10}"
        nodes.append(node)
    links = [
        {
            "ast_node_id": f"n{(i * 7) % n}",
            "gitingest_artifact_id": f"git:docs/p{i}.md:prompt#{'judge' if i % 5 == 0 else i}",
            "link_confidence": "hard",
            "evidence": [],
        }
        for i in range(n)
    ]
    return {"scan_version_id": "bench", "ast_nodes": nodes, "links": links}


def shared_id(n):
    """Every node in a group of its own, all with one id, every link naming it."""
    nodes = [{"node_id": "same", "repo_relative_path": f"f{i}.py"} for i in range(n)]
    links = [{"ast_node_id": "same", "gitingest_artifact_id": f"git:x#{i}"} for i in range(n)]
    return {"ast_nodes": nodes, "links": links}


def one_file(n):
    """One file, one class, every other node module-level and helper-like or a member."""
    nodes = [{"node_id": "c", "repo_relative_path": "a.py", "class_context": "C"}]
    nodes += [
        {"node_id": f"h{i}", "repo_relative_path": "a.py", "qualified_name": f"tool_{i}"}
        if i % 2
        else {"node_id": f"m{i}", "repo_relative_path": "a.py", "function": "C.m"}
        for i in range(n - 1)
    ]
    links = [{"ast_node_id": f"h{i}", "gitingest_artifact_id": "git:a"} for i in range(n)]
    return {"ast_nodes": nodes, "links": links}


def timed(action):
    started = time.perf_counter()
    action()
    return time.perf_counter() - started


def measure(document, work):
    context = work / "context.json"
    output = work / "feature.json"
    context.write_text(json.dumps(document, indent=2), encoding="utf-8")
    file_time = timed(lambda: stage1_classifier.run_classifier(str(context), str(output)))
    python_time = timed(lambda: stage1_classifier.classify_all_features(document))
    return file_time, python_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000, help="the larger size (2n)")
    args = parser.parse_args()
    worst = 0.0
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        print(f"{'shape':<10} {'entry':<22} {'s at 2n':>8} {'2n / n':>7}")
        for shape in (typical, shared_id, one_file):
            small = measure(shape(args.nodes // 2), work)
            large = measure(shape(args.nodes), work)
            for entry, at_n, at_2n in zip(
                ("run_classifier", "classify_all_features"), small, large
            ):
                ratio = at_2n / at_n
                worst = max(worst, ratio)
                print(f"{shape.__name__:<10} {entry:<22} {at_2n:8.3f} {ratio:7.2f}")
    if worst > MAX_RATIO:
        print(f"super-linear: a ratio of {worst:.2f} exceeds {MAX_RATIO}")
        raise SystemExit(1)


if __name__ == "__main__":
    main()
