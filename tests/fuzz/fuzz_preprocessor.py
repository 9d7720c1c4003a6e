"""Mutated repository digests through run_preprocessor, each in a child process. Seeds are
digests in gitingest's layout of the fixture repository and of standard-library modules, with
transcripts, prompt blocks, Markdown sections and endpoints of the shapes the extractors read.

    .venv/bin/python tests/fuzz/fuzz_preprocessor.py [--runs N] [--seed S] [--workers W]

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
import logging
import os
from kestrun.scanner.core import gitingest_preprocessor

logging.disable(logging.CRITICAL)

def run(path):
    gitingest_preprocessor.run_preprocessor(path, path + ".json")
    os.unlink(path + ".json")
"""
SEPARATOR = "=" * 48
SNIPPETS = [
    "USER: hello",
    "ASSISTANT: hi",
    "PROMPT: Summarise the text below.",
    "### Section",
    '"""You are a careful assistant."""',
    "Settings.llm = OpenAI(model='gpt-4')",
    "@app.post('/v1/chat')",
    "router.get(\"/items/{id}\")",
    "SYSTEM_PROMPT = '''Answer briefly.'''",
    "FILE: nested.py",
    SEPARATOR,
    "openai==1.0",
]


def digest(files):
    tree = "Directory structure:\n└── repo/\n" + "".join(f"    ├── {name}\n" for name, _ in files)
    body = "".join(f"\n{SEPARATOR}\nFILE: {name}\n{SEPARATOR}\n{text}\n" for name, text in files)
    return tree + body


def seeds():
    fixture = runner.ROOT / "tests" / "fixtures" / "preprocessor_repo"
    fixture_files = [
        (str(p.relative_to(fixture)), p.read_text(encoding="utf-8"))
        for p in sorted(fixture.rglob("*"))
        if p.is_file()
    ]
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    stdlib_files = [
        (p.name, p.read_text(encoding="utf-8"))
        for p in sorted(stdlib.glob("*.py"))
        if p.stat().st_size < 30_000
    ][:40]
    transcript = [("transcript.txt", "USER: a\nASSISTANT: b\n" * 50)]
    prompts = [("prompts.md", "### A\nPROMPT: x\n\n### B\nPROMPT: y\n" * 20)]
    return [
        digest(fixture_files),
        digest(stdlib_files[:20]),
        digest(stdlib_files[20:]),
        digest(fixture_files + transcript + prompts),
        digest([("api/client.py", generated_client(1_100))]),
    ]


def generated_client(count):
    """More names than one prompt artifact carries whole: constants, and functions that each hold
    an f-string and a docstring."""
    lines = ["import httpx"] + [f"CODE_{i} = {i}" for i in range(count)] + [""] * 12
    for i in range(count):
        lines += [f"def op_{i}(c, x):", f'    """Explain the answer to question {i} in full detail, step by step.',
                  '    """', f'    q = f"fetch item {{x}} of {i}"', "    return c.get(q)"]
    return "\n".join(lines) + "\n"


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    rng = random.Random(args.seed)
    inputs = mutations.mutated(seeds(), rng, args.runs, SNIPPETS)
    report = runner.fuzz("preprocessor", CHILD, inputs, b"", ".txt", args.workers)
    report.print()
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
