"""ProviderPattern and LLMDetectionResult behave as plain dataclass records."""

import pytest

from kestrun.scanner.core.pattern_loader import LLMDetectionResult, ProviderPattern

NOT_SUPPORTED = (
    "\u26a0\ufe0f Auto-trace: not supported\n"
    "\U0001f4a1 Use: @kestrun.trace_function() or kestrun.trace_workflow()"
)


def test_provider_pattern_defaults_repr_and_equality():
    first = ProviderPattern("acme", ["acme.*"], "providers")
    second = ProviderPattern(name="acme", patterns=["acme.*"], category="providers")
    assert first == second
    assert first != ProviderPattern("acme", ["acme.*"], "providers", tracing_support="full")
    assert (first.tracing_support, first.aliases, first.inherits, first.provider_patterns) == (
        "manual", [], [], {})
    assert repr(first) == (
        "ProviderPattern(name='acme', patterns=['acme.*'], category='providers', "
        "tracing_support='manual', aliases=[], inherits=[], provider_patterns={})"
    )
    first.aliases = ["Acme"]
    assert second.aliases == [] and first.aliases == ["Acme"]
    first.provider_patterns = {"zeta": "zeta", "beta": "beta"}
    assert list(first.provider_patterns) == ["zeta", "beta"]
    with pytest.raises(TypeError):
        hash(first)
    with pytest.raises(TypeError):
        ProviderPattern("acme", ["acme.*"])


def test_detection_result_fields_by_position_and_defaults():
    result = LLMDetectionResult("acme")
    assert result == LLMDetectionResult(
        provider="acme", wrapper=None, pattern_matched="", call_string="", specificity=0,
        category="unknown", tracing_support="manual", inherits_from=[], aliases=[])
    positional = LLMDetectionResult("acme", "kit", "acme.*", "acme.x", -50, "providers", "full",
                                    ["p"], ["A"])
    assert repr(positional) == (
        "LLMDetectionResult(provider='acme', wrapper='kit', pattern_matched='acme.*', "
        "call_string='acme.x', specificity=-50, category='providers', tracing_support='full', "
        "inherits_from=['p'], aliases=['A'])"
    )
    assert result != "acme"
    with pytest.raises(TypeError):
        hash(result)


@pytest.mark.parametrize(
    "field, value",
    [("provider", "other"), ("wrapper", "kit"), ("pattern_matched", "x"), ("call_string", "x"),
     ("specificity", 1), ("category", "agents"), ("tracing_support", "full"),
     ("inherits_from", ["p"]), ("aliases", ["A"])],
)
def test_detection_results_differ_in_any_field(field, value):
    changed = LLMDetectionResult("acme")
    setattr(changed, field, value)
    assert changed != LLMDetectionResult("acme")
    assert getattr(changed, field) == value


@pytest.mark.parametrize(
    "wrapper, text", [("chainkit", "acme via chainkit"), (None, "acme"), ("", "acme")]
)
def test_text_form(wrapper, text):
    assert str(LLMDetectionResult("acme", wrapper)) == text


@pytest.mark.parametrize(
    "level, hint",
    [("full", "\u2705 Auto-trace: supported"),
     ("partial", "\u26a0\ufe0f Auto-trace: partial (basic support)"),
     ("manual", NOT_SUPPORTED), ("FULL", NOT_SUPPORTED), ("", NOT_SUPPORTED)],
)
def test_tracing_hint(level, hint):
    assert LLMDetectionResult("acme", tracing_support=level).tracing_hint == hint
