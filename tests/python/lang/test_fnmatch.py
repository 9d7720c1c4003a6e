import fnmatch
import warnings

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _probe_paths as probe


def reference_match(name, pattern):
    # The regex module warns about "[[" and "--" inside sets; the match result is what counts.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        return fnmatch.fnmatchcase(name, pattern)


PATTERNS = [
    "*.py",
    "a*b*c",
    "**",
    "***x*",
    "?",
    "??*",
    "[abc]",
    "[!abc]",
    "[]]",
    "[]a]",
    "[!]]",
    "[!]",
    "[",
    "a[b",
    "[!",
    "[]",
    "[z-a]",
    "[!z-a]",
    "[a-]",
    "[-a]",
    "[!-a]",
    "[a-c-e]",
    "[c-ba-z]",
    "[z-a!]",
    "[z-a^b]",
    "[a--b]",
    "[--z]",
    "[\\]",
    "[\\-x]",
    "[&&b]",
    "[~|]",
    "[^a]",
    "[[a]",
    "x.y+(z)|$",
    "é*ß",
    "[à-ÿ]",
    "[😀-😂]*",
    "*\n*",
    "[\n]",
    "[\ud800-\udfff]",
]
NAMES = [
    "",
    "a",
    "b",
    "z",
    "-",
    "]",
    "[",
    "!",
    "^",
    "\\",
    "&",
    "~",
    "|",
    "\n",
    "é",
    "ß",
    "😁",
    "\ud834",
    "a.py",
    "abc",
    "aXbYbZc",
    "x.y+(z)|$",
    "éxß",
    "a[b",
    "[!]",
    "ab\nc",
]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_translate_text_and_matches_equal_the_interpreter(pattern):
    assert probe.fnmatch_translate(pattern) == fnmatch.translate(pattern)
    for name in NAMES:
        assert probe.fnmatchcase(name, pattern) == reference_match(name, pattern), name


PATTERN_ALPHABET = st.sampled_from(list("*?[]!-^\\ab-z.é😀\n&"))
NAME_ALPHABET = st.sampled_from(list("abcz-]![^\\.\né😀"))


@settings(max_examples=3000, deadline=None)
@given(st.text(PATTERN_ALPHABET, max_size=10), st.text(NAME_ALPHABET, max_size=8))
def test_generated_patterns_match_like_the_interpreter(pattern, name):
    assert probe.fnmatch_translate(pattern) == fnmatch.translate(pattern)
    assert probe.fnmatchcase(name, pattern) == reference_match(name, pattern)
