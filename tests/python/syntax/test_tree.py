"""The C++ tree against the interpreter's own tree for the same source."""

import ast
import gc
import pathlib

import pytest

import _probe_syntax as probe

EVERY_CONSTRUCT = (pathlib.Path(__file__).parent / "every_construct.py.txt").read_text()
POSITIONS = ("lineno", "col_offset", "end_lineno", "end_col_offset")


def python_dump(node):
    """The shape the probe gives: (kind, [fields in _fields order], position or None)."""
    if node is None:
        return None
    if isinstance(node, list):
        return [python_dump(item) for item in node]
    if not isinstance(node, ast.AST):
        return node
    fields = []
    for field in node._fields:
        value = getattr(node, field, None)
        if isinstance(value, list):
            fields.append([python_dump(item) if isinstance(item, ast.AST) else item for item in value])
        else:
            fields.append(python_dump(value))
    position = tuple(getattr(node, name, None) for name in POSITIONS) if node._attributes else None
    return (type(node).__name__, fields, position)


def test_every_construct_converts_field_by_field():
    expected = python_dump(ast.parse(EVERY_CONSTRUCT))
    assert probe.dump(EVERY_CONSTRUCT) == expected


def test_every_node_kind_is_covered_by_the_fixture():
    seen = {type(node).__name__ for node in ast.walk(ast.parse(EVERY_CONSTRUCT))}
    unused = {"Interactive", "Expression", "FunctionType", "Store", "Del"} - seen
    assert {"Match", "TryStar", "TypeAlias", "JoinedStr", "MatchOr", "ParamSpec"} <= seen
    assert unused <= {"Interactive", "Expression", "FunctionType"}


@pytest.mark.parametrize(
    "source",
    [
        "s = '\\ud800' + 'x'",  # a lone surrogate in a constant
        "x = 'naïve → ✓'; y = x[ 'é' ]",  # byte columns after multi-byte characters
        "n = " + "9" * 400,  # an int far beyond 64 bits
        "a = 1e400j + 1e400",  # infinities
    ],
)
def test_values_and_positions_survive(source):
    assert probe.dump(source) == python_dump(ast.parse(source))


def test_subtree_from_a_python_node_becomes_the_root():
    call = ast.parse("f(a, *b, k=1, **c)").body[0].value
    assert probe.dump_node(call) == python_dump(call)


def test_hand_built_nodes_without_positions_convert():
    node = ast.BinOp(left=ast.Name("a"), op=ast.Add(), right=ast.Constant(1))
    kind, fields, position = probe.dump_node(node)
    assert (kind, position) == ("BinOp", (None, None, None, None))
    assert fields[0][1] == ["a", ("Load", [], None)]


def test_a_non_node_is_refused():
    with pytest.raises(TypeError):
        probe.dump_node(42)


@pytest.mark.parametrize(
    "source, exception",
    [
        ("def f(:\n", SyntaxError),
        ("if x:\npass\n", IndentationError),
        ("if x:\n\tpass\n        pass\n", TabError),
        ("a\x00b", SyntaxError),
        ("+".join(["1"] * 20000), RecursionError),
        ("-" * 100000 + "1", MemoryError),
    ],
)
def test_parser_failures_keep_the_interpreters_exception(source, exception):
    with pytest.raises(Exception) as ours:
        probe.dump(source, "pkg/mod.py")
    with pytest.raises(Exception) as theirs:
        ast.parse(source, "pkg/mod.py")
    assert type(ours.value) is type(theirs.value) is exception
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize(
    "source, kind",
    [("def f(:\n", "syntax"), ("+".join(["1"] * 20000), "recursion"), ("-" * 100000 + "1", "memory")],
)
def test_parser_failures_are_distinct_outcomes(source, kind):
    assert probe.parse_failure(source)[0] == kind


def test_other_parser_errors_pass_through():
    with pytest.raises(UnicodeEncodeError):
        probe.parse_failure("x = 1\n\udcff = 2")


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored(enabled):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        probe.dump("x = [1, 2]")
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
