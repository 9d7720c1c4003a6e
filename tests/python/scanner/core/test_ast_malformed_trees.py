"""Syntax trees that Python code built or changed by hand (required fields deleted or None,
None in lists) handed to the scanner classes: each call raises what the Python code raises
at the field it reads, or answers as that code would; none ends the interpreter, so each
case runs in a child process."""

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
