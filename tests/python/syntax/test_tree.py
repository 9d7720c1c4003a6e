"""The C++ tree against the interpreter's own tree for the same source."""

import ast
import gc
import pathlib
import subprocess
import sys
import textwrap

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


# A position whose __index__ changes the tree while it is converted: the nodes met but not yet
# read are detached (their memory reused), or the node being read loses its dict.
CHANGED_DURING_CONVERSION = textwrap.dedent('''
    import ast
    import gc
    import sys

    from kestrun.scanner.core import ast_scanner

    churn = []


    class Changing:
        def __index__(self):
            if sys.argv[1] == "new dict":
                call.__dict__ = {}
            else:
                call.args.clear()
            gc.collect()
            churn.extend([1.5 + i, "z" * (i % 90), (i, i)] for i in range(20000))
            return 1


    scanner = ast_scanner.ASTScanner("app.py", "")
    for _ in range(20):
        inner = [ast.Call(func=ast.Attribute(value=ast.Name("a" * 50), attr="b" * 40),
                          args=[ast.Name("x" * 100) for _ in range(30)], keywords=[])
                 for _ in range(30)]
        call = ast.Call(func=ast.Name("f"), args=inner, keywords=[], lineno=Changing(),
                        col_offset=0, end_lineno=1, end_col_offset=1)
        scanner._extract_call_info(call)
    print("survived")
''')


@pytest.mark.parametrize("change", ["detach", "new dict"])
def test_a_tree_changed_during_its_conversion_never_crashes(change):
    child = subprocess.run([sys.executable, "-c", CHANGED_DURING_CONVERSION, change],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "survived"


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
