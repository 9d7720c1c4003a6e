"""Mutated Python sources through ASTScanner.scan_source and extract_metadata, each in a
child process. Seeds are the fixture repository's sources, standard-library modules and LLM
calls of the shapes the scanner records.

    .venv/bin/python tests/fuzz/fuzz_scanner.py [--runs N] [--seed S] [--workers W]

Exits with status 1 when a child crashed.
"""

import pathlib
import random
import sys
import sysconfig

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import mutations  # noqa: E402
import runner  # noqa: E402

CHILD = """
from kestrun.scanner.core import ast_scanner

def run(path):
    with open(path, encoding="utf-8") as file:
        source = file.read()
    scanner = ast_scanner.ASTScanner(path, source)
    records = scanner.scan_source()
    args_data = [{"feature_id": r.get("feature_id", ""), "arguments": r["arguments"]}
                 for r in records if "arguments" in r]
    scanner.extract_metadata(records, args_data, source)
"""
SNIPPETS = [
    "client.chat.completions.create(model='gpt-4', messages=[{'role': 'user', 'content': p}])",
    "guard.validate(x, rubric='r')",
    "judge(criteria='Check accu' 'racy', prompt='Be brief')",
    "x = 0x" + "F" * 3600,
    "requests.post('http://h/x\\\\y', json=d)",
    "retriever = vs.as_retriever(search_kwargs={'k': 4})",
    "@tool\ndef f(q: str) -> str:\n    return agent.run(q)",
    "PROMPT = '''You are a helpful assistant.'''",
    "f(" * 50 + ")" * 50,
    "[" * 90 + "]" * 90,
]


def seeds():
    fixture = runner.ROOT / "tests" / "fixtures" / "preprocessor_repo"
    paths = sorted(fixture.rglob("*.py"))
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    paths += [p for p in sorted(stdlib.glob("*.py")) if p.stat().st_size < 40_000][:60]
    texts = [p.read_text(encoding="utf-8", errors="surrogateescape") for p in paths]
    texts.append("\n".join(SNIPPETS[:3] + SNIPPETS[4:7]) + "\n")
    return texts


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    rng = random.Random(args.seed)
    inputs = mutations.mutated(seeds(), rng, args.runs, SNIPPETS)
    report = runner.fuzz("scanner", CHILD, inputs, b"", ".py", args.workers)
    report.print()
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
