"""Damaged syntax trees through every method of ASTScanner and FeatureSignatureExtractor that
takes a node, and GlobalAnalyzer._extract_prompt_content, each tree in a child process. A tree
is a seed source parsed and then damaged (fields deleted, None, of another type or another
node kind; None and foreign values in lists; the tree's own nodes shared or placed inside
themselves); the walks also run through subclasses whose visitors damage the node before they
hand it on. Python code may raise on such trees, the methods may too; a crash, or RuntimeError
"internal error", is a finding.

    .venv/bin/python tests/fuzz/fuzz_trees.py [--runs N] [--seed S] [--workers W]

Exits with status 1 when a child crashed.
"""

import ast
import json
import pathlib
import random
import sys
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import common_args  # noqa: E402
import mutations  # noqa: E402
import runner  # noqa: E402

SEEDS = [
    """
import os, openai
from langchain.prompts import ChatPromptTemplate as CPT
from . import utils
client = openai.OpenAI()
PROMPT = f"You are {role}." + "Be brief"
template = CPT.from_messages([("system", PROMPT), ("user", "{q}")])
def ask(q: str, *, model="gpt-4", **kw) -> str:
    '''Ask the model.

    More text.'''
    return client.chat.completions.create(model=model, messages=[{"role": "user", "content": q}],
                                          temperature=0.2, **kw).choices[0].message.content
""",
    """
from crewai import Agent, Task, Crew
from langchain.tools import tool
import streamlit as st

@tool
def search(query: str, limit: int = -1) -> list[str]:
    "Search the web."
    return requests.post("https://api.openai.com/v1/chat/completions", json={"q": query})

@app.route("/x", methods=["POST"])
@functools.lru_cache(maxsize=None)
async def handler(a, /, b, c=1, *args, d, e=2, **kw) -> Optional[Dict[str, int]]:
    await agent.ainvoke({"input": a})

researcher = Agent(role="r", goal="g", backstory=\"\"\"long\"\"\", tools=[search], llm=llm)
crew = Crew(agents=[researcher], tasks=[Task(description="d", agent=researcher)])
result = crew.kickoff()
if st.button("Go"):
    st.write(chain.invoke({"q": x}))
if __name__ == "__main__":
    main()
""",
    """
class Outer(BaseModel, mod.Mixin, Generic[T], metaclass=M):
    '''Docs.'''
    name: str = Field(default_factory=list)
    class Inner:
        async def run(self, x: int | None = None) -> "Result":
            return self.llm.invoke(messages[0], stop=None)
    @validator("name")
    def check(cls, v):
        guard.validate(v, rubric="r", criteria="Check accu" "racy")
        return v
retriever = vectorstore.as_retriever(search_kwargs={"k": 4}, search_type="mmr")
db = Chroma(collection_name="c", embedding_function=OpenAIEmbeddings(model="text-embedding-3"))
messages = [SystemMessage(content="sys"), HumanMessage(content=f"{a!r:>{w}}")]
graph.add_edge("a", "b"); app = graph.compile(); app.invoke(state)
x = lambda y, *z: y[1:2, ::3]
global g
del a[0], b.c
for i, (j, k) in enumerate(pairs):
    with open(p) as f, lock:
        try:
            yield from gen()
        except* ValueError as e:
            raise RuntimeError() from e
        finally:
            pass
match command:
    case Point(x=0, y=yy) | [1, *rest] | {"k": v, **others} if v > 0:
        pass
    case str() as s:
        pass
type Alias[T: int, *Ts, **P] = dict[T, P]
""",
]

SCANNER_NODE_METHODS = [
    "visit_Import", "visit_ImportFrom", "visit_ClassDef", "visit_FunctionDef",
    "visit_AsyncFunctionDef", "visit_If", "visit_Call", "visit_Assign",
    "_detect_streamlit_handler", "_get_call_name", "_extract_first_string_arg",
    "extract_call_arguments", "_extract_prompt_from_value", "_extract_call_info",
    "_get_full_attribute_name", "_check_tool_decorators", "_get_decorator_name",
    "_extract_prompt_metadata", "_extract_prompt_from_node", "_analyze_messages_list",
    "_dict_to_string", "_node_to_string",
]
SCANNER_LINE_METHODS = [
    "_extract_llm_metadata", "_extract_retriever_metadata", "_extract_vectorstore_schema",
    "_extract_validator_metadata",
]
EXTRACTOR_NODE_METHODS = [
    "visit_Module", "visit_ClassDef", "visit_FunctionDef", "visit_AsyncFunctionDef",
    "_parse_args", "_get_return_annotation", "_ast_to_str", "_first_line_docstring",
    "_extract_imports",
]
# Per node: the methods above, _extract_nested_variables, _extract_prompts_from_kwargs,
# _visit_function, _decorator_names and _extract_prompt_content.
CALLS_PER_NODE = len(SCANNER_NODE_METHODS) + len(EXTRACTOR_NODE_METHODS) + 5
# Per tree: two walks of each class (plain and through editing visitors) and the line map.
CALLS_PER_TREE = 5

CHILD = f"""
import sys
sys.path.insert(0, {str(HERE)!r})
import fuzz_trees

def run(path):
    fuzz_trees.exercise(path)
"""


class InternalError(Exception):
    """A method answered with the binding's last-resort error."""


def damaged_tree(case):
    tree = ast.parse(SEEDS[case["seed"]])
    return mutations.damage_tree(tree, random.Random(case["mutation"]), case["edits"])


def lines_of(nodes):
    """The lines the line methods are asked about: every int line number in the tree."""
    return sorted({n.lineno for n in nodes if type(getattr(n, "lineno", None)) is int})


def planned_calls(case):
    """How many calls `exercise` makes for `case` (the same tree, built again)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        nodes = mutations.distinct_nodes(damaged_tree(case))
    return (len(nodes) * CALLS_PER_NODE + len(lines_of(nodes)) * len(SCANNER_LINE_METHODS)
            + CALLS_PER_TREE)


def editing(cls, rng):
    """A subclass of `cls` whose visit damages one node in ten before handing it on."""

    class Editing(cls):
        def visit(self, node):
            if rng.random() < 0.1:
                mutations.damage_tree(node, rng, 1)
            return super().visit(node)

    return Editing


def exercise(path):
    from kestrun.scanner.core.ast_scanner import (ASTScanner, FeatureSignatureExtractor,
                                                   GlobalAnalyzer)

    warnings.simplefilter("ignore")
    case = json.loads(pathlib.Path(path).read_text())
    source = SEEDS[case["seed"]]
    tree = damaged_tree(case)
    internal = []

    def call(method, *args):
        try:
            method(*args)
        except RecursionError:
            pass
        except RuntimeError as error:
            if "internal error" in str(error):
                internal.append(method.__name__)
        except Exception:
            pass

    nodes = mutations.distinct_nodes(tree)
    scanner = ASTScanner(path, source)
    extractor = FeatureSignatureExtractor(path)
    analyzer = GlobalAnalyzer(str(pathlib.Path(path).parent))
    for node in nodes:
        for name in SCANNER_NODE_METHODS:
            call(getattr(scanner, name), node)
        call(scanner._extract_nested_variables, node, [])
        call(scanner._extract_prompts_from_kwargs, node, "ChatPromptTemplate")
        for name in EXTRACTOR_NODE_METHODS:
            call(getattr(extractor, name), node)
        call(extractor._visit_function, node, False)
        call(extractor._decorator_names, getattr(node, "decorator_list", [node]))
        call(analyzer._extract_prompt_content, node, source)
    line_map = {}

    def build_map():
        line_map.update(scanner._build_line_to_node_map(tree))

    call(build_map)
    arg_data = {"feature_id": "f", "arguments": {}}
    for line in lines_of(nodes):
        for name in SCANNER_LINE_METHODS:
            arguments = [line, line_map]
            if name != "_extract_vectorstore_schema":
                arguments.append(arg_data)
            arguments.append(source)
            if name == "_extract_validator_metadata":
                arguments.append(None)
            call(getattr(scanner, name), *arguments)
    call(ASTScanner(path, source).visit, tree)
    call(FeatureSignatureExtractor(path).visit, tree)
    rng = random.Random(case["mutation"])
    call(editing(ASTScanner, rng)(path, source).visit, tree)
    call(editing(FeatureSignatureExtractor, rng)(path).visit, tree)
    if internal:
        raise InternalError(", ".join(sorted(set(internal))))


def cases(rng, runs):
    for _ in range(runs):
        yield {"seed": rng.randrange(len(SEEDS)), "mutation": rng.randrange(2**32),
               "edits": rng.randint(1, 4)}


def run(cases_to_run, workers):
    """Runs the cases; returns the report and the number of calls they made."""
    cases_to_run = list(cases_to_run)
    inputs = (json.dumps(case).encode() for case in cases_to_run)
    empty = json.dumps({"seed": 0, "mutation": 0, "edits": 0}).encode()
    report = runner.fuzz("trees", CHILD, inputs, empty, ".json", workers)
    return report, sum(map(planned_calls, cases_to_run))


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    started = time.perf_counter()
    report, calls = run(cases(random.Random(args.seed), args.runs), args.workers)
    report.print()
    print(f"  {report.runs} trees, {calls} calls, {len(report.crashes)} crashes,"
          f" {time.perf_counter() - started:.0f} s")
    if report.crashes:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
