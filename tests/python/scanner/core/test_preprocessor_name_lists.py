"""A file's function and variable names in its prompt artifacts: a generated module with thousands
of prompts keeps its artifact document linear in its size, and every other file keeps the
artifacts it always had."""

import hashlib
import pathlib

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp

SEPARATOR = "=" * 48
NAME_LISTS = ("variable_names", "function_names")


def functions_with_fstrings(count):
    """A generated client: each function builds its request text in an f-string."""
    lines = ["import httpx", ""]
    for i in range(count):
        lines += [f"def op_{i}(c, x):", f'    q = f"fetch item {{x}} of {i}"', "    return c.get(q)"]
    return "\n".join(lines) + "\n"


def constants_above_docstrings(count, width=12):
    """Module constants, then functions whose docstrings read as prompts and name no variable."""
    lines = [f"C{i:0{width - 1}d} = {i}" for i in range(count)] + [""] * 12
    for i in range(count):
        lines += [f"def op_{i}(x):",
                  f'    """Explain the answer to question {i} in full detail, step by step.',
                  '    """', "    return x"]
    return "\n".join(lines) + "\n"


@pytest.fixture
def in_tmp_path(tmp_path, monkeypatch):
    # The document names the digest as given: a relative name keeps it the same in every run.
    monkeypatch.chdir(tmp_path)


def document_bytes(content):
    digest = pathlib.Path("digest.txt")
    digest.write_text(f"{SEPARATOR}\nFILE: api/client.py\n{SEPARATOR}\n{content}\n")
    gp.run_preprocessor(input_path="digest.txt", output_path="out.json")
    return pathlib.Path("out.json").read_bytes()


def names_in_prompts(artifacts):
    return sum(len(a["symbol_hints"][key]) for a in artifacts if a["type"] == "prompt_block"
               for key in NAME_LISTS)


# Each makes a file beyond the bound at n and at 4n: by name count, or by the bytes of long names.
GROWING_FILES = {
    "functions holding f-strings": (functions_with_fstrings, 1_100),
    "long constants above docstrings": (lambda n: constants_above_docstrings(n, width=120), 300),
}


@pytest.mark.parametrize("make, n", GROWING_FILES.values(), ids=GROWING_FILES.keys())
@pytest.mark.usefixtures("in_tmp_path")
def test_four_times_the_names_make_about_four_times_the_document(make, n):
    small, large = make(n), make(4 * n)
    small_names = names_in_prompts(gp.extract_artifacts_from_content("api/client.py", small))
    large_names = names_in_prompts(gp.extract_artifacts_from_content("api/client.py", large))
    assert large_names <= 4.5 * small_names  # was 16 times: every prompt held every name
    assert len(document_bytes(large)) <= 4.5 * len(document_bytes(small))


# The SHA-256 of the whole document the preprocessor has always written for these files.
AT_THE_BOUND = {
    "1000 functions": (
        functions_with_fstrings(1_000),
        "f62087b143c92f2ca8460fd092e12262b416bf96064779beb5452d3d5607853a"),
    "1000 constants": (
        constants_above_docstrings(1_000),
        "11b1cbf461ebd3cf4c1c8fe3af3a56f7f9c84024436ef873962010eedf356770"),
    "32 KiB of constant names": (
        constants_above_docstrings(256, width=128),
        "3f9ef331c9dbb1d5e235824a6729233da253cb2d24dfc50c5242d78b1b1b7c5f"),
}


@pytest.mark.parametrize("content, sha256", AT_THE_BOUND.values(), ids=AT_THE_BOUND.keys())
@pytest.mark.usefixtures("in_tmp_path")
def test_a_file_at_the_bound_keeps_its_names_in_every_prompt(content, sha256):
    assert hashlib.sha256(document_bytes(content)).hexdigest() == sha256


def list_lengths(path, content):
    return [(a["type"],) + tuple(len(a["symbol_hints"][key]) for key in NAME_LISTS)
            for a in gp.extract_artifacts_from_content(path, content)]


BEYOND_THE_BOUND = {
    "first prompt and dependency record keep them": (
        "api/client.py", functions_with_fstrings(1_001),
        [("prompt_block", 1, 1_001)] + [("prompt_block", 1, 0)] * 1_000
        + [("dependency_extraction", 0, 1_001)]),
    # The merger keeps, of prompts with one name, the first or the first triple-quoted one.
    "first triple-quoted prompt keeps them too": (
        "api/client.py",
        constants_above_docstrings(1_001) + "USER: please summarise the ticket below\n",
        [("prompt_block", 1_001, 1_001)] * 2 + [("prompt_block", 0, 0)] * 1_000),
    "no imports, no other record": (
        "api/client.py", constants_above_docstrings(1_001),
        [("prompt_block", 1_001, 1_001)] + [("prompt_block", 0, 0)] * 1_000),
    "first prompt that stays keeps them": (
        "api/client.py", 'OPENAI_API_KEY = f"{k}"\n' + functions_with_fstrings(1_001),
        [("prompt_block", 1, 1_001)] + [("prompt_block", 1, 0)] * 1_000
        + [("dependency_extraction", 1, 1_001)]),
    # Blocks without a variable of their own are still judged by every constant of the file.
    "denylisted constant drops unnamed blocks": (
        "api/client.py", "SERVICE_TOKEN = 1\n" + constants_above_docstrings(1_001), []),
    "prompt file has functions only": (
        "api/prompts.py", functions_with_fstrings(1_001),
        [("prompt_block", 1, 1_001)] + [("prompt_block", 1, 0)] * 1_000),
}


@pytest.mark.parametrize("path, content, lengths", BEYOND_THE_BOUND.values(),
                         ids=BEYOND_THE_BOUND.keys())
def test_a_long_list_is_whole_in_one_prompt_of_the_file(path, content, lengths):
    assert list_lengths(path, content) == lengths
