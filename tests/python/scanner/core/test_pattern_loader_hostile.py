"""Catalogues and paths a scanned repository or a caller could hand the loader: long literal
patterns, path bytes that are not UTF-8, path texts kept as given, data of any type where the
merge does not look, and documents that name one long text many times."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

from kestrun.scanner.core import pattern_loader
from kestrun.scanner.core.pattern_loader import PatternLoader
from test_pattern_loader_fixtures import catalogue_log, no_catalogue_environment  # noqa: F401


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


# Keys and values of any type where the merge does not look: beside the sections, inside
# `_meta` (whose version is read) and inside an entry (whose five fields are read).
@pytest.mark.parametrize("document", [
    "1: x\nyes: no\n",
    "on: [1, 2]\nextra: !!binary aGk=\nmore: !!set {a, b}\n",
    "_meta: {version: '2', 1: x, yes: y, blob: !!binary aGk=, group: !!set {a}}\n",
    "",
], ids=["int and bool keys", "bytes and set values", "inside _meta", "none"])
@pytest.mark.parametrize("entry", [
    "{patterns: [a.*], 7: x, on: y, blob: !!binary aGk=, group: !!set {q}}",
    "[a.*]",
], ids=["odd entry keys", "bare list"])
def test_data_the_merge_ignores_may_be_of_any_type(no_builtin, tmp_path, catalogue_log,
                                                   document, entry):
    project = tmp_path / "project"
    project.mkdir()
    (project / "llm_patterns.yaml").write_text(document + f"providers:\n  a: {entry}\n")
    loader = PatternLoader(project_root=project)
    assert loader.loaded_sources == [f"project:{project}/llm_patterns.yaml"]
    assert list(loader._patterns) == ["a"]
    assert loader.match("a.b").provider == "a"
    assert loader.version == ("2" if "_meta" in document else "unknown")
    assert not [message for level, message in catalogue_log() if str(project) in message
                and level == "WARNING"]


def test_programmatic_additions_ignore_data_of_any_type(no_builtin, tmp_path):
    extra = {1: "x", b"k": b"v", object(): {1, 2}, "_meta": {None: object()},
             "providers": {"a": {"patterns": ["a.*"], 3: object(), "blob": b"z"}}}
    loader = PatternLoader(project_root=tmp_path, extra_patterns=extra)
    assert list(loader._patterns) == ["a"]
    assert loader.extra_patterns is extra
    loader._merge_patterns({2: "y", "agents": {"b": ["b.*"]}}, "programmatic")
    assert list(loader._patterns) == ["a", "b"]


# A list of the caller's class whose item lookup makes a new object each time: the merge reads
# what a for loop over it visits, in fresh interpreters.
FRESH_ITEMS = textwrap.dedent("""
    from kestrun.scanner.core.pattern_loader import PatternLoader

    PatternLoader.DEFAULT_PATTERNS_FILE = "/nonexistent/none.yaml"


    class Remade(list):
        def __getitem__(self, index):
            return "".join(["remade", str(index)])


    for _ in range(20):
        loader = PatternLoader(project_root="/nonexistent", extra_patterns={
            "providers": {"a": {"patterns": Remade(f"a{i}.*" for i in range(50)),
                                "aliases": Remade(["first", "second"])}}})
        loader._merge_patterns({"frameworks": {"b": Remade(["b.*"])}}, "mine")
        assert loader._patterns["a"].aliases == ["first", "second"]
        assert [getattr(loader.match(call), "provider", None)
                for call in ("a7.x", "b.x", "remade0")] == ["a", "b", None]
    print("read as iterated")
""")


def test_a_list_whose_item_lookup_makes_new_objects_is_read_as_iterated():
    for _ in range(5):
        child = subprocess.run([sys.executable, "-c", FRESH_ITEMS], capture_output=True,
                               text=True, timeout=120)
        assert child.returncode == 0, child.stderr[-2000:]
        assert child.stdout == "read as iterated\n"


# Where the merge does read, a value it cannot read still fails the file.
def test_a_non_text_entry_name_still_fails_the_file(no_builtin, tmp_path, catalogue_log):
    (tmp_path / "llm_patterns.yaml").write_text("providers:\n  a: [a.*]\n  yes: [b.*]\n")
    loader = PatternLoader(project_root=tmp_path)
    assert loader.loaded_sources == []
    assert list(loader._patterns) == ["a"]
    assert ("WARNING", f"Failed to load patterns from {tmp_path}/llm_patterns.yaml: entry names "
            "of section 'providers' must be text, not bool") in catalogue_log()


PEAK_MEMORY = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    import yaml
    from kestrun.scanner.core.pattern_loader import PatternLoader

    def peak():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))

    root, what = sys.argv[1], sys.argv[2]
    if what == "yaml":
        with open(root + "/llm_patterns.yaml") as file:
            yaml.safe_load(file)
    else:
        loader = PatternLoader(project_root=root)
        loader.match("x" * 10)
    print(peak())
""")


def peak_kb(root, what):
    env = dict(os.environ, KESTRUN_LLM_PATTERNS_FILE="")
    done = subprocess.run([sys.executable, "-c", PEAK_MEMORY, str(root), what], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return int(done.stdout)


# One long text named by many aliases is held once, as PyYAML holds it: through construction
# and the first match the loader stays within a small multiple of PyYAML's own memory.
@pytest.mark.parametrize("text_size, references, field", [
    (900_000, 20_000, "patterns"),
    (900_000, 20_000, "aliases"),
    (1_000_000, 100, "patterns"),
    (1_000_000, 100, "literal"),
])
def test_a_text_named_by_many_aliases_is_held_once(tmp_path, text_size, references, field):
    wildcard = "" if field == "literal" else "*"
    text = "q" * (text_size // 2) + wildcard + "r" * (text_size // 2)
    field = "patterns" if field == "literal" else field
    (tmp_path / "llm_patterns.yaml").write_text(
        f"providers:\n  big:\n    {field}: [&t '{text}'" + ", *t" * (references - 1) + "]\n")
    yaml_kb = peak_kb(tmp_path, "yaml")
    loader_kb = peak_kb(tmp_path, "loader")
    print(field, text_size, references, "peak KB: PyYAML", yaml_kb, "loader", loader_kb)
    assert loader_kb < 4 * yaml_kb, (loader_kb, yaml_kb)


# The catalogue's files in its project root (the working directory of a scan) may claim
# gigabytes in holes that take no disk: reading them costs what they hold.
def test_sparse_catalogue_files_cost_what_they_hold(tmp_path):
    for name in ("llm_patterns.yaml", ".kestrunrc"):
        with open(tmp_path / name, "wb") as file:
            file.truncate(3 << 30)
    assert peak_kb(tmp_path, "loader") < 200_000
