"""Single files each holding one long match of an extraction pattern: the artifacts equal what
the interpreter's `re` gives with the same patterns (preprocessor_re_model). The same cases at
10.2 MB take `re` some 30 s, so they run in bench/preprocessor_long_files.py --against-re."""

import pytest

import preprocessor_re_model as model
from kestrun.scanner.core import gitingest_preprocessor as gp

CASES = model.long_file_cases(1_000_000)
# One run of word characters, on which `re` is quadratic: a small size.
WORD_RUNS = model.long_file_cases(3_000, "x")


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_megabyte_match_gives_what_re_gives(case):
    path, content = case
    ours = gp.extract_artifacts_from_content(path, content)
    assert ours == model.extract_artifacts_from_content(path, content, gp.classify_file_type(path))
    assert ours  # each case yields its long block or hint


@pytest.mark.parametrize("case", WORD_RUNS.values(), ids=WORD_RUNS.keys())
def test_a_word_run_gives_what_re_gives(case):
    path, content = case
    ours = gp.extract_artifacts_from_content(path, content)
    assert ours == model.extract_artifacts_from_content(path, content, gp.classify_file_type(path))
