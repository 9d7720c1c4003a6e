"""Subclasses of the scanner, the signature extractor and the global analyzer: the methods the
classes call through the instance reach a subclass's own, and the others refuse a subclass."""

import ast
import contextlib
import logging
import sys

import pytest

from kestrun.scanner.core import ast_scanner

SOURCE = """import openai
import streamlit as st

class Bot:
    def run(self):
        if st.button("Go"):
            return openai.ChatCompletion.create(model="m", prompt=make(x))

async def fetch():
    openai.OpenAI().chat.completions.create(model="m")
"""


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


@pytest.fixture
def project(tmp_path):
    (tmp_path / "app.py").write_text(SOURCE)
    (tmp_path / "util.py").write_text("def helper():\n    pass\n")
    return tmp_path


class Marker(Exception):
    """Raised by an override, so that reaching it cannot go unseen."""


def recording(base, method, calls):
    """A subclass of `base` whose `method` records its first argument and defers to `base`."""
    def override(self, *args):
        calls.append(args[0] if args else None)
        return getattr(super(subclass, self), method)(*args)
    subclass = type("Recording", (base,), {method: override})
    return subclass


def scan(cls):
    scanner = cls("app.py", SOURCE)
    return scanner, scanner.scan_source()


def extract(cls):
    extractor = cls("app.py")
    return extractor, extractor.extract_from_source(SOURCE)


def analyze(project):
    def run(cls):
        analyzer = cls(project)
        return analyzer, analyzer.scan_all()
    return run


# (base class, method, run, what the override sees at each call)
VISITED = [
    (ast_scanner.ASTScanner, "visit_Call", scan, lambda call: ast.unparse(call.func)),
    (ast_scanner.ASTScanner, "visit_If", scan, lambda node: ast.unparse(node.test)),
    (ast_scanner.ASTScanner, "visit_FunctionDef", scan, lambda node: node.name),
    (ast_scanner.ASTScanner, "visit_AsyncFunctionDef", scan, lambda node: node.name),
    (ast_scanner.ASTScanner, "visit_ClassDef", scan, lambda node: node.name),
    (ast_scanner.ASTScanner, "visit_Import", scan, lambda node: node.names[0].name),
    (ast_scanner.ASTScanner, "generic_visit", scan, lambda node: type(node).__name__),
    (ast_scanner.ASTScanner, "_check_tool_decorators", scan, lambda node: node.name),
    (ast_scanner.ASTScanner, "_detect_streamlit_handler", scan, lambda node: ast.unparse(node.test)),
    (ast_scanner.ASTScanner, "visit", scan, lambda node: type(node).__name__),
    (ast_scanner.FeatureSignatureExtractor, "visit_ClassDef", extract, lambda node: node.name),
    (ast_scanner.FeatureSignatureExtractor, "visit_FunctionDef", extract, lambda node: node.name),
    (ast_scanner.FeatureSignatureExtractor, "_visit_function", extract, lambda node: node.name),
    (ast_scanner.FeatureSignatureExtractor, "visit_Module", extract, lambda node: "Module"),
    (ast_scanner.FeatureSignatureExtractor, "generic_visit", extract,
     lambda node: type(node).__name__),
]

EXPECTED_SEEN = {
    ("ASTScanner", "visit_Call"): [
        "st.button", "openai.ChatCompletion.create", "make",
        "openai.OpenAI().chat.completions.create", "openai.OpenAI"],
    ("ASTScanner", "visit_If"): ["st.button('Go')"],
    ("ASTScanner", "visit_FunctionDef"): ["run"],
    ("ASTScanner", "visit_AsyncFunctionDef"): ["fetch"],
    ("ASTScanner", "visit_ClassDef"): ["Bot"],
    ("ASTScanner", "visit_Import"): ["openai", "streamlit"],
    ("ASTScanner", "_check_tool_decorators"): ["run", "fetch"],
    ("ASTScanner", "_detect_streamlit_handler"): ["st.button('Go')"],
    ("FeatureSignatureExtractor", "visit_ClassDef"): ["Bot"],
    ("FeatureSignatureExtractor", "visit_FunctionDef"): ["run"],
    ("FeatureSignatureExtractor", "_visit_function"): ["run", "fetch"],
    ("FeatureSignatureExtractor", "visit_Module"): ["Module"],
}


@pytest.mark.parametrize("base, method, run, seen", VISITED,
                         ids=[f"{base.__name__}.{method}" for base, method, *_ in VISITED])
def test_visitor_override_is_called_and_changes_nothing_else(base, method, run, seen):
    calls = []
    subclass_instance, subclass_records = run(recording(base, method, calls))
    instance, records = run(base)
    assert [seen(node) for node in calls] == EXPECTED_SEEN.get(
        (base.__name__, method), [seen(node) for node in calls])
    assert calls  # every one of these is reached by the walk
    assert subclass_records == records
    assert vars(subclass_instance) == vars(instance)


@pytest.mark.parametrize("base, method, run", [
    (ast_scanner.ASTScanner, "visit_Call", scan),
    (ast_scanner.ASTScanner, "visit_Name", scan),  # a visitor the class does not define
    (ast_scanner.FeatureSignatureExtractor, "visit_ClassDef", extract),
    (ast_scanner.FeatureSignatureExtractor, "_visit_function", extract),
])
def test_raising_visitor_stops_the_walk(base, method, run):
    def override(self, node, *more):
        raise Marker(method)
    with pytest.raises(Marker, match=method):
        run(type("Raising", (base,), {method: override}))


def test_visitor_that_does_not_descend_hides_the_inside():
    class NoFunctions(ast_scanner.ASTScanner):
        def visit_FunctionDef(self, node):
            pass

    scanner, records = scan(NoFunctions)
    assert records == [] and scanner.scope_stack == [] and scanner.current_class is None
    assert len(scan(ast_scanner.ASTScanner)[1]) == 2


def test_walk_through_visitors_keeps_the_scan_messages(caplog):
    names = []

    class Own(ast_scanner.ASTScanner):
        def visit_Name(self, node):
            names.append(node.id)
            self.generic_visit(node)

    caplog.set_level(logging.DEBUG, logger="kestrun.scanner.core.ast_scanner")
    with pytest.raises(SyntaxError):
        Own("bad.py", "x = (").scan_source()
    assert Own("a.py", SOURCE).scan_source() == ast_scanner.ASTScanner("a.py", SOURCE).scan_source()
    texts = [record.getMessage() for record in caplog.records]
    assert texts[0].startswith("Syntax error in bad.py: '(' was never closed")
    assert texts.count("Scanned a.py: 2 detections") == 2
    assert names == ["st", "openai", "make", "x", "openai"]


@pytest.mark.parametrize("method, seen", [
    ("collect_files", lambda calls: len(calls) == 1),
    ("_index_symbols", lambda calls: sorted(path.name for path in calls) == ["app.py", "util.py"]),
    ("_index_imports", lambda calls: sorted(path.name for path in calls) == ["app.py", "util.py"]),
    ("_index_constants", lambda calls: sorted(path.name for path in calls) == [
        "app.py", "util.py"]),
    ("_merge_graphs", lambda calls: calls == [None]),
    ("_resolve_cross_file_references", lambda calls: calls == [None]),
    ("_deduplicate_edges", lambda calls: [len(edges) for edges in calls] == [1]),
    ("_link_and_hash_prompts", lambda calls: [graph["stage"] for graph in calls] == [
        "global_graph"]),
    ("_build_global_stages", lambda calls: [graph["stage"] for graph in calls] == [
        "global_graph"]),
])
def test_global_analyzer_step_override_is_called(project, method, seen):
    calls = []
    subclass_analyzer, subclass_records = analyze(project)(
        recording(ast_scanner.GlobalAnalyzer, method, calls))
    analyzer, records = analyze(project)(ast_scanner.GlobalAnalyzer)
    assert seen(calls)
    assert subclass_records == records
    assert vars(subclass_analyzer) == vars(analyzer)


def test_helpers_of_the_visitors_decide_the_records():
    class Own(ast_scanner.ASTScanner):
        def _detect_streamlit_handler(self, node):
            return "own:label"

        def _check_tool_decorators(self, node):
            self.detections.append({"tool": node.name, "scope": list(self.scope_stack)})

    scanner, records = scan(Own)
    assert records[0] == {"tool": "run", "scope": ["class:Bot"]}
    assert [record["function"] for record in records[1:-1]] == ["Bot.run (in own:label)"] * 2
    assert records[-1] == {"tool": "fetch", "scope": []}


def test_global_analyzer_collected_files_decide_the_scan(project):
    class OnlyUtil(ast_scanner.GlobalAnalyzer):
        def collect_files(self):
            return [self.root_path / "util.py"]

        def _build_global_stages(self, merged_graph, emit_mode):
            raise Marker(emit_mode)

    analyzer = OnlyUtil(project)
    assert analyzer.scan_all("legacy")["summary"]["file_count"] == 1
    assert [result["file"] for result in analyzer.file_results] == ["util.py"]
    with pytest.raises(Marker, match="file-only"):
        analyzer.scan_all("file-only")


@pytest.mark.parametrize("base, method", [
    (ast_scanner.ASTScanner, "_get_call_name"),
    (ast_scanner.ASTScanner, "_match_llm_pattern"),
    (ast_scanner.ASTScanner, "_extract_call_info"),
    (ast_scanner.FeatureSignatureExtractor, "_hash_id"),
    (ast_scanner.FeatureSignatureExtractor, "_parse_args"),
    (ast_scanner.GlobalAnalyzer, "_get_relative_module_path"),
    (ast_scanner.GlobalAnalyzer, "_infer_edge_label"),
    (ast_scanner.GlobalAnalyzer, "_detect_prompt_role"),
])
def test_override_of_a_helper_called_directly_is_refused(base, method):
    with pytest.raises(TypeError, match=rf"^Own cannot override {base.__name__}\.{method}: "):
        type("Own", (base,), {method: lambda self, *args: None})
    # Further down the hierarchy too, and a subclass that replaces nothing is accepted.
    plain = type("Plain", (base,), {})
    with pytest.raises(TypeError, match=rf"^Own cannot override {base.__name__}\.{method}: "):
        type("Own", (plain,), {method: lambda self, *args: None})


@pytest.mark.parametrize("base, run", [
    (ast_scanner.ASTScanner, scan),
    (ast_scanner.FeatureSignatureExtractor, extract),
], ids=["ASTScanner", "FeatureSignatureExtractor"])
def test_subclass_that_overrides_nothing_keeps_the_native_walk(base, run):
    # The walk through the instance goes through ast.NodeVisitor.visit; the native walk never.
    plain = type("Plain", (base,), {})
    visits = []
    def profile(frame, event, arg):
        if event == "call" and frame.f_code is ast.NodeVisitor.visit.__code__:
            visits.append(frame)
    expected = run(base)[1]
    sys.setprofile(profile)
    try:
        records = run(plain)[1]
    finally:
        sys.setprofile(None)
    assert records == expected
    assert visits == []


@pytest.mark.parametrize("base", [
    ast_scanner.ASTScanner, ast_scanner.FeatureSignatureExtractor, ast_scanner.GlobalAnalyzer,
])
def test_subclass_that_overrides_nothing_can_be_defined(base):
    assert issubclass(type("Plain", (base,), {}), base)


def held_by_instance(base, method, calls):
    """A factory of instances of `base` that hold a recording `method` of their own, as
    unittest.mock.patch.object(instance, method, wraps=...) leaves them."""
    def make(*args):
        instance = base(*args)
        original = getattr(instance, method)
        def own(*more):
            calls.append(more[0] if more else None)
            return original(*more)
        setattr(instance, method, own)
        return instance
    return make


@pytest.mark.parametrize("base, method, run", [
    (ast_scanner.ASTScanner, "visit_Call", scan),
    (ast_scanner.ASTScanner, "generic_visit", scan),
    (ast_scanner.FeatureSignatureExtractor, "visit_FunctionDef", extract),
    (ast_scanner.FeatureSignatureExtractor, "_visit_function", extract),
], ids=lambda value: getattr(value, "__name__", value))
def test_visitor_held_by_the_instance_is_called(base, method, run):
    calls = []
    instance, records = run(held_by_instance(base, method, calls))
    reference, expected = run(base)
    seen = [seen for b, m, _, seen in VISITED if (b, m) == (base, method)][0]
    assert [seen(node) for node in calls] == EXPECTED_SEEN.get(
        (base.__name__, method), [seen(node) for node in calls])
    assert calls
    assert records == expected
    del instance.__dict__[method]
    assert vars(instance) == vars(reference)


def mixin_after_the_visitor_base(base, method, calls):
    """A subclass of `base` and of a mixin that defines `method`: the mixin comes after
    NodeVisitor in the order, and NodeVisitor.visit still finds its method."""
    def own(self, node):
        calls.append(node)
        return self.generic_visit(node)
    mixin = type("Mixin", (), {method: own})
    return type("WithMixin", (base, mixin), {})


def attribute_hook(base, method, calls):
    """A subclass of `base` whose __getattribute__ answers `method` with a recording wrapper."""
    class Hooked(base):
        def __getattribute__(self, name):
            found = super().__getattribute__(name)
            if name != method:
                return found
            def own(node):
                calls.append(node)
                return found(node)
            return own
    return Hooked


@pytest.mark.parametrize("make, base, method, run", [
    (mixin_after_the_visitor_base, ast_scanner.ASTScanner, "visit_Name", scan),
    (attribute_hook, ast_scanner.ASTScanner, "visit_Call", scan),
    (attribute_hook, ast_scanner.FeatureSignatureExtractor, "visit_FunctionDef", extract),
], ids=lambda value: getattr(value, "__name__", value))
def test_visitor_found_outside_the_class_dicts_is_called(make, base, method, run):
    calls = []
    _, records = run(make(base, method, calls))
    assert calls
    assert records == run(base)[1]


@pytest.mark.parametrize("method, calls_seen", [
    ("collect_files", 1),
    ("_index_symbols", 2),
    ("_merge_graphs", 1),
    ("_deduplicate_edges", 1),
    ("_build_global_stages", 1),
])
def test_global_analyzer_step_held_by_the_instance_is_called(project, method, calls_seen):
    calls = []
    instance, records = analyze(project)(held_by_instance(ast_scanner.GlobalAnalyzer, method,
                                                           calls))
    assert len(calls) == calls_seen
    assert records == analyze(project)(ast_scanner.GlobalAnalyzer)[1]


def test_collected_files_held_by_the_instance_decide_the_scan(project):
    analyzer = ast_scanner.GlobalAnalyzer(project)
    analyzer.collect_files = lambda: []
    assert analyzer.scan_all("legacy")["summary"]["file_count"] == 0
    assert analyzer.file_results == []


class StopsTheChain(ast_scanner.ASTScanner):
    def __init_subclass__(cls, **kwargs):
        pass


def replaced_on_the_class(base, method):
    cls = type("Later", (base,), {})
    setattr(cls, method, lambda self, *args: None)
    return cls, "Later"


def behind_a_base_that_stops_the_chain(base, method):
    mid = type("Mid", (base,), {"__init_subclass__": classmethod(lambda cls, **kwargs: None)})
    return type("Own", (mid,), {method: lambda self, *args: None}), "Own"


def held_by_an_instance(base, method):
    cls = type("Holder", (base,), {})
    original_init = cls.__init__
    def init(self, *args):
        original_init(self, *args)
        setattr(self, method, lambda *args: None)
    cls.__init__ = init
    return cls, "Holder instance"


@pytest.mark.parametrize("replace", [
    replaced_on_the_class, behind_a_base_that_stops_the_chain, held_by_an_instance,
], ids=lambda replace: replace.__name__)
@pytest.mark.parametrize("base, method, run", [
    (ast_scanner.ASTScanner, "_get_call_name", scan),
    (ast_scanner.ASTScanner, "_extract_llm_metadata",
     lambda cls: cls("app.py", SOURCE).extract_metadata([], [], SOURCE)),
    (ast_scanner.FeatureSignatureExtractor, "_hash_id", extract),
    (ast_scanner.GlobalAnalyzer, "_infer_edge_label", None),
], ids=lambda value: getattr(value, "__name__", None))
def test_replacement_of_a_directly_called_helper_is_refused_at_the_call(
        project, replace, base, method, run):
    cls, who = replace(base, method)
    with pytest.raises(TypeError, match=rf"^{who} cannot override {base.__name__}\.{method}: "):
        (run or analyze(project))(cls)


def test_helper_restored_on_the_class_is_accepted_again():
    cls = type("Later", (ast_scanner.ASTScanner,), {})
    cls._get_call_name = lambda self, node: None
    with pytest.raises(TypeError):
        scan(cls)
    del cls._get_call_name
    assert scan(cls)[1] == scan(ast_scanner.ASTScanner)[1]


class ReplacingKey:
    """A key among an instance's own attributes whose hash, or (hashing like a helper's name)
    whose comparison, gives the instance new attributes; the dict made next names a helper."""

    def __init__(self, instance, like):
        self.instance, self.like, self.hashed, self.left = instance, like, 0, None
        self.attributes = dict(instance.__dict__)

    def __hash__(self):
        self.hashed += 1
        if self.like:
            return hash(self.like)
        if self.hashed == 2:
            self.replace()
        return 1

    def __eq__(self, other):
        self.replace()
        return False

    def replace(self):
        if self.left is None:
            self.instance.__dict__ = dict(self.attributes)
            self.left = {"a": 1, "_get_call_name": 2, "b": 3}


@pytest.mark.parametrize("like", [None, "_get_call_name"], ids=["hash", "comparison"])
def test_attributes_replaced_while_the_check_reads_them_are_no_override(like):
    scanner = ast_scanner.ASTScanner("app.py", SOURCE)
    key = ReplacingKey(scanner, like)
    scanner.__dict__.clear()
    scanner.__dict__[key] = 1
    scanner.__dict__.update(key.attributes)
    assert scanner.scan_source() == scan(ast_scanner.ASTScanner)[1]


class MaxFileSize:
    """MAX_FILE_SIZE as a descriptor that records who reads it: the class alone when the scan
    runs in the core, an instance when it goes through the interpreter."""

    def __init__(self, readers):
        self.readers = readers

    def __get__(self, instance, owner):
        self.readers.append(instance)
        return 524288


@pytest.mark.parametrize("subclass, through_instance", [(False, False), (True, True)])
def test_run_scanner_runs_the_exact_class_in_the_core(project, tmp_path, monkeypatch, subclass,
                                                      through_instance):
    readers = []
    monkeypatch.setattr(ast_scanner.GlobalAnalyzer, "MAX_FILE_SIZE", MaxFileSize(readers))
    if subclass:
        monkeypatch.setattr(ast_scanner, "GlobalAnalyzer",
                            type("Plain", (ast_scanner.GlobalAnalyzer,), {}))
    ast_scanner.run_scanner(str(project), str(tmp_path / "out.jsonl"))
    assert readers and all((reader is not None) == through_instance for reader in readers)


@pytest.mark.parametrize("method, args", [
    ("_index_symbols", ([{"function": "run", "call_type": "llm.call", "line": 1}], [],
                        "import os\nLIMIT = 1\n")),
    ("_index_imports", ("import os\n",)),
    ("_index_constants", ("LIMIT = 1\n",)),
])
def test_indexing_a_file_leaves_the_other_entries_alone(project, method, args):
    # What the tables held already, however the instance put it there, is not read again:
    # a file costs its own entries only.
    analyzer = ast_scanner.GlobalAnalyzer(project)
    foreign = {"kept": object()}
    for table in (analyzer.symbol_table, analyzer.constant_table):
        table["elsewhere.x"] = foreign
    analyzer.import_map[("elsewhere.py", "x")] = foreign
    getattr(analyzer, method)(project / "app.py", *args, "app.py")
    for table in (analyzer.symbol_table, analyzer.constant_table, analyzer.import_map):
        assert next(iter(table.values())) is foreign and foreign == {"kept": foreign["kept"]}
    indexed = {"_index_symbols": (analyzer.symbol_table, "app.run"),
               "_index_imports": (analyzer.import_map, ("app.py", "os")),
               "_index_constants": (analyzer.constant_table, "app.LIMIT")}
    table, key = indexed[method]
    assert key in table and list(table)[0] != key


def test_known_symbol_of_the_table_keeps_its_entry(project):
    analyzer = ast_scanner.GlobalAnalyzer(project)
    earlier = {"file": "earlier.py"}
    analyzer.symbol_table["app.run"] = earlier
    analyzer._index_symbols(project / "app.py", [{"function": "run", "call_type": "llm.call"}],
                            [{"qualified_name": "app.Bot", "role": "agent"}], "", "app.py")
    assert analyzer.symbol_table["app.run"] is earlier
    assert list(analyzer.symbol_table) == ["app.run", "app.Bot"]


def raising_code():
    """Code for a class's method, with the one free name its own code has; it runs with the
    method's globals, where Marker is not to be found."""
    native = None
    def method(self, *args):
        native
        raise LookupError("patched method reached")
    return method.__code__


def raising_callable(*args, **kwargs):
    raise LookupError("patched method reached")


PATCHES_OF_A_METHOD = {
    "code": ("__code__", raising_code()),
    "called function": ("__closure__", raising_callable),
}


@contextlib.contextmanager
def patched(function, how):
    field, value = PATCHES_OF_A_METHOD[how]
    if field == "__closure__":
        cell = function.__closure__[0]
        original, cell.cell_contents = cell.cell_contents, value
        try:
            yield
        finally:
            cell.cell_contents = original
        return
    original = getattr(function, field)
    setattr(function, field, value)
    try:
        yield
    finally:
        setattr(function, field, original)


@pytest.mark.parametrize("how", PATCHES_OF_A_METHOD)
@pytest.mark.parametrize("base, method, run, refused", [
    (ast_scanner.ASTScanner, "_get_call_name", scan, True),
    (ast_scanner.FeatureSignatureExtractor, "_hash_id", extract, True),
    (ast_scanner.ASTScanner, "visit_Call", scan, False),
    (ast_scanner.FeatureSignatureExtractor, "visit_FunctionDef", extract, False),
], ids=lambda value: getattr(value, "__name__", None))
def test_method_patched_in_place_after_a_scan_is_seen_and_forgotten_once_restored(
        base, method, run, refused, how):
    # Scans of the class and of a subclass first, so that whatever they learnt of both is known.
    plain = type("Plain", (base,), {})
    expected = run(base)[1]
    run(plain)
    for cls in (base, plain):
        with patched(base.__dict__[method], how):
            if refused:
                with pytest.raises(TypeError, match=rf"cannot override {base.__name__}\.{method}"):
                    run(cls)
            else:
                with pytest.raises(LookupError, match="patched method reached"):
                    run(cls)
        assert run(cls)[1] == expected
