"""The records one source text yields: every rule family, their order and their places."""

import hashlib
import textwrap

import pytest

from kestrun.scanner.core import ast_scanner


@pytest.fixture(autouse=True)
def no_catalogue(monkeypatch):
    # The built-in provider table alone, whatever catalogue is installed.
    monkeypatch.setattr(ast_scanner, "PATTERN_LOADER_AVAILABLE", False)


def scan(source, path="app.py"):
    return ast_scanner.ASTScanner(path, textwrap.dedent(source)).scan_source()


def short_hash(text):
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()[:16]


def summary(records):
    return [(r["call_type"], r["callee"], r["function"], r["line"]) for r in records]


EMPTY_ARGUMENTS = {
    "positional_args": [],
    "keyword_args": {},
    "constants": [],
    "arg_variables": [],
    "nested_variables": {},
}


def test_llm_call_record_is_complete_and_ordered():
    [record] = scan("import openai\nopenai.ChatCompletion.create(model='gpt-4', messages=msgs)\n",
                    path="src\\app.py")
    assert record == {
        "file": "src\\app.py",
        "stage": "detection",
        "function": "<module>",
        "call_type": "llm.call",
        "library": "openai",
        "callee": "create",
        "line": 2,
        "confidence": 1.0,
        "arguments": {
            "positional_args": [],
            "keyword_args": {"model": "gpt-4", "messages": "msgs"},
            "constants": ["gpt-4"],
            "arg_variables": ["msgs"],
            "nested_variables": {"messages": ["msgs"]},
        },
        "feature_id": short_hash("src/app.py:2:create"),
    }
    assert list(record) == ["file", "stage", "function", "call_type", "library", "callee",
                            "line", "confidence", "arguments", "feature_id"]


@pytest.mark.parametrize(
    "source, expected",
    [
        # LLM provider table, configuration methods through an alias of the import.
        ("import google.generativeai as genai\ngenai.configure(api_key=key)\n",
         [("llm.config", "configure", "google", 1.0)]),
        ("from langchain_openai import ChatOpenAI\nChatOpenAI(model='gpt-4o')\n",
         [("llm.call", "langchain_openai.ChatOpenAI", "langchain", 1.0)]),
        ("client.chat.completions.create(messages=m)\n",
         [("llm.call", "create", "openai", 1.0)]),
        ("openai.OpenAI()\n", []),
        # HTTP endpoints: a positional URL is recorded as the address itself.
        ("requests.post('http://localhost:11434/api/generate', json={'model': 'llama3'})\n",
         [("llm.call", "post", "ollama", 0.9)]),
        ("requests.post(url='https://api.openai.com/v1/chat/completions', json=payload)\n",
         [("llm.call", "post", "vllm", 0.9)]),
        ("requests.get('http://localhost:11434/api/generate')\n", []),
    ],
)
def test_llm_rules(source, expected):
    records = scan(source)
    assert [(r["call_type"], r["callee"], r["library"], r["confidence"]) for r in records] == expected


def test_http_record_carries_the_endpoint_before_the_feature_id():
    [record] = scan("requests.post('http://localhost:11434/api/chat', json=body)\n")
    assert record["endpoint"] == "http://localhost:11434/api/chat"
    assert list(record)[-2:] == ["endpoint", "feature_id"]
    assert record["arguments"]["positional_args"] == ["'http://localhost:11434/api/chat'"]
    assert record["feature_id"] == short_hash("app.py:1:post")


@pytest.mark.parametrize(
    "source, expected",
    [
        # Tool constructors answer the matched row, registrations and invocations the call text.
        ("from langchain.agents import Tool\nTool(name='x')\n",
         [("tool.definition", "Tool", "Tool")]),
        ("registry.register(fn)\n", [("tool.definition", "registry.register", "registry.register")]),
        ("search_tool.run(q)\n", [("tool.call", "search_tool.run", "search_tool.run")]),
        # Tool.run is both a constructor and an invocation hit.
        ("Tool.run(q)\n", [("tool.definition", "Tool", "Tool"), ("tool.call", "Tool.run", "Tool.run")]),
        ("schema.validate_json(d)\n",
         [("validation", "schema.validate_json", "schema.validate_json"),
          ("validator.invocation", "validate_json", "validate_json")]),
        ("Crew(agents=a)\n", [("crew.definition", "Crew", "Crew")]),
        ("crew.kickoff()\n", [("crew.invocation", "crew.kickoff", "crew.kickoff")]),
        ("agent_executor.run(q)\n",
         [("crew.invocation", "agent_executor.run", "agent_executor.run"),
          ("agent.invocation", "agent_executor.run", "agent_executor.run")]),
        ("retriever.similarity_search(q)\n",
         [("retriever.invocation", "similarity_search", "similarity_search")]),
        # A graph record names the callee but takes its id from the full call.
        ("self.graph.invoke(state)\n",
         [("graph.invocation", "invoke", "self.graph.invoke")]),
        ("helper.run(x)\n", []),
    ],
)
def test_tool_agent_and_graph_rules(source, expected):
    records = scan(source)
    got = [(r["call_type"], r["callee"], r["feature_id"]) for r in records]
    assert got == [(t, c, short_hash(f"app.py:{records[0]['line']}:{i}")) for t, c, i in expected]
    assert all(len(r) == 9 and r["confidence"] in (1.0, 0.8) for r in records)


def test_agent_constructor_with_prompt_keywords():
    records = scan("""\
        def build():
            return Agent(
                role='Researcher',
                instructions='Summarise the report briefly',
                backstory=f'{name} works here and knows the field well',
                description='exactly twenty chars',
                **extra,
            )
        """)
    assert summary(records) == [
        ("agent.definition", "Agent", "build", 2),
        ("prompt.definition", "Agent.instructions", "build", 2),
    ]
    prompt = records[1]
    assert prompt["variable_name"] == prompt["prompt_reference"] == "instructions"
    assert prompt["feature_id"] == short_hash("app.py:2:prompt_kwarg_instructions")


def test_tool_definition_record():
    records = scan("""\
        import functools

        @tool
        @functools.lru_cache(maxsize=None)
        def search(a=0, /, query: 'Foo' = None, k: int = 5, z=-1, e=..., s='hi', *v, o=1, **kw):
            pass
        """)
    [record] = records
    assert record == {
        "file": "app.py",
        "stage": "detection",
        "function": "search",
        "call_type": "tool.definition",
        "callee": "@tool",
        "line": 3,
        "confidence": 1.0,
        "arguments": {"signature_params": [
            {"name": "query", "annotation": "'Foo'", "default": "None"},
            {"name": "k", "annotation": "int", "default": "5"},
            {"name": "z", "annotation": None, "default": "-1"},
            {"name": "e", "annotation": None, "default": "Ellipsis"},
            {"name": "s", "annotation": None, "default": "'hi'"},
        ]},
        "feature_id": short_hash("app.py:5:@tool"),
    }


@pytest.mark.parametrize(
    "decorators, expected",
    [
        ("@mcp.tool()", ["@mcp.tool"]),
        ("@get_server().tool", ["@tool"]),
        ("@app.route('/x')\n@retry", []),
        ("@functools.wraps(f)", []),
        ("@tool\n@toolkit.register", ["@tool", "@toolkit.register"]),
    ],
)
def test_tool_decorator_names(decorators, expected):
    records = scan(f"{decorators}\ndef f(x, y=2):\n    pass\n")
    assert [r["callee"] for r in records] == expected
    assert len({r["feature_id"] for r in records}) == len(records)


def test_method_tool_definition_lists_self():
    records = scan("""\
        class Kit:
            @tool
            async def lookup(self, q: str = 'x'):
                pass
        """)
    [record] = records
    assert (record["function"], record["line"]) == ("lookup", 2)
    assert record["feature_id"] == short_hash("app.py:3:@tool")
    assert record["arguments"]["signature_params"] == [
        {"name": "self", "annotation": None, "default": None},
        {"name": "q", "annotation": "str", "default": "'x'"},
    ]


def test_visit_order_follows_the_visitors_field_order():
    records = scan("""\
        @deco(deco_tool.run())
        def f(a=default_tool.run()):
            body_tool.run()
        d = {key_tool.run(): value_tool.run()}
        outer_tool.run(inner_tool.run())
        class C(base_tool.run()):
            pass
        """)
    assert summary(records) == [
        ("tool.call", "default_tool.run", "f", 2),
        ("tool.call", "body_tool.run", "f", 3),
        ("tool.call", "deco_tool.run", "f", 1),
        ("tool.call", "key_tool.run", "<module>", 4),
        ("tool.call", "value_tool.run", "<module>", 4),
        ("tool.call", "outer_tool.run", "<module>", 5),
        ("tool.call", "inner_tool.run", "<module>", 5),
        ("tool.call", "base_tool.run", "C", 6),
    ]


@pytest.mark.parametrize(
    "source, function",
    [
        ("if st.button('Go'):\n    pass\nelse:\n    my_tool.run()\n", "<handler:button:Go>"),
        ("if st.sidebar.text_input('Your name'):\n    my_tool.run()\n",
         "<handler:text_input:Your_name>"),
        ("if st.chat_input(placeholder='x'):\n    my_tool.run()\n", "<handler:chat_input:handler>"),
        ("if st.button('Step: 1'):\n    my_tool.run()\n", "<handler:button:Step:_1>"),
        ("if st.button('\"\\''):\n    my_tool.run()\n", "<handler:button:>"),
        ("if st.button('a b c d e f g h i j k l m n o p q'):\n    my_tool.run()\n",
         "<handler:button:a_b_c_d_e_f_g_h_i_j_k_l_m_n_o_>"),
        ("if st.Button('Go'):\n    my_tool.run()\n", "<module>"),
        ("if not st.button('Go'):\n    my_tool.run()\n", "<module>"),
        ("if (m := st.chat_input()):\n    my_tool.run()\n", "<module>"),
        ("def main():\n    if st.button('A'):\n        pass\n    elif st.selectbox('Pick'):\n"
         "        my_tool.run()\n", "main (in selectbox:Pick)"),
        ("if st.button('Go'):\n    def cb():\n        my_tool.run()\n", "cb (in button:Go)"),
        ("class App:\n    class Inner:\n        pass\n    my_tool.run()\n", "App"),
    ],
)
def test_handler_labels_and_enclosing_contexts(source, function):
    records = [r for r in scan(source) if r["call_type"] == "tool.call"]
    assert [r["function"] for r in records] == [function]


def test_handler_condition_is_walked_inside_the_handler():
    records = scan("if st.button('Go'):\n    pass\n")
    assert summary(records) == [("ui.event.invocation", "button", "<handler:button:Go>", 1)]
    assert records[0]["confidence"] == 0.8


def test_imports_resolve_only_calls_met_after_them():
    records = scan("""\
        def early():
            GenerativeModel()
        def setup():
            from vertexai.preview import GenerativeModel
        def late():
            GenerativeModel()
        """)
    llm = [r for r in records if r["call_type"] == "llm.call"]
    assert [(r["callee"], r["function"]) for r in llm] == [
        ("GenerativeModel", "early"),
        ("vertexai.preview.GenerativeModel", "late"),
    ]


def test_call_arguments_example():
    [record] = scan(
        "client.chat.completions.create(SYSTEM_PROMPT, f'Hi {user.name}', model='gpt-4o', "
        "temperature=0.2, max_tokens=-1, messages=[{'role': 'user', 'content': prompt}], "
        "top_p=cfg.top_p, tools=get_tools(), **extra)\n")
    arguments = record["arguments"]
    assert list(arguments) == list(EMPTY_ARGUMENTS)
    assert arguments["positional_args"] == ["SYSTEM_PROMPT", "f'Hi {user.name}'"]
    assert arguments["keyword_args"] == {
        "model": "gpt-4o",
        "temperature": "0.2",
        "max_tokens": "-1",
        "messages": "[{'role': 'user', 'content': prompt}]",
        "top_p": "cfg.top_p",
        "tools": "get_tools",
    }
    assert arguments["constants"] == ["gpt-4o", "0.2"]
    assert arguments["arg_variables"] == ["SYSTEM_PROMPT", "prompt", "cfg"]
    assert arguments["nested_variables"] == {
        "__pos_0": ["SYSTEM_PROMPT"],
        "__pos_1": ["user"],
        "messages": ["prompt"],
        "top_p": ["cfg"],
    }


@pytest.mark.parametrize(
    "call, field, expected",
    [
        ("my_tool.run()", None, EMPTY_ARGUMENTS),
        ("my_tool.run('a', 'a', \"a\")", "positional_args", ["'a'", "'a'", "'a'"]),
        ("my_tool.run('a', 'a', \"a\")", "constants", ["a"]),
        ("my_tool.run(\"'x'\", \"'\")", "constants", ["x", ""]),
        ("my_tool.run(k='a' + 'b')", "keyword_args", {"k": "a' + 'b"}),
        ("my_tool.run(*args)", "arg_variables", []),
        ("my_tool.run(*args)", "nested_variables", {}),
        ("my_tool.run(data['k'])", "nested_variables", {"__pos_0": ["data"]}),
        ("my_tool.run(x, x.y, [x, z])", "arg_variables", ["x", "z"]),
        ("my_tool.run(x, x.y, [x, z])", "nested_variables",
         {"__pos_0": ["x"], "__pos_1": ["x"], "__pos_2": ["x", "z"]}),
        ("my_tool.run(a[i:j], -x, f(g(y), k=z), {**d, k: v})", "nested_variables",
         {"__pos_0": ["a"], "__pos_2": ["y", "z"], "__pos_3": ["k", "d", "v"]}),
        ("my_tool.run(x=client.get(), n=None, b=b'x', e=...)", "keyword_args",
         {"x": "get", "n": "None", "b": "b'x'", "e": "Ellipsis"}),
        ("my_tool.run(f()(), h[0]())", "positional_args", ["<call>", "<call>"]),
    ],
)
def test_argument_records(call, field, expected):
    [record] = scan(call + "\n")
    arguments = record["arguments"]
    assert (arguments if field is None else arguments[field]) == expected


def test_bare_call_argument_renders_its_resolved_name():
    records = scan("from langchain_openai import ChatOpenAI\nmy_tool.run(llm=ChatOpenAI())\n")
    assert records[0]["arguments"]["keyword_args"] == {"llm": "langchain_openai.ChatOpenAI"}


def prompt_records(source):
    return [r for r in scan(source) if r["call_type"] == "prompt.definition"]


def test_prompt_record_fields():
    [record] = prompt_records("def f():\n    SYSTEM_PROMPT = 'Hi {name}, be brief!'\n")
    text = "Hi {name}, be brief!"
    assert record == {
        "file": "app.py",
        "stage": "detection",
        "function": "f",
        "call_type": "prompt.definition",
        "callee": "=SYSTEM_PROMPT",
        "variable_name": "SYSTEM_PROMPT",
        "prompt_reference": "SYSTEM_PROMPT",
        "prompt_file": "app.py",
        "line": 2,
        "confidence": 1.0,
        "is_fstring": False,
        "raw_text": text,
        "normalized_text": "hi {name}, be brief",
        "raw_hash": short_hash(text),
        "normalized_hash": short_hash("hi {name}, be brief"),
        "template_normalized_hash": short_hash("Hi {VAR}, be brief!"),
        "feature_id": short_hash("app.py:2:prompt_var_SYSTEM_PROMPT"),
    }


@pytest.mark.parametrize(
    "assignment, expected",
    [
        ("SYSTEM_PROMPT = 'Hi'", [("SYSTEM_PROMPT", "Hi", False)]),
        ("text = '" + "é" * 50 + "'", []),
        ("text = '" + "é" * 51 + "'", [("text", "é" * 51, False)]),
        ("text = 'two\\nlines'", [("text", "two\nlines", False)]),
        ("greeting = f'{user}'", [("greeting", "{user}", True)]),
        ("label = f'done'", []),
        ("msg = f'Dear {user.name}, hello {x!r:>10}'", [("msg", "Dear {...}, hello {x}", True)]),
        ("msg = f'{{a}} {b}'", [("msg", "{a} {b}", True)]),
        ("msg = f'{x=}'", [("msg", "x={x}", True)]),
        ("a = b = 'line\\nbreak'", [("a", "line\nbreak", False), ("b", "line\nbreak", False)]),
        ("self.prompt = 'x\\ny'", []),
        ("x, y = 'a\\nb', 'c\\nd'", []),
        ("my_prompt: str = 'x'", []),
        ("x = ''", []),
        ("x_prompt = 'abc' + 'def'", []),
        ("x_prompt = 'ab' 'cd'", [("x_prompt", "abcd", False)]),
        ("the_prompt = PromptTemplate.from_template('Answer {q}')", [("the_prompt", "Answer {q}", False)]),
        ("the_prompt = loader.load_from_template_file('x')", [("the_prompt", "x", False)]),
        ("the_prompt = PromptTemplate(template='Answer {q}')", []),
        ("the_prompt = prompttemplate('Answer')", []),
        ("the_prompt = 'Answer {q}'.format(q=1)", []),
    ],
)
def test_prompt_assignments(assignment, expected):
    records = prompt_records(assignment + "\n")
    assert [(r["variable_name"], r["raw_text"], r["is_fstring"]) for r in records] == expected


@pytest.mark.parametrize(
    "text, normalized",
    [
        ("  Hello,\tWorld!! ", " hello, world"),
        ("Wait...", "wait"),
        ("?!", ""),
        # The interpreter's white space kinds, U+001C and U+3000 among them; U+180E is not one.
        ("a\x1c\x85\u3000b\u2028\r\nc\u180e", "a b c\u180e"),
        ("ΟΔΟΣ ΟΣ.", "οδος ος"),
        ("İstanbul:", "i\u0307stanbul"),
    ],
)
def test_prompt_normalisation(text, normalized):
    [record] = prompt_records(f"my_prompt = {text!r}\n")
    assert record["normalized_text"] == normalized
    assert record["normalized_hash"] == short_hash(normalized)
    assert record["raw_hash"] == short_hash(text)


@pytest.mark.parametrize(
    "text, template",
    [
        ("Hi {name}, ${user} and %(item)s", "Hi {VAR}, {VAR} and {VAR}"),
        ("{} and %(n)d", "{} and %(n)d"),
        ("{{x}}", "{VAR}}"),
        ("{a\nb}", "{VAR}"),
    ],
)
def test_prompt_template_hash(text, template):
    [record] = prompt_records(f"my_prompt = {text!r}\n")
    assert record["template_normalized_hash"] == short_hash(template)


def test_prompt_with_a_lone_surrogate_is_hashed_instead_of_failing():
    records = scan("my_prompt = 'bad \\ud800 text'\nmy_tool.run()\n")
    assert [r["call_type"] for r in records] == ["prompt.definition", "tool.call"]
    assert records[0]["raw_text"] == "bad \ud800 text"
    assert records[0]["raw_hash"] == short_hash("bad \ud800 text")


def test_prompt_keyword_records_of_a_task_constructor():
    records = scan("Task(description=f'Write about {topic} in detail', expected_output='x')\n")
    assert summary(records) == [
        ("task.definition", "Task", "<module>", 1),
        ("prompt.definition", "Task.description", "<module>", 1),
    ]
    assert records[1]["is_fstring"] is True
    assert records[1]["raw_text"] == "Write about {topic} in detail"
