"""BoundedRegex against the interpreter's `re`, above all on what the digest library's pattern
compiler translates ignore lines into."""

import re
import time
import warnings

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st
from pathspec.util import lookup_pattern

import _probe_text as probe


def translated(line):
    """The library's regular expression for an ignore line; None when it has none."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            regex, include = lookup_pattern("gitwildmatch").pattern_to_regex(line)
        except ValueError:
            return None
    return None if include is None else regex


def python_search(regex, name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        try:
            return re.search(regex, name) is not None
        except re.error:
            return None


LINE_CHARACTERS = "ab*?[]!^-/\\. #é,(){}|$+"
NAME_CHARACTERS = "ab/.\n-]![^\\ é"


@settings(max_examples=3000, deadline=None)
@given(
    line=st.text(LINE_CHARACTERS, min_size=1, max_size=12),
    names=st.lists(st.text(NAME_CHARACTERS, max_size=10), min_size=1, max_size=8),
)
@example(line="[!a]", names=["b/c", "a", "/"])
@example(line="a[]-b]c", names=["a]c", "a-c", "abc", "a^c"])
@example(line="*.md", names=["x.md\n", "x.md\nx", "d\n/x.md"])
def test_same_answer_as_the_interpreter_on_translated_ignore_lines(line, names):
    regex = translated(line)
    if regex is None:
        return
    for name in names:
        expected = python_search(regex, name)
        found = probe.bounded_search(regex, name)
        assert found == expected, (line, regex, name)


@pytest.mark.parametrize(
    "regex, subject, expected",
    [
        ("a|b$", "xb\n", True),
        ("(?:a|)c", "c", True),
        ("^(?:ab)+$", "abab", True),
        ("^(?:ab)+$", "aba", False),
        ("^a*?b", "aab", True),
        ("x(?:a?)*y", "xaay", True),
        ("[^]a]", "]", False),
        ("[]-a]", "_", True),
        ("[\\]x]", "]", True),
        ("[a-]", "-", True),
        ("\\\n", "\n", True),
        (".", "\n", False),
        ("", "", True),
        ("^x[ab]*[ab]*y$", "xbay", True),
        ("^x[ab]*[ba]*c*y$", "xabcy", True),
        ("^x(?:a|b)*(?:a|b)*y$", "xaby", True),
        ("^a*?a*c", "aac", True),
        ("^a?a?a?aaa$", "aa", False),
    ],
)
def test_constructs_match_as_the_interpreter_does(regex, subject, expected):
    assert python_search(regex, subject) is expected
    assert probe.bounded_search(regex, subject) is expected


@pytest.mark.parametrize("regex", ["[z-a]", "a)", "*a", "(?P<1>a)"])
def test_invalid_pattern_is_refused_with_the_compiler_error(regex):
    with pytest.raises(ValueError) as raised:
        probe.Regex(regex)
    assert probe.bounded_search(regex, "a") is None
    assert probe.bounded_refusal(regex) == str(raised.value)


@pytest.mark.parametrize("regex", ["\\d+", "a{2}", "(?=a)b", "a*+", "(a)\\1", "(?i)a"])
def test_valid_pattern_without_a_bounded_form_is_refused(regex):
    assert probe.bounded_search(regex, "a") is None
    assert probe.bounded_refusal(regex) == "no search in bounded time"


def test_many_wildcards_take_time_linear_in_name_and_pattern():
    """A backtracking search tries every way to place the a's: beyond any time limit."""
    regex = translated("*a" * 12 + "*b")
    started = time.perf_counter()
    assert probe.bounded_search(regex, "a" * 5000 + "bc.txt") is False
    assert probe.bounded_search(regex, "a" * 5000 + "b") is True
    assert probe.bounded_search(regex, "d/" + "a" * 5000 + "b/e") is True
    assert time.perf_counter() - started < 2


@pytest.mark.parametrize("line, name, expected", [
    ("*" * 200_000 + ".md", "notes.md", True),
    ("?" * 200_000, "short.txt", False),
    ("*?" * 100_000, "d/" + "x" * 250, False),
])
def test_long_lines_take_time_bounded_by_the_name(line, name, expected):
    """A run of stars collapses to one, and a line that needs more characters than the name has
    is not searched."""
    regex = translated(line)
    started = time.perf_counter()
    assert all(probe.bounded_search(regex, name) is expected for _ in range(20))
    assert time.perf_counter() - started < 2


def last_match(regexes, name):
    return max((i for i, regex in enumerate(regexes) if python_search(regex, name)), default=None)


@settings(max_examples=1500, deadline=None)
@given(
    lines=st.lists(st.text(LINE_CHARACTERS, min_size=1, max_size=10), min_size=1, max_size=12),
    names=st.lists(st.text(NAME_CHARACTERS + "\udc80", max_size=10), min_size=1, max_size=6),
)
@example(lines=["*.md", "[!a]*", "a?"], names=["x.md\n", "é", "\udc80.md", "a\n"])
def test_lines_searched_together_give_the_interpreters_last_match(lines, names):
    """The digest's walk searches the lines no literal narrows down all at once: the highest
    line that matches is the interpreter's, with RE2 searching every translated line."""
    regexes = [regex for regex in map(translated, lines)
               if regex is not None and probe.bounded_search(regex, "") is not None]
    if not regexes:
        return
    for name in names:
        found, searched_alone = probe.together_highest_match(regexes, name)
        assert found == last_match(regexes, name), (lines, regexes, name)
        assert searched_alone == []


@pytest.mark.parametrize(
    "regexes, subject, expected, alone",
    [
        (["a$", "b"], "xa\n", 0, []),
        (["a$\n", "b"], "a\n", 0, [0]),
        (["(?:a$)+", "zz"], "aa", 0, [0]),
        (["(?:a$)+b", "zz"], "a\nb", None, [0]),
        (["$^", "q"], "\n", 0, [0]),
        (["a.b", "x"], "a\nb", None, []),
        (["a[^/]b", "x"], "a\nb", 0, []),
        (["[[:alpha:]]", "q"], "[:]", 0, []),
        (["[[:alpha:]]", "q"], "a", None, []),
        (["[]-a]", "q"], "_", 0, []),
        (["A", "é"], "a", None, []),
        (["(?P<n>x)|^", "y"], "z", 0, []),
        (["^a", "^b"], "\udc80a", None, []),
        (["[^a]", "b"], "\udc80", 0, []),
        (["^[a]", *["^[q]"] * 4998, "^[a][b]"], "ab", 4999, []),
        (["^[a]", *["^[q]"] * 4998, "^[a][b]"], "ac", 0, []),
    ],
)
def test_constructs_searched_together_match_as_the_interpreter_does(regexes, subject, expected,
                                                                    alone):
    """RE2 spells "$" as an optional line feed before the end: a pattern that reads on past it is
    searched alone; sets, "." and case read as the interpreter reads them; a subject that is not
    UTF-8 is searched pattern by pattern; the last match is found across many patterns."""
    assert last_match(regexes, subject) == expected
    assert probe.together_highest_match(regexes, subject) == (expected, alone)


SET_TOKENS = st.one_of(
    st.sampled_from(list("abé/*?")),
    st.lists(st.sampled_from(list("abcé")), min_size=1, max_size=3).map(lambda s: "[" + "".join(s) + "]"),
    st.sampled_from(["[a-c]", "[!a]", "[^b]", "[a-cé]"]),
)


@settings(max_examples=1500, deadline=None)
@given(
    tokens=st.lists(SET_TOKENS, min_size=1, max_size=9),
    names=st.lists(st.text("abcé/x", max_size=12), min_size=1, max_size=8),
)
@example(tokens=["[ab]", "[bc]", "a", "?", "[ab]"], names=["bca", "x/aba/y", "acab"])
def test_every_match_holds_one_of_the_lines_strings(tokens, names):
    """The digest files a line without a selective literal under these strings and searches it
    only for paths holding one: every path the interpreter matches holds one, and they are few
    and long enough to narrow anything down."""
    regex = translated("".join(tokens))
    if regex is None or probe.bounded_search(regex, "") is None:
        return
    strings = probe.literal_alternatives(regex)
    assert len(strings) <= 16 and all(len(text) >= 3 for text in strings)
    for name in names:
        if strings and python_search(regex, name):
            assert any(text in name for text in strings), (regex, name, strings)


@pytest.mark.parametrize(
    "line, strings",
    [
        ("[qw][er]t*", ["qet", "qrt", "wet", "wrt"]),
        ("[a-c]xy", ["axy", "bxy", "cxy"]),
        ("[é]x[aé]", ["éxa", "éxé"]),
        # A negated set, "?" and "*" end a run: neither side is three characters long.
        ("[!a]bc", []),
        ("ab?cd", []),
        ("ab*cd", []),
        ("a[bc]*[de]f", []),
        # Sets of too many characters end a run too; of the runs left, the longest counts.
        ("[a-z]x[a-z]", []),
        ("ab[c-d]?efg[hi]", ["efgh", "efgi"]),
        ("x/[ab]cd", ["x/acd", "x/bcd"]),
        # A repeated member is one string.
        ("[aa][bb]c", ["abc"]),
    ],
)
def test_strings_come_from_required_runs_of_small_sets_only(line, strings):
    assert sorted(probe.literal_alternatives(translated(line))) == strings


@pytest.mark.parametrize("regex", ["abc|def", "(?:abc)?x", "(?:ab[cd])*", "ab[^c]de", "a.bc"])
def test_no_strings_from_alternatives_options_or_open_sets(regex):
    assert probe.literal_alternatives(regex) == []
