"""Calls every function and method of one public module with arguments of the wrong type and
writes, one JSON line each into the report file, every call whose error is not an ordinary one
with the interpreter's kind of text.

Run as `python wrong_type_sweep.py <module> <report file>` in a scratch working directory: the
calls may write files there. Each call has a few seconds before it counts as hanging.
"""

import importlib
import inspect
import json
import os
import signal
import sys
import tempfile

WRONG_VALUES = {"None": None, "5": 5, "b'x'": b"x", "object()": object()}
MAX_ARITY = 6
SECONDS_PER_CALL = 5
FOREIGN_TEXTS = (
    "std::",
    "pybind11",
    "bad argument type for built-in operation",
    "Unable to convert call argument",
    "Unable to cast",
    "C++",
    "incompatible function arguments",
    "Invoked with",
)

# Instances whose methods are swept, made with arguments of the right type.
INSTANCE_FACTORIES = {
    "GlobalAnalyzer": lambda module, root: module.GlobalAnalyzer(root),
    "ASTScanner": lambda module, root: module.ASTScanner("f.py", "x = 1\n"),
    "FeatureSignatureExtractor": lambda module, root: module.FeatureSignatureExtractor("f.py"),
    "FileWalker": lambda module, root: module.FileWalker(),
    "PatternLoader": lambda module, root: module.PatternLoader(),
    "HTTPClient": lambda module, root: module.HTTPClient("http://127.0.0.1:9", api_key="ks_key"),
    "KestrunEvalClient": lambda module, root: module.KestrunEvalClient(
        api_key="ks_key", base_url="http://127.0.0.1:9"
    ),
    "KestrunScanner": lambda module, root: module.KestrunScanner(),
}


class Hang(BaseException):
    pass


def on_alarm(signum, frame):
    raise Hang()


def own_callables(module):
    """The module's functions and classes, and the methods of instances it can make."""
    for name, value in sorted(vars(module).items()):
        if name.startswith(("__", "_pybind11")) or inspect.ismodule(value) or not callable(value):
            continue
        if inspect.isclass(value) and not (value.__module__ or "").startswith("kestrun"):
            continue
        yield name, value
    root = os.path.abspath(tempfile.mkdtemp(dir="."))  # in the scratch working directory
    for class_name, factory in INSTANCE_FACTORIES.items():
        if not inspect.isclass(vars(module).get(class_name)):
            continue
        instance = factory(module, root)
        for name in sorted(dir(instance)):
            method = getattr(instance, name, None)
            if name.startswith(("__", "_pybind11")) or not callable(method):
                continue
            if inspect.isclass(method):
                continue
            yield f"{class_name}().{name}", method


def problem_of(error):
    if isinstance(error, Hang):
        return "no answer within the time limit"
    if not isinstance(error, (Exception, SystemExit)):
        return f"{type(error).__name__} escaped"
    text = str(error)
    for foreign in FOREIGN_TEXTS:
        if foreign in text:
            return f"{type(error).__name__}: {text}"
    return None


def sweep(module_name, report):
    module = importlib.import_module(module_name)
    signal.signal(signal.SIGALRM, on_alarm)
    for name, function in own_callables(module):
        for value_name, value in WRONG_VALUES.items():
            for arity in range(1, MAX_ARITY + 1):
                signal.alarm(SECONDS_PER_CALL)
                try:
                    function(*[value] * arity)
                    problem = None
                except BaseException as error:  # noqa: B036 - every kind is judged
                    problem = problem_of(error)
                finally:
                    signal.alarm(0)
                if problem:
                    call = f"{name}({', '.join([value_name] * arity)})"
                    report.write(json.dumps({"call": call, "problem": problem}) + "\n")
                    report.flush()
                    break


if __name__ == "__main__":
    with open(sys.argv[2], "w", encoding="utf-8") as report_file:
        sweep(sys.argv[1], report_file)
