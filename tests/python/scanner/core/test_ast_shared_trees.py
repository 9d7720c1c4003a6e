"""Syntax trees built by hand that share nodes, hold a node inside itself, or nest very deep,
handed to the scanner classes: each call answers or raises as the Python code would, or raises
MemoryError when shared nodes would expand past a small multiple of the tree, and never grows
without end. Each case runs in a child process under a memory cap and a time limit, so that a
regression fails instead of taking the machine."""

import textwrap

import pytest

from child_answer import answer_in_child

PRELUDE = textwrap.dedent('''
    import ast
    import resource
    import sys

    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    from kestrun.scanner.core.ast_scanner import ASTScanner, FeatureSignatureExtractor


    def call_in_own_arguments():
        call = ast.parse("f(x)").body[0].value
        call.args.append(call)
        return call


    def module_in_own_body():
        tree = ast.parse("def f(): pass")
        tree.body.append(tree)
        return tree


    def attribute_of_itself():
        attribute = ast.Attribute(attr="x", ctx=ast.Load())
        attribute.value = attribute
        return attribute


    def through_a_shared_list():
        # The inner node is held by the list alone; the list by two nodes.
        body = []
        body.append(ast.If(test=ast.Name("b", ast.Load()), body=body, orelse=[]))
        return ast.Module(body=body, type_ignores=[])


    def doubled_lists(levels):
        node = ast.Name("x", ast.Load())
        for _ in range(levels):
            node = ast.List([node, node], ast.Load())
        return node


    def deep_negation(levels):
        node = ast.Name("x", ast.Load())
        for _ in range(levels):
            node = ast.UnaryOp(ast.USub(), node)
        return ast.Module(body=[ast.Expr(node)], type_ignores=[])


    def names_of_a_shared_function():
        tree = ast.parse("def f(a): pass")
        tree.body.append(tree.body[0])
        extractor = FeatureSignatureExtractor("x.py")
        extractor.visit(tree)
        return [signature["name"] for signature in extractor.signatures]


''')

CONTAINS_ITSELF = "RecursionError: maximum recursion depth exceeded: an ast node contains itself"
TOO_LARGE = "MemoryError: ast tree too large: its shared nodes repeat too often to expand"

CASES = [
    # A node inside itself: descending into it recurses without end.
    ('ASTScanner("f.py", "").extract_call_arguments(call_in_own_arguments())', CONTAINS_ITSELF),
    ('ASTScanner("f.py", "").visit(call_in_own_arguments())', CONTAINS_ITSELF),
    ('FeatureSignatureExtractor("x.py").visit(module_in_own_body())', CONTAINS_ITSELF),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(attribute_of_itself())', CONTAINS_ITSELF),
    ('FeatureSignatureExtractor("x.py").visit(through_a_shared_list())', CONTAINS_ITSELF),
    # Shared, not cyclic: every occurrence is met, as Python's walks meet it.
    ("names_of_a_shared_function()", "['f', 'f']"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(doubled_lists(10))'
     ' == ast.unparse(doubled_lists(10))', "True"),
    ('ASTScanner("f.py", "").extract_call_arguments(ast.Call(ast.Name("f", ast.Load()),'
     ' [doubled_lists(2)], []))["positional_args"]', "['[[x, x], [x, x]]']"),
    # Shared lists nested until the expansion would not fit in memory.
    ('FeatureSignatureExtractor("x.py")._ast_to_str(doubled_lists(64))', TOO_LARGE),
    ('ASTScanner("f.py", "").extract_call_arguments(ast.Call(ast.Name("f", ast.Load()),'
     ' [doubled_lists(64)], []))', TOO_LARGE),
    # Deep but a tree: the recursion limit, where Python's recursive code would meet it.
    ('ASTScanner("f.py", "").visit(deep_negation(100_000))',
     "RecursionError: maximum recursion depth exceeded"),
    ('FeatureSignatureExtractor("x.py")._ast_to_str(deep_negation(100_000).body[0].value)',
     "None"),
]


@pytest.mark.parametrize("call, expected", CASES)
def test_a_hand_built_tree_converts_within_bounds(call, expected):
    assert answer_in_child(PRELUDE, call) == expected
