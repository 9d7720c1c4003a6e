"""One instance of a visitor subclass driven from several threads at once: what the threads get
may be anything Python's own shared instance could give them, the interpreter survives."""

import ast
import subprocess
import sys
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner

# The overrides send every walk through the interpreter's NodeVisitor, which lets the other
# threads in between a node's entry and its exit. A tiny switch interval makes that happen
# on almost every node.
CHILD = textwrap.dedent('''
    import ast
    import pathlib
    import sys
    import threading

    from kestrun.scanner.core import ast_scanner

    ast_scanner.PATTERN_LOADER_AVAILABLE = False
    sys.setswitchinterval(1e-6)

    SOURCE = """import openai
    import streamlit as st

    class Bot:
        class Inner:
            def run(self):
                if st.button("Go"):
                    return openai.ChatCompletion.create(model="m", prompt=make(x))

    async def fetch():
        openai.OpenAI().chat.completions.create(model="m")
    """
    TREE = ast.parse(SOURCE * 5)


    class Scanner(ast_scanner.ASTScanner):
        def visit_Call(self, node):
            super().visit_Call(node)


    class Extractor(ast_scanner.FeatureSignatureExtractor):
        def visit_ClassDef(self, node):
            super().visit_ClassDef(node)


    class Analyzer(ast_scanner.GlobalAnalyzer):
        def _index_imports(self, file_path, source_code, repo_relative_path):
            super()._index_imports(file_path, source_code, repo_relative_path)


    root = pathlib.Path(sys.argv[2])
    for name in ("a.py", "b.py"):
        (root / name).write_text(SOURCE)
    scanner = Scanner("app.py", SOURCE * 5)
    extractor = Extractor("app.py")
    analyzer = Analyzer(root)
    WORK = {
        "scan_source": (scanner.scan_source, 300),
        "scanner.visit": (lambda: scanner.visit(TREE), 300),
        "extract_from_source": (lambda: extractor.extract_from_source(SOURCE * 5), 300),
        "extractor.visit": (lambda: extractor.visit(TREE), 300),
        "scan_all": (analyzer.scan_all, 5),
    }


    def hammer(work, calls):
        for _ in range(calls):
            try:
                work()
            except Exception:  # a wrong answer is allowed, a crash is not
                pass


    work, calls = WORK[sys.argv[1]]
    threads = [threading.Thread(target=hammer, args=(work, calls)) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("survived")
''')


@pytest.mark.parametrize("work", ["scan_source", "scanner.visit", "extract_from_source",
                                  "extractor.visit", "scan_all"])
def test_a_shared_instance_survives_concurrent_walks(tmp_path, work):
    child = subprocess.run([sys.executable, "-c", CHILD, work, str(tmp_path)], capture_output=True,
                           text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "survived"


# The metadata pass of one scanner in two threads, each scanning (which appends to the scanner's
# own list) and passing that very list, which the other thread grows or empties meanwhile.
METADATA_IN_TWO_THREADS = textwrap.dedent('''
    import sys
    import threading

    from kestrun.scanner.core import ast_scanner

    sys.setswitchinterval(1e-6)
    SOURCE = ("from openai import OpenAI\\nc = OpenAI()\\ndef f(p):\\n"
              "    return c.chat.completions.create(model=1, messages=p, temperature=0.2)\\n")
    scanner = ast_scanner.ASTScanner("app.py", SOURCE)
    failures = []


    def work():
        try:
            for i in range(3000):
                scanner.extract_metadata(scanner.scan_source(), [], SOURCE)
                if i % 10 == 0:
                    scanner.detections.clear()
        except Exception as error:
            failures.append(repr(error))


    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(failures or "survived")
''')


def test_one_scanner_passes_its_own_growing_list_in_two_threads():
    for _ in range(3):
        child = subprocess.run([sys.executable, "-c", METADATA_IN_TWO_THREADS],
                               capture_output=True, text=True, timeout=300)
        assert child.returncode == 0, child.stderr[-2000:]
        assert child.stdout.strip() == "survived"


# What a shared instance comes to in one thread: a stack emptied between a scope's entry and
# its exit. Python's code pops the emptied list.
EMPTIED = textwrap.dedent('''
    import sys

    from kestrun.scanner.core import ast_scanner

    SOURCE = "class Bot:\\n    pass\\n"


    def emptying(base, stack):
        class Emptying(base):
            def generic_visit(self, node):
                super().generic_visit(node)
                getattr(self, stack).clear()
        return Emptying


    if sys.argv[1] == "ASTScanner":
        run = emptying(ast_scanner.ASTScanner, "scope_stack")("app.py", SOURCE).scan_source
    else:
        extractor = emptying(ast_scanner.FeatureSignatureExtractor, "_qualname_stack")("app.py")
        run = lambda: extractor.extract_from_source(SOURCE)
    try:
        run()
    except Exception as error:
        print(repr(error))
''')


@pytest.mark.parametrize("cls", ["ASTScanner", "FeatureSignatureExtractor"])
def test_a_scope_stack_emptied_during_the_walk_fails_the_pop(cls):
    child = subprocess.run([sys.executable, "-c", EMPTIED, cls], capture_output=True, text=True,
                           timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "IndexError('pop from empty list')"


def test_a_walk_started_inside_a_walk_of_the_same_instance_shares_its_scopes(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)
    inner = ast.parse("openai.ChatCompletion.create(model='inner')\n")

    class Nesting(ast_scanner.ASTScanner):
        def visit_Call(self, node):
            if isinstance(node.func, ast.Name) and node.func.id == "nested":
                self.visit(inner)
            super().visit_Call(node)

    scanner = Nesting("app.py", """import openai
class Bot:
    def run(self):
        nested()
        openai.ChatCompletion.create(model="outer")
""")
    records = scanner.scan_source()
    assert [(record["function"], record["line"]) for record in records] == [("Bot.run", 1),
                                                                            ("Bot.run", 5)]
    assert scanner.scope_stack == []
