"""Catalogues and paths a scanned repository or a caller could hand the loader: long literal
patterns, path bytes that are not UTF-8, path texts kept as given."""

import os
import time

import pytest

from kestrun.scanner.core import pattern_loader
from kestrun.scanner.core.pattern_loader import PatternLoader
from test_pattern_loader_fixtures import no_catalogue_environment  # noqa: F401


@pytest.fixture
def no_builtin(tmp_path, monkeypatch):
    monkeypatch.setattr(PatternLoader, "DEFAULT_PATTERNS_FILE", tmp_path / "none.yaml")


@pytest.mark.parametrize("call, pattern", [
    ("a" * 400_000, "a" * 400_000),            # equal
    ("a" * 400_000, "a" * 200_000 + "b"),      # neither contains the other
    ("ab" * 200_000, "ab" * 100_000),          # pattern inside the call
    ("a" * 1_000, "a" * 400_000),              # call inside the pattern
])
def test_literal_patterns_match_in_linear_time(no_builtin, tmp_path, call, pattern):
    started = time.perf_counter()
    loader = PatternLoader(project_root=tmp_path,
                           extra_patterns={"providers": {"big": [pattern], "x": ["q*r"]}})
    result = loader.match(call)
    assert time.perf_counter() - started < 5
    inside = pattern in call or call in pattern
    assert (result is not None) == inside
    if inside:
        assert result.provider == "big"
        assert result.specificity == pattern_loader.PatternLoader._calculate_specificity(
            loader, pattern, call) - (0 if call == pattern else 100)


def test_given_path_texts_stay_as_written_in_labels(no_builtin, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cfg.json").write_text('{"custom_llm_patterns": {"a": ["a.*"]}}')
    (tmp_path / "env.yaml").write_text("providers:\n  b: [b.*]\n")
    monkeypatch.setenv("KESTRUN_LLM_PATTERNS_FILE", "./env.yaml")
    loader = PatternLoader(project_root=tmp_path, config_file="./cfg.json")
    assert loader.loaded_sources == ["env:./env.yaml", "kestrunrc:./cfg.json"]


def test_path_bytes_that_are_not_utf8_are_surrogate_escapes(no_builtin, tmp_path, monkeypatch):
    root = os.path.join(os.fsencode(tmp_path), b"proj\xff")
    os.mkdir(root)
    with open(os.path.join(root, b"llm_patterns.yaml"), "w") as file:
        file.write("providers:\n  a: [a.*]\n")
    with open(os.path.join(root, b".kestrunrc"), "w") as file:
        file.write('{"custom_llm_patterns": {"b": ["b.*"]}}')
    env_file = os.path.join(os.fsencode(tmp_path), b"env\xfe.yaml")
    with open(env_file, "w") as file:
        file.write("providers:\n  c: [c.*]\n")
    monkeypatch.setitem(os.environb, b"KESTRUN_LLM_PATTERNS_FILE", env_file)
    text_root = os.fsdecode(root)
    loader = PatternLoader(project_root=text_root)
    assert loader.loaded_sources == [
        f"env:{os.fsdecode(env_file)}", f"project:{text_root}/llm_patterns.yaml",
        f"kestrunrc:{text_root}/.kestrunrc"]
    assert list(loader._patterns) == ["c", "a", "b"]


def test_a_bytes_project_root_is_refused_as_pathlib_refuses_it(no_builtin, tmp_path):
    with pytest.raises(TypeError, match="not 'bytes'"):
        PatternLoader(project_root=os.fsencode(tmp_path))


def test_shared_loader_docstring_is_prose():
    assert pattern_loader.get_pattern_loader.__doc__.rstrip().endswith("true.")
