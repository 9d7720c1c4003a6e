"""Mutated pattern catalogues as a project's llm_patterns.yaml through PatternLoader and
match, each in a child process. The seed is the built-in catalogue; mutations add aliases to
long texts, keys of other types, long literal patterns and wrong value types.

    .venv/bin/python tests/fuzz/fuzz_catalogue.py [--runs N] [--seed S] [--workers W]

Exits with status 1 when a child crashed.
"""

import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import mutations  # noqa: E402
import runner  # noqa: E402

CHILD = """
import os
import tempfile
from kestrun.scanner.core import pattern_loader

def run(path):
    with tempfile.TemporaryDirectory() as project:
        os.symlink(path, os.path.join(project, "llm_patterns.yaml"))
        loader = pattern_loader.PatternLoader(project_root=project)
        for name in ("openai.ChatCompletion.create", "client.messages.create",
                     "x" * 100_000, "langchain.chat_models.ChatOpenAI", ""):
            loader.match(name)
        loader.get_stats()
"""
SNIPPETS = [
    "  big: &big " + "a" * 100_000,
    "  ref: [*big, *big, *big, *big]",
    "1: x",
    "yes: on",
    "  ? [1, 2]\n  : x",
    "  lit:\n    patterns: ['" + "q" * 50_000 + "']",
    "  wild:\n    patterns: ['*a*a*a*a*a*a*a*b']",
    "  - !!binary aGVsbG8=",
    "  nul: \"\\0\"",
    "_meta: {version: !!set {a, b}}",
]
ANCHORED = "providers:\n  anchor: &t '" + "z" * 200_000 + "'\n"


def alias_flood(text, rng):
    """A long text referenced many times (the YAML 'billion laughs' shape, one level)."""
    count = rng.choice([10, 1_000, 20_000])
    refs = ", ".join(["*t"] * count)
    return ANCHORED + f"  flood:\n    patterns: [{refs}]\n    aliases: [{refs}]\n" + text.replace(
        "providers:", "providers_:", 1
    )


def seeds():
    builtin = runner.ROOT / "python" / "kestrun" / "scanner" / "llm_patterns.yaml"
    return [builtin.read_text(encoding="utf-8")]


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    rng = random.Random(args.seed)
    inputs = mutations.mutated(seeds(), rng, args.runs, SNIPPETS, alias_flood)
    report = runner.fuzz("catalogue", CHILD, inputs, b"", "", args.workers)
    report.print()
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
