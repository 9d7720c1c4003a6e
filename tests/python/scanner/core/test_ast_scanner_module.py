"""The module's set-up, the scanner object and its failures, the catalogue binding."""

import ast
import logging
import subprocess
import sys
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


def test_tables_hold_their_rows_in_order():
    assert list(ast_scanner.LLM_PATTERNS) == [
        "openai", "anthropic", "vertexai", "langchain", "llama_index", "google", "agno", "ollama"]
    assert ast_scanner.LLM_PATTERNS["agno"][-1] == "Ollama"
    assert ast_scanner.LLM_CONFIG_METHODS == {
        "configure", "set_api_key", "set_default", "set_defaults", "init", "setup", "api_key"}
    assert ast_scanner.STREAMLIT_EVENT_PATTERNS == {
        "chat_input", "button", "form_submit_button", "file_uploader", "selectbox", "text_input",
        "text_area"}
    assert ast_scanner.TOOL_CONSTRUCTOR_PATTERNS == [
        "Tool", "StructuredTool", "BaseTool", "langchain.tools.Tool",
        "langchain.tools.StructuredTool"]
    assert ast_scanner.AGENT_CONSTRUCTOR_PATTERNS == [
        "Agent", "Worker", "AssistantAgent", "UserProxyAgent"]
    assert ast_scanner.VALIDATION_PATTERNS[-1] == "validate"
    assert ast_scanner.logger is logging.getLogger(LOGGER)


def test_import_without_catalogue_and_logging_set_up():
    # A fresh process whose catalogue module cannot be imported.
    script = textwrap.dedent("""
        import sys, logging
        sys.modules["kestrun.scanner.core.pattern_loader"] = None
        from kestrun.scanner.core import ast_scanner as m
        root = logging.getLogger()
        print(m.PATTERN_LOADER_AVAILABLE, m.LLMDetectionResult, len(root.handlers),
              root.level, root.handlers[0].formatter._fmt)
        print(isinstance(m.ASTScanner("a.py", ""), __import__("ast").NodeVisitor))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert out == [
        "False None 1 20 %(asctime)s - %(levelname)s - %(message)s",
        "True",
    ]


def test_import_keeps_a_configured_root_logger():
    script = textwrap.dedent("""
        import logging
        logging.basicConfig(level=logging.ERROR, format="%(message)s")
        from kestrun.scanner.core import ast_scanner
        root = logging.getLogger()
        print(len(root.handlers), root.level, root.handlers[0].formatter._fmt)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    assert out == "1 40 %(message)s\n"


def test_scanner_state_and_returned_list():
    scanner = ast_scanner.ASTScanner(source="import numpy as np\nclass A:\n    pass\n",
                                     file_path="m.py")
    assert isinstance(scanner, ast.NodeVisitor)
    assert ast_scanner.ASTScanner.__doc__.startswith("AST-based scanner")
    assert (scanner.file_path, scanner.detections, scanner.scope_stack, scanner.imports,
            scanner.current_class) == ("m.py", [], [], {}, None)
    assert not hasattr(scanner, "_last_pattern_result")
    assert scanner.get_last_pattern_result() is None
    records = scanner.scan_source()
    assert records is scanner.detections
    assert scanner.imports == {"np": "numpy"}
    assert (scanner.scope_stack, scanner.current_class) == ([], None)


def test_second_scan_appends_to_the_same_list():
    scanner = ast_scanner.ASTScanner("m.py", "tool_x.run()\n")
    first = scanner.scan_source()
    second = scanner.scan_source()
    assert second is first and len(first) == 2


@pytest.mark.parametrize(
    "statements, expected",
    [
        ("import a.b", {"a.b": "a.b"}),
        ("import a.b as c", {"c": "a.b"}),
        ("from m import n as k", {"k": "m.n"}),
        ("from .pkg import x", {"x": "pkg.x"}),
        ("from .. import x", {}),
        ("from m import *", {"*": "m.*"}),
        ("import x as y\nimport z as y", {"y": "z"}),
    ],
)
def test_import_alias_map(statements, expected):
    scanner = ast_scanner.ASTScanner("m.py", statements + "\n")
    scanner.scan_source()
    assert scanner.imports == expected


def test_syntax_error_is_logged_and_raised(caplog):
    scanner = ast_scanner.ASTScanner("bad.py", "def f(:\n")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(SyntaxError) as raised:
            scanner.scan_source()
    assert raised.value.filename == "bad.py"
    assert caplog.messages == [f"Syntax error in bad.py: {raised.value}"]
    assert scanner.detections == []


def test_too_deep_nesting_keeps_the_records_found_so_far(caplog):
    deep = "x = " + " + ".join(["a"] * 2000) + "\n"
    source = "first_tool.run()\n" + deep + "last_tool.run()\n"
    scanner = ast_scanner.ASTScanner("deep.py", source)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        records = scanner.scan_source()
    assert [r["callee"] for r in records] == ["first_tool.run"]
    assert caplog.messages == ["Recursion limit reached while scanning deep.py, skipping"]


def nested(depth, line):
    """`line` inside `depth` nested if blocks."""
    return "".join("    " * i + "if x:\n" for i in range(depth)) + "    " * depth + line + "\n"


def total(terms):
    return "+".join(["1"] * terms)


# Every named call's arguments are rendered, whether a rule takes the call or not, as deep as
# the recursion limit lets the interpreter's unparser go where the call stands: a literal too
# deep for it ends the scan as the limit does, another expression renders as <expr>.
@pytest.mark.parametrize("depth, terms", [(0, 400), (60, 300)])
def test_an_argument_too_deep_to_render_ends_the_scan(caplog, depth, terms):
    source = "first_tool.run()\n" + nested(depth, f"foo([{total(terms)}])") + "last_tool.run()\n"
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        records = ast_scanner.ASTScanner("deep.py", source).scan_source()
    assert [r["callee"] for r in records] == ["first_tool.run"]
    assert caplog.messages == ["Recursion limit reached while scanning deep.py, skipping"]


def test_an_argument_renders_as_deep_as_the_recursion_limit_allows():
    def rendering(depth, terms):
        source = nested(depth, f"openai.ChatCompletion.create({total(terms)})")
        [record] = ast_scanner.ASTScanner("deep.py", source).scan_source()
        [text] = record["arguments"]["positional_args"]
        return text if text == "<expr>" else len(text.split(" + "))

    cases = [(0, 300), (0, 330), (60, 260), (60, 300)]
    assert [rendering(*case) for case in cases] == [300, "<expr>", 260, "<expr>"]


def test_debug_lines(caplog):
    source = "import openai\nopenai.ChatCompletion.create()\n"
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        ast_scanner.ASTScanner("d.py", source).scan_source()
    assert caplog.messages == [
        "Import tracked: openai -> openai",
        "Matched pattern 'openai.ChatCompletion' in 'openai.ChatCompletion.create' for library "
        "'openai'",
        "LLM detection at line 2: create (type=llm.call)",
        "Scanned d.py: 1 detections",
    ]


def test_empty_source_logs_a_zero_count(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert ast_scanner.ASTScanner("e.py", "").scan_source() == []
    assert caplog.messages == ["Scanned e.py: 0 detections"]


class FakeResult:
    def __init__(self, provider, wrapper=None, tracing_support="full"):
        self.provider, self.wrapper, self.tracing_support = provider, wrapper, tracing_support


def test_catalogue_answers_first_and_is_remembered(monkeypatch, caplog):
    answers = {"langchain_openai.ChatOpenAI": FakeResult("openai", "langchain")}
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", True)
    monkeypatch.setattr(ast_scanner, "match_llm_pattern", answers.get, raising=False)
    scanner = ast_scanner.ASTScanner("c.py", "")
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert scanner._match_llm_pattern("langchain_openai.ChatOpenAI") == ("langchain", 1.0)
    assert caplog.messages == [
        "PatternLoader matched 'langchain_openai.ChatOpenAI' -> provider=openai, "
        "wrapper=langchain, tracing=full"]
    remembered = scanner.get_last_pattern_result()
    assert remembered is answers["langchain_openai.ChatOpenAI"]
    # Nothing from the catalogue: the built-in table answers and the last hit stays.
    assert scanner._match_llm_pattern("openai.ChatCompletion.create") == ("openai", 1.0)
    assert scanner._match_llm_pattern("requests.post") is None
    assert scanner.get_last_pattern_result() is remembered


def test_bound_catalogue_answers_as_its_module_does(monkeypatch):
    from kestrun.scanner.core import pattern_loader

    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", True)
    call = "langchain_openai.ChatOpenAI"
    expected = pattern_loader.match_llm_pattern(call)
    assert expected is not None
    scanner = ast_scanner.ASTScanner("c.py", "")
    assert scanner._match_llm_pattern(call) == (expected.wrapper or expected.provider, 1.0)
    assert scanner.get_last_pattern_result() == expected


def test_failing_catalogue_falls_back_on_every_call(monkeypatch, caplog):
    def broken(call_string):
        raise ValueError("catalogue down")

    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", True)
    monkeypatch.setattr(ast_scanner, "match_llm_pattern", broken, raising=False)
    source = "import openai\nopenai.ChatCompletion.create()\nopenai.Completion.create()\n"
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        records = ast_scanner.ASTScanner("f.py", source).scan_source()
    assert [r["library"] for r in records] == ["openai", "openai"]
    failures = [m for m in caplog.messages if m.startswith("PatternLoader failed")]
    assert failures == ["PatternLoader failed, falling back to legacy patterns: catalogue down"] * 2


def test_catalogue_interruption_is_not_swallowed(monkeypatch):
    def interrupted(call_string):
        raise KeyboardInterrupt

    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", True)
    monkeypatch.setattr(ast_scanner, "match_llm_pattern", interrupted, raising=False)
    with pytest.raises(KeyboardInterrupt):
        ast_scanner.ASTScanner("i.py", "f()\n").scan_source()


def call_node(source):
    return ast.parse(source).body[0].value


def test_private_methods_accept_ast_nodes():
    scanner = ast_scanner.ASTScanner("p.py", "")
    scanner.imports["np"] = "numpy"
    assert scanner._extract_call_info(call_node("np.array(x)")) == {
        "full_call": "numpy.array", "callee": "array"}
    assert scanner._extract_call_info(call_node("factory().run()")) is None
    assert scanner._get_call_name(call_node("factory().run()")) == "run"
    assert scanner._get_call_name(call_node("handlers[0]()")) is None
    assert scanner._get_full_attribute_name(call_node("f()")) == ""
    assert scanner._get_full_attribute_name(call_node("a.b.c").value) == "a.b"
    assert scanner._extract_first_string_arg(call_node("f(b'x')")) is None
    assert scanner._extract_first_string_arg(call_node("f('x', y)")) == "x"
    assert scanner._get_decorator_name(call_node("x[0]")) is None
    assert scanner._is_tool_decorator("toolkit.register") is True
    assert scanner._is_tool_decorator("functools.lru_cache") is False
    assert scanner._extract_prompt_from_value(call_node("f'{a} and {b.c}'")) == (
        "{a} and {...}", True)
    variables = ["seed"]
    scanner._extract_nested_variables(call_node("f(g(y), k=z)"), variables)
    assert variables == ["seed", "y", "z"]
    assert scanner._match_http_llm_endpoint(
        "requests.post", {"positional_args": ["'http://127.0.0.1:9000/x'"]}) == (
        "local_llm", "http://127.0.0.1:9000/x")
    assert scanner._infer_method_role("x.generate_id", "generate_id") is None
    assert scanner._match_graph_invocation("graph.invoke") is True
    assert scanner._generate_feature_id("a\\b.py", 3, "f") == \
        scanner._generate_feature_id("a/b.py", 3, "f")


def test_enclosing_context_reads_the_scope_stack():
    scanner = ast_scanner.ASTScanner("p.py", "")
    scanner.scope_stack.extend(["class:App", "handler:chat_input:handler", "func:reply"])
    assert scanner._get_enclosing_context() == "App.reply (in chat_input:handler)"


def test_visitors_called_directly_append_to_the_list():
    scanner = ast_scanner.ASTScanner("v.py", "")
    tree = ast.parse("class K:\n    @tool\n    def f(self):\n        my_tool.run()\n")
    scanner.visit(tree)
    assert [(r["call_type"], r["function"]) for r in scanner.detections] == [
        ("tool.definition", "f"), ("tool.call", "K.f")]
    assert (scanner.scope_stack, scanner.current_class) == ([], None)
    scanner._check_tool_decorators(tree.body[0].body[0])
    assert len(scanner.detections) == 3
