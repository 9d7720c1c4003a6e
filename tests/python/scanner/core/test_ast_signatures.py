"""FeatureSignatureExtractor: signature records, names, ids, parameters and renderings."""

import ast
import hashlib
import logging
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"
Extractor = ast_scanner.FeatureSignatureExtractor


def extract(source, path="pkg/mod.py"):
    return Extractor(path).extract_from_source(textwrap.dedent(source))


def sha16(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def test_class_shape_and_state():
    extractor = Extractor("pkg/mod.py")
    assert isinstance(extractor, ast.NodeVisitor)
    assert Extractor.__doc__.startswith("Extracts feature signatures")
    assert (extractor.file_path, extractor.signatures, extractor._qualname_stack,
            extractor._module_name) == ("pkg/mod.py", [], [], "pkg.mod")
    records = extractor.extract_from_source("def f():\n    pass\n")
    assert records is extractor.signatures
    # A second pass appends to the same list.
    assert extractor.extract_from_source("def g():\n    pass\n") is records
    assert [r["name"] for r in records] == ["f", "g"]


def test_nested_classes_in_depth_first_order():
    records = extract("""
        class A:
            '''
            First line.   
            more
            '''
            def m(self): ...
            class B(Base, mod.Mixin, Generic[T], metaclass=M):
                async def n(self) -> int: ...
        def top(): ...
    """)
    assert [(r["qualified_name"], r["symbol_kind"]) for r in records] == [
        ("pkg.mod.A", "class"), ("pkg.mod.A.m", "method"), ("pkg.mod.A.B", "class"),
        ("pkg.mod.A.B.n", "method"), ("pkg.mod.top", "function")]
    a, m, b, n, top = records
    assert list(a) == ["file", "stage", "symbol_kind", "name", "qualified_name", "enclosing",
                       "line", "doc", "base_classes", "feature_id"]
    assert list(n) == ["file", "stage", "symbol_kind", "name", "qualified_name", "decorators",
                       "args", "returns", "is_async", "line", "doc", "feature_id"]
    assert (a["enclosing"], a["doc"], a["line"]) == (None, "First line.", 2)
    assert (b["enclosing"], b["base_classes"]) == ("A", ["Base", "Mixin"])
    assert (n["is_async"], n["returns"], m["is_async"], m["returns"]) == (True, "int", False, None)
    assert n["line"] == 9 and n["feature_id"] == sha16("pkg/mod.py:9:A.B.n")
    assert top["stage"] == "signature" and top["file"] == "pkg/mod.py"


def test_what_gets_no_record_and_what_does():
    records = extract("""
        def outer():
            def inner(): ...
            class Local: ...
        if True:
            def guarded(): ...
        try:
            class InTry: ...
        except Exception:
            pass
        f = lambda: 1
        @decorator
        @mcp.tool
        @app.route("/")
        @functools.lru_cache(maxsize=1)
        @(lambda f: f)
        @factory()()
        def decorated(): ...
    """)
    assert [r["name"] for r in records] == ["outer", "guarded", "InTry", "decorated"]
    decorated = records[-1]
    assert decorated["line"] == 18
    assert decorated["decorators"] == ["decorator", "tool", "route", "lru_cache"]


def test_parameters_in_their_order_with_defaults():
    [record] = extract("def f(a, /, b, c=1, *args, d, e=2, **kw): ...")
    assert record["args"] == [
        {"name": "b", "annotation": None, "default": None},
        {"name": "c", "annotation": None, "default": "1"},
        {"name": "d", "annotation": None, "default": None},
        {"name": "e", "annotation": None, "default": "2"},
        {"name": "*args", "annotation": None, "default": None},
        {"name": "**kw", "annotation": None, "default": None},
    ]
    [record] = extract("def f(a=5, /, b=6): ...")
    assert record["args"] == [{"name": "b", "annotation": None, "default": "6"}]


@pytest.mark.parametrize("annotation, default, rendered_annotation, rendered_default", [
    ("Optional[List[str]]", "None", "Optional[List[str]]", "None"),
    ("int | None", "[]", "int | None", "[]"),
    ("'Quoted'", "'hello'", "'Quoted'", "'hello'"),
    ("Tuple[int, ...]", "-1", "Tuple[int, Ellipsis]", "-1"),
    ("Dict[str, int]", "field(default_factory=list)", "Dict[str, int]",
     "field(default_factory=list)"),
    ("typing.List", "0.5", "typing.List", "0.5"),
    ("f().attr", "True", "f().attr", "True"),
    ("Callable[[int], str]", "(1, 2)", "Callable[[int], str]", "1, 2"),
])
def test_renderings(annotation, default, rendered_annotation, rendered_default):
    [record] = extract(f"def f(x: {annotation} = {default}) -> {annotation}: ...")
    assert record["args"][0] == {"name": "x", "annotation": rendered_annotation,
                                 "default": rendered_default}
    assert record["returns"] == rendered_annotation


@pytest.mark.parametrize("path, module", [
    ("src/utils/text.py", "src.utils.text"),
    ("demo.py", "demo"),
    ("../pkg/mod.py", "pkg.mod"),
    ("pkg/tool.pyw", "pkg.tool.pyw"),
    ("/home/u/app/x.py", "/.home.u.app.x"),
    ("pkg/Mod.PY", "pkg.Mod.PY"),
    ("", None),
    (".", None),
])
def test_module_names(path, module):
    assert Extractor(path)._module_name == module
    assert Extractor("x.py")._extract_module_name(path) == module


def test_ids_and_qualified_names():
    source = "\n" * 10 + "class Agent:\n    def run(self): ...\n"
    run = Extractor("app/agent.py").extract_from_source(source)[1]
    assert run["feature_id"] == sha16("app/agent.py:12:Agent.run")
    assert run["qualified_name"] == "app.agent.Agent.run"
    absolute = Extractor("/abs/app/agent.py").extract_from_source(source)[1]
    assert absolute["feature_id"] == sha16("/abs/app/agent.py:12:Agent.run")
    assert absolute["feature_id"] != run["feature_id"]
    extractor = Extractor("")
    assert extractor.extract_from_source(source)[1]["qualified_name"] == "Agent.run"
    assert extractor._hash_id("a\\b.py", 3, "f") == sha16("a\\b.py:3:f")
    assert extractor._normalize_qualified_name("X.y") == "X.y"
    assert Extractor("p/m.py")._normalize_qualified_name("X.y") == "p.m.X.y"


@pytest.mark.parametrize("doc, first_line", [
    ('"""Summary."""', "Summary."),
    ('"""\n    Starts on the next line.\n    more\n    """', "Starts on the next line."),
    ('"""   \n   """', None),
    ('""""""', None),
    ("x = 1", None),
])
def test_docstring_first_line(doc, first_line):
    [record] = extract(f"def f():\n    {doc}\n")
    assert record["doc"] == first_line


def test_private_helpers_take_the_interpreters_nodes():
    extractor = Extractor("m.py")
    func = ast.parse("@a.b\n@c()\n@d[0]\ndef f(x: int = 3) -> str:\n    'Doc.'\n").body[0]
    assert extractor._decorator_names(func.decorator_list) == ["b", "c"]
    assert extractor._parse_args(func.args) == [
        {"name": "x", "annotation": "int", "default": "3"}]
    assert extractor._get_return_annotation(func) == "str"
    assert extractor._ast_to_str(None) is None
    assert extractor._ast_to_str(ast.parse("x[1:2]", mode="eval").body) == "x[1:2]"
    assert extractor._first_line_docstring(func) == "Doc."
    assert extractor._get_current_qualname() is None
    extractor._qualname_stack.extend(["A", "B"])
    assert extractor._get_current_qualname() == "A.B"
    extractor._visit_function(func, True)
    assert extractor.signatures[-1]["qualified_name"] == "m.A.B.f"
    assert extractor.signatures[-1]["is_async"] is True
    extractor.visit(ast.parse("class C:\n    def g(self): ...\n"))
    assert [r["qualified_name"] for r in extractor.signatures[1:]] == ["m.A.B.C", "m.A.B.C.g"]
    assert extractor._qualname_stack == ["A", "B"]


def test_syntax_error_logs_and_returns_a_new_empty_list(caplog):
    extractor = Extractor("bad.py")
    extractor.extract_from_source("def ok(): ...\n")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        result = extractor.extract_from_source("def broken(:\n")
    assert result == [] and result is not extractor.signatures
    assert len(extractor.signatures) == 1
    [message] = [r.getMessage() for r in caplog.records]
    assert message.startswith("Syntax error in bad.py: ")
    assert "(bad.py, line 1)" in message
    assert extract("") == []


def test_recursion_keeps_the_records_made_before(caplog):
    deep = "class Deep:\n    x = " + " + ".join(["1"] * 1500) + "\n"
    source = "def first(): ...\n" + deep
    extractor = Extractor("deep.py")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        records = extractor.extract_from_source(source)
    assert [r["name"] for r in records] == ["first", "Deep"]
    assert extractor._qualname_stack == ["Deep"]
    assert [r.getMessage() for r in caplog.records] == [
        "Recursion limit reached extracting signatures from deep.py, skipping"]
