import gc
import operator
import sys
import types
from collections.abc import Mapping

import pytest

from kestrun.scanner.core import gitingest_preprocessor as gp


@pytest.fixture
def tracing(monkeypatch):
    """Installs a tracing component whose settings map the test fills."""

    def install(**attributes):
        package = types.ModuleType("kestrun.trace")
        module = types.ModuleType("kestrun.trace.autolog")
        for name, value in attributes.items():
            setattr(module, name, value)
        package.autolog = module
        monkeypatch.setitem(sys.modules, "kestrun.trace", package)
        monkeypatch.setitem(sys.modules, "kestrun.trace.autolog", module)

    return install


@pytest.mark.parametrize(
    "value, on",
    [("1", True), ("TRUE", True), ("Yes", True), (" 1", False), ("on", False), ("2", False),
     ("", False), (None, False)],
)
def test_environment_decides_without_the_tracing_component(monkeypatch, capsys, value, on):
    if value is None:
        monkeypatch.delenv("KESTRUN_DEBUG", raising=False)
    else:
        monkeypatch.setenv("KESTRUN_DEBUG", value)
    assert gp._get_debug_mode() is on
    gp._debug_print("hello")
    assert capsys.readouterr().out == ("hello\n" if on else "")


@pytest.mark.parametrize("config, expected", [({"debug": False}, False), ({}, False),
                                              ({"debug": "verbose"}, "verbose")])
def test_tracing_component_setting_wins_unchanged(monkeypatch, capsys, tracing, config, expected):
    monkeypatch.setenv("KESTRUN_DEBUG", "1")
    tracing(_global_config=config)
    assert gp._get_debug_mode() == expected
    gp._debug_print("[X] line")
    assert capsys.readouterr().out == ("[X] line\n" if expected else "")


def test_setting_is_read_at_every_call(monkeypatch, tracing, capsys):
    config = {"debug": False}
    tracing(_global_config=config)
    gp._debug_print("quiet")
    config["debug"] = True
    gp._debug_print("loud")
    assert capsys.readouterr().out == "loud\n"


def test_component_without_the_map_falls_back_and_a_broken_map_raises(monkeypatch, tracing):
    monkeypatch.setenv("KESTRUN_DEBUG", "true")
    tracing()
    assert gp._get_debug_mode() is True
    tracing(_global_config=5)
    with pytest.raises(AttributeError):
        gp._debug_print("x")


def test_rebound_module_functions_see_every_debug_line(monkeypatch, tmp_path):
    digest = tmp_path / "d.txt"
    digest.write_text(
        "FILE: a.txt\nPROMPT: one two three four five six\nPROMPT: ONE two three four five six!\n"
    )
    lines = []
    monkeypatch.setattr(gp, "_debug_print", lines.append)
    files = gp.parse_gitingest_output(str(digest))
    gp.extract_prompt_blocks(files["a.txt"], "a.txt")
    assert lines == [
        "[GITINGEST] Parsed 1 files from Gitingest output",
        "[GITINGEST] De-duplicated 1 redundant prompt blocks",
        "[DEBUG extract_prompt_blocks] Pre-dedup: 2, Post-dedup: 1",
    ]


def test_rebound_debug_mode_switches_printing(monkeypatch, capsys):
    monkeypatch.delenv("KESTRUN_DEBUG", raising=False)
    monkeypatch.setattr(gp, "_get_debug_mode", lambda: True)
    gp.dedupe_prompt_blocks([{"type": "prompt_block", "content": "a"}] * 2)
    assert capsys.readouterr().out == "[GITINGEST] De-duplicated 1 redundant prompt blocks\n"


def test_module_names_and_denylist():
    names = [
        "_get_debug_mode", "_debug_print", "DENYLIST_IDENTIFIERS", "is_denylisted_identifier",
        "sha256_text", "normalize_text", "compute_hashes", "parse_gitingest_output",
        "classify_file_type", "extract_prompt_blocks", "dedupe_prompt_blocks",
        "split_markdown_prompt_sections", "extract_config_keys", "extract_schema_entities",
        "extract_dependencies", "extract_compliance_tags", "extract_symbolic_hints",
        "find_function_context", "find_variable_for_block",
    ]
    assert [name for name in names if not hasattr(gp, name)] == []
    assert isinstance(gp.DENYLIST_IDENTIFIERS, set)
    assert len(gp.DENYLIST_IDENTIFIERS) == 32
    assert {"CONNECTION_STRING", "__file__", "TOKEN"} <= gp.DENYLIST_IDENTIFIERS
    assert gp.is_denylisted_identifier(None) is False
    assert gp.is_denylisted_identifier(variable_name="my_Password") is True


def test_return_shapes_and_keywords():
    hashes = gp.compute_hashes(content="x", normalize=0, template_normalize="yes")
    assert list(hashes) == ["raw_hash", "template_normalized_hash"]
    dependencies = gp.extract_dependencies("import os\nimport yaml", "a.py")
    assert dependencies == (["os", "yaml"], [True, False])
    assert gp.split_markdown_prompt_sections(content="## A\none") == [("A", "one")]
    assert gp.find_variable_for_block(content="x = 1", block_content="y") is None
    assert gp.find_function_context(content="def f():\n    x\n", block_start_pos=9) == "f"
    assert gp.find_function_context("def f():\n    x\n", -(10**30)) == "__main__"
    assert gp.find_function_context("def f():\n    x\n", 10**30) == "__main__"
    hints = gp.extract_symbolic_hints("X = 1", "a.txt", "text_file")
    assert hints["function_context"] is None and hints["qualified_var"] is None
    assert gp.classify_file_type(file_path="a/b.PY") == "python_file"
    # Lone surrogates pass through text arguments.
    assert gp.normalize_text("A\ud800 ") == "a\ud800"


def test_dedupe_returns_the_given_records_in_a_new_list():
    first = {"path": "a.py", "type": "prompt_block", "content": "Hi",
             "detected_pattern": "user_marker", "function_context": "f"}
    second = dict(first, content="hi!")
    artifact = {"path": "a.py", "type": "config_file"}
    records = [first, artifact, second]
    kept = gp.dedupe_prompt_blocks(records)
    assert kept == [first, artifact] and kept[0] is first and kept[1] is artifact
    assert records == [first, artifact, second]


class EmptyingRecord(Mapping):
    """A record that empties the list it stands in once it is read, and fills every other list
    holding the same records (which the collector hands out) with another one."""

    def __init__(self, fields, listed_in):
        self.fields, self.listed_in, self.first = fields, listed_in, listed_in[0]

    def __getitem__(self, key):
        for found in gc.get_objects():
            if (type(found) is list and found is not self.listed_in and found
                    and found[0] is self.first):
                found[:] = [{"path": "x.py", "type": "prompt_block", "content": "x"}] * len(found)
        self.listed_in.clear()
        return self.fields[key]

    def __iter__(self):
        return iter(self.fields)

    def __len__(self):
        return len(self.fields)


def test_dedupe_keeps_the_records_as_read_when_reading_one_changes_the_list():
    records = [{"path": f"{name}.py", "type": "prompt_block", "content": name}
               for name in ("a", "b", "c")]
    records.insert(1, EmptyingRecord({"path": "z.py", "type": "config_file"}, records))
    given = tuple(records)
    kept = gp.dedupe_prompt_blocks(records)
    assert kept == list(given) and all(map(operator.is_, kept, given))

