"""Which catalogue sources a loader reads, in which order, and how it records them."""

import json
import os
import pathlib

import pytest

from kestrun.scanner.core import pattern_loader
from kestrun.scanner.core.pattern_loader import PatternLoader
from test_pattern_loader_fixtures import catalogue_log, no_catalogue_environment  # noqa: F401

FALLBACK_NAMES = ["openai", "anthropic", "google", "ollama", "cohere", "langchain",
                  "llama_index", "agno", "crewai", "autogen"]


@pytest.fixture
def builtin(tmp_path, monkeypatch):
    path = tmp_path / "package" / "llm_patterns.yaml"
    path.parent.mkdir()
    monkeypatch.setattr(PatternLoader, "DEFAULT_PATTERNS_FILE", path)
    return path


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "project"
    root.mkdir()
    return root


def write(path, text):
    path.write_text(text, encoding="utf-8")
    return path


def test_missing_builtin_file_leaves_an_empty_catalogue(builtin, project, catalogue_log):
    loader = PatternLoader(project_root=project)
    assert catalogue_log() == [
        ("WARNING", f"Failed to load patterns from {builtin}: "
                    f"[Errno 2] No such file or directory: '{builtin}'")]
    assert loader._patterns == {} and loader._alias_map == {}
    assert loader.loaded_sources == [] and loader.version == "unknown"


def test_sources_load_in_order_and_the_first_definition_wins(
        builtin, project, tmp_path, monkeypatch, catalogue_log):
    write(builtin, '_meta: {version: "7.1"}\n'
                   "providers:\n  acme: {patterns: [acme.*], tracing: full, aliases: [Acme]}\n")
    env_file = write(tmp_path / "env.yaml",
                     "providers:\n  acme: {patterns: [acme.env.*], tracing: manual, "
                     "aliases: [Other]}\n  envy: [envy.*]\n")
    monkeypatch.setenv("KESTRUN_LLM_PATTERNS_FILE", str(env_file))
    write(project / "llm_patterns.yaml", "frameworks:\n  kit: {patterns: [kit.*]}\n"
                                         "  acme: [acme.*, acme.proj.*]\n")
    write(project / ".kestrunrc",
          json.dumps({"custom_llm_patterns": {"rc": ["rc.*"], "acme": ["acme.rc.*"]}}))
    loader = PatternLoader(project_root=project,
                           extra_patterns={"_meta": {"version": "9"}, "agents": {"bot": ["bot.*"]}})

    assert loader.loaded_sources == [
        f"built-in:{builtin}", f"env:{env_file}", f"project:{project / 'llm_patterns.yaml'}",
        f"kestrunrc:{project / '.kestrunrc'}"]
    assert loader.list_providers() == ["acme", "envy", "kit", "rc", "bot"]
    assert [loader.get_provider(n).category for n in ("acme", "rc", "bot")] == [
        "providers", "providers", "agents"]
    acme = loader.get_provider("acme")
    assert acme.patterns == ["acme.*", "acme.env.*", "acme.proj.*", "acme.rc.*"]
    assert (acme.tracing_support, acme.aliases) == ("full", ["Acme"])
    assert loader._alias_map == {"acme": "acme"}
    assert loader.version == "7.1"
    assert catalogue_log() == [
        ("DEBUG", f"Loaded patterns from built-in: {builtin}"),
        ("DEBUG", f"Loaded patterns from env: {env_file}"),
        ("DEBUG", f"Loaded patterns from project: {project / 'llm_patterns.yaml'}")]


@pytest.mark.parametrize("with_project_file", [False, True])
def test_without_pyyaml_every_yaml_source_falls_back(
        builtin, project, monkeypatch, catalogue_log, with_project_file):
    write(builtin, "providers:\n  acme: [acme.*]\n")
    if with_project_file:
        write(project / "llm_patterns.yaml", "providers:\n  other: [other.*]\n")
    monkeypatch.setattr(pattern_loader, "YAML_AVAILABLE", False)
    loader = PatternLoader(project_root=project)
    loads = 2 if with_project_file else 1
    assert catalogue_log() == [
        ("WARNING", "PyYAML not installed, using fallback patterns only")] * loads
    assert loader.loaded_sources == ["fallback:hardcoded"] * loads
    assert loader.list_providers() == FALLBACK_NAMES
    assert loader.get_stats()["total_patterns"] == 19
    assert loader._alias_map == {} and loader.version == "unknown"


@pytest.mark.parametrize("env_value", ["", "missing.yaml", "PROJECT", "RELATIVE"])
def test_environment_file(builtin, project, tmp_path, monkeypatch, catalogue_log, env_value):
    write(builtin, "")
    project_file = write(project / "llm_patterns.yaml", "providers:\n  acme: [acme.*, acme.*]\n")
    monkeypatch.chdir(project)
    named = {"PROJECT": str(project_file), "RELATIVE": "llm_patterns.yaml"}.get(env_value,
                                                                               env_value)
    monkeypatch.setenv("KESTRUN_LLM_PATTERNS_FILE", named)
    loader = PatternLoader(project_root=project)
    env_labels = [f"env:{named}"] if env_value in ("PROJECT", "RELATIVE") else []
    assert loader.loaded_sources == env_labels + [f"project:{project_file}"]
    # A name loaded again keeps one copy of each pattern.
    assert loader.get_provider("acme").patterns == (
        ["acme.*"] if env_labels else ["acme.*", "acme.*"])


@pytest.mark.parametrize("text", ["", "null\n", "{}\n", "[]\n", "# only a comment\n"])
def test_empty_project_file_is_not_recorded(builtin, project, catalogue_log, text):
    write(builtin, "")
    write(project / "llm_patterns.yaml", text)
    loader = PatternLoader(project_root=project)
    assert loader.loaded_sources == [] and catalogue_log() == []


@pytest.mark.parametrize(
    "project_file, version",
    [("providers: {p: [p.*]}\n", "1.0"), ("_meta: {}\n", "unknown"),
     ("_meta: {version: 3}\n", 3), ("_meta: {version: 2025-06-01}\n", "2025-06-01")])
def test_last_meta_block_sets_the_version(builtin, project, project_file, version):
    write(builtin, '_meta: {version: "1.0"}\n')
    write(project / "llm_patterns.yaml", project_file)
    assert PatternLoader(project_root=project).version == version


@pytest.mark.parametrize(
    "text, kept",
    [("providers: [a, b\n", []),
     ("providers: {a: [a.*]}\n---\nproviders: {b: [b.*]}\n", []),
     ("_meta: [1]\nproviders: {a: [a.*]}\n", []),
     ("providers: {kept: [k.*]}\nframeworks:\n", ["kept"]),
     ("providers: {kept: [k.*], bad: 5}\n", ["kept"]),
     ("- a\n- b\n", []),
     (b"providers: {a: [\xff]}\n", [])],
)
def test_unreadable_project_file_warns_and_later_sources_still_load(
        builtin, project, catalogue_log, text, kept):
    write(builtin, "")
    project_file = project / "llm_patterns.yaml"
    if isinstance(text, bytes):
        project_file.write_bytes(text)
    else:
        write(project_file, text)
    write(project / ".kestrunrc", json.dumps({"custom_llm_patterns": {"rc": ["rc.*"]}}))
    loader = PatternLoader(project_root=project)
    (level, message), = catalogue_log()
    assert level == "WARNING"
    assert message.startswith(f"Failed to load patterns from {project_file}: ")
    assert loader.list_providers() == kept + ["rc"]
    assert loader.loaded_sources == [f"kestrunrc:{project / '.kestrunrc'}"]


def test_wrongly_typed_entry_values_are_skipped_with_warnings(builtin, project, catalogue_log):
    write(builtin, "")
    project_file = write(project / "llm_patterns.yaml", """\
providers:
  nully: {patterns: [n.*], aliases: null, inherits: null, provider_patterns: null}
  texty: {patterns: texty.*, aliases: Texty, inherits: base, provider_patterns: [x]}
  numbers: {patterns: [num.*, 5], aliases: [7, Num]}
  existing: [e.*]
frameworks:
  existing: {patterns: null}
""")
    write(project / ".kestrunrc",
          json.dumps({"custom_llm_patterns": {"rc": {"patterns": ["rc.*"], "aliases": None}}}))
    loader = PatternLoader(project_root=project)
    assert loader.list_providers() == ["nully", "texty", "numbers", "existing", "rc"]
    assert loader.get_provider("texty").patterns == []
    assert loader.match("t") is None  # a text never becomes one-letter patterns
    assert loader.get_provider("Num").name == "numbers"
    assert loader.get_provider("existing").patterns == ["e.*"]
    assert len(loader.loaded_sources) == 2
    warnings = [message for level, message in catalogue_log() if level == "WARNING"]
    assert len(warnings) == 6
    assert all(f" in project:{project_file}: expected " in message for message in warnings)
    assert warnings[0] == (f"Ignoring 'patterns' of 'texty' in project:{project_file}: "
                           "expected a list of text, not str")


def test_explicit_configuration_file_and_its_fallback(builtin, project, tmp_path):
    write(builtin, "")
    write(project / ".kestrunrc", json.dumps({"custom_llm_patterns": {"proj": ["p.*"]}}))
    explicit = write(tmp_path / "custom.json",
                     json.dumps({"custom_llm_patterns": {"given": ["g.*"]}}))
    given = PatternLoader(project_root=project, config_file=explicit)
    assert given.list_providers() == ["given"]
    assert given.loaded_sources == [f"kestrunrc:{explicit}"]
    missing = PatternLoader(project_root=project, config_file=tmp_path / "absent.json")
    assert missing.list_providers() == ["proj"]


@pytest.mark.parametrize(
    "content, debug",
    [("{}", None), ('{"custom_llm_patterns": {}}', None), ('{"custom_llm_patterns": null}', None),
     ("{not json", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"),
     ("[]", "the configuration must be a JSON object, not list"),
     ('{"custom_llm_patterns": ["a"]}', "section 'providers' must be a mapping, not list")])
def test_configuration_file_without_usable_patterns(builtin, project, catalogue_log, content,
                                                    debug):
    write(builtin, "")
    write(project / ".kestrunrc", content)
    loader = PatternLoader(project_root=project)
    assert loader.loaded_sources == [] and loader.list_providers() == []
    expected = [("DEBUG", f"No custom patterns in .kestrunrc: {debug}")] if debug else []
    assert catalogue_log() == expected


def test_configuration_fifo_is_not_read(builtin, project, catalogue_log, never_blocks):
    write(builtin, "")
    os.mkfifo(project / ".kestrunrc")
    loader = PatternLoader(project_root=project)
    assert loader.loaded_sources == [] and loader.list_providers() == []
    assert catalogue_log() == [
        ("DEBUG", "No custom patterns in .kestrunrc: [Errno 6] No such device or address: "
                  f"'{project / '.kestrunrc'}'")]


@pytest.mark.parametrize("make", [os.mkfifo, lambda p: p.symlink_to("/dev/zero")],
                         ids=["fifo", "link-to-device"])
@pytest.mark.parametrize("named_by", ["project", "env"])
def test_catalogue_that_is_not_a_regular_file_is_not_read(builtin, project, catalogue_log,
                                                          monkeypatch, never_blocks, make,
                                                          named_by):
    write(builtin, "")
    odd = project / "llm_patterns.yaml"
    if named_by == "env":
        odd = project / "elsewhere.yaml"
        monkeypatch.setenv("KESTRUN_LLM_PATTERNS_FILE", str(odd))
    make(odd)
    loader = PatternLoader(project_root=project)
    assert loader.loaded_sources == [] and loader.list_providers() == []
    assert catalogue_log() == [
        ("WARNING", f"Failed to load patterns from {odd}: "
                    f"[Errno 6] No such device or address: '{odd}'")]


@pytest.mark.parametrize("extra", [{"providers": ["a"]}, {"providers": {"a": None}}])
def test_unreadable_programmatic_additions_fail_construction(builtin, project, extra):
    write(builtin, "")
    with pytest.raises(TypeError):
        PatternLoader(project_root=project, extra_patterns=extra)


def test_constructor_fields(builtin, project, monkeypatch):
    write(builtin, "")
    monkeypatch.chdir(project)
    extra = {"agents": {"bot": ["bot.*"]}}
    loader = PatternLoader(project_root=str(project), config_file="rc.json", extra_patterns=extra)
    assert loader.project_root == str(project) and loader.config_file == "rc.json"
    assert loader.extra_patterns is extra
    defaults = PatternLoader(extra_patterns={})
    assert defaults.project_root == pathlib.Path.cwd() and defaults.config_file is None
    assert defaults.extra_patterns == {}
    with pytest.raises(TypeError):
        PatternLoader(project_root=42)


def test_a_subclass_names_its_own_builtin_file(tmp_path, project):
    other = write(tmp_path / "other.yaml", "providers:\n  acme: [acme.*]\n")

    class OtherCatalogue(PatternLoader):
        DEFAULT_PATTERNS_FILE = other

    loader = OtherCatalogue(project_root=project)
    assert isinstance(loader, PatternLoader)
    assert loader.loaded_sources == [f"built-in:{other}"]
    assert loader.match("acme.x").provider == "acme"
