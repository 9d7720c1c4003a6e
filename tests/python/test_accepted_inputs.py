"""Values the interpreter accepts where a function iterates, looks up, tests for truth or compares
give what the plain list, dict, bool or small int gives: any iterable where a list is walked, any
Mapping where a dict is read, any object where a flag is tested, a big int where a number is only
formatted or compared. The reference is the call with the plain value, or Python's own result."""

import hashlib
from collections.abc import Mapping

import pytest

from kestrun.common import config
from kestrun.scanner import pipeline
from kestrun.scanner.core import ast_scanner, merger, stage1_classifier
from kestrun.scanner.scanner import KestrunScanner


class ReadOnly(Mapping):
    """A Mapping that is not a dict."""

    def __init__(self, data):
        self._data = data

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)


class Refusing:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def detection(line, call_type, **extra):
    return {"stage": "detection", "file": "app.py", "line": line, "function": "run",
            "call_type": call_type, "feature_id": f"f{line}", "callee": f"c{line}", **extra}


DETECTIONS = [detection(1, "llm.call", arg_variables=["q"]),
              detection(2, "tool.call", arg_variables=["q"])]
CONTEXTS = [{"stage": "context", "name": "run", "qualified_name": "run", "role": "agent"}]
EDGE = {"from": "a", "to": "b", "label": "calls"}
NODES = [{"id": "a", "type": "llm"}, {"id": "b", "type": "tool"}]
WORKFLOWS = [{"pattern": ["llm", "tool"]}]
WF_EDGES = [{"from": "llm", "to": "tool", "label": "uses"}]
ARTIFACT = {"type": "prompt_block", "file": "app.py", "symbol": "run", "content_hash": "h"}
AST_NODE = {"file": "app.py", "function": "run", "line": 3}
MERGED = {"features": [], "nodes": [], "links": []}
CONFIG = {"upload": True, "api_key": "ks_key"}
H64 = "0123456789abcdef" + "a" * 48
PROMPT = {"artifact_id": "git:p", "type": "prompt_block", "path": "p.py",
          "hashes": {"normalized_hash": H64}, "symbol_hints": {"variable_names": ["P"]}}
REF_NODE = {"node_id": "n", "prompt_reference": "P"}  # found through the symbol index
HASH_NODE = {"node_id": "n", "normalized_hash": H64[:16]}  # found by comparing every artifact
INDICES = merger.build_artifact_indices([PROMPT])
CANDIDATES = merger.link_candidates(REF_NODE, [PROMPT], *INDICES)
LINKS = merger.choose_best_links(CANDIDATES)
JUDGE_LINKS = [{"gitingest_artifact_id": "git:judge.py"}]
AGENT_NODES = [{"node_id": "a", "call_type": "agent.definition"},
               {"node_id": "b", "call_type": "llm.call", "node_type": "retriever"}]
SOURCE = "import json\n\n# Answers.\ndef run():\n    pass\n"
SIGNATURES = ast_scanner.FeatureSignatureExtractor("app.py").extract_from_source(SOURCE)
LLM_SOURCE = ("import openai\n\ndef run(q):\n    return openai.ChatCompletion.create("
              "model='gpt-4', messages=[{'role': 'user', 'content': q}])\n")
LLM_DETECTIONS = ast_scanner.ASTScanner("app.py", LLM_SOURCE).scan_source()
# Arguments of its own, so the metadata shows whether the entry was read.
ARGS_DATA = [{"feature_id": LLM_DETECTIONS[0]["feature_id"],
              "arguments": {"keyword_args": {"model": "other"}}}]
SYMBOL_CONTEXTS = [{"qualified_name": "app.helper", "feature_id": "f", "line": 7}]


def outcome(call):
    try:
        return "returns", call()
    except Exception as error:  # noqa: BLE001 - the error is the outcome compared
        return type(error).__name__, str(error)


def iterables(items):
    """Iterators a `for` loop walks as it walks the list."""
    return {"generator": lambda: (x for x in items), "list_iterator": lambda: iter(list(items))}


def analyzer():
    return ast_scanner.GlobalAnalyzer(".")


def metadata(detections, args_data, source=LLM_SOURCE):
    return ast_scanner.ASTScanner("app.py", LLM_SOURCE).extract_metadata(detections, args_data,
                                                                         source)


def symbols(detections, contexts):
    indexing = analyzer()
    indexing._index_symbols("app.py", detections, contexts, LLM_SOURCE)
    return indexing.symbol_table


# (name, call taking the value, plain value, {variant name: maker of an equivalent value})
SAME_AS_PLAIN = [
    ("detect_workflow_patterns.detections",
     lambda v: ast_scanner.detect_workflow_patterns(v, CONTEXTS), DETECTIONS,
     iterables(DETECTIONS)),
    ("detect_workflow_patterns.contexts",
     lambda v: ast_scanner.detect_workflow_patterns(DETECTIONS, v), CONTEXTS,
     iterables(CONTEXTS)),
    ("detect_workflow_patterns.empty", lambda v: ast_scanner.detect_workflow_patterns(v, []), [],
     {"dict": dict, "str": str, **iterables([])}),
    ("build_call_graph.detections",
     lambda v: ast_scanner.build_call_graph(v, [], CONTEXTS), DETECTIONS, iterables(DETECTIONS)),
    ("build_call_graph.contexts",
     lambda v: ast_scanner.build_call_graph(DETECTIONS, [], v), CONTEXTS, iterables(CONTEXTS)),
    ("build_call_graph.empty", lambda v: ast_scanner.build_call_graph(v, [], v), [],
     {"dict": dict, "str": str}),
    ("_deduplicate_edges", lambda v: analyzer()._deduplicate_edges(v), [EDGE, dict(EDGE)],
     {"tuple": lambda: (EDGE, dict(EDGE)), **iterables([EDGE, dict(EDGE)])}),
    ("_get_edge_label_from_workflow",
     lambda v: ast_scanner._get_edge_label_from_workflow("llm", "tool", v), WF_EDGES,
     iterables(WF_EDGES)),
    ("detect_workflow_patterns.records",
     lambda v: ast_scanner.detect_workflow_patterns(v, CONTEXTS), DETECTIONS,
     {"Mapping": lambda: [ReadOnly(d) for d in DETECTIONS],
      "int key": lambda: [{**d, 7: "x"} for d in DETECTIONS]}),
    ("_infer_node_type_from_detection",
     lambda v: ast_scanner._infer_node_type_from_detection(v), DETECTIONS[0],
     {"Mapping": lambda: ReadOnly(DETECTIONS[0])}),
    ("_infer_node_type_from_context", lambda v: ast_scanner._infer_node_type_from_context(v),
     CONTEXTS[0], {"Mapping": lambda: ReadOnly(CONTEXTS[0])}),
    ("_extract_edge_evidence", lambda v: ast_scanner._extract_edge_evidence(v, v),
     DETECTIONS[0], {"Mapping": lambda: ReadOnly(DETECTIONS[0])}),
    ("should_upload", config.should_upload, CONFIG, {"Mapping": lambda: ReadOnly(CONFIG)}),
    ("classify_all_features", stage1_classifier.classify_all_features, MERGED,
     {"Mapping": lambda: ReadOnly(MERGED)}),
    ("artifact_key", merger.artifact_key, ARTIFACT, {"Mapping": lambda: ReadOnly(ARTIFACT)}),
    ("is_non_prompt", merger.is_non_prompt, ARTIFACT, {"Mapping": lambda: ReadOnly(ARTIFACT)}),
    ("function_match", lambda v: merger.function_match(AST_NODE, v), ARTIFACT,
     {"Mapping": lambda: ReadOnly(ARTIFACT)}),
    ("build_artifact_indices", merger.build_artifact_indices, [PROMPT], iterables([PROMPT])),
    ("link_candidates.indexed", lambda v: merger.link_candidates(REF_NODE, v, *INDICES),
     [PROMPT], iterables([PROMPT])),
    ("choose_best_links", merger.choose_best_links, CANDIDATES, iterables(CANDIDATES)),
    ("validate_links.links", lambda v: merger.validate_links(v, [REF_NODE], [PROMPT]), LINKS,
     iterables(LINKS)),
    ("validate_links.ast_nodes", lambda v: merger.validate_links(LINKS, v, [PROMPT]), [REF_NODE],
     iterables([REF_NODE])),
    ("validate_links.artifacts", lambda v: merger.validate_links(LINKS, [REF_NODE], v), [PROMPT],
     iterables([PROMPT])),
    ("validate_links.unknown", lambda v: merger.validate_links(LINKS, v, [PROMPT]),
     [{"node_id": "other"}], iterables([{"node_id": "other"}])),
    ("classify_feature.links", lambda v: stage1_classifier.classify_feature([], v), JUDGE_LINKS,
     iterables(JUDGE_LINKS)),
    ("_infer_flags_from_nodes.links",
     lambda v: stage1_classifier._infer_flags_from_nodes([], v), JUDGE_LINKS,
     iterables(JUDGE_LINKS)),
    ("extract_context", lambda v: ast_scanner.FeatureSignatureExtractor("app.py").extract_context(
        v, SOURCE), SIGNATURES, iterables(SIGNATURES)),
    ("extract_metadata.detections", lambda v: metadata(v, ARGS_DATA), LLM_DETECTIONS,
     iterables(LLM_DETECTIONS)),
    ("extract_metadata.args_data", lambda v: metadata(LLM_DETECTIONS, v), ARGS_DATA,
     iterables(ARGS_DATA)),
    ("_index_symbols.detections", lambda v: symbols(v, SYMBOL_CONTEXTS), LLM_DETECTIONS,
     iterables(LLM_DETECTIONS)),
    ("_index_symbols.contexts", lambda v: symbols(LLM_DETECTIONS, v), SYMBOL_CONTEXTS,
     iterables(SYMBOL_CONTEXTS)),
]

# Flags the functions only test for truth, called where they fail alike for any flag value: on
# paths below a file (the in_folder_with_a_file fixture), where nothing is found and nothing can
# be made, whoever runs the tests.
MISSING = "a-file/kestrun-repo"
FLAG_CALLS = [
    ("run_local_pipeline", lambda flag: pipeline.run_local_pipeline(MISSING, MISSING, flag)),
    ("run_ast_scanner", lambda flag: pipeline.run_ast_scanner(MISSING, MISSING, flag)),
    ("extract_customer_prompts",
     lambda flag: pipeline.extract_customer_prompts(MISSING, MISSING, flag)),
    ("run_gitingest", lambda flag: pipeline.run_gitingest(MISSING, MISSING, flag)),
    ("run_gitingest_preprocessor",
     lambda flag: pipeline.run_gitingest_preprocessor(MISSING, MISSING, flag)),
    ("run_merger", lambda flag: pipeline.run_merger(MISSING, MISSING, MISSING, flag)),
    ("run_stage1_classifier", lambda flag: pipeline.run_stage1_classifier(MISSING, MISSING, flag)),
    ("KestrunScanner.scan",
     lambda flag: KestrunScanner(api_key="ks_key").scan(MISSING, skip_upload=flag)),
]
TRUTHY = {"str": "yes", "list": [1]}
FALSY = {"empty str": "", "empty list": []}


def same_as_plain_cases():
    for name, call, plain, variants in SAME_AS_PLAIN:
        for variant, make in variants.items():
            yield pytest.param(call, plain, make, id=f"{name}-{variant}")


@pytest.mark.parametrize(("call", "plain", "make"), list(same_as_plain_cases()))
def test_equivalent_values_give_the_plain_values_outcome(tmp_path, monkeypatch, call, plain,
                                                         make):
    monkeypatch.chdir(tmp_path)
    expected = outcome(lambda: call(plain))
    assert outcome(lambda: call(make())) == expected


def flag_cases():
    for name, call in FLAG_CALLS:
        for plain, values in ((True, TRUTHY), (False, FALSY)):
            for value_name, value in values.items():
                yield pytest.param(call, plain, value, id=f"{name}-{value_name}")


@pytest.fixture
def in_folder_with_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a-file").write_text("")


@pytest.mark.parametrize(("call", "plain", "value"), list(flag_cases()))
def test_flags_take_any_objects_truth(tmp_path, monkeypatch, in_folder_with_a_file, call, plain,
                                      value):
    monkeypatch.setenv("HOME", str(tmp_path))
    expected = outcome(lambda: call(plain))
    assert expected[0] != "returns" or expected[1] is None  # a failure, raised or answered
    assert outcome(lambda: call(value)) == expected


@pytest.mark.parametrize("call", [c for _, c in FLAG_CALLS[:2]], ids=["pipeline", "ast"])
def test_a_flag_whose_truth_fails_raises_that_error(in_folder_with_a_file, call):
    with pytest.raises(ZeroDivisionError, match="no truth"):
        call(Refusing())


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        # A str is walked character by character, and a character has no .get.
        (lambda: ast_scanner.detect_workflow_patterns("ab", []), AttributeError,
         "'str' object has no attribute 'get'"),
        (lambda: analyzer()._deduplicate_edges("ab"), AttributeError,
         "'str' object has no attribute 'get'"),
        (lambda: analyzer()._deduplicate_edges([EDGE, 5]), AttributeError,
         "'int' object has no attribute 'get'"),
        # Only len() needs a sized value.
        (lambda: ast_scanner._generate_graph_summary(iter(NODES), [], []), TypeError,
         "object of type 'list_iterator' has no len()"),
    ],
    ids=["str-detections", "str-edges", "int-edge", "iterator-nodes"],
)
def test_values_fail_where_the_interpreter_fails(tmp_path, monkeypatch, call, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_edges_that_differ_in_value_type_are_kept_apart():
    edges = [{"from": 1, "to": "b"}, {"from": 2, "to": "b"}, {"from": "1", "to": "b"},
             {"from": 1, "to": "b", "x": 0}]
    assert analyzer()._deduplicate_edges(edges) == edges[:3]


def test_records_keep_keys_that_are_not_text():
    record = {1: "one", None: 0, 2.5: "x", 2**80: "big", "from": "a"}
    [kept] = analyzer()._deduplicate_edges([record, dict(record)])
    assert kept is record and list(kept) == [1, None, 2.5, 2**80, "from"]


@pytest.mark.parametrize("line", [2**70, -(2**70), 2**64 - 1, 7.0, True])
def test_ids_hash_the_text_of_any_line_number(line):
    expected = hashlib.sha256(f"a.py:{line}:x".encode()).hexdigest()[:16]
    assert ast_scanner.ASTScanner("f.py", "")._generate_feature_id("a.py", line, "x") == expected
    extractor = ast_scanner.FeatureSignatureExtractor("f.py")
    assert extractor._hash_id("a.py", line, "x") == expected


def test_async_flag_is_kept_as_given():
    import ast

    extractor = ast_scanner.FeatureSignatureExtractor("f.py")
    extractor._visit_function(ast.parse("def f(): pass").body[0], "yes")
    assert extractor.signatures[-1]["is_async"] == "yes"


def merge_document():
    return {"artifacts": [dict(PROMPT)]}


FLAGS = dict.fromkeys(["has_retrieval", "has_tools", "has_llm_judge", "has_loop", "has_agent",
                       "has_task", "has_crew"], False)


# Calls that walk a value twice: an iterator gives its items to the first walk only.
WALKED_TWICE = [
    ("_infer_flags_from_nodes",
     lambda: stage1_classifier._infer_flags_from_nodes(iter(AGENT_NODES), []),
     ("returns", {**FLAGS, "has_retrieval": True, "has_agent": True})),
    ("classify_feature",
     lambda: stage1_classifier.classify_feature((n for n in AGENT_NODES[1:]), []),
     ("returns", {"feature_id": "unknown_feature", "feature_kind": "simple_rag",
                  "has_retrieval": True, "has_tools": False, "has_llm_judge": False,
                  "has_loop": False, "source_nodes": []})),
    ("link_candidates.compared", lambda: merger.link_candidates(HASH_NODE, iter([PROMPT]), {}, {}),
     ("returns", [])),
    ("merge.linked", lambda: merger.merge(iter([REF_NODE]), merge_document(), "a", "g"),
     ("ValueError", "Link references unknown AST node: n")),
    ("merge.unlinked", lambda: merger.merge((n for n in [{}]), merge_document(), "a", "g"),
     ("TypeError", "object of type 'generator' has no len()")),
]


@pytest.mark.parametrize(("call", "expected"),
                         [pytest.param(c, e, id=n) for n, c, e in WALKED_TWICE])
def test_an_iterator_is_exhausted_after_the_first_walk(call, expected):
    assert outcome(call) == expected


@pytest.mark.parametrize(
    "call",
    [lambda v: ast_scanner.FeatureSignatureExtractor("app.py").extract_context(v, "def ("),
     lambda v: metadata(v, [], "def (")],
    ids=["extract_context", "extract_metadata"],
)
def test_a_source_that_does_not_parse_gives_back_the_callers_iterable(call):
    records = (r for r in SIGNATURES)
    assert call(records) is records


def test_indices_hold_the_callers_artifacts():
    artifact = dict(PROMPT)
    path_index, symbol_index = merger.build_artifact_indices(a for a in [artifact])
    assert path_index["p.py"][0] is artifact and symbol_index["P"][0] is artifact
