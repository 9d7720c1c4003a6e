"""Subclasses of the catalogue: the steps that loading and matching call through the loader
reach a subclass's own."""

import json

import pytest

from kestrun.scanner.core import ast_scanner, pattern_loader
from kestrun.scanner.core.pattern_loader import PatternLoader
from test_pattern_loader_fixtures import catalogue_log, no_catalogue_environment  # noqa: F401


class Marker(Exception):
    """Raised by an override, so that reaching it cannot go unseen."""


@pytest.fixture
def project(tmp_path, monkeypatch):
    builtin = tmp_path / "package" / "llm_patterns.yaml"
    builtin.parent.mkdir()
    builtin.write_text('_meta: {version: "3"}\nproviders:\n'
                       "  acme: {patterns: [acme.*, AcmeClient], tracing: full}\n"
                       "frameworks:\n  kit: {patterns: [kit.*], inherits: [acme]}\n")
    monkeypatch.setattr(PatternLoader, "DEFAULT_PATTERNS_FILE", builtin)
    root = tmp_path / "project"
    root.mkdir()
    (root / ".kestrunrc").write_text(json.dumps({"custom_llm_patterns": {"rc": ["rc.*"]}}))
    return root


def recording(method, calls):
    def override(self, *args):
        calls.append(args)
        return getattr(super(Recording, self), method)(*args)
    Recording = type("Recording", (PatternLoader,), {method: override})
    return Recording


def build(cls, project):
    return cls(project_root=project, extra_patterns={"agents": {"bot": ["bot.*"]}})


def state(loader):
    return (loader._patterns, loader._alias_map, loader._version, loader._loaded_sources)


# (method, what the calls made while the loader is built are, as the override sees them)
LOADING = [
    ("_load_all_patterns", lambda calls: calls == [()]),
    ("_load_yaml_file", lambda calls: [source for _, source in calls] == ["built-in"]),
    ("_load_kestrunrc_patterns", lambda calls: [path.name for path, in calls] == [".kestrunrc"]),
    ("_merge_patterns", lambda calls: [(sorted(data), source) for data, source in calls] == [
        (["_meta", "frameworks", "providers"], "built-in"), (["providers"], "kestrunrc"),
        (["agents"], "programmatic")]),
    ("_build_alias_map", lambda calls: calls == [()]),
]


@pytest.mark.parametrize("method, seen", LOADING, ids=[method for method, _ in LOADING])
def test_loading_step_override_is_called(project, method, seen):
    calls = []
    loader = build(recording(method, calls), project)
    assert seen(calls)
    assert state(loader) == state(build(PatternLoader, project))


def test_fallback_step_override_is_called(project, monkeypatch):
    calls = []
    monkeypatch.setattr(pattern_loader, "YAML_AVAILABLE", False)
    loader = build(recording("_load_fallback_patterns", calls), project)
    assert calls == [()]
    assert state(loader) == state(build(PatternLoader, project))
    assert "fallback:hardcoded" in loader.loaded_sources


def test_failing_merge_of_a_file_is_logged_as_the_file_loader_logs_it(project, catalogue_log):
    class Failing(PatternLoader):
        def _merge_patterns(self, data, source):
            if source == "built-in":
                raise Marker("no merge")
            super()._merge_patterns(data, source)

    loader = build(Failing, project)
    assert (
        "WARNING", f"Failed to load patterns from {PatternLoader.DEFAULT_PATTERNS_FILE}: no merge"
    ) in catalogue_log()
    assert list(loader._patterns) == ["rc", "bot"]
    assert loader.version == "3"  # set before the merge, as the file loader does

    def failing_alias_map(self):
        raise Marker("no alias map")

    with pytest.raises(Marker, match="no alias map"):  # outside the file loader's guard
        type("Strict", (PatternLoader,), {"_build_alias_map": failing_alias_map})(project)


# (method, what the calls made by one match are, as the override sees them)
MATCHING = [
    ("_calculate_specificity", [("kit.*", "kit.acme.x")]),
    ("_resolve_inheritance", ["kit", "kit.acme.x"]),
    ("_check_provider_patterns", ["kit", "kit.acme.x"]),
    ("_get_tracing_support", ["kit", "acme"]),
]


@pytest.mark.parametrize("method, seen", MATCHING, ids=[method for method, _ in MATCHING])
def test_matching_helper_override_is_called(project, method, seen):
    calls = []
    loader = build(recording(method, calls), project)
    answer = loader.match("kit.acme.x")
    expected = build(PatternLoader, project).match("kit.acme.x")
    assert answer == expected and (answer.provider, answer.wrapper) == ("acme", "kit")
    flat = [(args[0].name if isinstance(args[0], pattern_loader.ProviderPattern) else args[0],
             args[1]) for args in calls]
    assert flat == (seen if isinstance(seen[0], tuple) else [tuple(seen)])


def test_matching_helpers_decide_the_answer(project):
    class Own(PatternLoader):
        def _calculate_specificity(self, pattern, match_string):
            return 5 if pattern == "kit.*" else 1

        def _get_tracing_support(self, provider_pattern, resolved_provider):
            return "own"

    answer = build(Own, project).match("kit.x")
    assert (answer.pattern_matched, answer.specificity, answer.tracing_support) == (
        "kit.*", 5, "own")
    # The scanner asks the shared loader, a subclass's included, through the instance.
    pattern_loader._default_loader = build(Own, project)
    assert pattern_loader.match_llm_pattern("kit.x").tracing_support == "own"
    scanner = ast_scanner.ASTScanner("s.py", "")
    scanner._match_llm_pattern("kit.x")
    assert scanner.get_last_pattern_result().tracing_support == "own"
