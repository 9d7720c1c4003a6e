"""Stages that run for seconds on a large input: the interpreter's other threads keep running
meanwhile, and Ctrl-C ends the stage within a fraction of a second, before it writes its output.

Each input is generated to take a second or more; the interrupted runs are child processes, so
that a stage finishing early can never interrupt the test session itself."""

import gc
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

# The interpreter hands its lock over every 5 ms; a loaded machine adds its own delays, while
# a stage that keeps the lock stalls the other threads for its whole run (seconds here).
MAX_GAP_SECONDS = 0.35
MIN_WORK_SECONDS = 0.8
MAX_INTERRUPT_SECONDS = 0.5
SIGNAL_AFTER_SECONDS = 0.3
UNTOUCHED = "previous output\n"

# Records with a long list each: cheap to generate, long to read, convert and write.
PAYLOAD = json.dumps([i * 0.5 for i in range(200)])
PROMPT_FILE = textwrap.dedent('''\
    SYSTEM_PROMPT = """You are a careful assistant. Answer the question using the context
    provided and cite the documents you used. Keep the answer short and precise."""

    def ask(client, question):
        return client.chat.completions.create(model="gpt-4o", messages=[question])
''')
RULE = "=" * 48


def ast_lines(count):
    return "".join(
        f'{{"node_id": "n{i}", "repo_relative_path": "pkg/m{i % 50}.py", "qualified_name": '
        f'"P{i}", "node_type": "prompt.constant", "payload": {PAYLOAD}}}\n'
        for i in range(count)
    )


def git_document(count):
    artifacts = ",".join(
        f'{{"path": "pkg/m{i % 50}.py", "type": "prompt_block", "content": "P{i}", '
        f'"symbol_hints": {{"repo_relative_path": "pkg/m{i % 50}.py", "variable_names": '
        f'["P{i}"]}}, "payload": {PAYLOAD}}}'
        for i in range(count)
    )
    return f'{{"artifacts": [{artifacts}]}}'


def merged_document(count):
    nodes = ",".join(
        f'{{"node_id": "n{i}", "repo_relative_path": "pkg/m{i // 10}.py", "qualified_name": '
        f'"tool_{i}", "function": "Agent{i // 10}.run", "class_context": '
        f'{json.dumps(f"Agent{i // 10}" if i % 10 == 1 else None)}, "payload": {PAYLOAD}}}'
        for i in range(count)
    )
    links = ",".join(
        f'{{"ast_node_id": "n{i}", "gitingest_artifact_id": "git:p{i}.md:prompt#judge", '
        f'"link_confidence": "hard", "evidence": []}}'
        for i in range(count)
    )
    return f'{{"ast_nodes": [{nodes}], "links": [{links}]}}'


def digest(count):
    files = "".join(f"{RULE}\nFILE: pkg/module_{i}.py\n{RULE}\n{PROMPT_FILE}\n" for i in range(count))
    return "Directory structure:\n└── repo/\n\n" + files


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """The large inputs, written once: the paths the cases' code names."""
    root = tmp_path_factory.mktemp("large")
    made = {
        "ast": root / "ast.jsonl",
        "git": root / "git.json",
        "merged": root / "classifier" / "merged.json",
        "digest": root / "digest.txt",
        "repo": root / "repo",
        "out": root / "out.json",
    }
    made["ast"].write_text(ast_lines(40_000))
    made["git"].write_text(git_document(60_000))
    made["merged"].parent.mkdir()
    made["merged"].write_text(merged_document(100_000))
    made["digest"].write_text(digest(60_000))
    # Project files the identity digests, each a sparse file that costs no disk and, digested
    # in pieces, no memory; each at the largest size that is digested.
    made["repo"].mkdir()
    for name in ("requirements.txt", "pyproject.toml", "setup.py", "setup.cfg", "package.json",
                 "Cargo.toml", "go.mod", "pom.xml", "build.gradle", ".kestrunrc"):
        with open(made["repo"] / name, "wb") as project_file:
            project_file.truncate(256 << 20)
    return {name: str(path) for name, path in made.items()}


# name: (code run before the call, the call, the file it writes or None)
CASES = {
    "load_ast_nodes": (
        "from kestrun.scanner.core import merger",
        "merger.load_ast_nodes(ast)",
        None,
    ),
    "load_git_artifacts": (
        "from kestrun.scanner.core import merger",
        "merger.load_git_artifacts(git)",
        None,
    ),
    "run_merger": (
        "from kestrun.scanner.core import merger",
        "merger.run_merger(ast, git, out)",
        "out",
    ),
    "merger main": (
        "from kestrun.scanner.core import merger\n"
        "sys.argv = ['merger', '--ast', ast, '--git', git, '--out', out]",
        "merger.main()",
        "out",
    ),
    "run_classifier": (
        "from kestrun.scanner.core import stage1_classifier",
        "stage1_classifier.run_classifier(merged, out)",
        "out",
    ),
    "classify_all_features": (
        "from kestrun.scanner.core import stage1_classifier\n"
        "with open(merged) as document:\n"
        "    merged_data = json.load(document)",
        "stage1_classifier.classify_all_features(merged_data)",
        None,
    ),
    "classifier main": (
        "from kestrun.scanner.core import stage1_classifier\n"
        "sys.argv = ['stage1_classifier', merged]",
        "stage1_classifier.main()",
        "feature",
    ),
    "run_preprocessor": (
        "from kestrun.scanner.core import gitingest_preprocessor",
        "gitingest_preprocessor.run_preprocessor(input_path=digest, output_path=out)",
        "out",
    ),
    "preprocessor main": (
        "from kestrun.scanner.core import gitingest_preprocessor\n"
        "sys.argv = ['gitingest_preprocessor', '--input', digest, '--output', out]",
        "gitingest_preprocessor.main()",
        "out",
    ),
    # A remembered key as long as a configuration file, of characters that each way of printing
    # it writes differently, in a record that shows it eight times; the scanner's module defines
    # the console handler that masks it.
    "masking a record with a long key": (
        "import io, logging\n"
        "from kestrun.common.http import HTTPClient\n"
        "from kestrun.scanner.core import ast_scanner\n"
        "[masking] = [handler for handler in logging.StreamHandler.__subclasses__()\n"
        "             if handler.__name__ == '_SecretMaskingHandler']\n"
        "key = 'ks_' + 'a\\'b\"c\\\\d\\u00e9 %/+&' * 150_000\n"
        "HTTPClient('http://127.0.0.1:1', api_key=key).close()\n"
        "record = logging.LogRecord('kestrun', logging.INFO, 'f.py', 1, '%s %r ' * 4, (key, key) * 4,\n"
        "                           None)",
        "masking(io.StringIO()).format(record)",
        None,
    ),
    "_get_repo_fingerprint": (
        "from kestrun.common import project_context",
        "project_context._get_repo_fingerprint(repo)",
        None,
    ),
}


def output_path(inputs, written):
    if written == "feature":
        return os.path.join(os.path.dirname(inputs["merged"]), "feature.json")
    return inputs[written] if written else None


def names(inputs):
    return {"json": json, "sys": sys, **inputs}


def longest_stall(work):
    """How long `work` kept a ticking thread from running at most, and how long it took."""
    gaps, done = [], threading.Event()

    def tick():
        last = time.perf_counter()
        while not done.is_set():
            time.sleep(0.001)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    ticker = threading.Thread(target=tick)
    ticker.start()
    # The cyclic collector's own pauses, which come with any large heap, are not the stage's.
    gc.disable()
    started = time.perf_counter()
    try:
        work()
    finally:
        elapsed = time.perf_counter() - started
        done.set()
        ticker.join()
        gc.enable()
    return max(gaps), elapsed


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_other_threads_run_while_a_stage_works(inputs, case, capsys):
    prepare, call, _ = case
    namespace = names(inputs)
    exec(prepare, namespace)
    # Kept until the ticking stops: freeing a large answer is the caller's own work.
    answers = []
    stall, elapsed = longest_stall(lambda: answers.append(eval(call, namespace)))
    assert elapsed > MIN_WORK_SECONDS  # long enough to show a stall
    assert stall < MAX_GAP_SECONDS


def test_other_threads_run_while_a_child_process_is_awaited(tmp_path, monkeypatch):

    slow_git = tmp_path / "bin" / "git"
    slow_git.parent.mkdir()
    slow_git.write_text("#!/bin/sh\nsleep 0.6\necho main\n")
    slow_git.chmod(0o755)
    monkeypatch.setenv("PATH", f"{slow_git.parent}{os.pathsep}{os.environ['PATH']}")
    # In a fresh interpreter: starting a child copies the page tables of the whole process, which
    # in a test run's large heap holds up every thread, whatever holds the interpreter.
    script = textwrap.dedent(f"""\
        import json, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from test_long_stages import longest_stall
        from kestrun.common import project_context
        answers = []
        stall, _ = longest_stall(lambda: answers.append(
            project_context._run_git_command(["branch"], cwd={str(tmp_path)!r})))
        print(json.dumps([answers, stall]))
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60, check=True)
    answers, stall = json.loads(done.stdout)
    assert answers == ["main"]
    # Nothing but the ticking thread needs the interpreter meanwhile.
    assert stall < 0.05


# Started from a shell in the background, the child inherits Ctrl-C ignored: it takes the
# interpreter's own handler back.
CHILD = """\
import json, os, signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)
{names}
{prepare}
print("calling", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
    os._exit(0)
print("finished", flush=True)
os._exit(0)
"""


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_ctrl_c_ends_a_stage_before_it_writes(inputs, case):
    prepare, call, written = case
    output = output_path(inputs, written)
    if output:
        with open(output, "w") as previous:
            previous.write(UNTOUCHED)
    script = CHILD.format(
        names="\n".join(f"{name} = {path!r}" for name, path in inputs.items()),
        prepare=prepare,
        call=call,
    )
    child = subprocess.Popen(
        [sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True,
    )
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(SIGNAL_AFTER_SECONDS)
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        # A main's own prints come first: the child's answer is its last line.
        answer = child.communicate(timeout=60)[0].splitlines()[-1]
        assert child.returncode == 0
    finally:
        child.kill()
        child.wait()
    assert answer != "finished"
    assert float(answer) - signalled < MAX_INTERRUPT_SECONDS
    if output:
        with open(output) as kept:
            assert kept.read() == UNTOUCHED
