"""Unparse, docstrings, source segments and walks on the cases where they are easy to get
wrong, each against the interpreter's `ast` on the same input."""

import ast
import inspect

import pytest

import _probe_syntax as probe


@pytest.mark.parametrize(
    "source",
    [
        "1e400 + 1e400j - (1e400 - 1e400)",  # infinities and a NaN-producing expression
        "u'text' + 'x'",
        "f(*a, **k)[1:2, ::3][()] if not -x ** -y else (yield)",
        "a if (b if c else d) else (lambda: (e := 1))",
        "(a, b), [*c], {**d, 'e': 1}, {*()}, {1}, ()",
        "(x for x in y if x async for z in w)",
        "lambda a, /, b=1, *c, d, e=2, **f: (a, b)",
        "lambda *, k: k",
        "3 .real + True .imag + 3.5.real",
        "not (a and b) or c and (d or e)",
        "(-2) ** -(3 ** 4) ** 5",
        "await (yield from x) if y else (await z).w",
        'f"{a!r:>{w}}{b=}{{c}}\\n{d:{e}.{f}}"',
        "f'{\"q\"}' + f'''{'\"'}'''  + f\"{x}'\"",
        "f'{ {1: 2}[1] }' + f'{(lambda: 1)()}'",
        "'\\ud800' + '\\x00\\t' + b'\\xff\\'\"'",
        "...",
    ],
)
def test_unparse_matches_the_interpreter(source):
    expected = [ast.unparse(node) for node in ast.walk(ast.parse(source)) if isinstance(node, ast.expr)]
    assert probe.unparse_all(source) == expected


def test_unparse_of_nodes_a_caller_builds():
    node = ast.BinOp(ast.Constant(1), ast.Mult(), ast.BinOp(ast.Name("a"), ast.Add(), ast.Constant(2.5)))
    assert probe.unparse_node(node) == ast.unparse(node)
    arguments = ast.parse("def f(a: int = 1, *b: str): pass").body[0].args
    assert probe.unparse_node(arguments) == ast.unparse(arguments)


@pytest.mark.parametrize(
    "source",
    [
        "a" + "[0]" * 3000,  # thousands of nested subscripts
        "x = " + "-" * 3000 + "1",  # thousands of nested unary operators
        "+".join(["1"] * 5000),  # thousands of nested binary operators
    ],
)
def test_deep_nesting_stops_like_a_recursion_error(source):
    tree = ast.parse(source)
    with pytest.raises(RecursionError):
        ast.NodeVisitor().visit(tree)
    # Ours stops at the depth limit instead, keeping the nodes met before it.
    full, completed = probe.preorder(source)
    assert completed
    partial, completed = probe.preorder(source, max_depth=400)
    assert not completed
    assert partial == full[: len(partial)] and 400 < len(partial) < len(full)
    assert len(probe.walk(source)) == len(full)
    # The outermost deep expression fails to unparse on both sides; its innermost parts do not.
    expressions = [node for node in ast.walk(tree) if isinstance(node, ast.expr)]
    deep = next(i for i, node in enumerate(expressions) if isinstance(node, (ast.BinOp, ast.UnaryOp, ast.Subscript)))
    with pytest.raises(RecursionError):
        ast.unparse(expressions[deep])
    unparsed = probe.unparse_all(source)
    assert unparsed[deep] == ("error", "RecursionError")
    assert unparsed[-1] == ast.unparse(expressions[-1])


@pytest.mark.parametrize(
    "source",
    [
        '"""\n    Title.\n\n      Indented.\n    """',
        '"""\tTabbed\n\tbody\t"""',
        '"""   \n\n   """',
        "'''x'''\nimport os",
        "x = 1\n'''not a docstring'''",
        'f"""{x}"""',
        "b'''bytes'''",
        "",
        'class C:\n    """  Lead.\n     more\n    """\n    def f(self):\n        r"""raw \\n"""',
        'async def g():\n    "é\\n   ü"',
    ],
)
def test_docstrings_match_the_interpreter(source):
    tree = ast.parse(source)
    definitions = (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)
    nodes = [node for node in ast.walk(tree) if isinstance(node, definitions)]
    for clean in (True, False):
        assert probe.docstrings(source, clean) == [ast.get_docstring(n, clean=clean) for n in nodes]


@pytest.mark.parametrize(
    "text", ["", "\n\n", "  a\n    b\n  c", " a\n\tb\n \n", "x\n  \n    y\n   ", "first\n\n second\n"]
)
def test_cleandoc_is_the_interpreters(text):
    assert probe.cleandoc(text) == inspect.cleandoc(text)


def test_docstring_of_a_node_that_cannot_have_one():
    with pytest.raises(TypeError, match="'Expr' can't have docstrings"):
        probe.docstring_of(ast.parse("x").body[0])


@pytest.mark.parametrize(
    "source",
    [
        "a = (1 +\r\n     2)\r\nb = 'é' + \"ü\"\r\n",
        "x = 1\ry = [\r  2,\r]\r",
        "s = 'a'\x0c + 'b'\nt = (\n 'ü',\x0c\n 'v')\n",
        "def f(\n    a,\n    b):\n    return a\n",
    ],
)
def test_source_segments_match_the_interpreter(source):
    nodes = list(ast.walk(ast.parse(source)))
    assert probe.segments(source, 1) == [ast.get_source_segment(source, node) for node in nodes]


def test_segment_of_a_node_without_position_is_none():
    assert probe.segment_of("x = 1", ast.Name("x")) is None


@pytest.mark.parametrize("depth, completes", [(450, True), (520, False)])
def test_default_depth_limit_is_near_where_the_interpreters_visitor_stops(depth, completes):
    # From a shallow stack the interpreter's visitor fails near depth 497 at limit 1000.
    source = "+".join(["1"] * depth)
    _, completed = probe.preorder(source, max_depth=probe.visitor_depth_limit(1000))
    assert completed is completes
