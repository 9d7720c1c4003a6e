"""GlobalAnalyzer set-up, file collection, module paths and the three project indexes."""

import logging
import os
import pathlib

import pytest

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer


def write(root, relative, text="x = 1\n"):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_constructor_defaults_and_state():
    analyzer = GlobalAnalyzer("proj")
    assert analyzer.root_path == pathlib.Path("proj")
    assert (analyzer.file_results, analyzer.symbol_table) == ([], {})
    assert (analyzer.import_map, analyzer.constant_table) == ({}, {})
    flags = [analyzer.emit_signatures, analyzer.emit_context, analyzer.emit_detections,
             analyzer.emit_workflow, analyzer.emit_callgraph, analyzer.emit_metadata]
    assert flags == [False, True, True, True, True, True]
    assert GlobalAnalyzer.MAX_FILE_SIZE == 524288
    assert len(GlobalAnalyzer.SKIP_DIRS) == 24 and "*.egg-info" in GlobalAnalyzer.SKIP_DIRS
    assert GlobalAnalyzer.__bases__ == (object,)


def test_collect_files_size_limit_at_the_boundary(tmp_path, caplog):
    write(tmp_path, "exact.py", "#" * 524288)
    big = write(tmp_path, "big.py", "#" * 524289)
    with caplog.at_level(logging.DEBUG):
        collected = GlobalAnalyzer(tmp_path).collect_files()
    assert collected == [tmp_path / "exact.py"]
    assert f"Skipping large file (524289 bytes): {big}" in caplog.messages


def test_collect_files_skip_rules_apply_below_the_root_only(in_tmp):
    kept = ["Build/x.py", "egg-info/x.py", "pkg/mod.py", ".hidden.py"]
    skipped = ["pkg/node_modules/x.py", ".git/hooks/x.py", "kestrun_output/x.py",
               "a/__pycache__/b.py", "my_pkg.egg-info/x.py", "lib/x.py", "notes.txt"]
    for relative in kept + skipped:
        write(in_tmp / "venv" / "app", relative)
    collected = GlobalAnalyzer("venv/app").collect_files()
    assert sorted(map(str, collected)) == sorted(f"venv/app/{p}" for p in kept)
    collected_here = GlobalAnalyzer(".").collect_files()
    assert collected_here == []  # the root's own "venv" component is below "."
    os.chdir("venv/app")
    assert sorted(map(str, GlobalAnalyzer(".").collect_files())) == sorted(kept)


def test_collect_files_follows_the_recursive_glob_order(in_tmp):
    for relative in ["a.py", "p/b.py", "p/q/c.py", "r/d.py", "r/s/e.py"]:
        write(in_tmp, relative)
    expected = [p for p in pathlib.Path(".").rglob("*.py")]
    assert GlobalAnalyzer(".").collect_files() == expected


def test_collect_files_keeps_regular_files_inside_the_root(tmp_path):
    root = tmp_path / "root"
    write(root, "real.py")
    write(tmp_path, "outside.py", "SECRET = 1\n")
    (root / "dir.py").mkdir()
    (root / "leak.py").symlink_to(tmp_path / "outside.py")
    (root / "alias.py").symlink_to(root / "real.py")
    (root / "dangling.py").symlink_to(tmp_path / "missing.py")
    collected = GlobalAnalyzer(root).collect_files()
    assert sorted(p.name for p in collected) == ["alias.py", "real.py"]


@pytest.mark.parametrize(
    "root, expected",
    [("tool.py", ["tool.py"]), ("notes.txt", []), ("missing", [])],
)
def test_collect_files_for_a_file_or_missing_root(in_tmp, root, expected):
    write(in_tmp, "tool.py")
    write(in_tmp, "notes.txt")
    assert GlobalAnalyzer(root).collect_files() == [pathlib.Path(p) for p in expected]


@pytest.mark.parametrize(
    "root, file_path, expected",
    [
        ("proj", "proj/pkg/sub/mod.py", "pkg.sub.mod"),
        ("proj", "proj/pkg/__init__.py", "pkg.__init__"),
        ("proj", "proj/main.py", "main"),
        ("proj", "proj/pkg/a.b.py", "pkg.a.b"),
        ("proj", "/elsewhere/tool.py", "tool"),
        (".", "pkg/mod.py", "pkg.mod"),
        ("/abs/root", "pkg/mod.py", "mod"),
        ("/abs/root", "/abs/root/pkg/mod.py", "pkg.mod"),
        ("tool.py", "tool.py", ""),
    ],
)
def test_relative_module_path(root, file_path, expected):
    analyzer = GlobalAnalyzer(root)
    assert analyzer._get_relative_module_path(pathlib.Path(file_path)) == expected


def test_relative_imports_resolve_against_the_module_path():
    source = "\n".join([
        "from . import x", "from .. import y", "from ..util import z", "from ... import w",
        "from .... import v", "from ....lib import u", "from .tools import h as hh",
        "import os.path", "import numpy as np", "from x import *",
        "def f():", "    from . import x as later",
    ])
    analyzer = GlobalAnalyzer("proj")
    analyzer._index_imports(pathlib.Path("proj/pkg/sub/mod.py"), source)
    key = "pkg/sub/mod.py"
    assert analyzer.import_map == {
        (key, "x"): ("pkg.sub", "x"), (key, "y"): ("pkg", "y"),
        (key, "z"): ("pkg.util", "z"), (key, "w"): ("", "w"), (key, "v"): ("", "v"),
        (key, "u"): ("lib", "u"), (key, "hh"): ("pkg.sub.tools", "h"),
        (key, "os.path"): ("os.path", "os.path"), (key, "np"): ("numpy", "numpy"),
        (key, "*"): ("x", "*"), (key, "later"): ("pkg.sub", "x"),
    }


def test_top_level_relative_imports():
    analyzer = GlobalAnalyzer("proj")
    analyzer._index_imports(pathlib.Path("proj/main.py"),
                            "from . import cfg\nfrom .settings import cfg2 as cfg3\n")
    assert analyzer.import_map == {("main.py", "cfg"): ("", "cfg"),
                                   ("main.py", "cfg3"): ("settings", "cfg2")}


CONSTANTS = '''
FLAG = True
GREETING = f"Hello {name}, {user.id}!"
TEMPLATE = PromptTemplate("Answer: {q}")
ITEMS = [1]
a, B = 1, 2
A = C = 1
Pi = 3
_X = "  Be brief.  "
DOTS = "..."
PLACEHOLDERS = "Hi {name} and ${user} at %(time)s"
EMPTY = ""
LONG = "''' + "x" * 250 + '''"
def f():
    FLAG = None
'''


def test_constant_rules(caplog):
    import hashlib

    def h(text):
        return hashlib.sha256(text.encode()).hexdigest()[:16] if text else ""

    analyzer = GlobalAnalyzer("proj")
    analyzer._index_constants(pathlib.Path("proj/pkg/c.py"), CONSTANTS)
    table = analyzer.constant_table
    assert list(table) == ["pkg.c." + n for n in [
        "FLAG", "GREETING", "TEMPLATE", "ITEMS", "A", "C", "_X", "DOTS", "PLACEHOLDERS",
        "EMPTY", "LONG"]]
    entry = table["pkg.c.GREETING"]
    assert list(entry) == ["file", "module", "name", "value_hash", "value_hash_normalized",
                           "value_hash_template_normalized", "content", "line"]
    assert (entry["file"], entry["module"], entry["line"]) == ("pkg/c.py", "pkg.c", 3)
    assert entry["content"] == "Hello {name}, {...}!"
    assert table["pkg.c.FLAG"]["content"] == "None"  # the inner assignment is visited later
    assert table["pkg.c.TEMPLATE"]["content"] == "Answer: {q}"
    assert table["pkg.c.ITEMS"]["value_hash"] == table["pkg.c.ITEMS"]["content"] == ""
    assert table["pkg.c.A"]["value_hash"] == table["pkg.c.C"]["value_hash"] == h("1")
    assert table["pkg.c._X"]["value_hash_normalized"] == h(" be brief")
    assert table["pkg.c.DOTS"]["value_hash"] == h("...")
    assert table["pkg.c.DOTS"]["value_hash_normalized"] == ""
    assert table["pkg.c.PLACEHOLDERS"]["value_hash_template_normalized"] == h(
        "Hi {VAR} and {VAR} at {VAR}")
    assert table["pkg.c.EMPTY"]["value_hash_template_normalized"] == ""
    assert table["pkg.c.LONG"]["content"] == "x" * 200
    assert table["pkg.c.LONG"]["value_hash"] == h("x" * 250)


def test_lone_surrogate_is_hashed_instead_of_losing_the_file(tmp_path, caplog):
    import hashlib

    analyzer = GlobalAnalyzer("proj")
    analyzer._index_constants(pathlib.Path("proj/s.py"), 'S = "\\ud800 prompt"\n')
    expected = hashlib.sha256("\ud800 prompt".encode("utf-8", "surrogatepass")).hexdigest()[:16]
    assert analyzer.constant_table["s.S"]["value_hash"] == expected

    (tmp_path / "s.py").write_text('SYSTEM_PROMPT = "You are \\udc80 helpful"\nimport openai\n')
    records = GlobalAnalyzer(str(tmp_path)).scan_all()
    assert "Error analyzing" not in caplog.text
    metadata = records[-1]
    assert [entry["name"] for entry in metadata["prompt_definitions"]] == ["SYSTEM_PROMPT"]


def test_symbols_contexts_then_first_detection_per_scope(caplog):
    analyzer = GlobalAnalyzer("proj")
    contexts = [
        {"qualified_name": "pkg.mod.Agent", "feature_id": "c1", "role": "agent", "line": 1,
         "symbol_kind": "class"},
        {"qualified_name": "Agent.run", "line": 2},  # a plain signature: no role, no kind
    ]
    detections = [
        {"function": "Agent.run", "call_type": "llm.call", "line": 3, "feature_id": "d1"},
        {"function": "<module>", "call_type": "tool.call", "line": 5, "feature_id": "d2"},
        {"function": "<module>", "call_type": "llm.call", "line": 6, "feature_id": "d3"},
    ]
    with caplog.at_level(logging.WARNING):
        analyzer._index_symbols(pathlib.Path("proj/pkg/mod.py"), detections, contexts, "def (")
    assert list(analyzer.symbol_table) == ["pkg.mod.Agent", "pkg.mod.Agent.run",
                                           "pkg.mod.<module>"]
    assert analyzer.symbol_table["pkg.mod.Agent.run"] == {
        "file": "pkg/mod.py", "module": "pkg.mod", "feature_id": "", "role": "function",
        "line": 2, "symbol_kind": "function"}
    assert analyzer.symbol_table["pkg.mod.<module>"] == {
        "file": "pkg/mod.py", "module": "pkg.mod", "feature_id": "d2", "role": "tool.call",
        "line": 5, "symbol_kind": "detection"}
    assert caplog.messages == ["Syntax error parsing imports in proj/pkg/mod.py",
                               "Syntax error parsing constants in proj/pkg/mod.py"]
    assert analyzer.import_map == {} and analyzer.constant_table == {}


def test_index_symbols_has_no_guard():
    analyzer = GlobalAnalyzer("proj")
    contexts = [{"qualified_name": "pkg.A"}, {"role": "tool"}]
    with pytest.raises(KeyError):
        analyzer._index_symbols(pathlib.Path("proj/pkg.py"), [], contexts, "")
    assert list(analyzer.symbol_table) == ["pkg.A"]
