"""Calls every native method of every class of one public module unbound, with a `self` that is
not an initialised instance of the class; then reads, sets and deletes every attribute of every
class of the module on instances that `__init__` has not set up. Writes each step into the
report file before taking it: after a crash the report's last line names the step that crashed.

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


ARGUMENTS = {
    "None": None,
    "'x'": "x",
    "1": 1,
    "[]": [],
    "Module": ast.parse("x = 1\nclass A:\n    def f(self): pass\n"),
    "Call": ast.parse("f(1)").body[0].value,
}


def half_built(cls, report):
    """(label, instance) of instances of `cls`, or of a subclass, whose state `__init__` never
    set up: as `__new__` leaves them, and after an `__init__` that raised."""
    subclass = type(f"Uninitialised{cls.__name__}", (cls,), {})
    yield f"{subclass.__name__}.__new__()", subclass.__new__(subclass)
    yield f"{cls.__name__}.__new__()", cls.__new__(cls)
    count = max(required_count(cls.__init__), 1)
    for label, argument in ARGUMENTS.items():
        instance = cls.__new__(cls)
        call = f"{cls.__name__}.__init__({', '.join([label] * count)})"
        if attempt(report, call, lambda: instance.__init__(*[argument] * count)) != "returned":
            yield f"{call} that raised", instance


def foreign_selves(cls, report):
    """(label, value) of what a caller may pass as `self` in place of an instance of `cls`."""
    yield from [("object()", object()), ("5", 5), ("None", None), ("'x'", "x"),
                ("Slotted()", Slotted())]
    yield from half_built(cls, report)


def own_classes(module):
    """The classes the module defines, by name."""
    for _, cls in sorted(vars(module).items()):
        if inspect.isclass(cls) and cls.__module__ == module.__name__:
            yield cls


def native_methods(module):
    """(qualified name, method) of every method the module's classes hold as native code."""
    for cls in own_classes(module):
        for name, member in sorted(vars(cls).items()):
            if isinstance(member, (staticmethod, classmethod, types.FunctionType)):
                continue
            if inspect.isroutine(member):
                yield cls, f"{cls.__name__}.{name}", member


def required_count(method):
    """How many parameters after `self` the method requires."""
    parameters = list(inspect.signature(method).parameters.values())[1:]
    return sum(p.default is p.empty and p.kind < p.VAR_POSITIONAL for p in parameters)


class Hang(BaseException):
    pass


def on_alarm(signum, frame):
    raise Hang()


def attempt(report, step, action):
    """Runs `action` within the time limit, reporting `step` and then its outcome, which it
    returns: "returned", the name of the error's class, or that it did not answer."""
    report.write(step)
    report.flush()
    signal.alarm(SECONDS_PER_CALL)
    try:
        action()
        outcome = "returned"
    except Hang:
        outcome = "no answer within the time limit"
    except BaseException as error:  # noqa: B036 - any error is an answer
        outcome = type(error).__name__
    finally:
        signal.alarm(0)
    report.write(f" -> {outcome}\n")
    report.flush()
    return outcome


def sweep_attributes(cls, report):
    """Reads, sets to each argument and deletes every attribute the class has."""
    for self_label, instance in half_built(cls, report):
        for name in dir(cls):
            attempt(report, f"{self_label}.{name}", lambda: getattr(instance, name))
            for label, value in ARGUMENTS.items():
                attempt(report, f"{self_label}.{name} = {label}",
                        lambda: setattr(instance, name, value))
            attempt(report, f"del {self_label}.{name}", lambda: delattr(instance, name))


def sweep(module_name, report):
    module = importlib.import_module(module_name)
    signal.signal(signal.SIGALRM, on_alarm)
    for cls, qualname, method in native_methods(module):
        count = required_count(method)
        for self_label, self_value in foreign_selves(cls, report):
            for argument_label, argument in ARGUMENTS.items():
                arguments = [self_value, *[argument] * count]
                attempt(report, f"{qualname}({self_label}{f', {argument_label}' * count})",
                        lambda: method(*arguments))
    for cls in own_classes(module):
        sweep_attributes(cls, report)


if __name__ == "__main__":
    with open(sys.argv[2], "w", encoding="utf-8") as report_file:
        sweep(sys.argv[1], report_file)
