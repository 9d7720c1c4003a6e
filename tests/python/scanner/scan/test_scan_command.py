"""The "scan" sub-command: add_scanner_commands, cmd_scan, run_scan and the top-level command line."""

import argparse
import io
import json
import re
import sys
import types

import pytest

from key_forms import ENCODINGS


def parse(commands, *argv):
    parser = argparse.ArgumentParser(prog="kestrun")
    commands.add_scanner_commands(parser.add_subparsers(dest="command"))
    return parser.parse_args(["scan", *argv])


def test_sub_command_arguments(commands):
    args = parse(commands, "repo", "--skip-upload", "-v", "--project", "p")
    assert vars(args) == {
        "command": "scan",
        "path": "repo",
        "api_key": None,
        "project": "p",
        "backend_url": None,
        "output_dir": None,
        "skip_upload": True,
        "verbose": True,
        "func": commands.cmd_scan,
    }
    with pytest.raises(SystemExit) as exit_request:
        parse(commands)
    assert exit_request.value.code == 2


def test_key_required_unless_upload_is_skipped(commands, workdir, repo, monkeypatch, capsys):
    monkeypatch.setenv("KESTRUN_API_KEY", "from-environment")
    monkeypatch.setattr(commands, "KestrunScanner", None)
    assert commands.cmd_scan(parse(commands, str(repo))) == 1
    assert capsys.readouterr().out == "❌ API key required. Use --api-key or configure with 'kestrun init'\n"


def test_local_scan_through_cmd_scan(commands, workdir, repo, quick_pipeline, capsys):
    status = commands.cmd_scan(parse(commands, str(repo), "--skip-upload", "--output-dir", "scans"))
    lines = capsys.readouterr().out.splitlines()
    assert status == 0
    assert lines[0] == f"🔍 Scanning {repo}..."
    assert lines[1].startswith("✅ Scan completed: repo_")
    assert lines[2:] == ["   Output directory: scans/latest"]
    assert (workdir / "scans/latest/scan_context.json").exists()
    assert json.loads((repo / ".kestrun/state.json").read_text())["last_scan_version_id"] == "v_merge"


@pytest.mark.parametrize("user_info", ["user:PW", "u"], ids=["password", "one-letter-user"])
@pytest.mark.parametrize("source", ["option", "environment"])
def test_backend_credentials_are_masked_in_printed_addresses(commands, workdir, repo, quick_pipeline, monkeypatch, capsys, source, user_info):
    from stub_server import closed_port_url

    address = closed_port_url().replace("http://", f"http://{user_info}@")
    argv = [str(repo), "--api-key", "k", "--project", "p", "-v"]
    if source == "option":
        argv += ["--backend-url", address]
    else:
        monkeypatch.setenv("KESTRUN_BACKEND_URL", address)
    assert commands.cmd_scan(parse(commands, *argv)) == 0
    out = capsys.readouterr().out
    shown = address.replace(user_info, "***")
    assert f"{user_info}@" not in out
    assert f"[KestrunSDK] POST {shown}/api/v1/scans/upload/p" in out.splitlines()
    assert re.fullmatch(rf"   Status URL: {re.escape(shown)}/scans/p_\w+/status", out.splitlines()[-1])


@pytest.mark.parametrize("key, typed", [
    ("ks_live_abcdef", str),
    ("ks_", str),
    *(("ks_ab+cd/ef12==", encode) for encode in ENCODINGS.values()),
], ids=["key", "short-key", *(f"reserved-key-{name}" for name in ENCODINGS)])
@pytest.mark.parametrize("verbose", [False, True], ids=["quiet", "verbose"])
def test_a_key_typed_into_the_backend_address_is_masked(commands, workdir, repo, quick_pipeline, monkeypatch, capsys, verbose, key, typed):
    from stub_server import closed_port_url

    address = closed_port_url() + "/?api_key="
    monkeypatch.setenv("KESTRUN_BACKEND_URL", address + typed(key))
    argv = [str(repo), "--api-key", key, "--project", "p"] + ["-v"] * verbose
    assert commands.cmd_scan(parse(commands, *argv)) == 0
    lines = capsys.readouterr().out.splitlines()
    assert not [line for line in lines if f"={typed(key)}" in line]
    assert re.fullmatch(rf"   Status URL: {re.escape(address)}\*\*\*/scans/p_\w+/status", lines[-1])
    assert (f"[KestrunSDK] POST {address}***/api/v1/scans/upload/p" in lines) == verbose


def test_settings_come_from_the_configuration_file(commands, workdir, repo, quick_pipeline, capsys):
    (workdir / ".kestrunrc").write_text(json.dumps({"project_name": "from-file", "scan_output_dir": "filescans"}))
    assert commands.cmd_scan(parse(commands, str(repo), "--skip-upload")) == 0
    assert "✅ Scan completed: from-file_" in capsys.readouterr().out
    assert (workdir / "filescans/latest").is_dir()


@pytest.mark.parametrize("handler", ["cmd_scan", "run_scan"])
def test_missing_repository_is_a_scan_error(commands, workdir, tmp_path, capsys, handler):
    missing = tmp_path / "absent"
    if handler == "cmd_scan":
        status = commands.cmd_scan(parse(commands, str(missing), "--skip-upload"))
    else:
        status = commands.run_scan(types.SimpleNamespace(path=str(missing)), {"scan_dir": "s"})
    assert status == 1
    assert capsys.readouterr().out.splitlines()[-1] == f"❌ Scan error: Repository path does not exist: {missing}"


@pytest.mark.parametrize("handler", ["cmd_scan", "run_scan"])
def test_root_without_a_name_is_a_configuration_error(commands, workdir, capsys, handler):
    if handler == "cmd_scan":
        status = commands.cmd_scan(parse(commands, "/", "--skip-upload"))
    else:
        status = commands.run_scan(types.SimpleNamespace(path="/"), {"scan_dir": "s"})
    assert status == 1
    assert capsys.readouterr().out == "❌ Configuration error: project_name is required\n"


def test_pipeline_failure_reported_by_both_handlers(commands, pipeline, workdir, repo, monkeypatch, capsys):
    def fail(**_arguments):
        raise RuntimeError("stage broke")

    monkeypatch.setattr(pipeline, "run_local_pipeline", fail)
    assert commands.cmd_scan(parse(commands, str(repo), "--skip-upload")) == 1
    assert commands.run_scan(types.SimpleNamespace(path=str(repo)), {}) == 1
    out = capsys.readouterr().out
    assert out.count("❌ Scan error: Local scan failed: stage broke") == 2
    assert "✅" not in out


def test_run_scan_defaults_to_the_working_directory(commands, workdir, quick_pipeline, capsys):
    status = commands.run_scan(object(), {"api_key": "k", "kestrun_intelligence": False, "scan_dir": "s"})
    assert status == 0
    assert quick_pipeline[0]["repo_path"] == str(workdir.resolve())
    assert capsys.readouterr().out.splitlines()[:4] == [
        "🔍 Scanning ....",
        "",
        capsys_line_startswith("✅ Scan completed: work_"),
        "   Output directory: s/latest",
    ]


def test_run_scan_prints_the_traceback_of_unexpected_errors_when_verbose(commands, workdir, repo, monkeypatch, capsys):
    class Broken:
        def configure(self, **_arguments):
            raise KeyError("boom")

    monkeypatch.setattr(commands, "KestrunScanner", Broken)
    assert commands.run_scan(types.SimpleNamespace(path=str(repo), verbose=True), {}) == 1
    captured = capsys.readouterr()
    assert "❌ Unexpected error: 'boom'" in captured.out
    assert "Traceback" in captured.err and "KeyError: 'boom'" in captured.err


@pytest.mark.parametrize(
    "path, config, line",
    [
        ("repo", {"scan_dir": "a_regular_file/x"}, "NotADirectoryError: [Errno 20] Not a directory: 'a_regular_file/x'"),
        (123, {}, "TypeError: expected str, bytes or os.PathLike object, not int"),
    ],
)
def test_run_scan_prints_native_errors_without_a_python_frame(commands, workdir, path, config, line, capsys):
    (workdir / "repo").mkdir()
    (workdir / "a_regular_file").write_text("", encoding="utf-8")
    assert commands.run_scan(types.SimpleNamespace(path=path, verbose=True), config) == 1
    captured = capsys.readouterr()
    assert captured.out.splitlines()[-1] == "❌ Unexpected error: " + line.split(": ", 1)[1]
    assert captured.err.splitlines()[-1] == line


@pytest.mark.parametrize(
    "path, config, text",
    [
        (b"repo", {}, "argument should be a str or an os.PathLike object where __fspath__ returns a str, not 'bytes'"),
        ("repo", {"project_name": b"p"}, "cannot convert object of type bytes"),
        ("repo", {"project_name": 5}, "'int' object has no attribute 'strip'"),
        ("repo", {"project_name": "p", "api_key": ["k"]}, "'list' object has no attribute 'strip'"),
        ("repo", {"project_name": "p", "backend_url": 1.5}, "'float' object has no attribute 'rstrip'"),
        ("repo", None, "'NoneType' object has no attribute 'get'"),
    ],
)
def test_run_scan_reports_settings_of_the_wrong_kind(commands, workdir, quick_pipeline, path, config, text, capsys):
    (workdir / "repo").mkdir()
    assert commands.run_scan(argparse.Namespace(path=path, verbose=False), config) == 1
    assert capsys.readouterr().out.splitlines()[-1] == "❌ Unexpected error: " + text
    assert quick_pipeline == []


def test_run_scan_takes_a_path_object(commands, workdir, quick_pipeline, capsys):
    import pathlib

    (workdir / "repo").mkdir()
    assert commands.run_scan(argparse.Namespace(path=pathlib.Path("repo")), {"scan_dir": "s"}) == 0
    assert capsys.readouterr().out.splitlines()[0] == "🔍 Scanning repo..."
    assert quick_pipeline[0]["repo_path"] == str((workdir / "repo").resolve())


@pytest.mark.parametrize("handler", ["cmd_scan", "run_scan"])
def test_a_report_line_the_console_cannot_encode_is_shown_with_its_replacement(commands, workdir, repo, quick_pipeline, monkeypatch, handler):
    strict_stdout = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="strict", write_through=True)
    monkeypatch.setattr(sys, "stdout", strict_stdout)
    project = "p\ud800"
    if handler == "cmd_scan":
        (workdir / ".kestrunrc").write_text(json.dumps({"project_name": project}), encoding="utf-8")
        status = commands.cmd_scan(parse(commands, str(repo), "--skip-upload"))
    else:
        status = commands.run_scan(types.SimpleNamespace(path=str(repo), verbose=False), {"project_name": project})

    assert status == 0
    printed = strict_stdout.buffer.getvalue().decode("utf-8").splitlines()
    assert printed[0] == f"🔍 Scanning {repo}..."
    assert re.fullmatch(r"✅ Scan completed: p\?_\w+", [line for line in printed if line][1])


class AsciiOnlyStream(io.StringIO):
    """A console that refuses what ASCII cannot encode and names an encoding that cannot
    replace it."""

    def write(self, text):
        text.encode("ascii")
        return super().write(text)


class RaisingEncoding(AsciiOnlyStream):
    @property
    def encoding(self):
        raise RuntimeError("no encoding here")


@pytest.mark.parametrize(
    "stream",
    [
        types.SimpleNamespace(write=AsciiOnlyStream().write, encoding="no-such-codec"),
        types.SimpleNamespace(write=AsciiOnlyStream().write, encoding="rot13"),
        RaisingEncoding(),
    ],
    ids=["unknown codec", "text-to-text codec", "encoding that raises"],
)
def test_a_console_that_cannot_replace_fails_the_line_as_print_would(commands, workdir, repo, quick_pipeline, monkeypatch, stream):
    monkeypatch.setattr(sys, "stdout", stream)
    with pytest.raises(UnicodeEncodeError):
        commands.cmd_scan(parse(commands, str(repo), "--skip-upload"))


@pytest.mark.parametrize("request_to_stop", [KeyboardInterrupt(), SystemExit(3)])
def test_run_scan_lets_interruptions_and_exit_requests_pass(commands, workdir, repo, monkeypatch, request_to_stop, capsys):
    class Stopping:
        def configure(self, **_arguments):
            raise request_to_stop

    monkeypatch.setattr(commands, "KestrunScanner", Stopping)
    with pytest.raises(type(request_to_stop)):
        commands.run_scan(types.SimpleNamespace(path=str(repo), verbose=True), {})
    assert "Unexpected error" not in capsys.readouterr().out


def test_preprocessor_exit_is_a_scan_error_from_the_command(commands, pipeline, stages, workdir, repo, monkeypatch, capsys):
    import kestrun.scanner.core.gitingest_preprocessor as preprocessor

    monkeypatch.setattr(pipeline, "run_preprocessor", preprocessor.run_preprocessor)
    monkeypatch.setattr(pipeline.gitingest, "ingest", _digest_as_directory)
    assert commands.cmd_scan(parse(commands, str(repo), "--skip-upload")) == 1
    assert capsys.readouterr().out.splitlines()[-1].startswith(
        "❌ Scan error: Local scan failed: Error parsing Gitingest file: ")


def test_top_level_command_line_dispatches_to_the_sub_command(commands, workdir, repo, quick_pipeline, capsys):
    from kestrun.__main__ import main

    assert main(["scan", str(repo), "--skip-upload", "--output-dir", "out"]) == 0
    assert capsys.readouterr().out.splitlines()[-1] == "   Output directory: out/latest"


class capsys_line_startswith(str):
    """Compares equal to any line with the given start."""

    def __eq__(self, other):
        return isinstance(other, str) and other.startswith(str(self))

    __hash__ = str.__hash__


def _digest_as_directory(source, output, include_gitignored):
    import pathlib

    pathlib.Path(output).mkdir()
    return "summary", "tree", "content"
