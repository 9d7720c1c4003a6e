"""Many prompt blocks in one file: their variables are found in one pass over the file."""

import json
import time

from kestrun.scanner.core import gitingest_preprocessor as gp

SEPARATOR = "=" * 48


def test_twenty_thousand_prompt_lines_take_linear_time(tmp_path):
    lines = [f"PROMPT: please summarise document number {i} with care" for i in range(20_000)]
    lines[15_000:15_000] = ["SUMMARY_PROMPT = load()"]
    digest = tmp_path / "digest.txt"
    digest.write_text(f"{SEPARATOR}\nFILE: prompts.txt\n{SEPARATOR}\n" + "\n".join(lines) + "\n")
    output = tmp_path / "out.json"
    started = time.perf_counter()
    gp.run_preprocessor(str(digest), str(output))
    assert time.perf_counter() - started < 10  # was 5 s and quadratic
    blocks = [a for a in json.loads(output.read_text())["artifacts"] if a["type"] == "prompt_block"]
    assert len(blocks) == 20_000
    named = [b["symbol_hints"].get("variable_names") for b in blocks]
    # Blocks up to nine lines below the assignment take its name.
    assert [i for i, n in enumerate(named) if n] == list(range(15_000, 15_009))
    assert named[15_004] == ["SUMMARY_PROMPT"]
