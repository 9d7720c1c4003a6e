"""Every public function, method and constructor binds its arguments as a Python `def` with the
same signature would, and every name it shows is the public one."""

import cProfile
import importlib
import inspect
import pstats
import pydoc
import sys
from unittest import mock

import pytest

from test_module_surface import SIGNATURES
from wrong_type_sweep import INSTANCE_FACTORIES

MODULES = list(SIGNATURES)


def public_callables():
    """(module name, qualified name, callable) for every routine a module defines, and every
    routine defined in the body of one of its classes."""
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if getattr(value, "__module__", None) != module_name:
                continue
            if inspect.isroutine(value):
                yield module_name, name, value
            elif inspect.isclass(value):
                for member_name, member in vars(value).items():
                    function = getattr(member, "__func__", member)
                    if (inspect.isroutine(function) and function.__module__ == module_name
                            and not member_name.startswith("_pybind11")):
                        yield module_name, f"{name}.{member_name}", function


CALLABLES = list(public_callables())


def reference_def(qualname, signature):
    """A `def` with the signature, named as the callable should be."""
    parameters = [
        parameter.replace(annotation=parameter.empty,
                          default=parameter.empty if parameter.default is parameter.empty else None)
        for parameter in signature.parameters.values()
    ]
    text = str(signature.replace(parameters=parameters, return_annotation=signature.empty))
    scope = {}
    exec(f"def function{text}: pass", scope)
    function = scope["function"]
    function.__qualname__ = qualname
    return function


def bad_calls(signature):
    """(case, positional arguments, keyword arguments) that a `def` with the signature refuses
    before running its body."""
    parameters = list(signature.parameters.values())
    positional = [p for p in parameters if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    takes_keywords = any(p.kind == p.VAR_KEYWORD for p in parameters)
    required = [p for p in parameters if p.default is p.empty and p.kind < p.VAR_POSITIONAL]
    value = object()
    if required:
        yield "too few", [], {}
    if not any(p.kind == p.VAR_POSITIONAL for p in parameters):
        yield "too many", [value] * (len(parameters) + 1), {}
    if not takes_keywords:
        yield "unknown keyword", [value] * len(required), {"no_such_parameter": value}
    by_name = [p for p in positional if p.kind == p.POSITIONAL_OR_KEYWORD]
    if by_name:
        yield "doubled", [value] * len(positional), {by_name[0].name: value}
    by_position_only = [p for p in positional if p.kind == p.POSITIONAL_ONLY]
    if by_position_only and not takes_keywords:
        yield "positional only by name", [], {by_position_only[0].name: value}
    keyword_only = [p for p in parameters if p.kind == p.KEYWORD_ONLY]
    if keyword_only:
        yield "keyword only by position", [value] * (len(positional) + len(keyword_only)), {}


BAD_CALLS = [(module_name, qualname, function, case, args, kwargs)
             for module_name, qualname, function in CALLABLES
             for case, args, kwargs in bad_calls(inspect.signature(function))]


@pytest.mark.parametrize(
    "module_name, qualname, function, case, args, kwargs", BAD_CALLS,
    ids=[f"{module}:{qualname}:{case}" for module, qualname, _, case, _, _ in BAD_CALLS])
def test_bad_call_gives_the_interpreters_error(module_name, qualname, function, case, args,
                                               kwargs):
    reference = reference_def(qualname, inspect.signature(function))
    with pytest.raises(TypeError) as expected:
        reference(*args, **kwargs)
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert str(raised.value) == str(expected.value)


def test_bound_method_counts_the_instance_as_a_def_does():
    from kestrun.scanner.core.ast_scanner import ASTScanner

    scanner = ASTScanner("f.py", "x = 1\n")
    with pytest.raises(TypeError) as raised:
        scanner.visit_Call()
    assert str(raised.value) == (
        "ASTScanner.visit_Call() missing 1 required positional argument: 'node'")
    with pytest.raises(TypeError) as raised:
        scanner.visit_Call(1, 2)
    assert str(raised.value) == (
        "ASTScanner.visit_Call() takes 2 positional arguments but 3 were given")


@pytest.mark.parametrize(
    "call, error, message",
    [
        ("client.evaluate([], [], 'p', 'r', {}, 'sk-SECRET', 'extra')", TypeError,
         "KestrunEvalClient.evaluate() takes from 3 to 7 positional arguments but 8 were given"),
        ("detect_workflow_patterns(list(range(200_000)))", TypeError,
         "detect_workflow_patterns() missing 1 required positional argument: 'contexts'"),
        ("HTTPClient.get(5, '/x')", TypeError,
         "descriptor 'get' for 'HTTPClient' objects doesn't apply to a 'int' object"),
    ],
)
def test_errors_never_show_an_argument(call, error, message):
    from kestrun.common.http import HTTPClient
    from kestrun.eval.client import KestrunEvalClient
    from kestrun.scanner.core.ast_scanner import detect_workflow_patterns

    client = KestrunEvalClient(api_key="ks_key", base_url="http://127.0.0.1:9")
    names = {"client": client, "HTTPClient": HTTPClient,
             "detect_workflow_patterns": detect_workflow_patterns}
    with pytest.raises(error) as raised:
        eval(call, names)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1, 1, 1.0), {}, TypeError, "typed() argument 'text' must be str, not int"),
        (("a", 1.5, 1.0), {}, TypeError, "typed() argument 'number' must be int, not float"),
        (("a", 2**70, 1.0), {}, OverflowError, "Python int too large to convert to C long"),
        (("a", 1, "x"), {}, TypeError, "typed() argument 'ratio' must be float, not str"),
        (("a", 1, 1.0, object()), {}, TypeError,
         "typed() argument 'flag' must be bool, not object"),
        (("a", 1, 1.0), {"items": (1,)}, TypeError,
         "typed() argument 'items' must be list, not tuple"),
    ],
)
def test_refused_conversion_reads_as_the_interpreters_error(args, kwargs, error, message):
    import _probe_binder

    with pytest.raises(error) as raised:
        _probe_binder.typed(*args, **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("module_name, qualname, function", CALLABLES,
                         ids=[f"{module}:{qualname}" for module, qualname, _ in CALLABLES])
def test_callable_shows_its_public_names(module_name, qualname, function):
    module = importlib.import_module(module_name)
    assert function.__qualname__ == qualname
    assert function.__name__ == qualname.rpartition(".")[2]
    assert inspect.getmodule(function) is module
    assert f" {qualname} " in repr(function)
    assert "pybind11" not in pydoc.render_doc(function, renderer=pydoc.plaintext)


@pytest.mark.parametrize("module_name", MODULES)
def test_module_shows_its_public_name(module_name):
    module = importlib.import_module(module_name)
    assert module.__spec__.name == module_name
    assert repr(module).startswith(f"<module '{module_name}' ")
    text = pydoc.render_doc(module, renderer=pydoc.plaintext)
    assert "pybind11" not in text


@pytest.mark.parametrize("class_name", sorted(INSTANCE_FACTORIES))
def test_interpreter_errors_name_the_public_class(tmp_path, class_name):
    module_name = next(name for name in MODULES
                       if getattr(importlib.import_module(name), class_name, None) is not None)
    module = importlib.import_module(module_name)
    instance = INSTANCE_FACTORIES[class_name](module, str(tmp_path))
    with pytest.raises(TypeError) as raised:
        instance[0]
    assert str(raised.value) == f"'{class_name}' object is not subscriptable"


def refused_call(function):
    """Calls `function` with one argument too many: the call reaches the function, which refuses
    it before running any of its own work."""
    with pytest.raises(TypeError):
        function(*[object()] * (len(inspect.signature(function).parameters) + 1))


# The native ones: a profiler sees a Python function's calls by its frames.
NATIVE_CALLABLES = [entry for entry in CALLABLES if not inspect.isfunction(entry[2])]


@pytest.mark.parametrize("module_name, qualname, function", NATIVE_CALLABLES,
                         ids=[f"{module}:{qualname}" for module, qualname, _ in NATIVE_CALLABLES])
def test_profilers_see_the_call_under_its_name(module_name, qualname, function):
    profiler = cProfile.Profile()
    profiler.runcall(refused_call, function)
    labels = [name for _, _, name in pstats.Stats(profiler).stats]
    assert f"<{module_name}.{qualname}>" in labels
    calls = []
    sys.setprofile(lambda frame, event, arg: calls.append((event, arg)))
    try:
        refused_call(function)
    finally:
        sys.setprofile(None)
    assert ("c_call", function) in calls and ("c_exception", function) in calls


def test_profilers_see_a_method_the_caller_took_from_its_instance():
    import ast

    from kestrun.scanner.core.ast_scanner import ASTScanner

    scanner = ASTScanner("f.py", "")
    profiler = cProfile.Profile()
    # NodeVisitor.visit finds visit_Call with getattr and calls the bound method.
    profiler.runcall(scanner.visit, ast.parse("f(1)"))
    stats = pstats.Stats(profiler).stats
    calls = {name: entry[1] for (_, _, name), entry in stats.items()}
    assert calls["visit_Call"] == 1
    assert calls["<kestrun.scanner.core.ast_scanner.ASTScanner.visit_Call>"] == 1


def public_classes():
    """(module name, class) for every class a module defines."""
    for module_name in MODULES:
        for value in vars(importlib.import_module(module_name)).values():
            if inspect.isclass(value) and value.__module__ == module_name:
                yield module_name, value


CLASSES = list(public_classes())
CLASS_IDS = [f"{module}:{cls.__qualname__}" for module, cls in CLASSES]
# The classes whose own module makes their instances: not those of a base of the interpreter's.
CONSTRUCTED = [(module, cls) for module, cls in CLASSES
               if getattr(cls.__init__, "__module__", None) == module]


@pytest.mark.parametrize("module_name, cls", CONSTRUCTED,
                         ids=[f"{module}:{cls.__qualname__}" for module, cls in CONSTRUCTED])
def test_class_signature_is_its_constructors_without_self(module_name, cls):
    constructor = inspect.signature(cls.__init__)
    parameters = list(constructor.parameters.values())[1:]
    assert inspect.signature(cls) == constructor.replace(parameters=parameters)


def test_subclass_signature_follows_its_own_constructor():
    from kestrun.common.http import HTTPClient

    class Inherits(HTTPClient):
        pass

    class Own(HTTPClient):
        def __init__(self, region, *, retries=2):
            super().__init__(f"https://{region}.example")

    assert str(inspect.signature(Inherits)) == str(inspect.signature(HTTPClient))
    assert str(inspect.signature(Own)) == "(region, *, retries=2)"


def kind_in_a_class_body(member):
    """What help() calls a member a class body defines, as a `def` or a decorated one."""
    if isinstance(member, staticmethod):
        return "static method"
    if isinstance(member, classmethod):
        return "class method"
    if isinstance(member, property):
        return "readonly property" if member.fset is None else "data descriptor"
    return "method" if inspect.isroutine(member) else None


@pytest.mark.parametrize("module_name, cls", CLASSES, ids=CLASS_IDS)
def test_help_lists_each_member_as_a_class_of_defs_would(module_name, cls):
    listed = {name: kind for name, kind, owner, _ in pydoc.classify_class_attrs(cls)
              if owner is cls}
    expected = {name: kind_in_a_class_body(member) for name, member in vars(cls).items()
                if kind_in_a_class_body(member)}
    assert {name: listed[name] for name in expected} == expected


@pytest.mark.parametrize("module_name, cls", CLASSES, ids=CLASS_IDS)
def test_class_shows_no_binding_internals(module_name, cls):
    assert [name for name in dir(cls) if "pybind" in name] == []
    for name in vars(cls):
        assert "pybind" not in repr(getattr(cls, name)), name


def test_class_method_reads_as_a_defd_one():
    from kestrun.scanner.core.ast_scanner import ASTScanner

    assert repr(ASTScanner.__init_subclass__) == (
        f"<bound method ASTScanner.__init_subclass__ of {ASTScanner!r}>")
    assert str(inspect.signature(ASTScanner.__init_subclass__)) == "(**kwargs)"


def class_methods():
    """(module name, public class, defining class, name, member) for every routine a class of a
    module holds, its own or its module's base's, each once."""
    seen = set()
    for module_name, cls in CLASSES:
        for base in cls.__mro__:
            if base.__module__ != module_name:
                continue
            for name, member in vars(base).items():
                function = getattr(member, "__func__", member)
                if (inspect.isroutine(function) and function.__module__ == module_name
                        and (base, name) not in seen):
                    seen.add((base, name))
                    yield module_name, cls, base, name, member


CLASS_METHODS = list(class_methods())


@pytest.mark.parametrize(
    "module_name, cls, base, name, member", CLASS_METHODS,
    ids=[f"{module}:{base.__qualname__}.{name}" for module, _, base, name, _ in CLASS_METHODS])
def test_class_holds_each_method_as_a_plain_function(module_name, cls, base, name, member):
    function = getattr(member, "__func__", member)
    assert inspect.isfunction(function)
    assert function.__qualname__ == f"{base.__qualname__}.{name}"
    assert function.__module__ == module_name
    declared = SIGNATURES[module_name].get(f"{cls.__qualname__}.{name}")
    if declared is None:
        return
    parameters = list(inspect.signature(function).parameters.values())
    if not isinstance(member, staticmethod):
        assert parameters.pop(0).name in ("self", "cls")
    assert str(inspect.signature(function).replace(parameters=parameters)) == declared


def test_method_frame_in_a_traceback_names_the_method():
    from kestrun.scanner.core.ast_scanner import ASTScanner

    with pytest.raises(TypeError) as raised:
        ASTScanner.scan_source(5)
    frame = raised.traceback[-1]
    assert (frame.path, frame.name) == ("<native code>", "scan_source")
    assert frame.frame.code.raw.co_qualname == "ASTScanner.scan_source"


def test_method_keeps_its_default_objects():
    from kestrun.eval.client import JobHandle

    assert inspect.signature(JobHandle.wait).parameters["poll_interval"].default == 2.0
    assert JobHandle.wait.__defaults__[0] == 2.0


@pytest.mark.parametrize(
    "class_name, method, call, expected_args",
    [
        ("HTTPClient", "get", lambda client: client.get("/runs", params={"page": 2}),
         ("/runs",)),
        ("PatternLoader", "match",
         lambda loader: loader.match("openai.ChatCompletion.create"),
         ("openai.ChatCompletion.create",)),
    ],
)
def test_autospec_patch_binds_the_instance(tmp_path, class_name, method, call, expected_args):
    module_name = next(name for name in MODULES
                       if getattr(importlib.import_module(name), class_name, None) is not None)
    module = importlib.import_module(module_name)
    cls = getattr(module, class_name)
    instance = INSTANCE_FACTORIES[class_name](module, str(tmp_path))
    with mock.patch.object(cls, method, autospec=True, return_value="patched") as patched:
        assert call(instance) == "patched"
        with pytest.raises(TypeError):
            getattr(instance, method)()
    assert patched.call_count == 1
    assert patched.call_args.args == (instance, *expected_args)


PROPERTIES = [(cls, name, member) for _, cls in CLASSES
              for name, member in vars(cls).items() if isinstance(member, property)]


@pytest.mark.parametrize("cls, name, member", PROPERTIES,
                         ids=[f"{cls.__qualname__}.{name}" for cls, name, _ in PROPERTIES])
def test_property_refusals_name_the_property(cls, name, member):
    instance = cls.__new__(cls)
    with pytest.raises(AttributeError) as raised:
        delattr(instance, name)
    assert str(raised.value) == f"property '{name}' of '{cls.__name__}' object has no deleter"
    if member.fset is None:
        with pytest.raises(AttributeError) as raised:
            setattr(instance, name, None)
        assert str(raised.value) == f"property '{name}' of '{cls.__name__}' object has no setter"


def members_of_private_bases():
    """(class, name, base) for every method or property a class answers with from a base of its
    module's own that is private."""
    for module_name, cls in CLASSES:
        for name in dir(cls):
            owner = next((base for base in cls.__mro__ if name in vars(base)), None)
            member = vars(owner).get(name) if owner else None
            if (owner not in (None, cls) and owner.__module__ == module_name
                    and owner.__name__.startswith("_") and not name.startswith("__")
                    and (inspect.isroutine(getattr(member, "__func__", member))
                         or isinstance(member, property))):
                yield cls, name, owner


def test_no_method_hides_in_a_private_base():
    assert [(cls.__qualname__, name, base.__qualname__)
            for cls, name, base in members_of_private_bases()] == []


@pytest.mark.parametrize(
    "class_name, call, message",
    [
        ("PatternLoader", lambda loader: loader.match(1, 2, 3),
         "PatternLoader.match() takes 2 positional arguments but 4 were given"),
        ("PatternLoader", lambda loader: loader.list_providers(category=None, kind=1),
         "PatternLoader.list_providers() got an unexpected keyword argument 'kind'"),
        ("PatternLoader", lambda loader: type(loader).__new__(type(loader)).get_stats(),
         "PatternLoader.get_stats() needs a 'PatternLoader' object that __init__ has set up"),
    ],
)
def test_errors_of_a_method_name_its_public_class(tmp_path, class_name, call, message):
    module = importlib.import_module(next(
        name for name in MODULES if hasattr(importlib.import_module(name), class_name)))
    instance = INSTANCE_FACTORIES[class_name](module, str(tmp_path))
    with pytest.raises(TypeError) as raised:
        call(instance)
    assert str(raised.value) == message


ACCESSORS = [(cls, name, role, getattr(member, role)) for cls, name, member in PROPERTIES
             for role in ("fget", "fset", "fdel") if getattr(member, role) is not None]


@pytest.mark.parametrize("cls, name, role, accessor", ACCESSORS,
                         ids=[f"{cls.__qualname__}.{name}.{role}" for cls, name, role, _ in ACCESSORS])
def test_property_accessor_takes_the_parameters_of_its_def(cls, name, role, accessor):
    expected = "(self, value)" if role == "fset" else "(self)"
    assert str(inspect.signature(accessor)) == expected
    doc = cls.__dict__[name].__doc__
    assert doc is None or "detail::" not in doc and doc.strip()
