"""Syntax trees that Python code built or changed by hand (required fields deleted or None,
None or values that are no nodes in their fields and lists) handed to the scanner classes,
also to a visitor of another node kind: each call raises what the Python code raises at the
field it reads, or answers as that code would; none ends the interpreter, so each case runs in
a child process."""

import textwrap

import pytest

from child_answer import answer_in_child

PRELUDE = textwrap.dedent('''
    import ast
    import sys
    import warnings

    from kestrun.scanner.core.ast_scanner import ASTScanner, FeatureSignatureExtractor

    warnings.simplefilter("ignore")


    class EditingScanner(ASTScanner):
        def visit_FunctionDef(self, node):
            node.name = None
            return super().visit_FunctionDef(node)


    class EditingExtractor(FeatureSignatureExtractor):
        def visit_FunctionDef(self, node):
            del node.args
            return super().visit_FunctionDef(node)


    def changed(source, change):
        tree = ast.parse(source)
        change(tree.body[0])
        return tree


    def extracted(extractor, tree):
        extractor.visit(tree)
        return [arg["default"] for arg in extractor.signatures[0]["args"]]


    class OwnVisit(ASTScanner):
        """Takes the walk through the instance's own generic_visit."""

        def visit_Pass(self, node):
            self.generic_visit(node)


    def first(source):
        return ast.parse(source).body[0]


    def visited(method, node):
        """What the scanner's visitor `method` does with `node`: (detections as call type,
        callee, function), imports, scopes, or the error it raises; a subclass with a visitor
        of its own must do the same."""
        outcomes = []
        for cls in (ASTScanner, OwnVisit):
            scanner = cls("f.py", "")
            try:
                getattr(scanner, method)(node)
            except Exception as error:
                outcomes.append(error)
                continue
            records = tuple((d["call_type"], d["callee"], d["function"])
                            for d in scanner.detections)
            outcomes.append((records, tuple(scanner.imports.items()), tuple(scanner.scope_stack)))
        if len({repr(outcome) for outcome in outcomes}) > 1:
            return outcomes
        if isinstance(outcomes[0], Exception):
            raise outcomes[0]
        return outcomes[0]


    def signatures_of(method, node):
        extractor = FeatureSignatureExtractor("x.py")
        getattr(extractor, method)(node)
        return [(s["symbol_kind"], s["qualified_name"], s.get("base_classes"))
                for s in extractor.signatures]


    def none_id(source, path=lambda t: t):
        """The expression `source` with the id of the Name that `path` picks set to None."""
        tree = ast.parse(source, mode="eval").body
        path(tree).id = None
        return tree


    def scanned(tree):
        scanner = ASTScanner("f.py", "")
        scanner.visit(tree)
        return [(d["callee"], d["line"]) for d in scanner.detections]


    def arguments_of(tree):
        scanner = ASTScanner("f.py", "")
        scanner.visit(tree)
        return [d["arguments"]["positional_args"] for d in scanner.detections]


    def changed_tree(source, change):
        tree = ast.parse(source)
        change(tree)
        return tree


    def error_of(call):
        try:
            call()
        except Exception as error:
            return f"{type(error).__name__}: {error}"
        return None


    def built(source):
        """The tree of `source` as Python code builds it by hand: no positions anywhere."""
        tree = ast.parse(source)
        for node in ast.walk(tree):
            for attribute in ("lineno", "col_offset", "end_lineno", "end_col_offset"):
                if hasattr(node, attribute):
                    delattr(node, attribute)
        return tree


    def lines_of(tree, line=None):
        """The line and feature id of every record of the tree, its positions set to `line`."""
        for node in ast.walk(tree):
            if "lineno" in node._attributes:
                node.lineno = line
        scanner = ASTScanner("f.py", "")
        scanner.visit(tree)
        extractor = FeatureSignatureExtractor("x.py")
        extractor.visit(tree)
        return [(d["line"], d["feature_id"]) for d in scanner.detections + extractor.signatures]


    def unparse_mismatches(sources):
        """Each name-like part (a Name's id, an Attribute's attr, a parameter's name) of each
        expression set to None in turn, as a tool's parameter annotation: the scanner's error
        where ast.unparse raises its own."""
        mismatches = []
        for source in sources:
            count = len(list(ast.walk(ast.parse(source, mode="eval").body)))
            for place in range(count):
                annotation = ast.parse(source, mode="eval").body
                node = list(ast.walk(annotation))[place]
                field = {ast.Name: "id", ast.Attribute: "attr", ast.arg: "arg"}.get(type(node))
                if field is None:
                    continue
                setattr(node, field, None)
                function = first("@tool\\ndef f(x): pass")
                function.args.args[0].annotation = annotation
                expected = error_of(lambda: ast.unparse(annotation))
                got = error_of(lambda: ASTScanner("f.py", "")._check_tool_decorators(function))
                if got != expected:
                    mismatches.append((source, place, expected, got))
        return mismatches


''')

CASES = [
    # Rendering falls back to ast.unparse, whose failure gives None.
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.Call())', "None"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.BinOp())', "None"),
    ('extracted(FeatureSignatureExtractor("x.py"), changed("def f(x=-1): pass",'
     ' lambda f: setattr(f.args.defaults[0], "operand", None)))', "[None]"),
    # Attribute and subscript read their object themselves.
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.Attribute())',
     "AttributeError: 'Attribute' object has no attribute 'value'"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.Subscript())',
     "AttributeError: 'Subscript' object has no attribute 'value'"),
    ('FeatureSignatureExtractor("x.py").visit_FunctionDef(ast.Name(id="x"))',
     "AttributeError: 'Name' object has no attribute 'name'"),
    ('ASTScanner("f.py", "").visit(changed("from a import b",'
     ' lambda i: setattr(i, "names", [None])))',
     "AttributeError: 'NoneType' object has no attribute 'name'"),
    ('ASTScanner("f.py", "").visit(changed("@tool\\ndef f(): pass",'
     ' lambda f: setattr(f, "args", None)))',
     "AttributeError: 'NoneType' object has no attribute 'args'"),
    ('ASTScanner("f.py", "").extract_call_arguments(changed("f(a=1)",'
     ' lambda e: delattr(e.value.keywords[0], "value")).body[0].value)',
     "AttributeError: 'keyword' object has no attribute 'value'"),
    # The arguments of every named call are rendered, a call that no rule takes included.
    ('visited("visit_Call", changed("f(a=1)",'
     ' lambda e: delattr(e.value.keywords[0], "value")).body[0].value)',
     "AttributeError: 'keyword' object has no attribute 'value'"),
    # Positions and int fields beyond a C int, which compiling the tree refuses too.
    ('ASTScanner("f.py", "").visit(changed("f(1)", lambda e: setattr(e.value, "lineno", 2**40)))',
     "OverflowError: Python int too large to convert to C int"),
    ('FeatureSignatureExtractor("x.py")._extract_imports(changed("from . import x",'
     ' lambda i: setattr(i, "level", -2**31 - 1)))',
     "OverflowError: Python int too large to convert to C int"),
    # An override that edits its node before handing it on: the node is read as it is then.
    ('EditingScanner("f.py", "").visit(ast.parse("def f(): pass"))',
     'TypeError: required field "name" missing from FunctionDef'),
    ('EditingExtractor("f.py").visit(ast.parse("def f(): pass"))',
     "AttributeError: 'FunctionDef' object has no attribute 'args'"),
]


@pytest.mark.parametrize("call, expected", CASES)
def test_a_malformed_tree_raises_where_python_reads_it(call, expected):
    assert answer_in_child(PRELUDE, call) == expected


# A visitor runs its own steps whatever kind of node it is given, as a Python method does:
# the first field it reads that the node lacks raises; a field the node has is used.
WRONG_KIND_CASES = [
    ('visited("visit_Call", first("import os"))',
     "AttributeError: 'Import' object has no attribute 'func'"),
    ('visited("visit_Call", ast.Name(id="x"))',
     "AttributeError: 'Name' object has no attribute 'func'"),
    ('visited("visit_Import", first("@tool\\ndef f(x): pass"))',
     "AttributeError: 'FunctionDef' object has no attribute 'names'"),
    ('visited("visit_Import", first("from m import n as k"))', "((), (('k', 'n'),), ())"),
    ('visited("visit_Import", first("global g"))',
     "AttributeError: 'str' object has no attribute 'name'"),
    ('visited("visit_ImportFrom", first("import os"))',
     "AttributeError: 'Import' object has no attribute 'module'"),
    ('visited("visit_FunctionDef", ast.Name(id="x"))',
     "AttributeError: 'Name' object has no attribute 'name'"),
    ('visited("visit_FunctionDef", first("@tool\\nclass C: pass"))',
     "AttributeError: 'ClassDef' object has no attribute 'args'"),
    ('visited("visit_AsyncFunctionDef", first("@tool\\nclass C: pass"))',
     "AttributeError: 'ClassDef' object has no attribute 'args'"),
    ('visited("visit_ClassDef", first("@tool\\ndef f(x): pass"))', "((), (), ())"),
    ('visited("visit_If", first("while st.button(\'Go\'):\\n    run()"))',
     "((('ui.event.invocation', 'button', '<handler:button:Go>'),), (), ())"),
    ('visited("visit_If", first("x"))', "AttributeError: 'Expr' object has no attribute 'test'"),
    ('visited("visit_Assign", first("x: str = \'a long prompt\'"))',
     "AttributeError: 'AnnAssign' object has no attribute 'targets'"),
    ('visited("visit_Assign", first("del prompt"))',
     "AttributeError: 'Delete' object has no attribute 'value'"),
    ('signatures_of("visit_ClassDef", ast.parse("x"))',
     "AttributeError: 'Module' object has no attribute 'name'"),
    ('signatures_of("visit_ClassDef", first("def f(): pass"))',
     "AttributeError: 'FunctionDef' object has no attribute 'bases'"),
    ('signatures_of("visit_Module", first("class A:\\n    def m(self): pass"))',
     "[('function', 'x.m', None)]"),
    # Nor need it be a node at all.
    ('visited("visit_Call", 5)', "AttributeError: 'int' object has no attribute 'func'"),
    ('visited("visit_Import", None)', "AttributeError: 'NoneType' object has no attribute 'names'"),
    ('signatures_of("visit_Module", "s")', "AttributeError: 'str' object has no attribute '_fields'"),
    ('ASTScanner("f.py", "")._get_full_attribute_name(5)', "''"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(5)', "None"),
    ('FeatureSignatureExtractor("x.py")._first_line_docstring([])',
     "TypeError: 'list' can't have docstrings"),
    ('FeatureSignatureExtractor("x.py")._decorator_names([5, None, ast.Name("tool")])', "['tool']"),
]


@pytest.mark.parametrize("call, expected", WRONG_KIND_CASES)
def test_a_visitor_runs_its_own_steps_on_any_node(call, expected):
    assert answer_in_child(PRELUDE, call) == expected


# A Name without id raises where the Python code reads it; a None id is what that code makes
# of it: the value itself, or the error of the operation it goes into.
NAME_ID_CASES = [
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.Name())',
     "AttributeError: 'Name' object has no attribute 'id'"),
    ('ASTScanner("f.py", "")._get_full_attribute_name(ast.Attribute(value=ast.Name(), attr="x"))',
     "AttributeError: 'Name' object has no attribute 'id'"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(ast.Name(id=None))', "None"),
    ('signatures_of("visit", changed("class A(B): pass",'
     ' lambda c: setattr(c.bases[0], "id", None)))', "[('class', 'x.A', [None])]"),
    ('scanned(changed_tree("client.chat.completions.create(x)",'
     ' lambda t: setattr(t.body[0].value.func.value.value.value, "id", None)))',
     "TypeError: sequence item 0: expected str instance, NoneType found"),
    ('ASTScanner("f.py", "")._get_call_name(none_id("f()", lambda c: c.func))', "None"),
    ('ASTScanner("f.py", "").extract_call_arguments(none_id("f(x)", lambda c: c.args[0]))',
     "{'positional_args': [None], 'keyword_args': {}, 'constants': [], 'arg_variables': [None],"
     " 'nested_variables': {'__pos_0': [None]}}"),
    ('ASTScanner("f.py", "").extract_call_arguments(none_id("f(k=x)",'
     ' lambda c: c.keywords[0].value))',
     "AttributeError: 'NoneType' object has no attribute 'startswith'"),
    ('ASTScanner("f.py", "").extract_call_arguments(none_id("f([a, x])",'
     ' lambda c: c.args[0].elts[1]))',
     "TypeError: sequence item 3: expected str instance, NoneType found"),
    ('ASTScanner("f.py", "")._extract_prompt_from_value(none_id("f\'Dear {x}\'",'
     ' lambda j: j.values[1].value))', "('Dear {None}', True)"),
    ('ASTScanner("f.py", "")._extract_prompt_from_value(none_id("PromptTemplate(\'t\')",'
     ' lambda c: c.func))', "TypeError: argument of type 'NoneType' is not iterable"),
    ('scanned(changed_tree("PROMPT = \'Answer briefly\'",'
     ' lambda t: setattr(t.body[0].targets[0], "id", None)))',
     "AttributeError: 'NoneType' object has no attribute 'lower'"),
    ('ASTScanner("f.py", "")._extract_prompt_from_node(ast.Name(id=None))',
     "AttributeError: 'NoneType' object has no attribute 'lower'"),
]


@pytest.mark.parametrize("call, expected", NAME_ID_CASES)
def test_a_name_without_its_id_reads_as_python_reads_it(call, expected):
    assert answer_in_child(PRELUDE, call) == expected


def test_none_names_in_rendered_annotations_raise_as_the_unparser_does():
    sources = [
        "a", "a.b.c", "List[a]", "Dict[a, b.c]", "f(a, *b, k=c, **d)", "a + b * c", "-a",
        "not a", "a if b else c", "[a, b]", "(a,)", "(a, b)", "{a: b, **c}", "{a, b}",
        "[a for b in c if d]", "{a: b for c in d}", "(a for b in c)", "a[b:c:d]", "a[b, c]",
        "lambda a, /, b=c, *d, e=f, **g: h", "lambda *, a: b", "f'{a!r:>{b}} {c}'",
        "a < b <= c", "a and b or c", "(a := b)", "1 .real.a", "a().b[c]",
    ]
    assert answer_in_child(PRELUDE, f"unparse_mismatches({sources!r})") == "[]"


# What no node is (an int, a list where one node belongs, a tuple of statements) is passed
# over by the walks, as ast.NodeVisitor.generic_visit passes over it, and read as it is.
FOREIGN_VALUE_CASES = [
    ('signatures_of("visit", changed_tree("def f(): pass", lambda t: t.body.append(5)))',
     "[('function', 'x.f', None)]"),
    ('signatures_of("visit", changed_tree("def f(): pass",'
     ' lambda t: setattr(t, "body", t.body[0])))', "[('function', 'x.f', None)]"),
    ('signatures_of("visit", changed_tree("def f(): pass",'
     ' lambda t: setattr(t, "body", tuple(t.body))))', "[]"),
    ('scanned(changed_tree("x = 1\\nopenai.ChatCompletion.create(m)",'
     ' lambda t: setattr(t.body[0], "value", [t.body[1].value, 5])))',
     "[('create', 2), ('create', 2)]"),
    ('scanned(changed_tree("f(openai.ChatCompletion.create(m))",'
     ' lambda t: setattr(t.body[0].value, "func", 5)))', "[('create', 1)]"),
    ('scanned(changed_tree("import a", lambda t: t.body[0].names.append(7)))',
     "AttributeError: 'int' object has no attribute 'name'"),
    # NodeVisitor's visit_Constant reads the value of every constant the walk meets.
    ('scanned(changed_tree("if x:\\n    [1]",'
     ' lambda t: delattr(t.body[0].body[0].value.elts[0], "value")))',
     "AttributeError: 'Constant' object has no attribute 'value'"),
    ('signatures_of("visit", changed_tree("class A:\\n    x = 1",'
     ' lambda t: delattr(t.body[0].body[0].value, "value")))',
     "AttributeError: 'Constant' object has no attribute 'value'"),
    # An argument that is no node renders as an expression the unparser fails on.
    ('ASTScanner("f.py", "").extract_call_arguments(changed("f(a, k=b)",'
     ' lambda e: (e.value.args.append(5), setattr(e.value.keywords[0], "value", None)))'
     '.body[0].value)',
     "{'positional_args': ['a', '<expr>'], 'keyword_args': {'k': '<expr>'}, 'constants': [],"
     " 'arg_variables': ['a'], 'nested_variables': {'__pos_0': ['a']}}"),
    ('arguments_of(changed_tree("openai.ChatCompletion.create(m)",'
     ' lambda t: t.body[0].value.args.insert(0, "x")))', "[['<expr>', 'm']]"),
]


@pytest.mark.parametrize("call, expected", FOREIGN_VALUE_CASES)
def test_values_that_are_no_nodes_are_passed_over_or_read_as_they_are(call, expected):
    assert answer_in_child(PRELUDE, call) == expected


# A node's line is read where a record is made: a node built without one raises there, as the
# attribute read does, and only there; a line that is None is what the record holds.
LINE_CASES = [
    ('ASTScanner("f.py", "").visit_Call(built("openai.ChatCompletion.create()").body[0].value)',
     "AttributeError: 'Call' object has no attribute 'lineno'"),
    ('scanned(built("@tool\\ndef f(x): pass"))',
     "AttributeError: 'Name' object has no attribute 'lineno'"),
    ('scanned(built("SYSTEM_PROMPT = \'Be brief\'"))',
     "AttributeError: 'Assign' object has no attribute 'lineno'"),
    ('signatures_of("visit", built("class A:\\n    pass"))',
     "AttributeError: 'ClassDef' object has no attribute 'lineno'"),
    ('lines_of(ast.parse("openai.ChatCompletion.create()"))',
     "[(None, '36b827ff221bf425')]"),
    ('lines_of(ast.parse("def f(): pass"))', "[(None, '7ecb1e2b22fd485f')]"),
    ('lines_of(ast.parse("@tool\\ndef f(): pass"))',
     "[(None, '6cfdc4870b79733d'), (None, '7ecb1e2b22fd485f')]"),
]


@pytest.mark.parametrize("call, expected", LINE_CASES)
def test_a_line_is_read_as_the_node_holds_it(call, expected):
    assert answer_in_child(PRELUDE, call) == expected
