"""Retriever and validator facts: keyword arguments, nodes on the record's line, and the
assignments found in the source lines around it."""

import hashlib
import re
import textwrap
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from kestrun.scanner.core import ast_scanner

RUBRIC_WORDS = ["correctness", "relevance", "hallucination", "accuracy", "completeness",
                "coverage", "precision", "recall", "coherence", "fluency", "factuality",
                "consistency", "grounding", "faithfulness", "quality", "clarity"]


def short_hash(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def scanner():
    return ast_scanner.ASTScanner("app.py", "")


def metadata(call_type, source, line, keyword_args=None, callee=""):
    source = textwrap.dedent(source)
    record = {"call_type": call_type, "callee": callee, "line": line, "feature_id": "f"}
    if keyword_args is not None:
        record["arguments"] = {"keyword_args": keyword_args}
    [copy] = scanner().extract_metadata([record], [], source)
    return copy.get("metadata", {})


def retriever(source, line=1, **keyword_args):
    return metadata("retriever.invocation", source, line, keyword_args)


def validator(source, line=1, **keyword_args):
    return metadata("validator.invocation", source, line, keyword_args)


def lines(*texts):
    return "".join(text + "\n" for text in texts)


# --- retriever --------------------------------------------------------------------------------

@pytest.mark.parametrize("keyword_args, expected", [
    ({"index": "docs", "similarity_top_k": "5"}, {"index_name": "docs", "similarity_top_k": 5}),
    ({"similarity_top_k": " 1_0 "}, {"similarity_top_k": 10}),
    ({"similarity_top_k": "k"}, {}),
    ({"similarity_top_k": "5.0"}, {}),
    ({"index": '"docs"'}, {"index_name": "docs"}),
    ({"index": "i" * 200}, {"index_name": "i" * 200}),
    ({"index": "'" + "i" * 200 + "'"}, {"index_name": "i" * 200}),
    ({"index": "i" * 201}, {}),
])
def test_retriever_keywords(keyword_args, expected):
    assert retriever("x = 1\n", **keyword_args) == expected


@pytest.mark.parametrize("line_source, expected", [
    ("Store(embedding_model='embed-small')", {"embedding_model": "embed-small"}),
    ("Store(embedding_model=MODEL)", {}),
    ("Store(embedding_model=3)", {"embedding_model": "3"}),
    # Breadth-first: the inner call comes later in the line's list and wins.
    ("a(embedding_model='outer', b=b(embedding_model='inner'))", {"embedding_model": "inner"}),
    ("Store(embedding_model='" + "e" * 201 + "')", {}),
    # Keywords of a call that starts on the line count even on a later line.
    ("Store(\n    embedding_model='late')", {"embedding_model": "late"}),
])
def test_embedding_model_from_calls_on_the_line(line_source, expected):
    assert retriever(line_source + "\n") == expected


SCHEMA_DICT = "{'id': 'string', 'vector': [0.1, 0.2], 'meta': {'a': 1}}"


@pytest.mark.parametrize("source, expected", [
    (f"store.search(schema={SCHEMA_DICT})\n",
     {"schema_fields": ["id", "vector", "meta"],
      "vectorstore_schema_hash": short_hash("{id:string,vector:[...],meta:{...}}")}),
    ("store.search(cfg={'model': 'x', 'temperature': 0})\n", {}),
    ("store.search(s={" + ", ".join(f"'field{i}': {i}" for i in range(21)) + "})\n", {}),
    ("store.search(s={'a': 1},\n    t={'vector': 1})\n", {}),
    ("store.search({**base}, {'Embedding': 1, 2: 'x'}, {'vector': 2})\n",
     {"schema_fields": ["Embedding", "2"],
      "vectorstore_schema_hash": short_hash("{Embedding:1,2:x}")}),
])
def test_schema_dict_on_the_line(source, expected):
    assert retriever(source) == expected


def test_long_schema_rendering_falls_back_to_the_window():
    long_value = "v" * 1000
    source = lines(f"user_schema = {{'vector': '{long_value}'}}", "store.search(user_schema)")
    found = retriever(source, line=1)
    snippet = source[:500]
    assert found == {"schema_fields": ["vector"], "vectorstore_schema_hash": short_hash(snippet),
                     "schema_variable": "user_schema"}


def test_schema_assignment_in_the_window_is_fingerprinted_by_its_snippet():
    source = lines("# build the user_schema below", "x = 1", "user_schema = {'id': 1}",
                   "results = retriever.retrieve(q)")
    window = source  # the empty text after the last line break is the window's last line
    position = window.index("user_schema")
    assert retriever(source, line=4) == {
        "vectorstore_schema_hash": short_hash(window[max(0, position - 50):position + 500]),
        "schema_variable": "user_schema"}


@pytest.mark.parametrize("assignment", [
    "SCHEMA = {'id': 1}", "schema = load()", "schema == {'id': 1}", "schema: dict = {}"])
def test_schema_assignments_that_do_not_count(assignment):
    assert retriever(lines(assignment, "r.retrieve(q)"), line=2) == {}


@pytest.mark.parametrize("record_line, assignment_line, found", [
    (1, 11, True), (1, 12, False), (100, 91, True), (100, 90, False), (100, 105, True),
    (0, 10, True), (0, 11, False)])
def test_schema_window_bounds(record_line, assignment_line, found):
    source = lines(*["pass"] * 105)
    source_lines = source.split("\n")
    source_lines[assignment_line - 1] = "my_schema = [1]"
    result = retriever("\n".join(source_lines), line=record_line)
    assert ("schema_variable" in result) == found


# --- validator --------------------------------------------------------------------------------

@pytest.mark.parametrize("name, expected", [
    ("check_answer", True), ("Scorer", True), ("assessment", True), ("verify_output", True),
    ("llm_judge", True), ("run_evaluation", False), ("Validator", False), ("", False)])
def test_validator_names(name, expected):
    assert scanner()._is_validator_function(name) is expected


def test_rubric_terms_from_the_lines_around_the_call():
    source = lines("# Check the answer for factual accuracy and relevance", "grade(x)")
    assert validator(source, line=2) == {"rubric_terms": ["accuracy", "relevance"]}
    every_word = lines("# " + " ".join(reversed(RUBRIC_WORDS)), "grade(x)")
    assert validator(every_word, line=2)["rubric_terms"] == [
        w for w in sorted(RUBRIC_WORDS) if w != "relevance"]
    # Window: four lines above the record's line and ten below.
    far = lines("# clarity", *["pass"] * 4, "grade(x)", *["pass"] * 10, "# quality")
    assert validator(far, line=6) == {}
    near = lines("# clarity", *["pass"] * 3, "grade(x)", *["pass"] * 9, "# quality")
    assert validator(near, line=5)["rubric_terms"] == ["clarity", "quality"]


def test_judge_call_with_keyword_criteria_and_threshold():
    source = "evaluator = Judge(criteria='coherence', threshold=0.7)\n"
    assert list(validator(source, threshold="0.7").items()) == [
        ("rubric_prompt_variable", "criteria"), ("rubric_prompt_hash", short_hash("coherence")),
        ("rubric_prompt_pattern", "coherence"), ("rubric_prompt_content", "coherence"),
        ("rubric_terms", ["coherence"]), ("threshold", 0.7)]


def test_quoted_rubric_prompt_nearby():
    # Window: nineteen lines above the record's line and twenty below.
    source = lines("JUDGE_PROMPT = 'Rate the correctness of the answer.'", *["pass"] * 19,
                   "grade(x)")
    assert validator(source, line=21) == {}
    assert validator(source[source.index("\n") + 1:], line=20) == {}
    source = lines("JUDGE_PROMPT = 'Rate the correctness of the answer.'", *["pass"] * 18,
                   "grade(x)")
    assert validator(source, line=20) == {
        "rubric_prompt_variable": "JUDGE_PROMPT",
        "rubric_prompt_hash": short_hash("Rate the correctness of the answer."),
        "rubric_prompt_pattern": "Rate the correctness of the answer.",
        "rubric_prompt_content": "Rate the correctness of the answer.",
        "rubric_terms": ["correctness"]}


def test_triple_quoted_rubric_prompt_has_no_pattern():
    source = lines('RUBRIC = """Judge the', 'fluency."""', "grade(x)")
    assert validator(source, line=3) == {
        "rubric_prompt_variable": "RUBRIC",
        "rubric_prompt_hash": short_hash("Judge the\nfluency."),
        "rubric_prompt_content": "Judge the\nfluency.",
        "rubric_terms": ["fluency"]}


@pytest.mark.parametrize("length, with_pattern", [(200, True), (201, False), (600, False)])
def test_rubric_content_is_cut_and_hashed_as_stored(length, with_pattern):
    text = ("abc " * 200)[:length]
    found = validator(lines(f"grading_text = '{text}'", "grade(x)"), line=2)
    content = text[:500]
    expected = {"rubric_prompt_variable": "grading_text",
                "rubric_prompt_hash": short_hash(content)}
    if with_pattern:
        expected["rubric_prompt_pattern"] = content
    expected["rubric_prompt_content"] = content
    assert found == expected


@pytest.mark.parametrize("assignment, expected", [
    # Only white space may stand between the name and "=".
    ("RUBRIC: str = 'Be fair'", {}),
    ("my_rubric = load()", {}),
    # A variable whose value cannot be read stands alone.
    ("rubric_a = 'x", {"rubric_prompt_variable": "rubric_a"}),
    ("rubric_a = ''", {"rubric_prompt_variable": "rubric_a", "rubric_prompt_hash": short_hash(""),
                       "rubric_prompt_pattern": "", "rubric_prompt_content": ""}),
    # Three single quotes read as an empty text followed by a quote.
    ("rubric = '''x'''", {"rubric_prompt_variable": "rubric",
                          "rubric_prompt_hash": short_hash(""), "rubric_prompt_pattern": "",
                          "rubric_prompt_content": ""}),
    # re.IGNORECASE: the dotless and dotted i match "i".
    ("CRıTERIA = 'clarity'", {"rubric_prompt_variable": "CRıTERIA",
                              "rubric_prompt_hash": short_hash("clarity"),
                              "rubric_prompt_pattern": "clarity",
                              "rubric_prompt_content": "clarity"}),
])
def test_rubric_assignment_forms(assignment, expected):
    assert scanner()._extract_rubric_prompt_variables(1, assignment + "\n") == expected


def test_rubric_text_on_the_line_replaces_the_nearby_one():
    # What is stored beside the hash always describes the hashed text.
    source = lines("RUBRIC = 'Be fair'", "score = judge(answer, instruction='Check clarity')")
    assert validator(source, line=2) == {
        "rubric_prompt_variable": "RUBRIC",
        "rubric_prompt_hash": short_hash("Check clarity"),
        "rubric_prompt_pattern": "Check clarity",
        "rubric_prompt_content": "Check clarity",
        "rubric_terms": ["clarity"]}
    assert validator("judge(prompt='', rubric='Assess coverage')\n") == {
        "rubric_prompt_variable": "rubric",
        "rubric_prompt_hash": short_hash("Assess coverage"),
        "rubric_prompt_pattern": "Assess coverage",
        "rubric_prompt_content": "Assess coverage",
        "rubric_terms": ["coverage"]}


def test_rubric_text_on_the_line_alone_gives_its_hash():
    assert validator("grade(x, prompt='Check clarity')\n") == {
        "rubric_prompt_hash": short_hash("Check clarity"), "rubric_terms": ["clarity"]}
    long_text = "q" * 600
    assert validator(f"grade(x, instruction='{long_text}')\n") == {
        "rubric_prompt_hash": short_hash(long_text[:500])}


@pytest.mark.parametrize("line_source, expected", [
    ("grader(scale=['poor', 'fair', 'good'])", ["poor", "fair", "good"]),
    ("grader(scale=[x, 'a', 3])", ["a", "3"]),
    ("grader([" + ", ".join(map(str, range(11))) + "], [x], ['low', 'high'])", ["low", "high"]),
])
def test_grading_scheme_from_lists_on_the_line(line_source, expected):
    assert validator(line_source + "\n")["grading_scheme"] == expected


@pytest.mark.parametrize("threshold, expected", [
    ("0.7", {"threshold": 0.7}), ("1", {"threshold": 1.0}), ("THRESHOLD", {})])
def test_threshold(threshold, expected):
    assert validator("grade(x)\n", threshold=threshold) == expected


def test_validator_that_finds_nothing_gets_no_metadata():
    [copy] = scanner().extract_metadata(
        [{"call_type": "validator.invocation", "line": 1}], [], "grade(x)\n")
    assert "metadata" not in copy


# --- the window searches against the interpreter's regular expressions ------------------------

PIECES = ["RUBRIC", "rubric", "Judge", "ı", "İ", "gradıng", "schema", "Schema", "SCHEMA", "x",
          "_", "1", "é", " ", "\t", "\n", "\u2028", "\x1c", "=", "==", "'", '"', '"""', "'''",
          "{", "[", ":", "#"]


def reference_rubric(window):
    """The rubric prompt search as the regular expressions state it."""
    out = {}
    quoted_names = [m for m in re.finditer(
        r"(\w*(?:EVALUATOR|RUBRIC|CRITERIA|JUDGE|GRADING)\w*)\s*=\s*[\"\']", window, re.I)
        if not window.startswith('"""', m.end() - 1)]
    if quoted_names:
        name = quoted_names[0].group(1)
        out["rubric_prompt_variable"] = name
        values = [m for m in re.finditer(re.escape(name) + r"\s*=\s*[\"\']([^\"\']*)[\"\']", window)
                  if not window.startswith('"""', m.start(1) - 1)]
        if values:
            content = values[0].group(1)[:500]
            out["rubric_prompt_hash"] = short_hash(content)
            if len(content) <= 200:
                out["rubric_prompt_pattern"] = content
            out["rubric_prompt_content"] = content
        return out
    triple = re.search(r'(\w*(?:EVALUATOR|RUBRIC|CRITERIA|JUDGE|GRADING)\w*)\s*=\s*"""', window,
                       re.I)
    if triple:
        name = triple.group(1)
        out["rubric_prompt_variable"] = name
        value = re.search(re.escape(name) + r'\s*=\s*"""([^"]*)"""', window)
        if value:
            content = value.group(1)[:500]
            out["rubric_prompt_hash"] = short_hash(content)
            out["rubric_prompt_content"] = content
    return out


def reference_schema(window):
    match = re.search(r"(\w*[Ss]chema\w*)\s*=\s*[{\[]", window)
    if not match:
        return {}
    name = match.group(1)
    position = window.find(name)
    return {"vectorstore_schema_hash": short_hash(window[max(0, position - 50):position + 500]),
            "schema_variable": name}


windows = st.lists(st.sampled_from(PIECES), max_size=40).map("".join).filter(
    lambda text: text.count("\n") < 10)


@settings(max_examples=400, deadline=None)
@given(windows)
def test_window_searches_agree_with_the_regular_expressions(window):
    assert scanner()._extract_rubric_prompt_variables(0, window) == reference_rubric(window)
    assert scanner()._extract_vectorstore_schema(0, {}, window) == reference_schema(window)


@pytest.mark.parametrize("blob", [
    "a" * 200_000,
    "rubric" * 35_000,
    ("a" * 100_000 + " ") + ("a" * 99_000 + "_schema = {}"),
])
def test_long_word_runs_in_the_window_stay_fast(blob):
    source = lines("CRITERIA = 'x'", blob, "grade(x)", "search(q)")
    started = time.perf_counter()
    validator(source, line=3)
    retriever(source, line=4)
    assert time.perf_counter() - started < 0.5
