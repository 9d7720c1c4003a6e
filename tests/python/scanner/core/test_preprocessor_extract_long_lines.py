import time

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp

SIZE = 1 << 20


def repeated(unit):
    return (unit * (SIZE // len(unit) + 1))[:SIZE]


# Texts that make a backtracking engine retry from every position of a long run.
LINES = {
    "word characters": repeated("a"),
    "capitals": repeated("A"),
    "unclosed string": 'x = "' + repeated("a b"),
    "quotes before pipes": repeated('"') + repeated("|"),
    "piped assignments": repeated("a = '\" | ") + "llm",
    "f-string heads": repeated("a=f'"),
    "unclosed tags": repeated("<system>"),
    "unclosed template calls": repeated("PromptTemplate.from_template('x"),
    "braces": repeated("{") + repeated("%("),
    "marker": "PROMPT: " + repeated("A b "),
    "spaces": repeated(" "),
    "blank lines": repeated(" \n"),
    "punctuation": repeated(".!") + "x",
}


@pytest.mark.parametrize("line", LINES.values(), ids=LINES.keys())
def test_a_megabyte_line_is_processed_well_under_a_second(tmp_path, line):
    digest = tmp_path / "digest.txt"
    digest.write_text(f"Directory structure:\n└── app.py\n\nFILE: app.py\n{line}\n")
    started = time.perf_counter()
    content = gp.parse_gitingest_output(str(digest))["app.py"]
    gp.classify_file_type("app.py")
    gp.extract_prompt_blocks(content, "app.py")
    gp.extract_symbolic_hints(content, "app.py", "python_file")
    gp.extract_dependencies(content, "app.py")
    gp.compute_hashes(content, normalize=True, template_normalize=True)
    gp.find_variable_for_block(content, content[:100])
    gp.extract_compliance_tags(content, "app.py")
    gp.extract_prompt_blocks(content, "app.md")
    gp.split_markdown_prompt_sections(content)
    gp.extract_config_keys(content, "app.json")
    gp.extract_schema_entities(content, "app.sql")
    elapsed = time.perf_counter() - started
    assert content == line
    assert elapsed < 0.5
