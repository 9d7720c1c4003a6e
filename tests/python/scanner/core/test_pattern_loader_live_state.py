"""A loader's state is its attributes: Python code that reads, changes or replaces them changes
what the loader does next, and the catalogue's records are dataclasses."""

import dataclasses
import subprocess
import sys
import textwrap

import pytest

from kestrun.scanner.core import pattern_loader
from kestrun.scanner.core.pattern_loader import LLMDetectionResult, PatternLoader, ProviderPattern
from test_pattern_loader_fixtures import no_catalogue_environment  # noqa: F401


@pytest.fixture
def loader(tmp_path, monkeypatch):
    monkeypatch.setattr(PatternLoader, "DEFAULT_PATTERNS_FILE", tmp_path / "none.yaml")
    return PatternLoader(project_root=tmp_path, extra_patterns={
        "providers": {"acme": {"patterns": ["acme.*"], "tracing": "full", "aliases": ["AcmeAI"]}},
        "frameworks": {"kit": {"patterns": ["kit.*"], "inherits": ["acme"]}},
    })


def test_state_attributes_are_the_live_objects(loader):
    assert loader.loaded_sources is loader._loaded_sources
    assert loader.version is loader._version
    loader._loaded_sources.append("mine")
    loader._version = "9"
    assert loader.loaded_sources[-1] == "mine"
    assert loader.get_stats()["sources"] == ["mine"]
    assert loader.get_stats()["version"] == loader.version == "9"
    entry = loader._patterns["acme"]
    entry.patterns.append("other.*")
    assert loader._patterns["acme"].patterns == ["acme.*", "other.*"]
    assert loader.get_provider("acme") is entry


# Each way Python code can change what matching reads, and the answer that follows.
@pytest.mark.parametrize("change, call, expected", [
    (lambda l: l._patterns["acme"].patterns.append("zed.*"), "zed.x", ("acme", None)),
    (lambda l: l._patterns["acme"].patterns.__setitem__(0, "new.*"), "acme.x", None),
    (lambda l: l._patterns["acme"].patterns.clear(), "acme.x", None),
    (lambda l: setattr(l._patterns["acme"], "patterns", ["zed.*"]), "zed.x", ("acme", None)),
    (lambda l: l._patterns.__setitem__("zed", ProviderPattern("zed", ["zed.*"], "providers")),
     "zed.x", ("zed", None)),
    (lambda l: l._patterns.pop("acme"), "acme.x", None),
    (lambda l: setattr(l, "_patterns", {}), "kit.x", None),
    (lambda l: l._patterns["kit"].inherits.clear(), "kit.x", ("kit", None)),
    (lambda l: setattr(l._patterns["kit"], "category", "providers"), "kit.x", ("acme", "kit")),
    (lambda l: l._patterns["kit"].provider_patterns.update({"x": "openx"}), "kit.x",
     ("openx", "acme")),
], ids=["append", "item set", "clear", "field set", "entry added", "entry removed",
        "registry replaced", "parents cleared", "category set", "fragment added"])
def test_what_python_changes_is_what_matching_reads(loader, change, call, expected):
    assert loader.match("acme.x").provider == "acme"
    change(loader)
    answer = loader.match(call)
    assert (answer and (answer.provider, answer.wrapper)) == (expected or None)
    assert pattern_loader.PatternLoader.match(loader, call) == answer


def test_the_shared_loader_is_read_live_by_the_module_function(loader, monkeypatch):
    monkeypatch.setattr(pattern_loader, "_default_loader", loader)
    loader._patterns["acme"].patterns.append("late.*")
    assert pattern_loader.match_llm_pattern("late.x").provider == "acme"


def test_merges_after_construction_write_into_the_same_objects(loader):
    patterns, sources, entry = loader._patterns, loader._loaded_sources, loader._patterns["acme"]
    acme_patterns = entry.patterns
    loader._merge_patterns({"providers": {"acme": ["b.*"], "new": ["n.*"]}}, "programmatic")
    loader._load_fallback_patterns()
    assert loader._patterns is patterns and loader._loaded_sources is sources
    assert loader._patterns["acme"] is entry and entry.patterns is acme_patterns
    assert acme_patterns == ["acme.*", "b.*"]
    assert list(patterns)[:3] == ["acme", "kit", "new"] and "openai" in patterns
    assert sources == ["fallback:hardcoded"]
    aliases = loader._alias_map
    loader._patterns["new"].aliases.append("Neu")
    loader._build_alias_map()
    assert loader._alias_map is not aliases and loader._alias_map["neu"] == "new"
    assert loader.get_provider("NEU") is loader._patterns["new"]


@pytest.mark.parametrize("record", [
    ProviderPattern("acme", ["acme.*"], "providers"),
    LLMDetectionResult("acme", "kit", "acme.*", "acme.x", 200, "providers", "full", ["p"], ["A"]),
])
def test_records_are_dataclasses(record):
    assert dataclasses.is_dataclass(record)
    names = [field.name for field in dataclasses.fields(record)]
    assert dataclasses.asdict(record) == {name: getattr(record, name) for name in names}
    assert dataclasses.replace(record) == record


def test_answers_are_dataclasses_holding_the_entry_texts(loader):
    answer = loader.match("kit.x")
    assert dataclasses.asdict(answer) == {
        "provider": "acme", "wrapper": "kit", "pattern_matched": "kit.*", "call_string": "kit.x",
        "specificity": 190, "category": "frameworks", "tracing_support": "full",
        "inherits_from": ["acme"], "aliases": []}
    assert answer.inherits_from is not loader._patterns["kit"].inherits
    assert answer.inherits_from[0] is loader._patterns["kit"].inherits[0]


# Python code that runs while a match reads the registry (a helper of a subclass, an entry's own
# attribute) and empties it: the answer is the one of the registry as the match read it.
CHANGED_WHILE_READ = textwrap.dedent('''
    import gc
    import sys

    from kestrun.scanner.core.pattern_loader import PatternLoader

    PatternLoader.DEFAULT_PATTERNS_FILE = "/nonexistent/none.yaml"
    EXTRA = {"providers": {"acme": {"patterns": ["acme.*"], "tracing": "full"}},
             "frameworks": {"kit": {"patterns": ["kit.*"], "inherits": ["acme"]}}}


    class Emptying(PatternLoader):
        def empty(self):
            self._patterns.clear()
            self.list_providers()


    class EmptiedByScores(Emptying):
        def _calculate_specificity(self, pattern, match_string):
            self.empty()
            return super()._calculate_specificity(pattern, match_string)


    class EmptiedByInheritance(Emptying):
        def _resolve_inheritance(self, provider_pattern, call_string):
            self.empty()
            return super()._resolve_inheritance(provider_pattern, call_string)


    class Leaving:
        """An entry of another class that leaves the registry when its name is read."""

        def __init__(self, loader, name):
            self.loader, self.key = loader, name
            self.patterns, self.category, self.tracing_support = [f"{name}.*"], "providers", "full"
            self.aliases, self.inherits, self.provider_patterns = [], [], {}

        @property
        def name(self):
            self.loader._patterns.pop(self.key, None)
            self.litter = [object() for _ in range(1000)]
            return self.key


    class Tampering(Leaving):
        """... and that changes every list holding the registry's first entry, which the
        collector hands out, when its name is read."""

        @property
        def name(self):
            first = next(iter(self.loader._patterns.items()))
            for found in gc.get_objects():
                if type(found) is list and found and found[0] == first:
                    found[:] = [5] * len(found)
            return self.key


    CLASSES = {"scores": EmptiedByScores, "inheritance": EmptiedByInheritance,
               "entry": PatternLoader, "entry through the collector": PatternLoader}
    loader = CLASSES[sys.argv[1]](project_root="/nonexistent", extra_patterns=EXTRA)
    if sys.argv[1].startswith("entry"):
        kind = Tampering if sys.argv[1].endswith("collector") else Leaving
        for i in range(20):
            loader._patterns[f"zed{i}"] = kind(loader, f"zed{i}")
    answer = loader.match(sys.argv[2])
    print(answer.provider, answer.wrapper, answer.pattern_matched, answer.tracing_support)
''')


@pytest.mark.parametrize("emptied_by, call, answer", [
    ("scores", "kit.x", "acme kit kit.* manual"),
    ("inheritance", "kit.x", "acme kit kit.* manual"),
    ("entry", "zed3.x", "zed3 None zed3.* full"),
    ("entry through the collector", "zed3.x", "zed3 None zed3.* full"),
])
def test_a_registry_emptied_while_a_match_reads_it_answers_as_read(emptied_by, call, answer):
    child = subprocess.run([sys.executable, "-c", CHANGED_WHILE_READ, emptied_by, call],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout == answer + "\n"


# A match made while a merge runs (from a handler of the merge's own warning) finds what the merge
# added so far, as it would in the loader's dict.
MATCH_DURING_MERGE = textwrap.dedent('''
    import logging
    import sys

    from kestrun.scanner.core.pattern_loader import PatternLoader

    PatternLoader.DEFAULT_PATTERNS_FILE = "/nonexistent/none.yaml"


    class OwnHelper(PatternLoader):
        def _check_provider_patterns(self, provider_pattern, call_string):
            return super()._check_provider_patterns(provider_pattern, call_string)


    cls = OwnHelper if sys.argv[1] == "own helper" else PatternLoader
    loader = cls(project_root="/nonexistent", extra_patterns={"providers": {"acme": ["acme.*"]}})
    seen = []


    class Matching(logging.Handler):
        def emit(self, record):
            seen.append(loader.match("new.x").provider)


    logging.getLogger("kestrun.scanner.core.pattern_loader").addHandler(Matching())
    loader._merge_patterns({"providers": {"new": ["new.*"], "bad": {"patterns": 5}}}, "mine")
    print(seen, loader.match("new.x").provider)
''')


@pytest.mark.parametrize("loader", ["plain", "own helper"])
def test_a_match_during_a_merge_finds_what_the_merge_added(loader):
    child = subprocess.run([sys.executable, "-c", MATCH_DURING_MERGE, loader],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout == "['new'] new\n"
