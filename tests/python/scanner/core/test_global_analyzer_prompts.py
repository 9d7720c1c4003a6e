"""GlobalAnalyzer's prompt steps: prompt text, prompt role, re-hashing and linking."""

import ast
import hashlib
import logging

import pytest

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer


def h(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def content(value_source):
    source = f"X = {value_source}\n"
    value = ast.parse(source).body[0].value
    return GlobalAnalyzer("r")._extract_prompt_content(value, source)


@pytest.mark.parametrize(
    "value_source, expected",
    [
        ('"""\nHello\n"""', "\nHello\n"),
        ('f"Hi {name!r:>10} and {x + 1}"', "Hi {...} and {...}"),
        ('PromptTemplate.from_template("Ask {q}")', "Ask {q}"),
        ('PromptTemplate(input_variables=["q"], template="T {q}")', "T {q}"),
        ("make(42)", "42"),
        ("make(None)", "None"),
        ('PromptTemplate.from_template(f"Ask {q}")', 'f"Ask {q}"'),
        ('PromptTemplate.from_template("Ask " + name)', "Ask \" + nam"),
        ("OTHER_PROMPT", "OTHER_PROMPT"),
        ("4000", "4000"),
        ('""', ""),
        ('dedent("  text")', "  text"),
        ('"Hi {}".format(name)', '"Hi {}".format(name)'),
    ],
)
def test_prompt_content(value_source, expected):
    assert content(value_source) == expected


def a_call_holding_itself():
    call = ast.parse("X = f(y)").body[0].value
    call.args.append(call)
    return call


# Arguments the rules cannot read are caught by their guard as well: logged, and no text.
@pytest.mark.parametrize(
    "value, source, expected, logged",
    [
        (None, "x", "", "Error extracting prompt content: "),
        (5, "x", "", "Error extracting prompt content: "),
        (a_call_holding_itself(), "X = f(y)", "", "Error extracting prompt content: maximum "),
        # The source is read only where a rule needs the node's own text.
        (ast.Constant(value="hi"), None, "hi", None),
        (ast.parse("X = y").body[0].value, None, "",
         "Error extracting prompt content: object of type 'NoneType' has no len()"),
    ],
    ids=["no node", "a number", "a node inside itself", "a literal", "a name"],
)
def test_prompt_content_of_arguments_it_cannot_read(caplog, value, source, expected, logged):
    with caplog.at_level(logging.DEBUG):
        assert GlobalAnalyzer("r")._extract_prompt_content(value, source) == expected
    if logged:
        assert caplog.messages[-1].startswith(logged)
    else:
        assert not caplog.messages


@pytest.mark.parametrize(
    "context, expected",
    [
        ("m = SystemMessage(content=SYSTEM_PROMPT)", "system"),
        ("m = HumanMessage(content=USER_PROMPT)", "user"),
        ("m = AIMessage(content=EXAMPLE_PROMPT)", "assistant"),
        ("m = Message(system=SYSTEM_PROMPT)", "system"),
        ("m = SystemMessage(user=SYSTEM_PROMPT)", "user"),
        ("llm.invoke(SYSTEM_PROMPT)", "unknown"),
        ("explain(SYSTEM_PROMPT)", "assistant"),
        ('p = ChatPromptTemplate.from_messages([("system", SYSTEM_PROMPT)])', "unknown"),
        ("m = SystemMessage(content=prompts.SYSTEM_PROMPT)", "system"),
        ("x = MY_SYSTEM_PROMPT_V2  # human_message", "user"),
    ],
)
def test_prompt_role(context, expected):
    names = {"USER_PROMPT", "EXAMPLE_PROMPT"}
    name = next((n for n in names if n in context), "SYSTEM_PROMPT")
    assert GlobalAnalyzer("r")._detect_prompt_role(context, name) == expected


def test_prompt_role_of_a_window_that_does_not_parse(caplog):
    with caplog.at_level(logging.DEBUG):
        role = GlobalAnalyzer("r")._detect_prompt_role(
            "    m = SystemMessage(content=SYSTEM_PROMPT)", "SYSTEM_PROMPT")
    assert role == "unknown"
    assert caplog.messages[-1].startswith("Error detecting prompt role: unexpected indent")


def linked_project(tmp_path, mention_line, node_line=30):
    lines = ["x = 1"] * 60
    lines[mention_line - 1] = "y = SYSTEM_PROMPT"
    (tmp_path / "app.py").write_text("\n".join(lines) + "\n")
    (tmp_path / "prompts.py").write_text('SYSTEM_PROMPT = """\n  Be   Brief.\n"""\n')
    analyzer = GlobalAnalyzer(tmp_path)
    analyzer.constant_table["prompts.SYSTEM_PROMPT"] = {
        "file": "prompts.py", "module": "prompts", "name": "SYSTEM_PROMPT",
        "value_hash": "old", "value_hash_normalized": "old",
        "value_hash_template_normalized": "old", "content": "", "line": 1}
    node = {"id": "n", "name": "run", "role": "llm", "file": "app.py", "line": node_line}
    graph = {"stage": "global_graph", "nodes": [node], "edges": [], "summary": {}}
    return analyzer, graph, node


@pytest.mark.parametrize("mention_line, linked", [(10, False), (11, True), (50, True),
                                                  (51, False)])
def test_link_window_around_line_30(tmp_path, mention_line, linked):
    analyzer, graph, node = linked_project(tmp_path, mention_line)
    assert analyzer._link_and_hash_prompts(graph) is graph
    assert ("metadata" in node) == linked
    assert graph["summary"] == {"prompt_definitions": 1, "prompt_links": int(linked)}


@pytest.mark.parametrize("mention_line, linked", [(20, True), (21, False)])
def test_link_window_of_line_0(tmp_path, mention_line, linked):
    analyzer, graph, node = linked_project(tmp_path, mention_line, node_line=0)
    analyzer._link_and_hash_prompts(graph)
    assert ("metadata" in node) == linked


@pytest.mark.parametrize("node_line", [2**64, -2**64, 2**63 - 1, -2**63, -41, 40])
def test_link_window_of_any_int_line_slices_as_the_interpreter(tmp_path, caplog, node_line):
    analyzer, graph, node = linked_project(tmp_path, 20, node_line=node_line)
    lines = (tmp_path / "app.py").read_text().split("\n")
    window = lines[max(0, node_line - 20):min(len(lines), node_line + 20)]
    with caplog.at_level(logging.DEBUG):
        analyzer._link_and_hash_prompts(graph)
    assert ("metadata" in node) == ("y = SYSTEM_PROMPT" in window)
    assert not [m for m in caplog.messages if m.startswith("Error linking prompts")]


def test_rehash_and_link_metadata(tmp_path, caplog):
    analyzer, graph, node = linked_project(tmp_path, 31)
    with caplog.at_level(logging.DEBUG):
        analyzer._link_and_hash_prompts(graph)
    text = "\n  Be   Brief.\n"
    entry = analyzer.constant_table["prompts.SYSTEM_PROMPT"]
    assert entry["value_hash"] == h(text) == entry["value_hash_template_normalized"]
    assert entry["value_hash_normalized"] == h("be brief")
    assert node["metadata"] == {"prompt_reference": "SYSTEM_PROMPT", "prompt_file": "prompts.py",
                                "prompt_hash": h(text), "prompt_hash_normalized": h("be brief"),
                                "prompt_role": "unknown"}
    assert "Indexed prompt: SYSTEM_PROMPT in prompts.py" in caplog.messages
    assert "Linked run to prompt SYSTEM_PROMPT (role: unknown)" in caplog.messages
    assert caplog.messages[-1] == "Prompt linking complete: 1 definitions, 1 links created"


@pytest.mark.parametrize(
    "name, qualifies",
    [("SYSTEM_PROMPT", True), ("PROMPT_TEMPLATE", True), ("PROMPTS", True),
     ("_PROMPT_1", True), ("MAX_PROMPT_TOKENS", True), ("SYSTEM_MSG", False),
     ("System_PROMPT", False)],
)
def test_prompt_constant_names(tmp_path, name, qualifies):
    (tmp_path / "p.py").write_text(f'{name} = "text"\n')
    analyzer = GlobalAnalyzer(tmp_path)
    analyzer.constant_table["p." + name] = {"file": "p.py", "name": name, "value_hash": "old"}
    analyzer._link_and_hash_prompts({"nodes": [], "summary": {}})
    assert (analyzer.constant_table["p." + name]["value_hash"] == h("text")) == qualifies


def test_deleted_file_and_counted_definitions(tmp_path, caplog):
    analyzer = GlobalAnalyzer(tmp_path)
    analyzer.constant_table["gone.SYSTEM_PROMPT"] = {"file": "gone.py", "name": "SYSTEM_PROMPT",
                                                     "value_hash": "old"}
    analyzer.file_results.append({"file": "a.py", "detections": [
        {"call_type": "prompt.definition", "variable_name": "other_prompt"},
        {"call_type": "prompt.definition", "variable_name": "instructions"},
        {"call_type": "llm.call"}]})
    graph = {"nodes": [], "summary": {"file_count": 1}}
    with caplog.at_level(logging.DEBUG):
        analyzer._link_and_hash_prompts(graph)
    missing = tmp_path / "gone.py"
    assert (f"Error extracting prompt SYSTEM_PROMPT from gone.py: [Errno 2] No such file or "
            f"directory: '{missing}'") in caplog.messages
    assert graph["summary"] == {"file_count": 1, "prompt_definitions": 2, "prompt_links": 0}
    assert analyzer.constant_table["gone.SYSTEM_PROMPT"]["value_hash"] == "old"


def test_byte_order_mark_is_dropped_when_reading(tmp_path):
    (tmp_path / "p.py").write_bytes(b'\xef\xbb\xbfSYSTEM_PROMPT = "Hi"\r\n')
    analyzer = GlobalAnalyzer(tmp_path)
    analyzer.constant_table["p.SYSTEM_PROMPT"] = {"file": "p.py", "name": "SYSTEM_PROMPT"}
    analyzer._link_and_hash_prompts({"nodes": [], "summary": {}})
    assert analyzer.constant_table["p.SYSTEM_PROMPT"]["value_hash"] == h("Hi")
