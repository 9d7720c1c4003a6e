"""Calls every native method of every class of one public module unbound, with a `self` that is
not an initialised instance of the class, and writes each call into the report file before
making it: after a crash the report's last line names the call that crashed.

Run as `python foreign_self_sweep.py <module> <report file>` in a scratch working directory.
"""

import ast
import importlib
import inspect
import signal
import sys
import types

SECONDS_PER_CALL = 5


class Slotted:
    __slots__ = ("value",)


def foreign_selves(cls):
    """(label, value) of what a caller may pass as `self` in place of an instance of `cls`."""
    yield from [("object()", object()), ("5", 5), ("None", None), ("'x'", "x"),
                ("Slotted()", Slotted())]
    # An instance of a subclass whose state was never set up, as `cls.__new__` leaves it.
    subclass = type(f"Uninitialised{cls.__name__}", (cls,), {})
    yield f"{subclass.__name__}.__new__()", subclass.__new__(subclass)


ARGUMENTS = {
    "None": None,
    "'x'": "x",
    "1": 1,
    "[]": [],
    "Module": ast.parse("x = 1\nclass A:\n    def f(self): pass\n"),
    "Call": ast.parse("f(1)").body[0].value,
}


def native_methods(module):
    """(qualified name, method) of every method the module's classes hold as native code."""
    for class_name, cls in sorted(vars(module).items()):
        if not inspect.isclass(cls) or cls.__module__ != module.__name__:
            continue
        for name, member in sorted(vars(cls).items()):
            if isinstance(member, (staticmethod, classmethod, types.FunctionType)):
                continue
            if inspect.isroutine(member) and not name.startswith("_pybind11"):
                yield cls, f"{class_name}.{name}", member


def required_count(method):
    """How many parameters after `self` the method requires."""
    parameters = list(inspect.signature(method).parameters.values())[1:]
    return sum(p.default is p.empty and p.kind < p.VAR_POSITIONAL for p in parameters)


class Hang(BaseException):
    pass


def on_alarm(signum, frame):
    raise Hang()


def sweep(module_name, report):
    module = importlib.import_module(module_name)
    signal.signal(signal.SIGALRM, on_alarm)
    for cls, qualname, method in native_methods(module):
        count = required_count(method)
        for self_label, self_value in foreign_selves(cls):
            for argument_label, argument in ARGUMENTS.items():
                report.write(f"{qualname}({self_label}{f', {argument_label}' * count})")
                report.flush()
                signal.alarm(SECONDS_PER_CALL)
                try:
                    method(self_value, *[argument] * count)
                    outcome = "returned"
                except Hang:
                    outcome = "no answer within the time limit"
                except BaseException as error:  # noqa: B036 - any error is an answer
                    outcome = type(error).__name__
                finally:
                    signal.alarm(0)
                report.write(f" -> {outcome}\n")
                report.flush()


if __name__ == "__main__":
    with open(sys.argv[2], "w", encoding="utf-8") as report_file:
        sweep(sys.argv[1], report_file)
