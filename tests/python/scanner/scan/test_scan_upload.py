"""Uploads of a scan against the stub server on 127.0.0.1, and how a scan reports them."""

import email.parser
import email.policy
import json
import subprocess
import sys
import textwrap
import types

import pytest

from kestrun.common.exceptions import UploadError
from stub_server import closed_port_url, full_backlog_url

HINT = ["", "   💡 Get AI-powered insights for your scans!"]


def parts_of(request):
    """The multipart parts as (name, file name, content type, content)."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + request.headers["content-type"].encode() + b"\r\n\r\n" + request.body
    )
    return [
        (
            part.get_param("name", header="content-disposition"),
            part.get_filename(),
            part.get_content_type(),
            part.get_payload(decode=True),
        )
        for part in message.iter_parts()
    ]


def uploading_scanner(service, url, **config):
    settings = {"project_name": "demo", "scan_dir": "scans", "api_key": "secret", "backend_url": url}
    settings.update(config)
    return service.KestrunScanner(_config=settings)


def signup_line():
    from kestrun.common.config import KESTRUN_SIGNUP_URL

    return f"      Configure your API key at: {KESTRUN_SIGNUP_URL}"


def test_accepted_upload_sends_every_file_in_one_request(service, workdir, repo, quick_pipeline, server, capsys):
    server.reply(200, json={"scan": "accepted"})
    result = uploading_scanner(service, server.url).scan(repo)

    assert (result.status, result.upload_response, result.error) == ("uploaded", {"scan": "accepted"}, None)
    assert result.files_uploaded is result.files_generated
    [request] = server.requests
    assert (request.method, request.path) == ("POST", "/api/v1/scans/upload/demo")
    assert request.headers["authorization"] == "Bearer secret"
    assert request.headers["x-scan-id"] == result.scan_id
    parts = parts_of(request)
    assert [part[:3] for part in parts] == [("files", name, "application/json") for name in result.files_generated]
    latest = workdir / "scans" / "latest"
    assert [part[3] for part in parts] == [(latest / name).read_bytes() for name in result.files_generated]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("status", [401, 403])
def test_refused_key_prints_the_hint_even_when_quiet(service, workdir, repo, quick_pipeline, server, capsys, status):
    server.reply(status, json={"detail": "no"})
    result = uploading_scanner(service, server.url).scan(repo)

    assert (result.status, result.files_uploaded, result.upload_response, result.error) == (
        "completed_local",
        [],
        None,
        None,
    )
    assert capsys.readouterr().out.splitlines() == [
        "❌ Upload failed: API key invalid or missing",
        *HINT,
        signup_line(),
    ]


@pytest.mark.parametrize(
    "reply, line",
    [
        ({"status": 202, "json": {}}, "❌ Upload failed: Upload failed: 202"),
        ({"status": 500, "json": {}}, "❌ Upload failed: Upload failed: 500"),
        ({"status": 200, "body": "<html>ok</html>"}, "❌ Upload failed: Expecting value: line 1 column 1 (char 0)"),
    ],
)
def test_other_replies_fail_the_upload_only(service, workdir, repo, quick_pipeline, server, capsys, reply, line):
    server.reply(**reply)
    result = uploading_scanner(service, server.url).scan(repo)
    assert (result.status, result.files_uploaded, result.upload_response) == ("completed_local", [], None)
    assert result.files_generated[-1] == "scan_context.json"
    assert capsys.readouterr().out == line + "\n"


def test_failure_text_naming_401_gets_the_hint(service, workdir, repo, quick_pipeline, capsys):
    scanner = uploading_scanner(service, closed_port_url())

    def refused_by_proxy(scan_id, output_dir, files):
        raise RuntimeError("proxy said 401")

    scanner._upload_files = refused_by_proxy
    scanner.scan(repo)
    assert capsys.readouterr().out.splitlines() == ["❌ Upload failed: proxy said 401", *HINT, signup_line()]


def test_verbose_failure_keeps_the_log_form(service, workdir, repo, quick_pipeline, server, capsys):
    server.reply(403, json={})
    uploading_scanner(service, server.url, debug=True).scan(repo)
    lines = capsys.readouterr().out.splitlines()
    assert lines[-5:] == [
        f"[KestrunSDK] POST {server.url}/api/v1/scans/upload/demo",
        "[KestrunSDK] Upload failed: API key invalid or missing",
        *HINT,
        signup_line(),
    ]
    assert not any(line.startswith("❌") for line in lines)


class TestTransportFailures:
    """Failures of the transport keep the scan local; only a failed connection reads as an
    unavailable backend."""

    def test_closed_port(self, service, workdir, repo, quick_pipeline, capsys):
        result = uploading_scanner(service, closed_port_url()).scan(repo)
        assert (result.status, result.files_uploaded) == ("completed_local", [])
        assert capsys.readouterr().out == "❌ Backend not available - scan saved locally\n"

    def test_connect_time_out(self, service, workdir, repo, quick_pipeline, monkeypatch, capsys):
        monkeypatch.setattr(service, "UPLOAD_TIMEOUT_SECONDS", 0.3)
        with full_backlog_url() as url:
            result = uploading_scanner(service, url).scan(repo)
        assert result.status == "completed_local"
        assert capsys.readouterr().out == "❌ Backend not available - scan saved locally\n"

    def test_stalled_reply_times_out(self, service, workdir, repo, quick_pipeline, server, monkeypatch, capsys):
        monkeypatch.setattr(service, "UPLOAD_TIMEOUT_SECONDS", 0.3)
        server.reply(200, json={}, stall=5)
        result = uploading_scanner(service, server.url).scan(repo)
        assert (result.status, result.upload_response) == ("completed_local", None)
        line, *hint = capsys.readouterr().out.splitlines()
        assert line.startswith("❌ Upload failed: ") and "Read timed out. (read timeout=0.3)" in line
        # The text names the server's port; a port holding "401" or "403" earns the key hint.
        assert hint == ([*HINT, signup_line()] if "401" in line or "403" in line else [])

    @pytest.mark.parametrize("password", ["PW", "P W"])
    def test_failure_text_masks_credentials_of_the_address(self, service, workdir, repo, quick_pipeline, capsys, password):
        uploading_scanner(service, f"http://user:{password}@127.0.0.1:99999").scan(repo)
        assert capsys.readouterr().out == (
            "❌ Upload failed: Failed to parse: http://***@127.0.0.1:99999/api/v1/scans/upload/demo\n"
        )

    def test_failure_text_masks_the_deployments_fallback_key(self, service, workdir, repo, quick_pipeline, capsys, monkeypatch):
        monkeypatch.setenv("KESTRUN_SCAN_UPLOAD_KEY", "ks_fallback_12345")
        uploading_scanner(service, "http://127.0.0.1:99999/ks_fallback_12345", api_key=None).scan(repo)
        assert capsys.readouterr().out == (
            "❌ Upload failed: Failed to parse: http://127.0.0.1:99999/***/api/v1/scans/upload/demo\n"
        )

    def test_time_out_is_sixty_seconds_by_default(self, service):
        assert service.UPLOAD_TIMEOUT_SECONDS == 60


class TestRequest:
    @pytest.mark.parametrize(
        "name, target",
        [
            ("demo", "/api/v1/scans/upload/demo"),
            ("a b?c#d", "/api/v1/scans/upload/a%20b%3Fc%23d"),
            ("x/../y", "/api/v1/scans/upload/x%2F..%2Fy"),
            ("café", "/api/v1/scans/upload/caf%C3%A9"),
        ],
    )
    def test_project_name_is_one_path_segment(self, service, workdir, tmp_path, server, name, target):
        uploading_scanner(service, server.url, project_name=name)._upload_files("id", tmp_path, [])
        assert server.requests[0].target == target

    def test_backend_address_from_the_map_keeps_its_slash(self, service, workdir, tmp_path, server, capsys):
        uploading_scanner(service, server.url + "/", debug=True)._upload_files("id", tmp_path, [])
        # The stub server folds a leading "//" as http.server does; the address is in the log.
        assert f"[KestrunSDK] POST {server.url}//api/v1/scans/upload/demo" in capsys.readouterr().out.splitlines()

    @pytest.mark.parametrize(
        "project_name, scan_id, text",
        [
            ("", "id", "Upload failed: invalid project name ''"),
            (".", "id", "Upload failed: invalid project name '.'"),
            ("..", "id", "Upload failed: invalid project name '..'"),
            ("demo", "id\r\nX-Evil: 1", "Upload failed: header X-Scan-ID holds a line break"),
        ],
    )
    def test_refused_before_any_request(self, service, workdir, tmp_path, server, project_name, scan_id, text):
        scanner = uploading_scanner(service, server.url)
        scanner._project_name = project_name
        with pytest.raises(UploadError) as error:
            scanner._upload_files(scan_id, tmp_path, [])
        assert str(error.value) == text
        assert server.requests == []

    @pytest.mark.parametrize(
        "api_key, fallback, authorization",
        [
            ("secret", "deployment", "Bearer secret"),
            ("", "deployment", "Bearer deployment"),
            ("", None, None),
        ],
    )
    def test_bearer_key(self, service, workdir, tmp_path, server, monkeypatch, api_key, fallback, authorization):
        if fallback is None:
            monkeypatch.delenv("KESTRUN_SCAN_UPLOAD_KEY", raising=False)
        else:
            monkeypatch.setenv("KESTRUN_SCAN_UPLOAD_KEY", fallback)
        uploading_scanner(service, server.url, api_key=api_key)._upload_files("id", tmp_path, ["absent.json"])
        [request] = server.requests
        assert request.headers.get("authorization") == authorization
        assert request.body == b"", "a missing file is skipped; no file, no body"

    def test_returns_the_reply_and_closes_every_file(self, service, workdir, tmp_path, server, monkeypatch):
        opened = []
        real_open = open

        def tracking_open(*arguments, **keywords):
            handle = real_open(*arguments, **keywords)
            opened.append(handle)
            return handle

        import builtins

        for name in ("a.json", "b.jsonl"):
            (tmp_path / name).write_text(json.dumps({"name": name}))
        server.reply(200, json=[1, 2])
        monkeypatch.setattr(builtins, "open", tracking_open)
        reply = uploading_scanner(service, server.url)._upload_files("id", tmp_path, ["a.json", "b.jsonl"])
        monkeypatch.undo()
        assert reply == [1, 2]
        assert len(opened) == 2 and all(handle.closed for handle in opened)


# Files whose close changes the request's list of parts, and a request that keeps that list:
# every opened file is closed all the same, in fresh interpreters.
PARTS_CHANGED_WHILE_CLOSED = textwrap.dedent("""
    import builtins
    import sys
    import types

    import requests

    import kestrun.scanner.scanner as service

    lists_of_parts, opened = [], []
    real_open = builtins.open


    class Meddling:
        def __init__(self, file):
            self.file = file

        def read(self, *size):
            return self.file.read(*size)

        def close(self):
            for parts in lists_of_parts:
                parts[:] = range(100)
            self.file.close()


    def meddling_open(*arguments, **keywords):
        opened.append(Meddling(real_open(*arguments, **keywords)))
        return opened[-1]


    def post(url, files, **keywords):
        lists_of_parts.append(files)
        if sys.argv[2] == "refused":
            raise requests.exceptions.ConnectionError("refused")
        return types.SimpleNamespace(status_code=200, json=lambda: {"ok": True})


    builtins.open = meddling_open
    service.requests = types.SimpleNamespace(post=post, exceptions=requests.exceptions)
    scanner = service.KestrunScanner(_config={"project_name": "demo", "scan_dir": "scans",
                                              "api_key": "k", "backend_url": "http://127.0.0.1:9"})
    try:
        print(scanner._upload_files("id", sys.argv[1], ["a.json", "b.json", "c.json"]))
    except Exception as error:
        print(type(error).__name__)
    print(len(opened), all(file.file.closed for file in opened))
""")


@pytest.mark.parametrize("request_ends, first_line", [("accepted", "{'ok': True}"),
                                                      ("refused", "ConnectionError")])
def test_every_file_is_closed_whatever_their_closing_does_to_the_parts(tmp_path, request_ends,
                                                                      first_line):
    for name in ("a.json", "b.json", "c.json"):
        (tmp_path / name).write_text("{}")
    for _ in range(5):
        child = subprocess.run([sys.executable, "-c", PARTS_CHANGED_WHILE_CLOSED, str(tmp_path),
                                request_ends], capture_output=True, text=True, timeout=60,
                               cwd=tmp_path)
        assert child.returncode == 0, child.stderr[-2000:]
        assert child.stdout.splitlines() == [first_line, "3 True"]


def report(lines):
    """The scan id and the lines after the completion line."""
    [completed] = [i for i, line in enumerate(lines) if line.startswith("✅ Scan completed: ")]
    return lines[completed].removeprefix("✅ Scan completed: "), lines[:completed], lines[completed + 1 :]


@pytest.mark.parametrize(
    "reply, failure, cmd_uploaded, run_uploaded",
    [
        ({"status": 200, "json": {"ok": True}}, [], ["   Files uploaded: 7"], ["   Files uploaded: 7"]),
        ({"status": 500, "json": {}}, ["❌ Upload failed: Upload failed: 500"], ["   Files uploaded: 0"], []),
    ],
)
def test_handlers_report_the_upload(
    commands, workdir, repo, quick_pipeline, server, capsys, reply, failure, cmd_uploaded, run_uploaded
):
    server.reply(**reply)
    server.reply(**reply)
    args = types.SimpleNamespace(
        path=str(repo),
        api_key="secret",
        project="demo",
        backend_url=server.url,
        output_dir="scans",
        skip_upload=False,
        verbose=False,
    )
    assert commands.cmd_scan(args) == 0
    scan_id, before, after = report(capsys.readouterr().out.splitlines())
    assert before == [f"🔍 Scanning {repo}...", *failure]
    assert after == [
        "   Output directory: scans/latest",
        *cmd_uploaded,
        f"   Status URL: {server.url}/scans/{scan_id}/status",
    ]

    config = {"api_key": "secret", "project_name": "demo", "backend_url": server.url, "scan_dir": "scans"}
    assert commands.run_scan(types.SimpleNamespace(path=str(repo)), config) == 0
    _, before, after = report(capsys.readouterr().out.splitlines())
    assert before == [f"🔍 Scanning {repo}...", *failure, ""]
    assert after == ["   Output directory: scans/latest", *run_uploaded]
    assert [request.path for request in server.requests] == ["/api/v1/scans/upload/demo"] * 2


def test_status_address_comes_from_the_scanner_without_a_backend_option(
    commands, workdir, repo, quick_pipeline, server, monkeypatch, capsys
):
    monkeypatch.setenv("KESTRUN_BACKEND_URL", server.url)
    args = types.SimpleNamespace(
        path=str(repo),
        api_key="secret",
        project="demo",
        backend_url=None,
        output_dir="scans",
        skip_upload=False,
        verbose=False,
    )
    assert commands.cmd_scan(args) == 0
    scan_id, _, after = report(capsys.readouterr().out.splitlines())
    assert after[-1] == f"   Status URL: {server.url}/scans/{scan_id}/status"
    assert [request.path for request in server.requests] == ["/api/v1/scans/upload/demo"]


@pytest.mark.parametrize("source", ["netrc", "user information"])
def test_the_upload_is_authorised_by_the_key_alone(
    other_credentials, commands, workdir, repo, quick_pipeline, server, capsys, source
):
    backend = other_credentials(server.url, source)
    server.reply(200, json={"ok": True})
    args = types.SimpleNamespace(path=str(repo), api_key="ks_n", project="demo", backend_url=backend,
                                 output_dir="scans", skip_upload=False, verbose=False)
    assert commands.cmd_scan(args) == 0
    assert "   Files uploaded: 7" in capsys.readouterr().out.splitlines()
    assert [seen.headers.get("authorization") for seen in server.requests] == ["Bearer ks_n"]


# Followed, a 302 turns the upload into a GET of the new address, whose answer would read as an
# accepted upload; a 307 sends every file and the key again.
@pytest.mark.parametrize("status", [302, 307])
def test_a_redirect_fails_the_upload_after_one_request(
    commands, workdir, repo, quick_pipeline, server, capsys, status
):
    server.reply(status, headers={"Location": "/done"})
    server.reply(200, json={"ok": True})
    args = types.SimpleNamespace(path=str(repo), api_key="ks_n", project="demo", backend_url=server.url,
                                 output_dir="scans", skip_upload=False, verbose=False)
    assert commands.cmd_scan(args) == 0
    _, before, after = report(capsys.readouterr().out.splitlines())
    assert before[-1] == f"❌ Upload failed: Upload failed: {status}"
    assert "   Files uploaded: 0" in after
    assert [(seen.method, seen.path) for seen in server.requests] == [("POST", "/api/v1/scans/upload/demo")]


@pytest.mark.parametrize(
    "settings, uploads",
    [
        ({"api_key": "secret"}, 1),
        ({"api_key": "secret", "kestrun_intelligence": True}, 1),
        ({}, 0),
        ({"api_key": ""}, 0),
        ({"api_key": "secret", "kestrun_intelligence": False}, 0),
    ],
)
def test_run_scan_uploads_only_with_a_key_and_the_switch_on(
    commands, workdir, repo, quick_pipeline, server, capsys, settings, uploads
):
    config = {"project_name": "demo", "backend_url": server.url, "scan_dir": "scans", **settings}
    args = types.SimpleNamespace(path=str(repo), skip_upload=True)  # run_scan reads no skip_upload
    assert commands.run_scan(args, config) == 0
    assert len(server.requests) == uploads
    _, _, after = report(capsys.readouterr().out.splitlines())
    assert after == ["   Output directory: scans/latest"] + ["   Files uploaded: 7"] * uploads
