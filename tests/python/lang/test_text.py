"""Text functions against the interpreter's own str methods."""

import pytest

import _probe_text as probe

EVERY_CODE_POINT = "".join(map(chr, range(0x110000)))


@pytest.mark.parametrize("name", ["lower", "upper"])
def test_case_mapping_of_every_code_point(name):
    ours = getattr(probe, f"{name}_each")(EVERY_CODE_POINT)
    expected = [getattr(c, name)() for c in EVERY_CODE_POINT]
    differences = {hex(ord(c)) for c, a, b in zip(EVERY_CODE_POINT, ours, expected) if a != b}
    assert differences == set()


@pytest.mark.parametrize(
    "name",
    ["isspace", "isupper", "islower", "isprintable", "isalnum", "isalpha", "isdigit", "isidentifier"],
)
def test_predicate_of_every_code_point(name):
    ours = probe.test_each(name, EVERY_CODE_POINT)
    expected = "".join("1" if getattr(c, name)() else "0" for c in EVERY_CODE_POINT)
    differences = [hex(i) for i, (a, b) in enumerate(zip(ours, expected)) if a != b]
    assert differences == []


CASE_TEXTS = [
    "",
    "Hello, World",
    "ΣΑΣ ΟΔΟΣ Σ",  # final sigma at word ends only
    "AΣ.",  # sigma followed by an uncased character
    "AΣ'A",  # case-ignorable apostrophe between sigma and a cased letter
    "A'Σ",
    "ʰΣ",  # a character both cased and case-ignorable
    "\ud800Σ\ud800AΣ\udfff",  # lone surrogates end the sigma context
    "İstanbul ǆemal ǅ ǈ",
    "straße ﬁne ŉ ΐ ᾳ",
    "they're bill's friends from the UK",
    "hello world 3rd-PARTY x_y ß1a",
    "\U00010428\U00010400 deseret",
    "mIxEd ÇaSe \t tab",
]


@pytest.mark.parametrize("s", CASE_TEXTS)
@pytest.mark.parametrize("name", ["lower", "upper", "title"])
def test_case_mapping_of_texts(name, s):
    assert getattr(probe, name)(s) == getattr(s, name)()


@pytest.mark.parametrize(
    "s",
    ["", "ABC", "abc", "ABC1", "1", "ǅ", "Aǅ", "ⅫX", "ᴬ", "ABC ß", "abc ǆ", "\ud800A", "ΣA"],
)
@pytest.mark.parametrize("name", ["isupper", "islower", "isspace", "isprintable", "isalnum", "isalpha"])
def test_predicates_of_texts(name, s):
    assert getattr(probe, name)(s) == getattr(s, name)()


@pytest.mark.parametrize("s", ["", "abc", "_x1", "1abc", "a b", "℘x", "x·", "·x", "a\u200d"])
def test_isidentifier(s):
    assert probe.isidentifier(s) == s.isidentifier()


STRIP_CASES = [
    ("  \t hello \n ", None),
    ("\x1c\x1d\x85\u3000x\u2028\xa0", None),
    ("\u200bx\u200b", None),  # zero-width space is not white space
    ("", None),
    ("   ", None),
    ("xxhixyx", "xy"),
    ("ééaéé", "é"),
    ("abc", ""),
    ("\ud800a\ud800", "\ud800"),
    ("aaa", "a"),
]


@pytest.mark.parametrize("s,chars", STRIP_CASES)
@pytest.mark.parametrize("name", ["strip", "lstrip", "rstrip"])
def test_strip_family(name, s, chars):
    assert getattr(probe, name)(s, chars) == getattr(s, name)(chars)


@pytest.mark.parametrize(
    "s,tabsize",
    [
        ("a\tb\tc", 8),
        ("ab\tc\n\td\r\te", 4),
        ("é\tx\u3042\ty", 4),
        ("\t\t", 0),
        ("a\tb", -1),
        ("abc\t", 3),
        ("", 8),
    ],
)
def test_expandtabs(s, tabsize):
    assert probe.expandtabs(s, tabsize) == s.expandtabs(tabsize)


SPLIT_CASES = [
    ("  a b\t\nc  ", None, -1),
    ("  a b  c  ", None, 1),
    ("  a b  c  ", None, 0),
    ("a\x1cb\u3000c\x85d", None, -1),
    ("", None, -1),
    ("   ", None, 2),
    ("a,b,,c,", ",", -1),
    ("a,b,,c,", ",", 2),
    ("", ",", -1),
    ("aXYbXYXYc", "XY", -1),
    ("é—é—", "—", 1),
    ("aaaa", "aa", -1),
]


@pytest.mark.parametrize("s,sep,maxsplit", SPLIT_CASES)
def test_split(s, sep, maxsplit):
    assert probe.split(s, sep, maxsplit) == s.split(sep, maxsplit)


@pytest.mark.parametrize("s,sep,maxsplit", [c for c in SPLIT_CASES if c[1] is not None])
def test_rsplit(s, sep, maxsplit):
    assert probe.rsplit(s, sep, maxsplit) == s.rsplit(sep, maxsplit)


@pytest.mark.parametrize("name", ["split", "rsplit"])
def test_empty_separator_is_a_value_error(name):
    with pytest.raises(ValueError, match="empty separator"):
        getattr(probe, name)("abc", "")


@pytest.mark.parametrize(
    "s",
    [
        "a\nb\r\nc\rd",
        "a\r\n\r\nb\n",
        "\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029x",
        "no break",
        "",
        "\n",
        "\r\r\n\n",
        "\x1f\u200b stays",
    ],
)
@pytest.mark.parametrize("keepends", [False, True])
def test_splitlines(s, keepends):
    assert probe.splitlines(s, keepends) == s.splitlines(keepends)


def test_splitlines_boundaries_over_every_code_point():
    breaks = [c for c in EVERY_CODE_POINT if len(("a" + c + "b").splitlines()) == 2]
    ours = [c for c in EVERY_CODE_POINT if len(probe.splitlines("a" + c + "b")) == 2]
    assert ours == breaks


@pytest.mark.parametrize(
    "s,old,new",
    [("aaa", "a", "bb"), ("abc", "", "-"), ("", "", "x"), ("éaé", "é", ""), ("abc", "z", "y")],
)
def test_replace(s, old, new):
    assert probe.replace(s, old, new) == s.replace(old, new)


def test_join():
    assert probe.join("—", ["a", "", "é"]) == "—".join(["a", "", "é"])
    assert probe.join(", ", []) == ""


SLICE_TEXT = "añ\U0001f600b\ud800ç"


@pytest.mark.parametrize(
    "start,stop",
    [(0, None), (1, 3), (-2, None), (-100, 2), (2, -1), (3, 3), (4, 1), (-1, -3), (0, 100), (6, None)],
)
def test_slice(start, stop):
    assert probe.slice(SLICE_TEXT, start, stop) == SLICE_TEXT[start:stop]


def test_length_and_code_points_keep_surrogates_and_astral_characters():
    assert probe.length(SLICE_TEXT) == len(SLICE_TEXT)
    assert probe.roundtrip_code_points(SLICE_TEXT) == SLICE_TEXT
