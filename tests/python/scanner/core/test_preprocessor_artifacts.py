"""The artifact builder: one digest file in, its artifact records out."""

import hashlib

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp

COMMON_KEYS = ["path", "symbol_hints", "config_keys", "dependencies"]
TAIL_KEYS = ["entities", "compliance_tags", "type"]


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def only(records):
    assert len(records) == 1, records
    return records[0]


@pytest.mark.parametrize(
    "path, content, artifact_type, extra_keys, hashed, hash_keys, field, values",
    [
        (
            "conf/app.yaml",
            "name: x\n  nested: 1\nport: 2\n",
            "config_file",
            [],
            "content",
            ["raw_hash", "normalized_hash"],
            "config_keys",
            ["name", "port"],
        ),
        (
            "conf/empty.json",
            "[1, 2]",
            "config_file",
            [],
            "content",
            ["raw_hash", "normalized_hash"],
            "config_keys",
            [],
        ),
        (
            "db/schema.sql",
            "create table Users (id int);",
            "schema_file",
            [],
            "content",
            ["raw_hash", "normalized_hash"],
            "entities",
            ["Users"],
        ),
        (
            "requirements.txt",
            "openai>=1.0\n# c\npytest\n",
            "dependency_file",
            ["dependencies_stdlib_flags"],
            "content",
            ["raw_hash"],
            "dependencies",
            ["openai", "pytest"],
        ),
        (
            "src/requirements.txt",
            "openai>=1.0\n",
            "dependency_file",
            ["dependencies_stdlib_flags"],
            "content",
            ["raw_hash"],
            "dependencies",
            [],
        ),
        (
            "LICENSE",
            "Licensed under the security policy",
            "compliance_file",
            [],
            "content",
            ["raw_hash"],
            "compliance_tags",
            ["license", "policy", "security"],
        ),
        (
            "docs/ReadMe.MD",
            "No keywords here",
            "compliance_file",
            [],
            "content",
            ["raw_hash"],
            "compliance_tags",
            ["readme"],
        ),
        (
            "README.md",
            "An audit of privacy",
            "compliance_file",
            [],
            "content",
            ["raw_hash"],
            "compliance_tags",
            ["audit", "privacy", "readme"],
        ),
        (
            "tools/run.py",
            "import os\nfrom numpy import array\n",
            "dependency_extraction",
            ["dependencies_stdlib_flags"],
            "os\nnumpy",
            ["raw_hash"],
            "dependencies",
            ["os", "numpy"],
        ),
    ],
)
def test_one_record_per_file_with_its_key_order_and_hash_recipe(
    path, content, artifact_type, extra_keys, hashed, hash_keys, field, values
):
    record = only(gp.extract_artifacts_from_content(path, content))
    assert list(record) == COMMON_KEYS + extra_keys + TAIL_KEYS + ["hashes"]
    assert record["type"] == artifact_type
    assert record[field] == values
    assert list(record["hashes"]) == hash_keys
    assert record["hashes"]["raw_hash"] == sha(content if hashed == "content" else hashed)
    assert record["symbol_hints"] == gp.extract_symbolic_hints(
        content, path, gp.classify_file_type(path)
    )
    if extra_keys:
        assert len(record["dependencies_stdlib_flags"]) == len(record["dependencies"])


@pytest.mark.parametrize(
    "path, content",
    [("image.png", "PROMPT: a long enough prompt text for a block"), ("tools/run.py", "x = 1\n")],
)
def test_files_without_findings_of_their_kind_give_nothing(path, content):
    assert gp.extract_artifacts_from_content(path, content) == []


PYTHON_AGENT = '''import os

SUMMARY_PROMPT = """
You are a careful assistant. Summarise the text and explain each step.
"""


def grade(answer):
    rubric = f"Grade this answer from one to ten: {answer}"
    return rubric
'''


def test_python_prompt_blocks_precede_the_dependency_record():
    records = gp.extract_artifacts_from_content("app/agent.py", PYTHON_AGENT)
    assert [r["type"] for r in records] == ["prompt_block", "prompt_block", "dependency_extraction"]
    triple, fstring, _ = records
    assert list(triple) == COMMON_KEYS + TAIL_KEYS + ["detected_pattern", "hashes"]
    assert list(triple["hashes"]) == ["raw_hash", "normalized_hash", "template_normalized_hash"]

    assert triple["detected_pattern"] == "triple_quoted_string"
    assert triple["symbol_hints"]["variable_names"] == ["SUMMARY_PROMPT"]
    assert triple["symbol_hints"]["qualified_var"] == "agent.SUMMARY_PROMPT"
    assert triple["symbol_hints"]["function_context"] == "__main__"

    assert fstring["detected_pattern"] == "single_line_fstring"
    assert fstring["symbol_hints"]["variable_names"] == ["rubric"]
    assert fstring["symbol_hints"]["qualified_var"] == "agent.rubric"
    assert fstring["symbol_hints"]["function_context"] == "grade"
    assert fstring["hashes"] == gp.compute_hashes(
        "Grade this answer from one to ten: {answer}", normalize=True, template_normalize=True
    )
    # The file's own hints are not changed by the per-block copies.
    assert records[2]["symbol_hints"]["function_context"] is None
    assert records[2]["symbol_hints"]["variable_names"] == ["SUMMARY_PROMPT"]


def test_a_python_file_named_as_a_prompt_file_has_no_dependency_record():
    records = gp.extract_artifacts_from_content("app/prompts.py", PYTHON_AGENT)
    assert [r["type"] for r in records] == ["prompt_block", "prompt_block"]
    assert records[0]["symbol_hints"]["variable_names"] == ["SUMMARY_PROMPT"]  # found near it
    assert all(len(r["hashes"]) == 3 for r in records)


SECTIONS = """# Title, dropped

## SYSTEM_PROMPT
You are a support assistant for billing questions.

## SYSTEM_PROMPT_COPY
you are a support assistant   for billing questions!!

## OPENAI_API_KEY
This section is named like a secret and never leaves the file.

## CLOSING
Thank the customer and close the ticket.
"""


@pytest.mark.parametrize("path", ["app/prompts/system.md", "docs/team_prompts.md"])
def test_markdown_prompt_file_gives_one_record_per_distinct_allowed_section(path):
    records = gp.extract_artifacts_from_content(path, SECTIONS)
    assert [r["symbol_hints"]["variable_names"] for r in records] == [
        ["SYSTEM_PROMPT"],
        ["CLOSING"],
    ]
    for record in records:
        assert record["detected_pattern"] == "markdown_section"
        assert list(record["hashes"]) == ["raw_hash", "normalized_hash"]
        assert record["symbol_hints"]["repo_relative_path"] == path
    assert records[0]["hashes"]["raw_hash"] == sha(
        "You are a support assistant for billing questions."
    )


MARKER_TEXT = "PROMPT: Summarise the ticket for the on-call engineer.\n"


@pytest.mark.parametrize(
    "path, hash_count",
    [
        ("app/prompts/notes.md", 3),  # a markdown prompt file without sections
        ("prompts/notes.md", 2),  # no "/" before "prompts", name without the word
        ("app/prompts/NOTES.MD", 2),  # the ending test counts letter case
        ("docs/guide.txt", 2),
    ],
)
def test_blocks_of_files_without_sections_and_their_template_hash(path, hash_count):
    record = only(gp.extract_artifacts_from_content(path, MARKER_TEXT))
    assert record["detected_pattern"] == "prompt_marker"
    assert len(record["hashes"]) == hash_count


DENIED_BY_FILE_NAMES = '''def ask():
    """
    You are an assistant. Answer the question in the context below, please.
    """


MAX_TOKENS = 5
'''


def test_blocks_named_by_denylisted_variables_are_dropped():
    # No variable of its own: the block keeps the file's names, and one of them holds TOKEN.
    assert gp.extract_artifacts_from_content("bot/ask.py", DENIED_BY_FILE_NAMES) == []
    # With an allowed name in its place both blocks stay.
    own = DENIED_BY_FILE_NAMES.replace("MAX_TOKENS = 5", 'QUESTION = f"What is {x}?"')
    records = gp.extract_artifacts_from_content("bot/ask.py", own)
    assert [r["detected_pattern"] for r in records] == [
        "triple_quoted_string",
        "single_line_fstring",
    ]
    assert [r["symbol_hints"]["qualified_var"] for r in records] == ["ask.QUESTION"] * 2


REPEATS = '''def first():
    a = 1
    return """
    You are a reviewer. Explain the change in one short paragraph.
    """


def second():
    b = 2
    return """
    you are a reviewer.   Explain the change in one short paragraph!
    """
'''


def test_repeated_prompts_stay_once_per_context():
    records = gp.extract_artifacts_from_content("svc/replies.py", REPEATS)
    assert [r["symbol_hints"]["function_context"] for r in records] == ["first", "second"]
    same_function = REPEATS.replace("def second():\n", "")
    records = gp.extract_artifacts_from_content("svc/replies.py", same_function)
    assert [r["symbol_hints"]["function_context"] for r in records] == ["first"]
