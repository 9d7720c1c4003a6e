"""GlobalAnalyzer.scan_all: the per-file loop, failure isolation, the recursion limit and the
emit modes on a small project."""

import hashlib
import logging
import os
import sys

import pytest

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer

GLOBAL_STAGES = ["global_index", "global_context", "global_detection", "global_workflows",
                 "global_call_graph", "global_metadata"]

APP = '''from openai import OpenAI
from pkg.prompts import SYSTEM_PROMPT

client = OpenAI()

def run(q):
    return client.chat.completions.create(model="gpt-4", messages=[SYSTEM_PROMPT, q])
'''
PROMPTS = 'SYSTEM_PROMPT = "You are a helpful agent."\n'


@pytest.fixture
def project(tmp_path):
    (tmp_path / "pkg").mkdir()
    (tmp_path / "app.py").write_text(APP)
    (tmp_path / "pkg" / "prompts.py").write_text(PROMPTS)
    return tmp_path


def test_file_results_share_records_with_the_merged_graph(project):
    analyzer = GlobalAnalyzer(project)
    graph = analyzer.scan_all("legacy")
    assert [r["file"] for r in analyzer.file_results] == ["app.py", "pkg/prompts.py"]
    result = analyzer.file_results[0]
    assert list(result) == ["file", "absolute_path", "detections", "signatures", "contexts",
                            "workflows", "call_graph"]
    assert result["absolute_path"] == str(project / "app.py")
    assert any("metadata" in d for d in result["detections"])
    ids = {d["feature_id"] for d in result["detections"]}
    node_ids = {n["id"] for n in result["call_graph"]["nodes"]}
    assert ids <= node_ids
    merged_ids = {id(n) for n in graph["nodes"]}
    assert all(id(n) in merged_ids for n in result["call_graph"]["nodes"])
    assert all(n["module"] == "app" for n in result["call_graph"]["nodes"])
    assert graph["summary"]["file_count"] == 2 and "prompt_links" in graph["summary"]
    assert "pkg.prompts.SYSTEM_PROMPT" in analyzer.constant_table
    assert ("app.py", "SYSTEM_PROMPT") in analyzer.import_map


@pytest.mark.parametrize(
    "mode, global_count, file_level",
    [("all", 6, True), ("global-only", 6, False), ("file-only", 0, True), ("other", 6, True),
     (None, 6, True), (5, 6, True), (b"legacy", 6, True)],
)
def test_emit_modes_on_a_two_file_project(project, mode, global_count, file_level):
    records = GlobalAnalyzer(project).scan_all(emit_mode=mode)
    stages = [r["stage"] for r in records]
    assert stages[len(stages) - global_count:] == GLOBAL_STAGES[:global_count] or not global_count
    per_file = records[:len(records) - global_count]
    assert bool(per_file) == file_level
    assert all(list(r)[:2] == ["stage", "file"] for r in per_file)
    if file_level:
        assert [r["stage"] for r in per_file if r["file"] == "app.py"][-1] == "call_graph"
        assert "signature" not in stages


@pytest.mark.parametrize("mode", ["legacy", "all", "global-only", "file-only", "x", None])
def test_empty_project(tmp_path, caplog, mode):
    empty = {"stage": "global_graph", "nodes": [], "edges": [],
             "summary": {"file_count": 0, "node_count": 0, "edge_count": 0,
                         "cross_file_edges": 0}}
    result = GlobalAnalyzer(tmp_path).scan_all(mode)
    assert result == (empty if mode == "legacy" else [empty])
    assert caplog.messages[-1] == f"No Python files found in {tmp_path}"


def test_failing_files_are_logged_and_left_out(tmp_path, caplog):
    (tmp_path / "a.py").write_text("x = 1\n")
    (tmp_path / "b.py").write_text("def broken(:\n")
    (tmp_path / "c.py").write_bytes(b"x = '\xff'\n")
    with caplog.at_level(logging.WARNING):
        graph = GlobalAnalyzer(tmp_path).scan_all("legacy")
    assert graph["summary"]["file_count"] == 1
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert sorted(errors) == sorted([
        f"Error analyzing {tmp_path / 'b.py'}: invalid syntax (b.py, line 1)",
        f"Error analyzing {tmp_path / 'c.py'}: 'utf-8' codec can't decode byte 0xff in "
        "position 5: invalid start byte"])


def test_a_file_name_that_is_not_utf8_keeps_its_records(project):
    name = os.fsdecode(b"\xff.py")
    (project / name).write_text(APP)
    analyzer = GlobalAnalyzer(project)
    assert project / name in analyzer.collect_files()
    analyzer.scan_all()
    [result] = [r for r in analyzer.file_results if r["file"] == name]
    calls = [d for d in result["detections"] if d["call_type"] == "llm.call"]
    assert calls
    # The name has no UTF-8 form: its ids hash the surrogate's three-byte form.
    for call in calls:
        id_text = f"{name}:{call['line']}:{call['callee']}".encode("utf-8", "surrogatepass")
        assert call["feature_id"] == hashlib.sha256(id_text).hexdigest()[:16]


def test_a_file_turned_fifo_before_prompt_linking_is_not_read(project, caplog,
                                                               never_blocks):
    analyzer = GlobalAnalyzer(project)
    analyzer.scan_all()
    prompts = project / "pkg" / "prompts.py"
    prompts.unlink()
    os.mkfifo(prompts)
    with caplog.at_level(logging.DEBUG):
        analyzer._link_and_hash_prompts(analyzer._merge_graphs())
    assert "Error extracting prompt SYSTEM_PROMPT from pkg/prompts.py: [Errno 6] No such device " \
        f"or address: '{prompts}'" in caplog.messages


def test_byte_order_mark_is_dropped(tmp_path):
    (tmp_path / "a.py").write_bytes(b"\xef\xbb\xbf" + APP.encode())
    analyzer = GlobalAnalyzer(tmp_path)
    analyzer.scan_all()
    detections = analyzer.file_results[0]["detections"]
    assert [d["line"] for d in detections if d["function"] == "run"] == [7]


class LimitProbe(logging.Handler):
    """Reads the recursion limit inside the per-file loop, at the scanner's own log line."""

    def __init__(self, interrupt=False):
        super().__init__(logging.DEBUG)
        self.limits = []
        self.interrupt = interrupt

    def emit(self, record):
        if record.getMessage().startswith("Scanned "):
            self.limits.append(sys.getrecursionlimit())
            if self.interrupt:
                raise KeyboardInterrupt


@pytest.fixture
def probe_limit():
    logger = logging.getLogger("kestrun.scanner.core.ast_scanner")
    original_level, original_limit = logger.level, sys.getrecursionlimit()
    handlers = []

    def attach(before, interrupt=False):
        sys.setrecursionlimit(before)
        logger.setLevel(logging.DEBUG)
        handlers.append(LimitProbe(interrupt))
        logger.addHandler(handlers[-1])
        return handlers[-1]

    yield attach
    for handler in handlers:
        logger.removeHandler(handler)
    logger.setLevel(original_level)
    sys.setrecursionlimit(original_limit)


@pytest.mark.parametrize("before, during", [(1000, 2000), (5000, 5000)])
def test_recursion_limit_raised_then_restored(project, probe_limit, before, during):
    probe = probe_limit(before)
    GlobalAnalyzer(project).scan_all()
    assert probe.limits == [during, during]
    assert sys.getrecursionlimit() == before


def test_recursion_limit_restored_on_interrupt(project, probe_limit):
    probe = probe_limit(1000, interrupt=True)
    with pytest.raises(KeyboardInterrupt):
        GlobalAnalyzer(project).scan_all()
    assert probe.limits == [2000]
    assert sys.getrecursionlimit() == 1000


def test_scanning_twice_doubles_the_results(project):
    analyzer = GlobalAnalyzer(project)
    analyzer.scan_all()
    analyzer.scan_all()
    assert [r["file"] for r in analyzer.file_results] == ["app.py", "pkg/prompts.py"] * 2
