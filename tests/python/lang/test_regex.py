"""Regex against the interpreter's `re` on the same patterns and subjects."""

import re

import pytest

import _probe_text as probe

SCALARS = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
SURROGATES = "".join(map(chr, range(0xD800, 0xE000)))


def expected(match):
    if match is None:
        return None
    groups = (match.group(0),) + match.groups()
    spans = tuple(match.span(g) for g in range(len(groups)))
    return groups, spans


def ours(result):
    return None if result is None else result[:2]


CLASS_PATTERNS = [
    r"\s", r"\w", r"\d", r"\S", r"\W", r"\D",
    r"[\s]", r"[\w]", r"[\d]", r"[^\s]", r"[^\w]", r"[^\d]",
    r"[\S]", r"[\W]", r"[\D]", r"[^\S]", r"[^\W]", r"[^\D]",
    r"[\W_]", r"[^\W\d_]", r"[\s\S]", r"[^\s\W]", r"[a\D]", r"\b\w",
]


@pytest.mark.parametrize("pattern", CLASS_PATTERNS)
def test_classes_over_every_code_point(pattern):
    assert probe.Regex(pattern).joined_matches(SCALARS) == "".join(re.findall(pattern, SCALARS))


# PCRE2 never presents a lone surrogate as a character (they are invalid UTF-8), so no class
# matches one; the interpreter's negated classes do.
SURROGATE_DIFFERENCES = {r"\S", r"\W", r"\D", r"[^\s]", r"[^\w]", r"[^\d]", r"[\S]", r"[\W]",
                         r"[\D]", r"[\W_]", r"[\s\S]", r"[a\D]"}


@pytest.mark.parametrize("pattern", CLASS_PATTERNS)
def test_classes_over_lone_surrogates(pattern):
    python = "".join(re.findall(pattern, SURROGATES))
    found = probe.Regex(pattern).joined_matches(SURROGATES)
    assert found == ("" if pattern in SURROGATE_DIFFERENCES else python)


CASED = "".join(
    c for c in SCALARS if c.lower() != c or c.upper() != c or c.casefold() != c
)


@pytest.mark.parametrize("form", ["{}", "[{}]", "[^{}]", "x*{}"])
def test_ignorecase_partners_of_every_cased_character(form):
    differences = {}
    for c in CASED:
        pattern = form.format(re.escape(c))
        found = probe.Regex(pattern, re.IGNORECASE).joined_matches(CASED)
        python = "".join(re.findall(pattern, CASED, re.IGNORECASE))
        if found != python:
            differences[c] = set(found) ^ set(python)
    assert differences == {}


@pytest.mark.parametrize("pattern", ["[a-z]+", "[A-Z]+", "[h-j]", "[^a-z]+", "[ı-ĸ]", "(?i:[i])"])
def test_ignorecase_ranges(pattern):
    subject = "azAZİıiIſsSKkKéÉµΜxyz-!"
    found = [m[0] for m in probe.Regex(pattern, re.IGNORECASE).finditer(subject)]
    assert found == [expected(m)[0] for m in re.finditer(pattern, subject, re.IGNORECASE)]


ITER_CASES = [
    # (pattern, flags, subject)
    (r"x*", 0, "abxd"),
    (r"(?=c)|c", 0, "abcc"),
    (r"|a", 0, "aa"),
    (r"\b", 0, "héllo wörld"),
    (r"(\w+)@(\w+)?", 0, "añ@b ç@ d@é"),
    (r"(?P<key>\w+)=(?P<value>[^;]*);?", 0, "α=1;β=;γ=三"),
    (r"^\w+$", re.MULTILINE, "one\ntwo\n\nthree\n"),
    (r"^\w+$", 0, "one\ntwo"),
    (r"a.c", 0, "a\nc abc"),
    (r"a.c", re.DOTALL, "a\nc abc"),
    (r"\w+$", 0, "end\n"),
    (r"\w+\Z", 0, "end\n"),
    (r"\w+\Z", 0, "end"),
    (r"\Aab", 0, "abab"),
    (r"straße", re.IGNORECASE, "STRASSE Straße STRAẞE"),
    (r"ΣΑΣ", re.IGNORECASE, "σας ςας ΣΑΣ"),
    (r"k+", re.IGNORECASE, "kKK k"),
    (r"""(?x) (\d+)  # number
          \s* - \s*  # dash
          (\d+) [ ]x""", 0, "12 - 34 x 5-6 x"),
    (r"a b # c", re.VERBOSE, "ab # c"),
    (r"a\ b\#c", re.VERBOSE, "a b#c"),
    (r"(?i)ab(?-i:C)", 0, "ABC ABc abC"),
    (r"(?s:.)(.)", 0, "\n\na\n"),
    (r"(a)(b)?\2?", 0, "ab a"),
    (r"(?P<q>['\"]).*?(?P=q)", 0, "say 'hi' and \"yo\""),
    (r"(a)\1", 0, "aa a"),
    (r"\101\0\x41\u00e9\U0001F600\N{BULLET}", 0, "AA\0Aé\U0001F600•"),
    (r"[\101-\x43]+", 0, "ABCD"),
    (r"a{,2}", 0, "aaaaa"),
    (r"a{2,}?", 0, "aaaaa"),
    (r"a{,}", 0, "aa"),
    (r"x{}y", 0, "x{}y"),
    (r"[]a]+", 0, "]a]b"),
    (r"[^]a]+", 0, "]a]b"),
    (r"[a-]+|[-z]", 0, "a-z"),
    (r"\$\.\*\(\)", 0, "$.*()"),
    (r"(?>a+)b|a+c", 0, "aaac aab"),
    (r"\d+", 0, "١٢٣ 45 ６７ ²"),
    (r"(?#comment)a", 0, "a"),
    (r"(a)?(?(1)b|c)", 0, "ab c"),
    (r"^", re.MULTILINE, "a\nb\n"),
    (r"(?m)^$", 0, "a\n\n"),
    (r"\B", 0, ""),
    (r"\B|x", 0, "ab cd"),
]


@pytest.mark.parametrize("pattern,flags,subject", ITER_CASES)
def test_finditer(pattern, flags, subject):
    found = [ours(m) for m in probe.Regex(pattern, flags).finditer(subject)]
    assert found == [expected(m) for m in re.finditer(pattern, subject, flags)]


@pytest.mark.parametrize("pattern,flags,subject", ITER_CASES)
def test_split(pattern, flags, subject):
    assert probe.Regex(pattern, flags).split(subject) == re.split(pattern, subject, flags=flags)


def test_code_point_offsets_in_non_ascii_text():
    pattern, subject = r"(\U0001f600)(\w?)", "añ\U0001f600 ça va — \U0001f600x"
    found = probe.Regex(pattern).finditer(subject)
    assert [ours(m) for m in found] == [expected(m) for m in re.finditer(pattern, subject)]
    _, spans, byte_spans = found[-1]
    assert subject.encode()[slice(*byte_spans[0])].decode() == subject[slice(*spans[0])]


SEARCH_CASES = [
    # (pattern, flags, subject, pos)
    (r"b+", 0, "aabbb", 0),
    (r"^b", 0, "ab", 1),
    (r"^b", re.MULTILINE, "a\nb", 2),
    (r"(?<=a)b", 0, "ab", 1),
    (r"\w+", 0, "—ñandú", 0),
    (r"z", 0, "abc", 0),
    (r"", 0, "abc", 3),
]


@pytest.mark.parametrize("pattern,flags,subject,pos", SEARCH_CASES)
def test_search_and_match(pattern, flags, subject, pos):
    compiled = re.compile(pattern, flags)
    regex = probe.Regex(pattern, flags)
    byte_pos = len(subject[:pos].encode())
    assert ours(regex.search(subject, byte_pos)) == expected(compiled.search(subject, pos))
    assert ours(regex.match(subject, byte_pos)) == expected(compiled.match(subject, pos))


@pytest.mark.parametrize(
    "pattern,subject",
    [(r"a|ab", "ab"), (r"\w+", "héllo"), (r"\w+", "héllo!"), (r"a*?", "aaa"), (r"", ""),
     (r"x$", "x\n")],
)
def test_fullmatch(pattern, subject):
    assert ours(probe.Regex(pattern).fullmatch(subject)) == expected(re.fullmatch(pattern, subject))


SUB_CASES = [
    # (pattern, replacement, subject, count)
    (r"(\w+) (\w+)", r"\2 \1", "hello wörld foo bar", 0),
    (r"(\w+) (\w+)", r"\g<2>-\g<1>\g<0>", "hello wörld", 0),
    (r"(?P<first>\w)(?P<rest>\w*)", r"\g<rest>\g<first>ay", "pig latin", 0),
    (r"(a)|b", r"[\1]", "abab", 0),
    (r"x*", "-", "abxd", 0),
    (r"\s+", " ", "a \t\n b\x1c\x1dc", 0),
    (r"o", "0", "foo boo", 2),
    (r"a", r"\n\t\\\.\-", "a", 0),
    (r"a", r"\101\0\07x", "a", 0),
    (r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", r"\11\10", "abcdefghijk", 0),
    (r"é", "\\g<0>\\g<0>", "éaé", 0),
    (r"", "-", "añ", 0),
]


@pytest.mark.parametrize("pattern,replacement,subject,count", SUB_CASES)
def test_sub_templates(pattern, replacement, subject, count):
    assert probe.Regex(pattern).sub(replacement, subject, count) == re.sub(
        pattern, replacement, subject, count=count
    )


def test_sub_with_a_function_sees_each_match():
    result = probe.Regex(r"(\w)(\d)?").sub(lambda m: (m[0][2] or "") + m[0][0].upper(), "a1b")
    assert result == re.sub(r"(\w)(\d)?", lambda m: (m[2] or "") + m[0].upper(), "a1b")


@pytest.mark.parametrize(
    "pattern,subject,maxsplit",
    [(r"(,)|(;)", "a,b;c", 0), (r"\W+", "añ, b—c", 0), (r"\W+", "a, b, c, d", 2),
     (r"(?:)", "abc", 0), (r"\s*", "a b  c", 0), (r"x", "", 0)],
)
def test_split_with_groups_and_maxsplit(pattern, subject, maxsplit):
    assert probe.Regex(pattern).split(subject, maxsplit) == re.split(pattern, subject, maxsplit=maxsplit)


def test_findall_gives_the_match_or_its_single_group():
    assert probe.Regex(r"\w+").findall("añ b") == re.findall(r"\w+", "añ b")
    assert probe.Regex(r"(\w)\w*|-").findall("añ - b") == re.findall(r"(\w)\w*|-", "añ - b")


def test_groups_and_names():
    regex = probe.Regex(r"(?P<a>x)(y)?(?P<c>z)?")
    assert regex.groups == re.compile(r"(?P<a>x)(y)?(?P<c>z)?").groups
    assert regex.group_by_name("x", "a") == "x"
    assert regex.group_by_name("x", "c") is None
    with pytest.raises(IndexError):
        regex.group_by_name("x", "missing")


def test_subjects_with_lone_surrogates_never_error():
    subject = "a\ud800 b\udfff\u3000c"
    assert probe.Regex(r"\s+").sub(" ", subject) == re.sub(r"\s+", " ", subject)
    assert probe.Regex(r"\w+").findall(subject) == re.findall(r"\w+", subject)
    assert probe.Regex(r"\s").split(subject) == re.split(r"\s", subject)


@pytest.mark.parametrize(
    "pattern,message",
    [(r"\q", r"bad escape \\q"), (r"[a", "unterminated character set"),
     (r"[z-a]", "bad character range"), (r"[\w-z]", "bad character range"),
     ("a\\", "bad escape"), (r"\x4", "incomplete escape"), (r"(", None), (r"a**", None),
     (r"\N{NO SUCH NAME}", "undefined character name"), (r"{1,2}", None), (r"(?(1)b|c)", None),
     (r"\477", "octal escape value")],
)
def test_bad_patterns_are_value_errors(pattern, message):
    with pytest.raises(re.error):
        re.compile(pattern)
    with pytest.raises(ValueError, match=message):
        probe.Regex(pattern)


@pytest.mark.parametrize(
    "replacement,error,message",
    [(r"\2", ValueError, "invalid group reference 2"), (r"\g<x", ValueError, "missing >"),
     (r"\g<9>", ValueError, "invalid group reference 9"), (r"\q", ValueError, r"bad escape \\q"),
     ("\\", ValueError, "bad escape"), (r"\g<nope>", IndexError, "unknown group name"),
     (r"\g<1a>", ValueError, "bad character in group name"),
     (r"\477", ValueError, "octal escape value")],
)
def test_bad_templates(replacement, error, message):
    with pytest.raises(re.error if error is ValueError else error) as python:
        re.sub(r"(a)", replacement, "a")
    with pytest.raises(error, match=message) as found:
        probe.Regex(r"(a)").sub(replacement, "a")
    assert str(found.value) == str(python.value)


@pytest.mark.parametrize(
    "pattern",
    [r"(a\1)", r"\1(a)", r"(a)|\2", r"(?:a)\1", r"(?P<n>a(?P=n))", r"(?P=x)(?P<x>a)",
     r"((a)\2\1)"],
)
def test_references_to_open_or_later_groups_are_refused_as_python_does(pattern):
    with pytest.raises(re.error) as python:
        re.compile(pattern)
    with pytest.raises(ValueError) as found:
        probe.Regex(pattern)
    assert str(found.value) == str(python.value)


def test_a_match_spanning_millions_of_characters_is_found():
    subject = "USER: " + "x" * 10_500_000 + "\nEND"
    found = probe.Regex(r"USER:(.*?)\n").finditer(subject)
    assert [m[1][0] for m in found] == [(0, 10_500_007)]


ATOMS = ["a", "b", ".", r"\b", r"\B", "^", "$", r"\w", r"\s", "[ab]", r"\Z"]
ZERO_WIDTH = {r"\b", r"\B", "^", "$", r"\Z"}
QUANTIFIERS = ["", "", "*", "+", "?", "{,2}", "*?", "??", "*+", "?+"]


def generated_pattern(rng, depth=0):
    """A random pattern, and whether it repeats a group that may match the empty text: there
    Python and the engine end the loop differently on an empty iteration (the group's span,
    and with possessive or atomic parts the match itself), a known difference left out here."""
    parts, any_empty, repeats_empty_group = [], False, False
    for _ in range(rng.randint(1, 3)):
        quantifier = rng.choice(QUANTIFIERS)
        if depth < 2 and rng.random() < 0.3:
            inner, inner_empty, inner_repeats = generated_pattern(rng, depth + 1)
            form = rng.choice(["({})", "(?:{})", "(?>{})", "({}|b)"])
            part, empty = form.format(inner), inner_empty
            repeats_empty_group |= inner_repeats or (bool(quantifier) and inner_empty)
        else:
            part = rng.choice(ATOMS)
            empty = part in ZERO_WIDTH
        any_empty |= empty or quantifier[:1] in ("*", "?", "{")
        parts.append(part + quantifier)
    if rng.random() < 0.2 and "(" in "".join(parts):
        parts.append(r"\1")
        any_empty = True
    return "".join(parts), any_empty, repeats_empty_group


def test_generated_patterns_match_as_python_does():
    import random

    rng = random.Random(20261214)
    subjects = ["", "a", "ab ba\n", "aab\nb a", "ba\n\n"]
    compared = 0
    while compared < 1500:
        pattern, _, repeats_empty_group = generated_pattern(rng)
        flags = rng.choice([0, re.MULTILINE])
        try:
            re.compile(pattern, flags)
        except re.error:
            with pytest.raises(ValueError):
                probe.Regex(pattern, flags)
            continue
        if repeats_empty_group:
            continue
        regex = probe.Regex(pattern, flags)
        for subject in subjects:
            found = [ours(m) for m in regex.finditer(subject)]
            wanted = [expected(m) for m in re.finditer(pattern, subject, flags)]
            assert found == wanted, (pattern, flags, subject)
        compared += 1
