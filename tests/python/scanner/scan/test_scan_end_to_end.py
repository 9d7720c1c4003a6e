"""Scans of the fixture repository with every stage real: the pipeline, the scanner service,
the scan command's handlers and the top-level command line in a fresh interpreter."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import types
from urllib.parse import quote

import pytest

from key_forms import ENCODINGS, lines_showing
from live_processes import processes_in, wait_for
from stub_server import closed_port_url

# gitingest's ignore rules go through a pattern factory that its pathspec version deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")

STAGE_FILES = [
    "ast_output.jsonl",
    "customer_prompts.json",
    "gitingest_output.txt",
    "gitingest_metadata.json",
    "context.json",
    "feature.json",
]
SCAN_FILES = [*STAGE_FILES, "scan_context.json"]


def read_json(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def test_pipeline_links_the_prompt_in_code_to_its_digest_artifact(pipeline, scan_repo, tmp_path, capsys):
    out = tmp_path / "out"
    outputs = pipeline.run_local_pipeline(str(scan_repo), str(out))

    assert outputs == {key: str(out / name) for key, name in zip(
        ["ast_output", "customer_prompts", "gitingest_output", "gitingest_metadata", "context", "feature"],
        STAGE_FILES,
    )}
    assert capsys.readouterr().out == "", "a quiet run prints nothing of its own"

    records = [json.loads(line) for line in (out / "ast_output.jsonl").read_text(encoding="utf-8").split("\n")]
    assert records[-1]["stage"] == "global_metadata"
    prompts = read_json(out / "customer_prompts.json")
    assert [(p["name"], p["file"]) for p in prompts["prompts"]] == [
        ("SUMMARY_PROMPT", "app/summarize.py"),
        ("JUDGE_PROMPT", "app/judge.py"),
        ("SYSTEM_PROMPT", "app/assistant.py"),
    ]

    digest = (out / "gitingest_output.txt").read_text(encoding="utf-8")
    assert re.findall(r"^FILE: (.*)$", digest, re.M) == [
        "requirements.txt", "app/assistant.py", "app/judge.py", "app/summarize.py",
        "config/settings.yaml", "prompts/triage.txt",
    ]
    metadata = read_json(out / "gitingest_metadata.json")
    assert metadata["summary"]["total_files"] == 6
    artifact_types = {(a["path"], a["type"]) for a in metadata["artifacts"]}
    assert {("prompts/triage.txt", "prompt_block"), ("config/settings.yaml", "config_file"),
            ("requirements.txt", "dependency_file")} <= artifact_types

    context = read_json(out / "context.json")
    nodes = {node["node_id"]: node for node in context["ast_nodes"]}
    links = {nodes[link["ast_node_id"]]["qualified_name"]: link for link in context["links"]}
    system_prompt = links["app.assistant.SYSTEM_PROMPT"]
    assert system_prompt["gitingest_artifact_id"] == "git:app/assistant.py:prompt_block#SYSTEM_PROMPT"
    assert system_prompt["link_confidence"] == "hard"
    assert nodes[system_prompt["ast_node_id"]]["raw_hash"] == prompts["prompts"][2]["hash"]

    features = read_json(out / "feature.json")
    assert {f["repo_relative_path"]: f["feature_kind"] for f in features} == {
        "app/summarize.py": "generic_llm_feature",
        "app/judge.py": "validation_pipeline",
        "app/assistant.py": "generic_llm_feature",
    }
    judge = next(f for f in features if f["repo_relative_path"] == "app/judge.py")
    assert judge["has_llm_judge"] and not judge["has_tools"]


def test_requirement_by_address_reaches_the_artifacts_without_its_credentials(pipeline, scan_repo, tmp_path):
    with open(scan_repo / "requirements.txt", "a", encoding="utf-8") as requirements:
        requirements.write("kit @ git+https://deploy:T0K=EN@git.example.test/org/kit.git?ref=T0K#egg=kit\n")
    out = tmp_path / "out"
    pipeline.run_local_pipeline(str(scan_repo), str(out))

    clean = "kit @ git+https://git.example.test/org/kit.git"
    metadata = read_json(out / "gitingest_metadata.json")
    [requirements] = [a for a in metadata["artifacts"] if a["path"] == "requirements.txt"]
    assert requirements["dependencies"][-1] == clean
    context = (out / "context.json").read_text(encoding="utf-8")
    assert clean in context
    for name in ("gitingest_metadata.json", "context.json", "feature.json"):
        written = (out / name).read_text(encoding="utf-8")
        assert "deploy" not in written and "T0K" not in written, name


def test_a_single_file_ends_the_run_in_the_source_analysis(pipeline, scan_repo, tmp_path):
    with pytest.raises(ValueError, match="^Global mode requires a directory, not a single file$"):
        pipeline.run_local_pipeline(scan_repo / "app" / "judge.py", tmp_path / "out")
    assert list((tmp_path / "out").iterdir()) == []


@pytest.mark.parametrize("address_like", ["src/github.com/org/repo", "mirrors/repo.git"])
def test_folder_named_like_an_address_gives_the_same_digest(pipeline, scan_repo, tmp_path, address_like):
    plain = shutil.copytree(scan_repo, tmp_path / "plain" / pathlib.Path(address_like).name)
    odd = shutil.copytree(scan_repo, tmp_path / address_like)

    digests = []
    for folder, out in ((plain, tmp_path / "plain_out"), (odd, tmp_path / "odd_out")):
        out.mkdir()
        digests.append(pipeline.run_gitingest(folder, out).read_text(encoding="utf-8"))
    assert "FILE: app/assistant.py" in digests[0]
    assert digests[1] == digests[0]


def test_cmd_scan_scans_locally(commands, workdir, scan_repo, capsys):
    args = types.SimpleNamespace(path=str(scan_repo), api_key=None, project=None, backend_url=None,
                                 output_dir=None, skip_upload=True, verbose=False)
    assert commands.cmd_scan(args) == 0

    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == f"🔍 Scanning {scan_repo}..."
    assert re.fullmatch(r"✅ Scan completed: scan_repo_\d{8}_\d{6}", lines[1])
    assert lines[2:] == ["   Output directory: kestrun_output/scans/latest"]
    latest = workdir / "kestrun_output/scans/latest"
    assert sorted(p.name for p in latest.iterdir()) == sorted(SCAN_FILES)

    version = read_json(latest / "context.json")["scan_version_id"]
    scan_context = read_json(latest / "scan_context.json")
    assert scan_context["scan_id"] == lines[1].removeprefix("✅ Scan completed: ")
    assert (scan_context["project_name"], scan_context["environment"]) == ("scan_repo", "development")
    assert scan_context["project_context"]["scan_version_id"] == version
    state = read_json(scan_repo / ".kestrun/state.json")
    assert state["last_scan_version_id"] == version


def test_run_scan_uploads_every_scan_file(commands, workdir, scan_repo, server, capsys):
    server.reply(200, json={"scan": "accepted"})
    config = {"api_key": "secret", "project_name": "support", "backend_url": server.url, "scan_dir": "scans"}
    assert commands.run_scan(types.SimpleNamespace(path=str(scan_repo)), config) == 0

    assert capsys.readouterr().out.splitlines()[-2:] == [
        "   Output directory: scans/latest",
        f"   Files uploaded: {len(SCAN_FILES)}",
    ]
    [request] = server.requests
    assert request.path == "/api/v1/scans/upload/support"
    assert [re.search(rb'filename="([^"]+)"', part).group(1).decode()
            for part in request.body.split(b"Content-Disposition")[1:]] == SCAN_FILES


def test_second_scan_replaces_latest(commands, workdir, scan_repo):
    args = types.SimpleNamespace(path=str(scan_repo), api_key=None, project="p", backend_url=None,
                                 output_dir="scans", skip_upload=True, verbose=False)
    assert commands.cmd_scan(args) == 0
    # What a write cut short leaves beside its file.
    (workdir / "scans/latest/.tmp-8163").write_text("from the first scan", encoding="utf-8")
    first_version = read_json(workdir / "scans/latest/context.json")["scan_version_id"]
    assert commands.cmd_scan(args) == 0
    latest = workdir / "scans/latest"
    assert sorted(p.name for p in latest.iterdir()) == sorted(SCAN_FILES)
    second_version = read_json(latest / "context.json")["scan_version_id"]
    assert second_version != first_version
    # The second capture carries the first scan's version from the state file; the document
    # shows the new one in that same place.
    keys = list(read_json(latest / "scan_context.json")["project_context"].items())
    assert keys[[key for key, _ in keys].index("is_git_repo") + 1] == ("scan_version_id", second_version)


def test_scans_of_the_working_directory_leave_kestruns_own_files_out_of_the_digest(commands, scan_repo, monkeypatch):
    for name in [name for name in os.environ if name.startswith("KESTRUN_")]:
        monkeypatch.delenv(name)
    monkeypatch.chdir(scan_repo)
    (scan_repo / ".kestrunrc").write_text('{"api_key": "kr-root-secret"}', encoding="utf-8")
    for deeper in ("sub/.kestrunrc", "sub/kestrun_output/x", "sub/.kestrun/y"):
        (scan_repo / deeper).parent.mkdir(parents=True, exist_ok=True)
        (scan_repo / deeper).write_text("kept\n", encoding="utf-8")
    (scan_repo / "kestrun_output/traces").mkdir(parents=True)
    (scan_repo / "kestrun_output/traces/trace.json").write_text("{}", encoding="utf-8")
    args = types.SimpleNamespace(path=".", api_key=None, project=None, backend_url=None,
                                 output_dir=None, skip_upload=True, verbose=False)
    digest = scan_repo / "kestrun_output/scans/latest/gitingest_output.txt"

    assert commands.cmd_scan(args) == 0
    first = digest.read_text(encoding="utf-8")
    assert commands.cmd_scan(args) == 0
    assert digest.read_text(encoding="utf-8") == first
    assert (scan_repo / ".kestrun/state.json").exists()
    assert sorted(re.findall(r"^FILE: (.*)$", first, re.M)) == sorted([
        "requirements.txt", "app/assistant.py", "app/judge.py", "app/summarize.py",
        "config/settings.yaml", "prompts/triage.txt", "sub/.kestrunrc",
    ])
    assert "kr-root-secret" not in first


@pytest.mark.parametrize("first_from, first_target, second_from, second_target", [
    (".", ".", "..", "scan_repo"),
    ("app", "..", ".", "."),
], ids=["inside, then outside", "a subfolder, then the root"])
def test_rescan_leaves_the_earlier_scans_outputs_out_of_the_digest(
        commands, scan_repo, monkeypatch, first_from, first_target, second_from, second_target):
    for name in [name for name in os.environ if name.startswith("KESTRUN_")]:
        monkeypatch.delenv(name)

    def scan(where, target):
        monkeypatch.chdir(scan_repo / where)
        args = types.SimpleNamespace(path=target, api_key=None, project=None, backend_url=None,
                                     output_dir=None, skip_upload=True, verbose=False)
        assert commands.cmd_scan(args) == 0
        return (scan_repo / where / "kestrun_output/scans/latest/gitingest_output.txt").read_text(encoding="utf-8")

    first = scan(first_from, first_target)
    second = scan(second_from, second_target)

    assert re.findall(r"^FILE: (.*)$", second, re.M) == re.findall(r"^FILE: (.*)$", first, re.M) == [
        "requirements.txt", "app/assistant.py", "app/judge.py", "app/summarize.py",
        "config/settings.yaml", "prompts/triage.txt",
    ]


def fresh_interpreter(code_or_args, cwd, module=False, timeout=120, **environment):
    """Runs a new interpreter; its token-estimate download is refused by a closed local port."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY=closed_port_url(), HTTP_PROXY=closed_port_url(), NO_PROXY="")
    env.update(environment)
    command = [sys.executable, "-m", *code_or_args] if module else [sys.executable, "-c", code_or_args]
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - (INFO|WARNING) - .*")


def test_command_line_shows_the_analysis_log_in_its_own_format(workdir, scan_repo):
    done = fresh_interpreter(["kestrun", "scan", str(scan_repo), "--skip-upload"], workdir, module=True)

    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[2] == "   Output directory: kestrun_output/scans/latest"
    log = done.stderr.splitlines()
    assert log and all(LOG_LINE.fullmatch(line) for line in log), done.stderr
    assert log[-1].endswith(" - INFO - Results written to: kestrun_output/scans/latest/ast_output.jsonl")


@pytest.mark.parametrize(
    "console",
    [{"PYTHONIOENCODING": "ascii"}, {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0"}],
    ids=["ascii-encoding", "c-locale"],
)
def test_a_console_that_cannot_show_the_markers_still_scans(workdir, scan_repo, console):
    done = fresh_interpreter(["kestrun", "scan", str(scan_repo), "--skip-upload"], workdir, module=True,
                             **console)

    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == f"? Scanning {scan_repo}..."
    assert lines[1].startswith("? Scan completed: ")
    assert (workdir / "kestrun_output/scans/latest/feature.json").is_file()


def test_broken_configuration_file_is_reported_by_the_scans_own_reads_only(workdir, scan_repo):
    (workdir / ".kestrunrc").write_text("{bad", encoding="utf-8")
    done = fresh_interpreter(["kestrun", "scan", str(scan_repo), "--skip-upload"], workdir, module=True)

    assert done.returncode == 0, done.stderr
    warning = (f"Warning: Could not read config file {workdir / '.kestrunrc'}: Expecting property "
               "name enclosed in double quotes: line 1 column 2 (char 1)")
    # Three reads before the scan starts and the project context's during it report the file;
    # the digest step's read, for the output directories only, adds no line.
    assert done.stdout.splitlines().count(warning) == 4, done.stdout


@pytest.mark.parametrize("key, typed", [
    ("ks_live_zyx98765", str),
    *(("ks_ab+cd/ef12==", encode) for encode in ENCODINGS.values()),
], ids=["key", *(f"reserved-key-{name}" for name in ENCODINGS)])
def test_no_line_of_a_verbose_scan_shows_the_key(workdir, scan_repo, server, key, typed):
    server.reply(501)
    done = fresh_interpreter(["kestrun", "scan", str(scan_repo), "--api-key", key, "-v"], workdir, module=True,
                             KESTRUN_BACKEND_URL=f"{server.url}/?api_key={typed(key)}", NO_PROXY="127.0.0.1")

    assert done.returncode == 0, done.stderr
    # The HTTP library's own line about the upload is there, as the debug level shows it.
    assert [line for line in done.stderr.splitlines() if line.endswith(' HTTP/1.1" 501 0')], done.stderr
    assert lines_showing(done.stdout, key) == lines_showing(done.stderr, key) == []
    assert re.fullmatch(r"   Status URL: http://127\.0\.0\.1:\d+/\?api_key=\*\*\*/scans/\w+/status",
                        done.stdout.splitlines()[-1])


# Records of other loggers that show the key of a request sent before: in their arguments, their
# exception and their stack (the source line that holds the key); a handler the program adds
# after kestrun's gets them as they were.
LOG_RECORDS_WITH_THE_KEY = """
import logging, os, sys
from urllib.parse import quote
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient

logging.getLogger().setLevel(logging.DEBUG)
log = logging.getLogger("app")


def call(key):
    with HTTPClient(os.environ["ADDRESS"] + "/?api_key=" + quote(key), api_key=key) as client:
        client.get("/x")
    logging.getLogger().addHandler(logging.StreamHandler(sys.stdout))
    log.warning("key %s in %r", key, {"api_key": quote(key, safe="")})
    try:
        raise ValueError("bad key " + quote(quote(key)))
    except ValueError:
        log.exception("failed")
    log.info("done", stack_info=True)


call("KEY")
"""


def test_the_console_log_masks_the_key_in_records_of_every_logger(tmp_path, server):
    key = "ks_ab+cd/ef12=="
    (tmp_path / "app.py").write_text(LOG_RECORDS_WITH_THE_KEY.replace("KEY", key), encoding="utf-8")
    done = fresh_interpreter("import runpy; runpy.run_path('app.py')", tmp_path, ADDRESS=server.url,
                             NO_PROXY="127.0.0.1")

    assert done.returncode == 0, done.stderr
    assert lines_showing(done.stderr, key) == [], done.stderr
    for shown in ['"GET /?api_key=***/x HTTP/1.1" 200', "key *** in {'api_key': '***'}",
                  "ValueError: bad key ***", 'call("***")']:
        assert shown in done.stderr, done.stderr
    assert f"key {key} in {{'api_key': '{quote(key, safe='')}'}}" in done.stdout, done.stdout
    for shown in [f"ValueError: bad key {quote(quote(key))}", f'call("{key}")']:
        assert shown in done.stdout, done.stdout


# The key of a request sent before, which kestrun's console handler masks from then on.
AFTER_A_REQUEST_WITH_THE_KEY = """
import logging, os
from urllib.parse import quote
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient

key = os.environ["KEY"]
with HTTPClient(os.environ["ADDRESS"], api_key=key) as client:
    client.get("/x")
log = logging.getLogger("app")
"""

# A record whose arguments do not fit its message: the handler reports it with its message and
# arguments as given, a mapping's as well.
RECORDS_THAT_FAIL_TO_FORMAT = AFTER_A_REQUEST_WITH_THE_KEY + """
address = "http://h/?api_key=" + quote(key, safe="")
log.warning("no room for %s", address, 1)
log.warning("%(address)s %(port)d", {"address": address, "port": "80"})
"""


def test_a_record_that_fails_to_format_is_reported_with_the_key_masked(tmp_path, server):
    key = "ks_ab+cd/ef12=="
    done = fresh_interpreter(RECORDS_THAT_FAIL_TO_FORMAT, tmp_path, ADDRESS=server.url, KEY=key,
                             NO_PROXY="127.0.0.1")

    assert done.returncode == 0, done.stderr
    assert lines_showing(done.stderr, key) == [], done.stderr
    for shown in ["Message: 'no room for %s'\nArguments: ('http://h/?api_key=***', 1)",
                  "Message: '%(address)s %(port)d'\nArguments: {'address': 'http://h/?api_key=***', "
                  "'port': '80'}"]:
        assert shown in done.stderr, done.stderr


# A record the handler fails to show while another error, one that shows the key, is handled:
# the report prints the message, the arguments and the traceback of both errors.
FAILING_WHILE_HANDLING_AN_ERROR = AFTER_A_REQUEST_WITH_THE_KEY + """
def fail(*args):
    raise ValueError("err " + quote(quote(key)))

class Failing(logging.Formatter):
    pass

BREAK
logging.getLogger().handlers[0].setFormatter(Failing())
try:
    raise KeyError(quote(key, safe=""))
except KeyError:
    RECORD
"""

SHOWN_IN_EVERY_REPORT = ["Arguments: ('***',)", "KeyError: '***'"]

FAILING_RECORDS = {
    "exception-that-fails-to-render": (
        "", 'log.error("key %s", key, exc_info=(ValueError, "x", None))', SHOWN_IN_EVERY_REPORT),
    "formatException-raises": (
        "Failing.formatException = fail", 'log.exception("key %s", key)',
        [*SHOWN_IN_EVERY_REPORT, "ValueError: err ***"]),
    "format-raises": (
        "Failing.format = fail", 'log.error("key %s", key)', [*SHOWN_IN_EVERY_REPORT, "ValueError: err ***"]),
}


@pytest.mark.parametrize("breaking, record, shown", FAILING_RECORDS.values(), ids=FAILING_RECORDS.keys())
def test_the_report_of_a_record_that_fails_to_show_masks_the_key(tmp_path, server, breaking, record, shown):
    key = "ks_ab+cd/ef12=="
    code = FAILING_WHILE_HANDLING_AN_ERROR.replace("BREAK", breaking).replace("RECORD", record)
    done = fresh_interpreter(code, tmp_path, ADDRESS=server.url, KEY=key, NO_PROXY="127.0.0.1")

    assert done.returncode == 0, done.stderr
    assert "--- Logging error ---" in done.stderr, done.stderr
    assert lines_showing(done.stderr, key) == [], done.stderr
    for text in shown:
        assert text in done.stderr, done.stderr


# Keys remembered as a case says, each case's text then logged in a record and in one whose
# arguments do not fit its message (reported with them in repr form); one interpreter logs every
# case, each after a line of its own. A key is remembered once a request sent it, once a client
# holds it (no request made), or once an evaluation is given it, even one its checks refuse.
MASKING_LOGGED = """
import json, logging, os, sys
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient
from kestrun.common.exceptions import ValidationError
from kestrun.eval.client import KestrunEvalClient

address = os.environ["ADDRESS"]


def evaluation_client(**keys):
    return KestrunEvalClient(project_name="p", base_url=address, **{"api_key": "ks_eval_client_1", **keys})


def remember(how, key):
    if how == "request":
        try:
            HTTPClient(base_url=address, api_key=key).get("/x")
        except Exception:
            pass
    elif how == "client":
        HTTPClient(base_url=address, api_key=key)
    elif how == "evaluation client":
        evaluation_client(api_key=key)
    elif how == "client's OpenAI key":
        evaluation_client(openai_api_key=key)
    elif how.startswith("refused "):
        try:
            getattr(evaluation_client(), how.split()[1])([], ["coherence"], openai_api_key=key)
        except ValidationError:
            pass
    else:
        try:
            evaluation_client().evaluate([{"input": "i", "output": "o"}], ["coherence"], openai_api_key=key)
        except Exception:
            pass


log = logging.getLogger("app")
for how, keys, shown in json.loads(os.environ["CASES"]):
    for key in keys:
        remember(how, key)
    sys.stderr.write("=== case\\n")
    log.warning("%s", shown)
    log.error("m %s %s", shown)
"""

LONG_KEY = "ks_live_zyx98765abcdef"
LETTERS_KEY = "hQzKpWmRtXvBnLcYdFgJ"
SHORT_KEY = "k9_Zq"
PRINTED_KEY = 'ks_q"u\u00e9\u4e2d_1234'


def beside(before, after, key=LONG_KEY, masked=True):
    return "request", [key], before + key + after, before + ("***" if masked else key) + after


NEIGHBOURS = {
    "curly quotes": ("key \u201c", "\u201d"),
    "no-break space": ("key:\u00a0", ""),
    "bold colour code": ("key \x1b[1m", "\x1b[0m"),
    "ellipsis": ("key ", "\u2026"),
    "guillemets": ("\u00ab", "\u00bb"),
    "ideographic space and full stop": ("key\u3000", "\u3002"),
    "corner brackets": ("\u300c", "\u300d"),
    "zero-width space": ("\u200b", "\u200b"),
    "full-width colon": ("key\uff1a", ""),
    "dashes": ("\u2014", "\u2013"),
    "arrows": ("\u2192", "\u2190"),
    "Chinese": ("\u4f7f\u7528\u5bc6\u94a5", "\u8fde\u63a5"),
    "Japanese": ("API\u30ad\u30fc", "\u3092"),
    "Thai": ("\u0e04\u0e35\u0e22\u0e4c", "\u0e16\u0e39\u0e01\u0e15\u0e49\u0e2d\u0e07"),
    "Korean particle": ("\ud0a4 ", "\uac00"),
    "ESC(B, the character set tput sgr0 restores": ("\x1b(B", ""),
    "ESC 8": ("\x1b8", ""),
    "ESC c": ("\x1bc", ""),
    "8-bit CSI": ("\x9b1m", ""),
    "percent-encoded colon": ("/keys/id%3A", ""),
    "percent-encoded quotes": ("?q=%22", "%22"),
    "percent-encoded blank": ("%20", ""),
}

# Neighbours that go on a word: a long key is masked beside them too, a short one stays.
IN_THE_SAME_WORD = {
    "hyphens": ("-", "-"),
    "underscores": ("_", "_"),
    "letter": ("X", ""),
    "digits": ("1", "2"),
    "accented letter": ("\u00e9", ""),
    "ideograph": ("", "\u4e2d"),
}

MASKING_CASES = {
    **{name: beside(*neighbours) for name, neighbours in NEIGHBOURS.items()},
    **{name: beside(*neighbours) for name, neighbours in IN_THE_SAME_WORD.items()},
    **{f"kept-short-key-{name}": beside(*neighbours, key=SHORT_KEY, masked=False)
       for name, neighbours in IN_THE_SAME_WORD.items()},
    "kept-short-key-Chinese": beside(*NEIGHBOURS["Chinese"], key=SHORT_KEY, masked=False),
    "kept-plain-word-of-another-script": beside("", "hof", key="Stra\u00dfenbahn", masked=False),
    "ASCII letters only": beside("key ", ".", key=LETTERS_KEY),
    "json.dumps": ("request", [PRINTED_KEY], json.dumps({"key": PRINTED_KEY}), '{"key": "***"}'),
    "json.dumps without ensure_ascii":
        ("request", [PRINTED_KEY], json.dumps({"key": PRINTED_KEY}, ensure_ascii=False), '{"key": "***"}'),
    "repr of its bytes": ("request", [PRINTED_KEY], repr(PRINTED_KEY.encode()), "b'***'"),
    "ascii()": ("request", [PRINTED_KEY], ascii(PRINTED_KEY), "'***'"),
    "a map, and the error report's repr of it":
        ("request", ["ks_a\\b\x01_1234"], repr({"api_key": "ks_a\\b\x01_1234"}), "{'api_key': '***'}"),
    "remembered with white space around it": ("request", ["ks_pad_5678zz "], "key ks_pad_5678zz.", "key ***."),
    "head of a longer key":
        ("request", ["ks_prod_1234", "ks_prod_1234.prod_99999"], "key ks_prod_1234.prod_99999", "key ***"),
    "client made, no request": ("client", ["ks_made_only_42"], "key ks_made_only_42", "key ***"),
    "evaluation client made": ("evaluation client", ["ks_eval_only_42"], "key ks_eval_only_42", "key ***"),
    "evaluation client's OpenAI key":
        ("client's OpenAI key", ["sk-openai-client-42"], "key sk-openai-client-42", "key ***"),
    "OpenAI key of one evaluation": ("call's OpenAI key", ["sk-openai-call-42"], "key sk-openai-call-42", "key ***"),
    **{f"OpenAI key of one {method} its checks refuse":
       (f"refused {method}", [f"sk-refused-{method}-42"], f"key sk-refused-{method}-42", "key ***")
       for method in ("evaluate", "evaluate_trace", "evaluate_async")},
    "kept-ordinary record": ("request", [], "GET /v2/runs/r1 200 \u4e2d\u6587 ks_ caf\u00e9 'q'", None),
}


def shown_per_case(script, cases, folder):
    """What the console showed for each case, after the line that begins it, in their order."""
    done = fresh_interpreter(script, folder, ADDRESS=closed_port_url(), CASES=json.dumps(cases),
                             PYTHONIOENCODING="utf-8")
    assert done.returncode == 0, done.stderr
    _, *shown = done.stderr.split("=== case\n")
    assert len(shown) == len(cases), done.stderr
    return shown


@pytest.fixture(scope="module")
def masking_logged(tmp_path_factory):
    """What the console showed for each case, by its name."""
    cases = [case[:3] for case in MASKING_CASES.values()]
    return dict(zip(MASKING_CASES, shown_per_case(MASKING_LOGGED, cases, tmp_path_factory.mktemp("masking"))))


@pytest.mark.parametrize("name", MASKING_CASES)
def test_the_console_masks_a_long_key_wherever_it_stands_and_a_short_one_as_before(masking_logged, name):
    _, keys, logged, expected = MASKING_CASES[name]
    shown = masking_logged[name]
    assert f" - WARNING - {expected or logged}\n" in shown, shown
    _, report = shown.split("--- Logging error ---")
    arguments = report.split("\nArguments: ")[1]
    if expected in (None, logged):
        assert arguments == f"({logged!r},)\n", shown
    else:
        # The report shows the arguments' repr, whose quotes follow what the masking left.
        assert "***" in arguments, shown
        assert [key for key in keys if key.strip()[-5:] in shown] == [], shown


# A client that lives while a hundred more are made, kept or dropped: its keys stay masked. The
# evaluation client may be held by a job handle alone, and a key set on a client is masked from
# then on.
LIVE_CLIENT_AMONG_MANY = """
import json, logging, os
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient
from kestrun.eval.client import JobHandle, KestrunEvalClient

address, kind, others = os.environ["ADDRESS"], os.environ["KIND"], os.environ["OTHERS"]


def made(n):
    if kind == "HTTPClient":
        return HTTPClient(address, api_key=f"ks_http_{n}_Zq9x7Wv"), [f"ks_http_{n}_Zq9x7Wv"]
    if kind == "key set after":
        client = HTTPClient(address, api_key="ks_first_Zq9x7Wv")
        client.api_key = f"ks_set_{n}_Zq9x7Wv"
        return client, [f"ks_set_{n}_Zq9x7Wv"]
    keys = [f"ks_eval_{n}_Zq9x7Wv", f"sk-openai-{n}-Zq9x7Wv"]
    client = KestrunEvalClient(api_key=keys[0], openai_api_key=keys[1], base_url=address, project_name="p")
    if kind == "job handle":
        return JobHandle(client=client, job_id="j", job_type="evaluation", total_items=1), keys
    return client, keys


live, keys = made("live")
kept = [made(n) for n in range(100)]
if others == "dropped":
    kept.clear()
logging.getLogger("app").error("%s", json.dumps(dict(zip(["api_key", "openai_api_key"], keys))))
"""


@pytest.mark.parametrize("others", ["kept", "dropped"])
@pytest.mark.parametrize("kind", ["HTTPClient", "key set after", "evaluation client", "job handle"])
def test_a_live_clients_keys_stay_masked_however_many_clients_are_made_after_it(kind, others):
    done = fresh_interpreter(LIVE_CLIENT_AMONG_MANY, ".", ADDRESS=closed_port_url(), KIND=kind, OTHERS=others)

    assert done.returncode == 0, done.stderr
    assert done.stderr.endswith(' - ERROR - {"api_key": "***"' + (', "openai_api_key": "***"}\n'
                                if kind in ("evaluation client", "job handle") else "}\n")), done.stderr


# Keys holding a quote, a backslash, a control or a non-ASCII character, printed one way and then
# percent-encoded, or dumped by a YAML emitter: no eight characters of the key are shown.
ENCODED_TWICE_KEYS = {
    "double quote": 'Ab12"Cd34Ef56Gh78',
    "backslash": "Ab12\\Cd34Ef56Gh78",
    "control": "Ab12\x01Cd34\tEf56Gh78",
    "Latin-1": "cl\u00e9-Ab12Cd34Ef56",
    "ideographs": "Ab12\u4e2d\u6587Cd34Ef56Gh78",
    "astral and a byte order mark": "Ab12\U0001f600Cd34\ufeffEf56Gh78",
    "all of them": 'Ab12"\\\x1b\u00e9\u00a0Cd34Ef56Gh78',
}
ENCODED_TWICE_FORMS = {
    "quote(json.dumps(map))": "quote(json.dumps({'key': K}))",
    "quote_plus(json.dumps(key, ensure_ascii=False))": "quote_plus(json.dumps(K, ensure_ascii=False))",
    "urlencode of JSON": "urlencode({'q': json.dumps({'key': K})})",
    "quote(repr)": "quote(repr(K), safe='')",
    "quote(str(map))": "quote(str({'key': K}))",
    "quote_plus(ascii())": "quote_plus(ascii(K))",
    "quote(bytes repr)": "quote(str(K.encode()))",
    "urlencode of a map's str": "urlencode({'q': str({'key': K})})",
    "yaml.dump": "yaml.dump({'api_key': K})",
    "yaml.dump, allow_unicode": "yaml.dump({'api_key': K}, allow_unicode=True)",
    "yaml.dump, double-quoted": "yaml.dump(K, default_style='\"', allow_unicode=True)",
    "quote(yaml.dump)": "quote(yaml.dump({'api_key': K}))",
}

ENCODED_TWICE_LOGGED = """
import json, logging, os, sys
from urllib.parse import quote, quote_plus, urlencode
import yaml
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient

log = logging.getLogger("app")
for K, form in json.loads(os.environ["CASES"]):
    client = HTTPClient(os.environ["ADDRESS"], api_key=K)
    sys.stderr.write("=== case\\n")
    log.warning("%s", eval(form))
"""


@pytest.fixture(scope="module")
def encoded_twice_logged(tmp_path_factory):
    """What the console showed for each key and form."""
    pytest.importorskip("yaml")
    cases = [(key, form) for key in ENCODED_TWICE_KEYS.values() for form in ENCODED_TWICE_FORMS.values()]
    return dict(zip(cases, shown_per_case(ENCODED_TWICE_LOGGED, cases, tmp_path_factory.mktemp("encoded"))))


@pytest.mark.parametrize("form", ENCODED_TWICE_FORMS)
@pytest.mark.parametrize("key", ENCODED_TWICE_KEYS)
def test_a_key_printed_then_encoded_or_dumped_as_yaml_is_masked(encoded_twice_logged, key, form):
    key, form = ENCODED_TWICE_KEYS[key], ENCODED_TWICE_FORMS[form]
    shown = encoded_twice_logged[key, form]
    assert "***" in shown, shown
    assert [key[at:at + 8] for at in range(len(key) - 7) if key[at:at + 8] in shown] == [], shown


# An argument whose text logs again: logging gives up at the recursion limit, having formatted
# each record once per handler. Counted with kestrun's console handler and with a plain one.
LOGS_WHEN_SHOWN = """
import io, logging, sys
import kestrun.scanner.core.ast_scanner

calls = 0

class LogsWhenShown:
    def __str__(self):
        global calls
        calls += 1
        logging.getLogger("app").error("again %s", self)
        return "shown"

def count(handler):
    global calls
    calls = 0
    handler.setStream(io.StringIO())
    logging.getLogger().handlers[:] = [handler]
    try:
        logging.getLogger("app").error("%s", LogsWhenShown())
    except RecursionError:
        pass
    return calls

[kestruns] = logging.getLogger().handlers
plain = logging.StreamHandler()
plain.setFormatter(kestruns.formatter)
LIMIT
print(count(kestruns), count(plain))
"""


@pytest.mark.parametrize("limit", ["sys.setrecursionlimit(150)", ""], ids=["limit-150", "default-limit"])
def test_a_record_whose_argument_logs_again_is_formatted_once(limit):
    done = fresh_interpreter(LOGS_WHEN_SHOWN.replace("LIMIT", limit), ".", timeout=30)

    assert done.returncode == 0, done.stderr
    kestruns, plain = map(int, done.stdout.split())
    assert 0 < kestruns <= 2 * plain, done.stdout


# An object that logs as it is destroyed, when the interpreter exits: by then nothing can be
# imported, and logging still shows the record.
LOGS_AT_EXIT = AFTER_A_REQUEST_WITH_THE_KEY + """
class LogsWhenDestroyed:
    def __del__(self):
        log.error("gone %s", key)

kept = LogsWhenDestroyed()
"""


def test_a_record_logged_as_the_interpreter_exits_is_shown_masked(tmp_path, server):
    key = "ks_ab+cd/ef12=="
    done = fresh_interpreter(LOGS_AT_EXIT, tmp_path, ADDRESS=server.url, KEY=key, NO_PROXY="127.0.0.1")

    assert done.returncode == 0, done.stderr
    assert done.stderr.endswith(" - ERROR - gone ***\n"), done.stderr
    assert lines_showing(done.stderr, key) == [], done.stderr


# The handler's class as help and introspection see it: methods that read as `def`s, with their
# own names and signatures.
CONSOLE_HANDLER_CLASS = """
import inspect, logging, pydoc, kestrun.scanner.core.ast_scanner
[console] = logging.getLogger().handlers
cls = type(console)
print(repr(console), cls.__module__, cls.__qualname__, isinstance(console, logging.StreamHandler))
for method in (cls.format, cls.handleError):
    print(method.__qualname__, inspect.signature(method))
print(pydoc.render_doc(cls, renderer=pydoc.plaintext))
"""


def test_the_console_handler_answers_to_a_name_of_kestruns():
    done = fresh_interpreter(CONSOLE_HANDLER_CLASS, ".")

    assert done.returncode == 0, done.stderr
    assert "pybind11" not in done.stdout, done.stdout
    assert done.stdout.splitlines()[:3] == [
        "<_SecretMaskingHandler <stderr> (NOTSET)> kestrun.scanner.core.ast_scanner _SecretMaskingHandler True",
        "_SecretMaskingHandler.format (self, record)",
        "_SecretMaskingHandler.handleError (self, record)",
    ]
    assert " |  Methods defined here:\n |\n |  format(self, record)\n" in done.stdout, done.stdout


BROKEN_DIGEST_LIBRARY = """
import logging
logging.basicConfig(handlers=[logging.NullHandler()], level=0, force=True)
raise ImportError("digest library broken")
"""


@pytest.mark.parametrize("library, imported", [(None, "True"), (BROKEN_DIGEST_LIBRARY, "digest library broken")])
def test_logging_set_up_before_the_import_is_kept(tmp_path, library, imported):
    if library is not None:
        (tmp_path / "gitingest").mkdir()
        (tmp_path / "gitingest" / "__init__.py").write_text(library, encoding="utf-8")
    code = f"""
import logging, sys
sys.path.insert(0, {str(tmp_path)!r})
handler = logging.StreamHandler(sys.stdout)
logging.basicConfig(handlers=[handler], level=logging.WARNING)
logging.getLogger("app").propagate = False
try:
    import kestrun.scanner.pipeline
    print(True)
except ImportError as error:
    print(error)
root = logging.getLogger()
print(root.handlers == [handler], root.level == logging.WARNING, logging.getLogger("app").propagate)
"""
    done = fresh_interpreter(code, tmp_path)
    assert (done.returncode, done.stdout) == (0, f"{imported}\nTrue True False\n"), done.stderr


SCAN_WITHOUT_STANDARD_ERROR = """
import sys
import time
sys.stderr = None
from kestrun.__main__ import main
sys.exit(main(["scan", sys.argv[1], "--skip-upload"]))
"""


@pytest.mark.parametrize("command", [
    ["sh", "-c", 'exec "$0" -m kestrun scan "$1" --skip-upload 2>&-'],
    ["sh", "-c", 'exec "$0" -m kestrun scan "$1" --skip-upload >&-'],
    ["sh", "-c", 'exec "$0" -c "$2" "$1"'],
], ids=["standard error closed", "standard output closed", "sys.stderr None"])
def test_a_closed_console_stream_neither_fails_the_scan_nor_empties_latest(workdir, scan_repo, command):
    def scan():
        env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
        env.update(HTTPS_PROXY=closed_port_url(), HTTP_PROXY=closed_port_url(), NO_PROXY="")
        return subprocess.run([*command, sys.executable, str(scan_repo), SCAN_WITHOUT_STANDARD_ERROR],
                              cwd=workdir, env=env, capture_output=True, text=True, timeout=120)

    latest = workdir / "kestrun_output/scans/latest"
    for _ in range(2):  # the second scan replaces the first one's outputs
        done = scan()
        assert done.returncode == 0, done.stdout + done.stderr
        assert sorted(path.name for path in latest.iterdir()) == sorted(SCAN_FILES)


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGHUP, signal.SIGKILL],
                         ids=["SIGTERM", "SIGHUP", "SIGKILL"])
def test_git_waiting_on_the_repository_ends_with_a_killed_scan(workdir, scan_repo, signal_number):
    subprocess.run(["git", "init", "-q"], cwd=scan_repo, check=True)
    (scan_repo / ".git/HEAD").unlink()
    os.mkfifo(scan_repo / ".git/HEAD")  # git waits for a writer without using processor time
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    # A run started under nohup ignores hangups, and a child inherits that: the scan gets the
    # default back before it starts.
    start = ("import os, signal, sys; signal.signal(signal.SIGHUP, signal.SIG_DFL); "
             "os.execv(sys.executable, [sys.executable, '-m', 'kestrun', 'scan', *sys.argv[1:]])")
    scan = subprocess.Popen([sys.executable, "-c", start, str(scan_repo), "--skip-upload"],
                            cwd=workdir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: processes_in(scan_repo), 30), "git never started"
        scan.send_signal(signal_number)
        assert scan.wait(timeout=30) == -signal_number
        assert wait_for(lambda: not processes_in(scan_repo), 5), "git lives on after the scan"
    finally:
        scan.kill()
        scan.wait()
        for pid in processes_in(scan_repo):
            os.kill(pid, signal.SIGKILL)


def test_what_git_leaves_running_ends_with_the_scan(workdir, scan_repo, tmp_path):
    # The user's own filter driver (trusted, so git runs it) starts a program that outlives it.
    home = tmp_path / "home"
    home.mkdir()
    driver = home / "lingering-filter"
    driver.write_text("#!/bin/sh\n(exec sleep 300 </dev/null >/dev/null 2>&1 &)\nexec cat\n")
    driver.chmod(0o755)
    (home / ".gitconfig").write_text(f'[filter "lingering"]\n\tclean = {driver}\n')
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HOME=str(home), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
    (scan_repo / ".gitattributes").write_text("*.py filter=lingering\n")
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "start"]):
        subprocess.run(["git", *command], cwd=scan_repo, env=env, check=True)
    for pid in processes_in(scan_repo):  # the setup's own git calls ran the driver too
        os.kill(pid, signal.SIGKILL)
    for source in scan_repo.rglob("*.py"):  # a file touched since it was staged goes through it
        os.utime(source, (time.time() + 10, time.time() + 10))
    try:
        done = subprocess.run([sys.executable, "-m", "kestrun", "scan", str(scan_repo), "--skip-upload"],
                              cwd=workdir, env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        assert wait_for(lambda: not processes_in(scan_repo), 5), "git's child lives on after the scan"
    finally:
        for pid in processes_in(scan_repo):
            os.kill(pid, signal.SIGKILL)
