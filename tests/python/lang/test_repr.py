"""repr/str of values and float()/int() parsing, compared with the interpreter itself."""

import random
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _probe_json as probe

ALL_CODE_POINTS = range(sys.maxunicode + 1)


def test_repr_str_of_every_code_point():
    mismatches = [c for c in ALL_CODE_POINTS if probe.repr_str(chr(c)) != repr(chr(c))]
    assert mismatches == []


@pytest.mark.parametrize(
    "text",
    [
        "",
        "plain",
        "it's",  # single quote only: double quotes outside
        'say "hi"',
        "both ' and \"",  # both: single quotes outside, the single one escaped
        "back\\slash\t\n\r\x00\x7f",
        "é\u00a0\u00ad\u2028\U0001f600\U000e0001\ud800\udfff",
        "'\U0010ffff",
    ],
)
def test_repr_str_quote_choice_and_escapes(text):
    assert probe.repr_str(text) == repr(text)


def test_repr_bytes_of_every_byte_and_quote_choice():
    for data in [bytes(range(256)), b"it's", b'"x"', b"'\"", b""]:
        assert probe.repr_bytes(data) == repr(data)
    for byte in range(256):
        assert probe.repr_bytes(bytes([byte])) == repr(bytes([byte]))


FLOATS = [
    0.0, -0.0, 1.0, 0.1, 1 / 3, 1e16, 1e15, 9999999999999998.0, 1.5e16, 1e-05, 1e-04,
    0.0001234, 1.5e-05, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e22,
    1e100, 123456789012345678.0, 12345.678, -2.5, float("inf"), float("-inf"), float("nan"),
]


@pytest.mark.parametrize("value", FLOATS)
def test_repr_float_table(value):
    assert probe.repr_float(value) == repr(value)


@settings(max_examples=2000, deadline=None)
@given(st.floats(allow_nan=True, allow_infinity=True))
def test_repr_float_matches_for_any_float(value):
    assert probe.repr_float(value) == repr(value)


def test_repr_and_str_of_nested_values():
    shared = [1, "x"]
    value = {
        "none": None, "bools": (True, False), "one": (1,), "empty": ((), [], {}),
        "big": -(10**40), "float": 1e16, "text": "it's", "shared": [shared, shared],
    }
    assert probe.repr(value) == repr(value)
    assert probe.str(value) == str(value)
    assert probe.str("it's\n") == "it's\n"
    assert probe.str(2.5) == "2.5"


def test_repr_of_cycles_shows_ellipses():
    lst = []
    lst.append(lst)
    dct = {}
    dct["self"] = dct
    mixed = {"items": []}
    mixed["items"].append((mixed, 1))
    for value in (lst, dct, mixed, [dct, dct]):
        assert probe.repr(value) == repr(value)


def test_repr_of_deep_nesting_raises_recursion_error():
    shallow = deep = []
    for _ in range(5000):
        deep = [deep]
    assert probe.repr(deep) == repr(deep)
    for _ in range(20000):
        deep = [deep]
    with pytest.raises(RecursionError):
        probe.repr(deep)
    del shallow


NUMBER_TEXTS = [
    # accepted by both or one of float() and int()
    "0", "-0", "+7", " 42 ", "\t\n\x0b\x0c\r42\r\n", "1_000", " 1_0 ", "007", "1.5", ".5", "5.",
    "-.5e-3", "1e5", "1E+5", "1e1_0", "inf", "-Infinity", "+nan", "NaN", "iNfInItY",
    "1e400", "-1e400", "1e-400", "1e99999999999999999999", "0e99999999999999999999",
    "2.4703282292062328e-324", "2.4703282292062327e-324", "179769313486231580793728971405301e276",
    "123456789012345678901234567890", "-99999999999999999999",
    "\u0661\u0662", "\u0661_\u0662", "\U0001d7ce", "\u00a01\u3000", "\u2003-3\u2029", "\x851",
    # rejected by both
    "", " ", "_1", "1_", "1__0", "1_.5", "1._5", "1_e5", "+-1", "--1", "- 1", "1 2", "1\x00",
    "\x1c1", "1\x1f", "infinit", "infinity_", "in f", ".", "e5", "1e", "1e+", "0x10", "1\x7f",
    "1\u066b5", "\ud8001", "\U0001f600", "١\u00002",
]


@pytest.mark.parametrize("text", NUMBER_TEXTS)
def test_parse_float_and_int_agree(text):
    def python(convert):
        try:
            return repr(convert(text))
        except ValueError:
            return None

    as_float = probe.parse_float(text)
    assert (None if as_float is None else repr(as_float)) == python(float)
    as_int = probe.parse_int(text)
    assert (None if as_int is None else repr(as_int)) == python(int)


@pytest.mark.parametrize(
    "text, base",
    [
        ("0x10", 0), ("0x10", 16), ("0X1f", 16), ("10", 16), ("0o17", 0), ("0o7", 8),
        ("0b101", 0), ("0b1", 16), ("  -0x1F  ", 0), ("0x_f", 0), ("1_0", 0), ("00", 0),
        ("0_0", 0), ("z", 36), ("Z", 36), ("0x" + "f" * 40, 0), ("-" + "1" * 100, 2),
        ("zz" * 30, 36), ("777", 8),
        # rejected
        ("010", 0), ("0_1", 0), ("0x__f", 0), ("0b", 0), ("0x", 16), ("2", 2), ("g", 16),
        ("0o8", 0), ("1", 1), ("1", 37), ("1", -1), ("_", 0),
    ],
)
def test_parse_int_with_base(text, base):
    try:
        expected = int(text, base)
    except ValueError:
        expected = None
    assert probe.parse_int(text, base) == expected


@pytest.mark.parametrize("text, base", [
    ("0x" + "".join(random.Random(1).choices("0123456789abcdef", k=40000)), 0),
    ("-0b" + "1" * 20000, 0), ("0o" + "7" * 6000, 0), ("z" * 3000, 36),
])
def test_parse_int_beyond_the_decimal_text_limit(text, base):
    assert probe.parse_int(text, base) == int(text, base)


def test_int_accepts_exactly_the_interpreters_space_and_digit_code_points():
    def python(text):
        try:
            return int(text)
        except ValueError:
            return None

    mismatches = [c for c in ALL_CODE_POINTS if probe.parse_int("1" + chr(c)) != python("1" + chr(c))]
    assert mismatches == []
