"""Many prompt blocks in one file: their variables and enclosing functions are found in one pass
over the file."""

import json
import random
import time

import pytest

import preprocessor_re_model as model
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


def test_a_hundred_thousand_fstring_blocks_take_linear_time():
    # Each block's enclosing function was found by walking every line above it.
    lines = ["class Prompts:", "    def build(self):"]
    lines += [f'        v{i} = f"summarise {{doc}} number {i}"' for i in range(100_000)]
    started = time.perf_counter()
    blocks = gp.extract_prompt_blocks("\n".join(lines) + "\n", "prompts_builder.py")
    assert time.perf_counter() - started < 6  # was 21 s and quadratic
    assert len(blocks) == 100_000
    # A block is judged by the line after the one it starts in: the last one by the empty line.
    contexts = [b["function_context"] for b in blocks]
    assert set(contexts[:-1]) == {"Prompts.build"} and contexts[-1] == "__main__"


LINE_SHAPES = ["def f{n}():", "class C{n}:", "if x:", "for i in y:", "else:", "x = 1",
               "# note", "", "   ", "return y", 'v{n} = f"text {{a}} number {n}"']


@pytest.mark.parametrize("seed", range(40))
def test_enclosing_functions_of_many_blocks_follow_the_indentation_rule(seed):
    rng = random.Random(seed)
    lines = [" " * rng.choice([0, 0, 2, 4, 4, 6, 8, 8, 12]) + rng.choice(LINE_SHAPES).format(n=n)
             for n in range(rng.randint(1, 60))]
    content = "\n".join(lines)
    assert gp.extract_prompt_blocks(content, "a.py") == model.extract_prompt_blocks(content, "a.py")
    for position in range(0, len(content) + 2, 7):
        assert gp.find_function_context(content, position) == model.find_function_context(
            content, position)
