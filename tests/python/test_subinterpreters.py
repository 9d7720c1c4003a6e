"""Subinterpreters: every extension module refuses them with ImportError, whichever interpreter
imports first, and the main interpreter's scans are the same before, during and after one."""

import subprocess
import sys
import textwrap

import pytest

# Each case in its own process: a subinterpreter that got hold of the modules' process-wide
# state could end the interpreter.
CHILD = textwrap.dedent('''
    import importlib
    import sys

    import _interpreters

    PUBLIC_MODULES = [
        "kestrun.common.config",
        "kestrun.common.http",
        "kestrun.common.project_context",
        "kestrun.eval.client",
        "kestrun.scanner.commands",
        "kestrun.scanner.core.ast_scanner",
        "kestrun.scanner.core.gitingest_preprocessor",
        "kestrun.scanner.core.merger",
        "kestrun.scanner.core.pattern_loader",
        "kestrun.scanner.core.stage1_classifier",
        "kestrun.scanner.pipeline",
        "kestrun.scanner.scanner",
    ]
    # Two of the calls are found only through the pattern catalogue.
    SOURCE = """from openai import OpenAI
    OpenAI().chat.completions.create(model="m")
    import anthropic
    anthropic.Anthropic().messages.create()
    """


    SCAN = f"""if True:
        import importlib
        ast_scanner = importlib.import_module("kestrun.scanner.core.ast_scanner")
        found = len(ast_scanner.ASTScanner("app.py", {SOURCE!r}).scan_source())
    """


    def main_scan():
        namespace = {}
        exec(SCAN, namespace)
        return namespace["found"]


    def imports_in(interpreter):
        """What importing each public module, then scanning, in `interpreter` raised."""
        _interpreters.exec(interpreter, f"import sys; sys.path[:] = {sys.path!r}")
        raised = {}
        for name, code in [*((name, f"import {name}") for name in PUBLIC_MODULES), ("scan", SCAN)]:
            failure = _interpreters.exec(interpreter, code)
            raised[name] = None if failure is None else (failure.type.__name__, failure.msg)
        return raised


    config, order = sys.argv[1:]
    scans = []
    if order == "main first":
        for name in PUBLIC_MODULES:
            importlib.import_module(name)
        scans.append(main_scan())
    interpreter = _interpreters.create(config)
    raised = imports_in(interpreter)
    scans.append(main_scan())
    _interpreters.destroy(interpreter)
    scans.append(main_scan())
    print(repr((raised, scans)))
''')


@pytest.mark.parametrize("config", ["legacy", "isolated"])
@pytest.mark.parametrize("order", ["subinterpreter first", "main first"])
def test_subinterpreters_are_refused_and_leave_the_main_interpreter_alone(config, order,
                                                                         tmp_path):
    child = subprocess.run([sys.executable, "-c", CHILD, config, order], capture_output=True,
                           text=True, timeout=120, cwd=tmp_path)
    assert child.returncode == 0, child.stderr[-2000:]
    raised, scans = eval(child.stdout)
    refused = ("ImportError", "does not support loading in subinterpreters")
    admitted = {name: failure for name, failure in raised.items()
                if not failure or failure[0] != refused[0] or refused[1] not in failure[1]}
    assert admitted == {}
    assert len(set(scans)) == 1 and scans[0] > 0, scans
