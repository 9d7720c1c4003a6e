"""Sources and records that a repository or a caller could hand the scanner: big literals,
many calls on one line, odd record contents, and the catalogue module bound at load."""

import hashlib
import subprocess
import sys
import textwrap
import time

import pytest

from kestrun.scanner.core import ast_scanner, merger


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


def scan_with_metadata(source):
    scanner = ast_scanner.ASTScanner("app.py", source)
    records = scanner.scan_source()
    args_data = [{"feature_id": r.get("feature_id", ""), "arguments": r["arguments"]}
                 for r in records if "arguments" in r]
    return records, scanner.extract_metadata(records, args_data, source)


def test_int_literal_beyond_the_decimal_text_limit_scans():
    # ast.parse accepts it; only str() of it would fail.
    source = "x = 0x" + "F" * 3580 + "\nimport openai\nopenai.ChatCompletion.create(model='m')\n"
    records, with_metadata = scan_with_metadata(source)
    assert [r["call_type"] for r in records] == ["llm.call"]
    assert with_metadata[0]["metadata"] == {"model": "m"}


def test_big_int_literal_is_rendered_where_a_rule_renders_it():
    value = 2**200
    records, _ = scan_with_metadata(f"import openai\nopenai.ChatCompletion.create(seed={value})\n")
    assert records[0]["arguments"]["keyword_args"]["seed"] == str(value)


def full_decimal(number):
    """str(number) without the interpreter's limit on decimal digits."""
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        return str(number)
    finally:
        sys.set_int_max_str_digits(limit)


# Each has a decimal form of more than 4300 digits.
BIG_LITERALS = ["0x" + "f" * 4000, "0o" + "7" * 6000, "-0b" + "1" * 15000,
                "0x" + "9e3779b97f4a7c15" * 2000]


@pytest.mark.parametrize("literal", BIG_LITERALS)
@pytest.mark.parametrize("entry_point", [ast_scanner.extract_signatures_from_file,
                                         ast_scanner.extract_context_from_file])
def test_big_int_default_and_annotation_render_in_full(tmp_path, entry_point, literal):
    path = tmp_path / "m.py"
    path.write_text(f"def f(x={literal}, y: {literal} = 1):\n    pass\n")
    digits = full_decimal(int(literal, 0))
    [record] = entry_point(str(path))
    assert record["args"] == [{"name": "x", "annotation": None, "default": digits},
                              {"name": "y", "annotation": digits, "default": "1"}]


def test_big_int_max_tokens_is_the_whole_number_through_the_stage_file(tmp_path):
    literal = BIG_LITERALS[-1]
    source = f"import openai\nopenai.ChatCompletion.create(model='m', max_tokens={literal})\n"
    _, [with_metadata] = scan_with_metadata(source)
    assert with_metadata["metadata"]["max_tokens"] == int(literal, 0)

    repo = tmp_path / "repo"
    repo.mkdir()
    (repo / "app.py").write_text(source)
    output = ast_scanner.run_scanner(str(repo), str(tmp_path / "ast_output.jsonl"))
    digits = full_decimal(int(literal, 0))
    assert f'"max_tokens": {digits}}}' in (tmp_path / "ast_output.jsonl").read_text()
    [call] = [n for n in merger.load_ast_nodes(output) if n["node_type"] == "llm.call"]
    assert call["arguments"]["keyword_args"]["max_tokens"] == digits


def test_positional_endpoint_is_the_literals_text():
    source = ("import requests\nrequests.post('http://localhost:11434/api\\\\x', "
              "json={'model': 'llama'})\n")
    records, _ = scan_with_metadata(source)
    assert records[0]["endpoint"] == "http://localhost:11434/api\\x"


def test_rubric_terms_come_from_every_rubric_keyword_on_the_line():
    source = "judge(criteria='Check accu' 'racy', prompt='Be brief')\n"
    record = {"call_type": "validator.invocation", "line": 1, "callee": "judge"}
    [out] = ast_scanner.ASTScanner("v.py", source).extract_metadata([record], [], source)
    assert out["metadata"]["rubric_terms"] == ["accuracy"]
    assert out["metadata"]["rubric_prompt_hash"] == hashlib.sha256(b"Be brief").hexdigest()[:16]


@pytest.mark.parametrize("call, call_type, key", [
    ("guard.validate(x, rubric='r')", "validator.invocation", "rubric_prompt_hash"),
    ("retriever.retrieve(q, embedding_model='e')", "retriever.invocation", "embedding_model"),
    ("client.chat.completions.create(messages=[{'role': 'user', 'content': 'hi'}])",
     "llm.call", "prompt_roles"),
])
def test_many_calls_on_one_line_cost_their_own_length(call, call_type, key):
    count = 8000
    source = "; ".join([call] * count) + "\n"
    records = [{"call_type": call_type, "line": 1, "callee": call.split("(")[0],
                "feature_id": f"f{i}"} for i in range(count)]
    started = time.perf_counter()
    out = ast_scanner.ASTScanner("m.py", source).extract_metadata(records, [], source)
    elapsed = time.perf_counter() - started
    assert all(key in r["metadata"] for r in out)
    # Every record has lists of its own.
    lists = [r["metadata"][key] for r in out if isinstance(r["metadata"][key], list)]
    assert len({id(x) for x in lists}) == len(lists)
    assert elapsed < 5, f"{elapsed:.1f} s for {count} calls on one line"


def test_records_are_copied_whatever_their_other_fields_hold():
    source = "import openai\nopenai.ChatCompletion.create(model='m')\n"
    odd = {"tags": {"a"}, "raw": b"\xff", "obj": object(), "by_number": {1: "x"}}
    record = {"call_type": "llm.call", "line": 2, "feature_id": "f", **odd}
    args = [{"feature_id": "f", "arguments": {"keyword_args": {"model": "m"}}, "extra": {2: 3}}]
    [out] = ast_scanner.ASTScanner("o.py", source).extract_metadata([record], args, source)
    assert out is not record
    assert out["metadata"] == {"model": "m"}
    for key, value in odd.items():
        assert out[key] is value


def run_python(script):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True)


# Crashes of this kind show in some runs only: each case runs in several fresh interpreters.
def assert_each_fresh_run_prints(script, case, expected, runs=5):
    for _ in range(runs):
        result = subprocess.run([sys.executable, "-c", script, case],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr[-2000:]
        assert result.stdout == expected


# The caller's own code changes the record list while the pass runs (args_data is iterated after
# the records are read), or any list holding the very records, which the collector hands out:
# the copies are those of the records as read, in every fresh interpreter.
CHANGED_LIST = textwrap.dedent("""
    import gc
    import sys
    from kestrun.scanner.core import ast_scanner

    SOURCE = ("from openai import OpenAI\\nc = OpenAI()\\ndef f(p):\\n"
              "    return c.chat.completions.create(model=1, messages=p, temperature=0.2)\\n")


    def others_holding(records):
        return [found for found in gc.get_objects() if type(found) is list
                and found is not records and found and found[0] is records[0]]


    CHANGES = {
        "extended": lambda records: records.extend(dict(records[-1]) for _ in range(100000)),
        "item replaced": lambda records: records.__setitem__(0, 5),
        "emptied": lambda records: records.clear(),
        "others extended": lambda records: [found.extend([5] * 100000)
                                            for found in others_holding(records)],
        "others' items replaced": lambda records: [found.__setitem__(0, 5)
                                                   for found in others_holding(records)],
    }
    for _ in range(5):
        scanner = ast_scanner.ASTScanner("app.py", SOURCE)
        records = scanner.scan_source()
        expected = scanner.extract_metadata([dict(r) for r in records], [], SOURCE)

        def args_data():
            CHANGES[sys.argv[1]](records)
            yield from ()

        out = scanner.extract_metadata(records, args_data(), SOURCE)
        assert out == expected and len(out) == 2, out[:3]
    print("as read")
""")


@pytest.mark.parametrize("change", ["extended", "item replaced", "emptied", "others extended",
                                    "others' items replaced"])
def test_a_record_list_changed_during_the_pass_gives_the_records_as_read(change):
    assert_each_fresh_run_prints(CHANGED_LIST, change, "as read\n")


# A record list of the caller's class whose append changes every other list holding the record it
# is handed, which the collector hands out: each new record reaches it once and in order, in
# every fresh interpreter.
MEDDLING_APPEND = textwrap.dedent("""
    import gc
    import sys
    from kestrun.scanner.core import ast_scanner


    class Meddling(list):
        def append(self, item):
            for found in gc.get_objects():
                if type(found) is list and found is not self and any(x is item for x in found):
                    found[:] = range(1000)
            list.append(self, item)


    SOURCE = "from openai import OpenAI\\nc = OpenAI()\\n" + "".join(
        f"def f{i}(p):\\n    return c.chat.completions.create(model=1, messages=p)\\n"
        for i in range(20))


    def scanned(records):
        scanner = ast_scanner.ASTScanner("app.py", SOURCE)
        scanner.detections = records
        scanner.scan_source()


    def signed(records):
        extractor = ast_scanner.FeatureSignatureExtractor("app.py")
        extractor.signatures = records
        extractor.extract_from_source(SOURCE)


    def flowed(records):
        detections = [{"file": "app.py", "function": "main", "call_type": "llm.call",
                       "callee": f"c{line}", "line": line, "feature_id": f"id{line}"}
                      for line in range(20)]
        ast_scanner._infer_data_flow_edges(detections, records, set())


    WAYS = {"scan": scanned, "signatures": signed, "data flow": flowed}
    for _ in range(5):
        plain, meddled = [], Meddling()
        WAYS[sys.argv[1]](plain)
        WAYS[sys.argv[1]](meddled)
        assert meddled == plain and len(plain) >= 19, (len(plain), meddled[:3])
    print("each once")
""")


@pytest.mark.parametrize("way", ["scan", "signatures", "data flow"])
def test_new_records_reach_an_own_append_once_each_whatever_it_changes(way):
    assert_each_fresh_run_prints(MEDDLING_APPEND, way, "each once\n")


def test_a_catalogue_module_that_is_not_ours_is_called_as_bound():
    result = run_python("""
        import sys, types
        double = types.ModuleType("kestrun.scanner.core.pattern_loader")
        class Answer:
            provider, wrapper, tracing_support = "acme", None, "full"
        double.LLMDetectionResult = Answer
        double.get_pattern_loader = lambda: None
        double.match_llm_pattern = lambda name: Answer() if name == "acme.make" else None
        sys.modules["kestrun.scanner.core.pattern_loader"] = double
        from kestrun.scanner.core import ast_scanner
        records = ast_scanner.ASTScanner("a.py", "acme.make()\\nopenai.x()\\n").scan_source()
        print(ast_scanner.PATTERN_LOADER_AVAILABLE, [r.get("library") for r in records])
    """)
    assert result.stdout == "True ['acme']\n", result.stderr


def test_a_catalogue_import_failing_otherwise_fails_the_module_load():
    result = run_python("""
        import importlib.abc, sys
        class Broken(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path=None, target=None):
                if name == "kestrun.scanner.core.pattern_loader":
                    raise ValueError("catalogue broken")
        sys.meta_path.insert(0, Broken())
        try:
            from kestrun.scanner.core import ast_scanner
        except ValueError as error:
            print("ValueError", error)
    """)
    assert result.stdout == "ValueError catalogue broken\n", result.stderr


def test_a_replaced_shared_loader_is_asked_through_its_match(monkeypatch):
    from kestrun.scanner.core import pattern_loader

    class OwnLoader:
        def match(self, call_string):
            return ("own", call_string)

    monkeypatch.setattr(pattern_loader, "_default_loader", OwnLoader())
    assert pattern_loader.match_llm_pattern("x.y") == ("own", "x.y")
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", True)

    class Subclass(pattern_loader.PatternLoader):
        def match(self, call_string):
            return None

    monkeypatch.setattr(pattern_loader, "_default_loader", Subclass())
    assert pattern_loader.match_llm_pattern("openai.OpenAI") is None
    # The scanner asks the same shared loader: nothing from it, so its own table answers.
    scanner = ast_scanner.ASTScanner("s.py", "")
    assert scanner._match_llm_pattern("langchain_openai.ChatOpenAI") == ("langchain", 1.0)
    assert scanner.get_last_pattern_result() is None
