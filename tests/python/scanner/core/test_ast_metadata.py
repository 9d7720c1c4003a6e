"""The metadata pass: record copies, family dispatch, LLM and prompt facts, tool facts."""

import ast
import hashlib
import logging
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner

LOGGER = "kestrun.scanner.core.ast_scanner"
LLM_CALL = "client.chat.completions.create"


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    # The built-in provider table alone, whatever catalogue is installed.
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


def short_hash(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def scan_with_metadata(source, path="app.py"):
    """Scans, builds the ArgData list the way the callers do, and runs the pass."""
    source = textwrap.dedent(source)
    scanner = ast_scanner.ASTScanner(path, source)
    records = scanner.scan_source()
    args_data = [{"feature_id": r.get("feature_id", ""), "arguments": r["arguments"]}
                 for r in records if "arguments" in r]
    return scanner.extract_metadata(records, args_data, source)


def llm_metadata(keywords):
    [record] = scan_with_metadata(f"{LLM_CALL}({keywords})\n")
    assert record["call_type"] == "llm.call"
    return record.get("metadata", {})


def record(call_type, line=1, keyword_args=None, callee="", feature_id=None):
    out = {"call_type": call_type, "callee": callee, "line": line,
           "feature_id": feature_id or f"{call_type}@{line}"}
    if keyword_args is not None:
        out["arguments"] = {"keyword_args": keyword_args}
    return out


def metadata_of(source, *records, args_data=()):
    scanner = ast_scanner.ASTScanner("app.py", source)
    return [r.get("metadata") for r in scanner.extract_metadata(list(records), list(args_data),
                                                                 source)]


# --- the pass ---------------------------------------------------------------------------------

def test_llm_call_metadata_leads_with_sampling_then_prompt_facts():
    metadata = llm_metadata("model='gpt-4o', temperature=0.2, max_tokens=-1, top_p=cfg.top_p, "
                            "messages=[{'role': 'user', 'content': 'Hi'}]")
    assert list(metadata.items()) == [
        ("model", "gpt-4o"), ("temperature", 0.2), ("max_tokens", -1),
        ("prompt_roles", ["user"]), ("few_shot_count", 0),
        ("user_prompt_hash", short_hash("Hi")), ("user_prompt_pattern", "Hi")]


def test_records_come_back_as_copies_and_are_never_changed():
    source = "x = 1\n"
    existing = {"call_type": "tool.call", "metadata": "old", "line": 1,
                "arguments": {"keyword_args": {"url": "http://a"}}, "after": 1}
    untouched = {"call_type": "tool.call", "metadata": "old", "line": 1}
    plain = {"call_type": "agent.definition", "line": 1}
    inputs = [existing, untouched, plain]
    snapshot = [dict(r) for r in inputs]
    out = ast_scanner.ASTScanner("app.py", source).extract_metadata(inputs, [], source)
    assert inputs == snapshot
    assert all(copy is not given for copy, given in zip(out, inputs))
    # The new value takes the old key's place; nested values are shared, not copied.
    assert list(out[0]) == ["call_type", "metadata", "line", "arguments", "after"]
    assert out[0]["metadata"] == {"endpoint": "http://a"}
    assert out[0]["arguments"] is existing["arguments"]
    assert out[1] == untouched and out[2] == plain


def test_syntax_error_returns_the_very_list_given(caplog):
    records = [record("llm.call", keyword_args={"model": "m"})]
    scanner = ast_scanner.ASTScanner("bad.py", "")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert scanner.extract_metadata(records, [], "def broken(:\n") is records
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Cannot extract metadata due to syntax error in bad.py"]
    assert "metadata" not in records[0]


def test_argument_data_by_feature_id_last_wins_with_record_fallback():
    source = "x = 1\n"
    first = {"feature_id": "f1", "arguments": {"keyword_args": {"model": "first"}}}
    second = {"feature_id": "f1", "arguments": {"keyword_args": {"model": "second"}}}
    anonymous = {"arguments": {"keyword_args": {"model": "ignored"}}}
    records = [
        record("llm.call", feature_id="f1", keyword_args={"model": "own"}),
        record("llm.call", feature_id="f2", keyword_args={"model": "own"}),
        record("llm.call", feature_id="f3", keyword_args={"model": "own"}),
        record("llm.call", feature_id="f4"),
    ]
    # An entry that holds only its id is not empty: the record's own arguments are not used.
    bare_entry = {"feature_id": "f3"}
    assert metadata_of(source, *records, args_data=[first, anonymous, second, bare_entry]) == [
        {"model": "second"}, {"model": "own"}, None, None]


@pytest.mark.parametrize("call_type, callee, family", [
    ("llm.call", "score", "llm"),
    ("llm.config", "", "llm"),
    ("llm.invocation", "", "llm"),
    ("retriever.invocation", "check", "retriever"),
    ("validator.invocation", "run", "validator"),
    ("tool.call", "check_weather", "validator"),
    ("tool.call", "search", "tool"),
    ("tool.definition", "search", "tool"),
    ("validation", "run", None),
    ("validation", "verify_output", "validator"),
    ("prompt.definition", "llm_judge", "validator"),
    ("agent.definition", "Agent", None),
])
def test_family_follows_call_type_then_validator_callee(call_type, callee, family):
    # Each family finds something different on this line.
    source = "Judge(model='m', index='docs', url='http://x', rubric='clarity')\n"
    keyword_args = {"model": "m", "index": "docs", "url": "http://x"}
    [metadata] = metadata_of(source, record(call_type, keyword_args=keyword_args, callee=callee))
    first_key = {"llm": "model", "retriever": "index_name", "validator": "rubric_prompt_variable",
                 "tool": "endpoint", None: None}[family]
    assert (next(iter(metadata)) if metadata else None) == first_key


def test_records_without_a_line_find_no_nodes():
    source = f"{LLM_CALL}(prompt='You are terse.')\n"
    with_line, without_line = metadata_of(source, record("llm.call"), {"call_type": "llm.call"})
    assert with_line["prompt_pattern"] == "You are terse."
    assert without_line is None


# --- LLM parameters ---------------------------------------------------------------------------

@pytest.mark.parametrize("keywords, expected", [
    ("temperature='0.5'", {"temperature": 0.5}),
    ("temperature=1", {"temperature": 1.0}),
    ("temperature=' 1e-3 '", {"temperature": 0.001}),
    ("top_p='-inf'", {"top_p": float("-inf")}),
    ("temperature=None", {}),
    ("temperature=t", {}),
    ("top_p=cfg.top_p", {}),
    ("max_tokens=1024", {"max_tokens": 1024}),
    ("max_tokens=' -1_000 '", {"max_tokens": -1000}),
    ("max_tokens=123456789012345678901234567890", {"max_tokens": 123456789012345678901234567890}),
    ("max_tokens=1024.0", {}),
    ("max_tokens=2**10", {}),
    ("max_tokens='0x10'", {}),
    ("model=MODEL_NAME", {"model": "MODEL_NAME"}),
    ("model=''", {"model": ""}),
    ("model='\"quoted\"'", {"model": "quoted"}),
    ("model='" + "m" * 200 + "'", {"model": "m" * 200}),
    ("model='" + "m" * 201 + "'", {}),
])
def test_sampling_parameters_read_from_rendered_keywords(keywords, expected):
    metadata = llm_metadata(keywords)
    assert metadata == expected
    assert [type(v) for v in metadata.values()] == [type(v) for v in expected.values()]


def test_prompt_facts_come_from_the_first_call_on_the_line():
    source = f"a = build(prompt='Question: a?'); resp = {LLM_CALL}(model='m', prompt='You are b')\n"
    [metadata] = [r["metadata"] for r in scan_with_metadata(source)
                  if r["call_type"] == "llm.call"]
    assert metadata == {"model": "m", "prompt_hash": short_hash("Question: a?"),
                        "prompt_pattern": "Question: a?", "prompt_role": "user"}


# --- prompt facts -----------------------------------------------------------------------------

LONG_SYSTEM = "You are " + "x" * 193


@pytest.mark.parametrize("value, expected", [
    ("'You are a helpful assistant.'",
     {"prompt_hash": short_hash("You are a helpful assistant."),
      "prompt_pattern": "You are a helpful assistant.", "prompt_role": "system"}),
    ("'Question: what is 2+2?'",
     {"prompt_hash": short_hash("Question: what is 2+2?"),
      "prompt_pattern": "Question: what is 2+2?", "prompt_role": "user"}),
    # Both kinds of marker: system wins; markers need no word boundary.
    ("'User: the words extract as notes'",
     {"prompt_hash": short_hash("User: the words extract as notes"),
      "prompt_pattern": "User: the words extract as notes", "prompt_role": "system"}),
    ("'Summarise this.'",
     {"prompt_hash": short_hash("Summarise this."), "prompt_pattern": "Summarise this."}),
    (repr(LONG_SYSTEM), {"prompt_hash": short_hash(LONG_SYSTEM), "prompt_role": "system"}),
    ("''", {}),
    ("None", {"prompt_hash": short_hash("None"), "prompt_pattern": "None"}),
    ("SYSTEM_TEMPLATE", {"prompt_template_var": "SYSTEM_TEMPLATE", "prompt_role": "system"}),
    ("user_prompt", {"prompt_template_var": "user_prompt", "prompt_role": "user"}),
    ("qa_Template", {"prompt_template_var": "qa_Template"}),
    ("my_text", {}),
    ("PromptTemplate.from_template('Answer {q}')", {"uses_prompt_template": True}),
    ("hub.get_template(text='Answer {q}')",
     {"uses_prompt_template": True, "prompt_template_hash": short_hash("Answer {q}"),
      "prompt_template_pattern": "Answer {q}"}),
    ("hub.get_template(template='short', content='" + "c" * 201 + "')",
     {"uses_prompt_template": True, "prompt_template_hash": short_hash("c" * 201),
      "prompt_template_pattern": "short"}),
    ("PromptTemplate(template='x')", {}),
    ("f'You are {role}'", {}),
    ("cfg.prompt", {}),
])
def test_prompt_keyword_facts(value, expected):
    assert llm_metadata(f"prompt={value}") == expected


@pytest.mark.parametrize("messages, expected", [
    ("[{'role': 'system', 'content': 'Be brief.'}, {'role': 'user', 'content': 'Hi'}]",
     [("prompt_roles", ["system", "user"]), ("few_shot_count", 0),
      ("system_prompt_hash", short_hash("Be brief.")), ("system_prompt_pattern", "Be brief."),
      ("user_prompt_hash", short_hash("Hi")), ("user_prompt_pattern", "Hi")]),
    # The turns before the last user turn are examples; a role's keys keep their first place
    # and its last content, except that a long content leaves the earlier pattern.
    ("[{'role': 'user', 'content': 'Q1'}, {'role': 'assistant', 'content': 'A1'},"
     " {'role': 'user', 'content': '" + "q" * 201 + "'}]",
     [("prompt_roles", ["user", "assistant", "user"]), ("few_shot_count", 1),
      ("user_prompt_hash", short_hash("q" * 201)), ("user_prompt_pattern", "Q1"),
      ("assistant_prompt_hash", short_hash("A1")), ("assistant_prompt_pattern", "A1")]),
    # Never negative: a conversation without a user turn has no examples.
    ("[{'role': 'system', 'content': 'S'}]",
     [("prompt_roles", ["system"]), ("few_shot_count", 0),
      ("system_prompt_hash", short_hash("S")), ("system_prompt_pattern", "S")]),
    ("[{'role': 'user', 'content': question}, Message(role='user'), ('user', 'x'), history]",
     [("prompt_roles", ["user"]), ("few_shot_count", 0)]),
    ("[{'role': 'system', 'role': 'user', 'content': 'C', **extra, key: 'v'}]",
     [("prompt_roles", ["system", "user"]), ("few_shot_count", 0),
      ("user_prompt_hash", short_hash("C")), ("user_prompt_pattern", "C")]),
    ("[{'role': '', 'content': 'C'}, {'role': 'user', 'content': ''}]",
     [("prompt_roles", ["", "user"]), ("few_shot_count", 0)]),
    ("history", []),
    ("[Message(role='user', content='Hi')]", []),
])
def test_messages_list_roles_and_hashes(messages, expected):
    assert list(llm_metadata(f"messages={messages}").items()) == expected


def test_prompt_helpers_take_the_interpreters_nodes():
    scanner = ast_scanner.ASTScanner("app.py", "")
    call = ast.parse("f(1, 'x', prompt=SYSTEM, messages=[{'role': 'user', 'content': 'Hi'}])"
                     ).body[0].value
    assert scanner._extract_prompt_from_node(call.keywords[0].value) == {
        "prompt_template_var": "SYSTEM", "prompt_role": "system"}
    assert scanner._analyze_messages_list(call.keywords[1].value)["prompt_roles"] == ["user"]
    assert list(scanner._extract_prompt_metadata(call)) == [
        "prompt_template_var", "prompt_role", "prompt_roles", "few_shot_count",
        "user_prompt_hash", "user_prompt_pattern"]
    assert [scanner._infer_prompt_role_from_text(t) for t in ("ACT AS x", "input: y", "z")] == [
        "system", "user", None]


def test_line_map_lists_nodes_by_first_line_in_walk_order():
    tree = ast.parse("x = f(1,\n      2)\n\ny = 3\n")
    line_map = ast_scanner.ASTScanner("app.py", "")._build_line_to_node_map(tree)
    assert list(line_map) == [1, 4, 2]
    assert [type(n).__name__ for n in line_map[1]] == ["Assign", "Name", "Call", "Name",
                                                      "Constant"]
    assert line_map[1][0] is tree.body[0]
    assert [type(n).__name__ for n in line_map[2]] == ["Constant"]


# --- tool facts -------------------------------------------------------------------------------

@pytest.mark.parametrize("keyword_args, expected", [
    ({"endpoint": "/api/search", "api_key": "key", "timeout": "30", "max_retries": "3"},
     [("endpoint", "/api/search"), ("has_auth", True), ("timeout", 30.0), ("max_retries", 3)]),
    ({"url": "SERVICE_URL"}, [("endpoint", "SERVICE_URL")]),
    ({"base_url": ""}, [("endpoint", "")]),
    ({"api_url": "'\"http://x\"'"}, [("endpoint", "http://x")]),
    ({"endpoint": "e" * 201, "url": "http://u"}, [("endpoint", "http://u")]),
    ({"endpoint": "e" * 201}, []),
    ({"token": "None"}, [("has_auth", True)]),
    ({"headers": "h"}, []),
    ({"timeout": "2.5"}, [("timeout", 2.5)]),
    ({"timeout": "TIMEOUT"}, []),
    ({"retries": "three", "max_retries": "5"}, [("max_retries", 5)]),
    ({"retry_count": "2.0"}, []),
    ({}, []),
])
def test_tool_facts(keyword_args, expected):
    scanner = ast_scanner.ASTScanner("app.py", "")
    result = scanner._extract_tool_metadata(1, {}, {"arguments": {"keyword_args": keyword_args}},
                                            "")
    assert list(result.items()) == expected
    [metadata] = metadata_of("x = 1\n", record("tool.call", keyword_args=keyword_args))
    assert list((metadata or {}).items()) == expected


@pytest.mark.parametrize("source, expected", [
    ("{'a': 1, 'b': 'x', 'c': [1], 'd': {'e': 2}, 'f': g, 3: None, 'h': (1, 2), 'i': 1.5,"
     " 'j': True, 'k': -1, 'l': 1e-05}",
     "{a:1,b:x,c:[...],d:{...},f:?,3:None,h:?,i:1.5,j:True,k:?,l:1e-05}"),
    ("{**base, 'k': 'v'}", "{k:v}"),
    ("{key: 1}", "{}"),
    ("{}", "{}"),
    ("{'a,b': 'c:d'}", "{a,b:c:d}"),
    ("[1]", ""),
])
def test_dict_rendering(source, expected):
    assert ast_scanner.ASTScanner("app.py", "")._dict_to_string(ast.parse(source).body[0].value
                                                               ) == expected


def test_value_rendering():
    scanner = ast_scanner.ASTScanner("app.py", "")
    rendered = [scanner._node_to_string(ast.parse(s).body[0].value)
                for s in ("-1", "1.5", "True", "'s'", "[x]", "{}", "f(x)")]
    assert rendered == ["?", "1.5", "True", "s", "[...]", "{...}", "?"]


def test_a_text_other_than_the_scanned_one_is_parsed_anew(caplog):
    scanner = ast_scanner.ASTScanner("app.py", "x = 1\n")
    scanner.scan_source()
    other = f"{LLM_CALL}(prompt='You are new.')\n"
    [copy] = scanner.extract_metadata([record("llm.call")], [], other)
    assert copy["metadata"]["prompt_pattern"] == "You are new."
    given = [record("llm.call")]
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert scanner.extract_metadata(given, [], "x = (\n") is given
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Cannot extract metadata due to syntax error in app.py"]
