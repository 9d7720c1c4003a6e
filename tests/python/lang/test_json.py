"""The JSON writer and reader, compared with the interpreter's json module."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _probe_json as probe

# Every code point, with lone surrogates (rare among all code points) drawn on purpose.
lone_surrogates = st.sampled_from(["\ud800", "\udbff", "\udc00", "\udfff"])
any_text = st.text(st.characters(exclude_categories=()) | lone_surrogates, max_size=12)
special_floats = st.sampled_from(
    [1e16, 1e-05, 1e15, 0.1, 5e-324, 1.7976931348623157e308, float("nan"), float("inf"),
     float("-inf"), -0.0]
)
scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(10**40), max_value=10**40)
    | st.floats()
    | special_floats
    | any_text
)
values = st.recursive(
    scalars,
    lambda children: st.lists(children, max_size=5)
    | st.lists(children, max_size=3).map(tuple)
    | st.dictionaries(any_text, children, max_size=5),
    max_leaves=30,
)

LAYOUTS = [
    {},
    {"indent": 2},
    {"indent": 0},
    {"ensure_ascii": False},
    {"indent": 2, "ensure_ascii": False, "sort_keys": True},
    {"sort_keys": True},
    {"separators": (",", ":")},
    {"indent": 3, "separators": (" ,", " = ")},
]


@settings(max_examples=300, deadline=None)
@given(values)
def test_writer_matches_dumps_in_every_layout(value):
    for layout in LAYOUTS:
        assert probe.dumps(value, **layout) == json.dumps(value, **layout), layout


@settings(max_examples=300, deadline=None)
@given(values)
def test_reader_matches_loads(value):
    for layout in ({}, {"indent": 2, "ensure_ascii": False}):
        document = json.dumps(value, **layout)
        # repr tells 1 from 1.0, shows key order and compares nan with nan.
        assert repr(probe.loads(document)) == repr(json.loads(document))


@pytest.mark.parametrize(
    "document",
    [
        '{"b": 1, "a": 2, "b": 3}',  # the first position keeps the last value
        "[1e400, -1e400, 1e-400, 1E5, -0, -0.0, 12345678901234567890123, NaN, -Infinity]",
        '["\\ud800", "\\ud800\\u0041", "\\ud800\\udc00", "\\udc00\\ud800", "\\/\\b\\f"]',
        ' \t\n\r[ true , false , null ] \r\n',
        '"\U0001f600\u00e9\x7f"',
    ],
)
def test_reader_accepts_what_loads_accepts(document):
    assert repr(probe.loads(document)) == repr(json.loads(document))


MALFORMED = [
    "", " ", "[", "]", "{", "}", "[1", "[1,", "[1,]", "[1 2]", "[,1]", "[1,,2]",
    '{"a"', '{"a":', '{"a":1', '{"a":1,', '{"a":1,}', '{"a" 1}', "{1:2}", '{"a":1 "b":2}',
    "{,}", '{"a":1,,}', '{"a":1}}',
    '"abc', '"a\\', '"\\', '"a\\x"', '"\\u', '"\\u12"', '"\\u12G4"', '"\\u1234', '"\\ud800\\',
    '"\\ud800\\u', '"\\ud800\\uzzzz"', '"\\ud800\\x"', '"\\ud800\\udc00', '"\x01"', '"a\tb"',
    "tru", "true x", "nul", "nan", "-NaN", "Infinit", "-Infinityx", "-", "-a", ".5", "01", "1.",
    "1.e5", "1e", "1e+", "1.5e", "1 2", "falsey", "\x00", "[1]\x00", "\x0c1",
    "\ufeff1", "\ufeff", " \ufeff1",
    # positions and columns count code points, lines count "\n"
    '"é" x', "é", "[\U0001f600]", '"\U0001f600\x02"', '"\U0001f600', "[1]\n x",
    '[\n1,\n\n2 3]', '{"é\U0001f600":\n  [1,\n   2 "x"]}',
]


@pytest.mark.parametrize("document", MALFORMED)
def test_reader_errors_match_loads(document):
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(document)
    with pytest.raises(json.JSONDecodeError) as actual:
        probe.loads(document)
    want, got = expected.value, actual.value
    assert (got.msg, got.pos, got.lineno, got.colno, str(got)) == (
        want.msg, want.pos, want.lineno, want.colno, str(want))


@pytest.mark.parametrize("opener, closer", [("[", "]"), ('{"k":', "}")])
def test_deep_nesting_reads_and_writes_until_the_recursion_limit(opener, closer):
    document = opener * 5000 + "1" + closer * 5000
    value = probe.loads(document)
    assert value == json.loads(document)
    assert probe.dumps(value) == json.dumps(value)
    too_deep = opener * 20000 + "1" + closer * 20000
    with pytest.raises(RecursionError):
        probe.loads(too_deep)
    nested = value
    for _ in range(15000):
        nested = [nested]
    with pytest.raises(RecursionError):
        probe.dumps(nested)


def test_cycles_are_refused_as_dumps_refuses_them():
    cyclic = {"a": []}
    cyclic["a"].append(cyclic)
    for layout in ({}, {"indent": 2}):
        with pytest.raises(ValueError, match="^Circular reference detected$"):
            probe.dumps(cyclic, **layout)
    shared = [1]
    assert probe.dumps([shared, shared]) == "[[1], [1]]"  # shared is not cyclic


def test_write_file_writes_utf8_or_nothing(tmp_path):
    target = tmp_path / "out.json"
    value = {"name": "caf\u00e9 \U0001f600", "n": [1, 2.5]}
    probe.write_file(str(target), value, indent=2)
    assert target.read_bytes() == json.dumps(value, indent=2).encode("utf-8")

    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(ValueError):
        probe.write_file(str(target), cyclic)
    with pytest.raises(FileNotFoundError):
        probe.write_file(str(tmp_path / "missing" / "out.json"), value)
    with pytest.raises(IsADirectoryError):
        probe.write_file(str(tmp_path), value)
    assert target.read_bytes() == json.dumps(value, indent=2).encode("utf-8")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.json"]
