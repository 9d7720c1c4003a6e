"""Patches of the shared loader's `match`, made by a caller after the loader answered once: the
module-wide function and the scanner reach them, as `get_pattern_loader().match(call)` would,
and get the loader's own answers again once the patch is undone."""

import contextlib
import functools
from unittest import mock

import pytest

from kestrun.scanner.core import ast_scanner, pattern_loader
from kestrun.scanner.core.pattern_loader import LLMDetectionResult, PatternLoader
from test_pattern_loader_fixtures import no_catalogue_environment  # noqa: F401

CALL = "langchain_openai.ChatOpenAI"
SOURCE = f"import langchain_openai\n{CALL}(model='m')\n"
SPIED = LLMDetectionResult(provider="spied", call_string=CALL)


@contextlib.contextmanager
def replaced(target, name, value):
    """`target.name` set for the block; mock would delete an attribute it finds on no dict."""
    before = getattr(target, name)
    setattr(target, name, value)
    try:
        yield
    finally:
        setattr(target, name, before)


def spy(calls):
    def match(self, call_string):
        calls.append(call_string)
        return SPIED
    return match


# (how `match` is replaced, given the list its replacement records the call names in)
PATCHES = {
    "class": lambda calls: mock.patch.object(PatternLoader, "match", spy(calls)),
    "class_autospec": lambda calls: mock.patch.object(
        PatternLoader, "match", autospec=True, side_effect=spy(calls)),
    "instance": lambda calls: mock.patch.object(
        pattern_loader.get_pattern_loader(), "match", functools.partial(spy(calls), None),
        create=True),
    "closure": lambda calls: replaced(
        vars(PatternLoader)["match"].__closure__[0], "cell_contents", spy(calls)),
}


def answers():
    scanner = ast_scanner.ASTScanner("f.py", SOURCE)
    return (pattern_loader.match_llm_pattern(CALL),
            [(r["call_type"], r["library"]) for r in scanner.scan_source()],
            scanner.get_last_pattern_result())


@pytest.fixture
def native(tmp_path, monkeypatch):
    """The answers of the unpatched shared loader, which has answered once already."""
    monkeypatch.chdir(tmp_path)
    before = answers()
    assert before[0].provider == "openai" and before[1] == [("llm.call", "langchain")]
    return before


@pytest.mark.parametrize("patch", PATCHES.values(), ids=PATCHES.keys())
def test_patched_match_is_reached_and_undone(native, patch):
    calls = []
    with patch(calls):
        assert pattern_loader.match_llm_pattern(CALL) is SPIED
        assert calls == [CALL]
        scanner = ast_scanner.ASTScanner("f.py", SOURCE)
        assert [(r["call_type"], r["library"]) for r in scanner.scan_source()] == [
            ("llm.call", "spied")]
        assert calls == [CALL, CALL]
        assert scanner.get_last_pattern_result() is SPIED
    assert answers() == native
    assert calls == [CALL, CALL]


def test_replaced_code_of_match_is_run(native):
    def code():
        native_match = None  # the def's one free name: its cell holds the native function

        def match(self, call_string):
            return native_match(self, "openai.OpenAI")
        return match.__code__

    with replaced(vars(PatternLoader)["match"], "__code__", code()):
        assert pattern_loader.match_llm_pattern(CALL).call_string == "openai.OpenAI"
        scanner = ast_scanner.ASTScanner("f.py", SOURCE)
        assert [(r["call_type"], r["library"]) for r in scanner.scan_source()] == [
            ("llm.call", "openai")]
    assert answers() == native


def test_helper_patched_after_the_shared_loader_answered_is_called(native):
    def tracing(self, provider_pattern, resolved_provider):
        return "patched"

    with mock.patch.object(PatternLoader, "_get_tracing_support", tracing):
        assert pattern_loader.match_llm_pattern(CALL).tracing_support == "patched"
        scanner = ast_scanner.ASTScanner("f.py", SOURCE)
        scanner.scan_source()
        assert scanner.get_last_pattern_result().tracing_support == "patched"
    assert answers() == native
