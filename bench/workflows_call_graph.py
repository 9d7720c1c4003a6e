"""Times detect_workflow_patterns and build_call_graph on one file whose detections all sit in
one function, in one run:

- distinct variables (every detection joined only to the next one): 2,000 against 20,000
  detections; the ratio of the times shows whether the cost grows linearly (goal: about 10, and
  20,000 detections well under a second);
- one variable shared by every detection (an edge for every pair): the time per edge made
  against the distinct-variable run, which shows that the cost follows the edges made.

Run: .venv/bin/python bench/workflows_call_graph.py
"""

import time

from kestrun.scanner.core import ast_scanner


def detections(count, shared_variable):
    return [{
        "file": "app.py", "stage": "detection", "function": "Pipeline.run",
        "call_type": "llm.call" if i % 3 else "tool.call", "callee": f"step_{i % 7}",
        "line": i + 1,
        "arguments": {"arg_variables": ["state"] if shared_variable else [f"v{i}"]},
        "feature_id": f"{i:016x}",
    } for i in range(count)]


def run(count, shared_variable):
    records = detections(count, shared_variable)
    start = time.perf_counter()
    workflows = ast_scanner.detect_workflow_patterns(records, [])
    graph = ast_scanner.build_call_graph(records, workflows, [])
    return time.perf_counter() - start, len(graph["edges"])


def main():
    small, small_edges = run(2_000, False)
    large, large_edges = run(20_000, False)
    print(f"distinct variables:  2,000 detections {small:.3f} s ({small_edges} edges), "
          f"20,000 detections {large:.3f} s ({large_edges} edges)")
    print(f"  ratio 20,000 / 2,000: {large / small:.1f} (linear: 10)")
    shared, shared_edges = run(700, True)
    per_edge_shared = shared / shared_edges
    per_edge_distinct = large / large_edges
    print(f"one shared variable: 700 detections {shared:.3f} s ({shared_edges} edges)")
    print(f"  time per edge, shared / distinct: {per_edge_shared / per_edge_distinct:.2f}")


if __name__ == "__main__":
    main()
