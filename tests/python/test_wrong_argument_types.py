"""Arguments of the wrong type give the interpreter's own kind of error, never the text of the
C++ library or of the binding layer, and never a crash."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

from kestrun.scanner.core import ast_scanner

PUBLIC_MODULES = [
    "kestrun.scanner.core.pattern_loader",
    "kestrun.scanner.core.ast_scanner",
    "kestrun.scanner.core.gitingest_preprocessor",
    "kestrun.scanner.core.merger",
    "kestrun.scanner.core.stage1_classifier",
    "kestrun.scanner.pipeline",
    "kestrun.scanner.scanner",
    "kestrun.scanner.commands",
    "kestrun.common.config",
    "kestrun.common.http",
    "kestrun.common.project_context",
    "kestrun.eval.client",
]
SWEEP = pathlib.Path(__file__).with_name("wrong_type_sweep.py")


def run_sweep(script, module, report, tmp_path):
    """Runs a sweep script over `module` in a child process, writing `report`: a scratch home
    and working directory, no proxy, no key, and a service address nobody listens at."""
    environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    environment.update(HOME=str(tmp_path), KESTRUN_BACKEND_URL="http://127.0.0.1:9")
    environment.pop("KESTRUN_API_KEY", None)
    return subprocess.run(
        [sys.executable, str(script), module, str(report)],
        cwd=tmp_path,
        env=environment,
        capture_output=True,
        timeout=300,
    )


@pytest.mark.parametrize("module", PUBLIC_MODULES)
def test_every_function_refuses_wrong_types_with_ordinary_errors(tmp_path, module):
    report = tmp_path / "report.jsonl"
    finished = run_sweep(SWEEP, module, report, tmp_path)
    assert finished.returncode == 0, finished.stderr.decode(errors="replace")[-2000:]
    problems = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]
    assert problems == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda g: g._deduplicate_edges(None), TypeError, "'NoneType' object is not iterable"),
        (lambda g: g._link_and_hash_prompts({"nodes": 5}), TypeError,
         "'int' object is not iterable"),
        (lambda g: g._index_constants(b"m.py", "X = 1\n"), TypeError,
         "argument should be a str or an os.PathLike object where __fspath__ returns a str, "
         "not 'bytes'"),
        (lambda g: g._index_constants("m.py", b"X = 1\n"), TypeError, "expected str, not bytes"),
        (lambda g: ast_scanner.FileWalker.walk_python_files(b"proj"), TypeError,
         "argument should be a str or an os.PathLike object where __fspath__ returns a str, "
         "not 'bytes'"),
    ],
    ids=["edges-none", "nodes-int", "bytes-path", "bytes-source", "bytes-root"],
)
def test_wrong_types_give_the_interpreters_messages(tmp_path, call, error, message):
    with pytest.raises(error) as raised:
        call(ast_scanner.GlobalAnalyzer(str(tmp_path)))
    assert str(raised.value) == message


FOREIGN_SELF_SWEEP = pathlib.Path(__file__).with_name("foreign_self_sweep.py")


@pytest.mark.parametrize("module", PUBLIC_MODULES)
def test_every_method_and_attribute_refuses_a_foreign_or_half_built_self_without_crashing(
        tmp_path, module):
    report = tmp_path / "report.txt"
    finished = run_sweep(FOREIGN_SELF_SWEEP, module, report, tmp_path)
    calls = report.read_text(encoding="utf-8").splitlines() if report.exists() else []
    assert finished.returncode == 0, (calls[-1:], finished.stderr.decode(errors="replace")[-2000:])
    assert not [call for call in calls if "no answer" in call]
    # Garbage read as state shows as an absurd allocation or an internal error.
    assert not [call for call in calls if call.endswith(("MemoryError", "SystemError"))]


# Makes an instance of one native class, gives it another class and uses it as one: its C++
# state is that of the first class.
CLASS_ASSIGNMENT = """
import sys
from kestrun.common.http import HTTPClient
from kestrun.eval.client import KestrunEvalClient
from kestrun.scanner.core.pattern_loader import PatternLoader

class OwnClient(HTTPClient):
    pass

made = {
    "PatternLoader": PatternLoader,
    "HTTPClient": lambda: HTTPClient("http://127.0.0.1:9", api_key="ks_key"),
    "KestrunEvalClient": lambda: KestrunEvalClient(api_key="ks_key",
                                                   base_url="http://127.0.0.1:9"),
}
classes = {"OwnClient": OwnClient, "HTTPClient": HTTPClient, "PatternLoader": PatternLoader,
           "KestrunEvalClient": KestrunEvalClient}
instance = made[sys.argv[1]]()
try:
    instance.__class__ = classes[sys.argv[2]]
except TypeError as error:
    print(error)
for name in ("match", "get_stats", "_build_url", "health_check", "list_providers"):
    try:
        getattr(instance, name)("x")
    except Exception:
        pass
del instance
print(type(made[sys.argv[1]]()).__name__)
"""


@pytest.mark.parametrize("made, assigned, refused", [
    ("PatternLoader", "HTTPClient", True),
    ("HTTPClient", "KestrunEvalClient", True),
    ("KestrunEvalClient", "PatternLoader", True),
    ("HTTPClient", "OwnClient", False),
])
def test_class_assignment_keeps_the_native_state_of_the_class(tmp_path, made, assigned, refused):
    finished = subprocess.run([sys.executable, "-c", CLASS_ASSIGNMENT, made, assigned],
                              cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr[-2000:]
    refusal = f"__class__ assignment: '{assigned}' object layout differs from '{made}'"
    assert (refusal in finished.stdout) == refused
    assert finished.stdout.splitlines()[-1] == made


# Takes each step of argv[2:] on a client that __init__ has not set up, made as argv[1] says,
# and prints what each raised.
HALF_BUILT_CLIENT = """
import sys
from kestrun.common.http import HTTPClient

class OwnClient(HTTPClient):
    pass

def after_a_raising_init():
    client = HTTPClient.__new__(HTTPClient)
    try:
        client.__init__(5)
    except TypeError:
        return client

made = {"new": lambda: HTTPClient.__new__(HTTPClient),
        "subclass": lambda: OwnClient.__new__(OwnClient),
        "raised": after_a_raising_init}
for step in sys.argv[2:]:
    h = made[sys.argv[1]]()
    try:
        exec(step)
        print("no error")
    except Exception as error:
        print(f"{type(error).__name__}: {error}")
"""

SET_UP = "needs a '{cls}' object that __init__ has set up"
HALF_BUILT_STEPS = [
    ("h.session", f"AttributeError: HTTPClient.session {SET_UP}"),
    ("h.base_url", f"AttributeError: HTTPClient.base_url {SET_UP}"),
    ("h.user_agent", f"AttributeError: HTTPClient.user_agent {SET_UP}"),
    ("h.timeout = 5", f"TypeError: HTTPClient.timeout {SET_UP}"),
    ("h.api_key = 'k'", f"TypeError: HTTPClient.api_key {SET_UP}"),
    ("h.base_url = 'x'", f"TypeError: HTTPClient.base_url {SET_UP}"),
    ("h.session = None", f"TypeError: HTTPClient.session {SET_UP}"),
    ("del h.timeout", "AttributeError: property 'timeout' of '{cls}' object has no deleter"),
    ("h.close()", f"TypeError: HTTPClient.close() {SET_UP}"),
    ("h.note = 1; assert h.note == 1", "no error"),
]


@pytest.mark.parametrize("made, cls", [
    ("new", "HTTPClient"), ("subclass", "OwnClient"), ("raised", "HTTPClient")])
def test_half_built_client_refuses_its_attributes(tmp_path, made, cls):
    steps = [step for step, _ in HALF_BUILT_STEPS]
    finished = subprocess.run([sys.executable, "-c", HALF_BUILT_CLIENT, made, *steps],
                              cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr[-2000:]
    assert finished.stdout.splitlines() == [
        outcome.format(cls=cls) for _, outcome in HALF_BUILT_STEPS]
