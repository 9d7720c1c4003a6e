"""The stand-alone request function: one call, no session, its own error texts."""

import pytest
import requests

from kestrun.common import exceptions as exc
from kestrun.common.http import make_request
from stub_server import StubServer, closed_port_url


def test_sends_only_the_given_headers_and_body(server):
    server.reply(200, json={"ok": 1})
    result = make_request("POST", server.url + "/api", headers={"X-Key": "k"},
                          json_data={"a": 1})
    assert result == {"ok": 1}
    seen = server.requests[0]
    assert (seen.method, seen.target, seen.json()) == ("POST", "/api", {"a": 1})
    assert seen.headers["x-key"] == "k"
    assert "authorization" not in seen.headers
    assert seen.headers["user-agent"].startswith("python-requests/")


def test_empty_reply_gives_an_empty_map(server):
    server.reply(204)
    assert make_request("GET", server.url + "/") == {}


def test_refused_key_is_an_authentication_error(server):
    server.reply(401, json={"detail": "no"})
    with pytest.raises(exc.AuthenticationError, match="^Invalid API key or unauthorized$"):
        make_request("GET", server.url + "/")


@pytest.mark.parametrize(
    ("reply", "prefix"),
    [
        ({"status": 404}, "HTTP error: 404 Client Error"),
        ({"status": 503}, "HTTP error: 503 Server Error"),
        ({"status": 200, "body": "plain text"}, "Request failed: "),
    ],
)
def test_failed_replies_are_network_errors(server, reply, prefix):
    server.reply(**reply)
    with pytest.raises(exc.NetworkError) as raised:
        make_request("GET", server.url + "/x")
    assert str(raised.value).startswith(prefix)
    assert len(server.requests) == 1


# Followed, a 307 or 308 sends the body and the headers again to another host, and a 301, 302
# or 303 turns the call into a GET whose answer reads as the result.
@pytest.mark.parametrize("status, reason", [
    (301, "Moved Permanently"), (302, "Found"), (303, "See Other"), (307, "Temporary Redirect"),
    (308, "Permanent Redirect"),
])
def test_a_redirect_is_an_http_error_after_one_request(server, status, reason):
    with StubServer() as elsewhere:
        server.reply(status, headers={"Location": elsewhere.url + "/moved"})
        elsewhere.reply(200, json={"ok": True})
        with pytest.raises(exc.NetworkError) as raised:
            make_request("POST", server.url + "/api", headers={"X-Api-Key": "ks_k"},
                         json_data={"openai_api_key": "sk-own"})
        assert elsewhere.requests == []
    assert str(raised.value) == f"HTTP error: {status} Redirection: {reason} for url: {server.url}/api"
    assert isinstance(raised.value.__context__, requests.HTTPError)
    assert raised.value.__context__.response.status_code == status
    assert len(server.requests) == 1


def test_stalled_reply_times_out(server):
    server.reply(200, stall=5)
    with pytest.raises(exc.NetworkError, match=r"^Request timeout after 0\.2s$"):
        make_request("GET", server.url + "/x", timeout=0.2)


def test_default_timeout_reads_thirty_seconds(monkeypatch):
    seen = {}

    def timing_out(**kwargs):
        seen.update(kwargs)
        raise requests.exceptions.ReadTimeout("read timed out")

    monkeypatch.setattr(requests, "request", timing_out)
    with pytest.raises(exc.NetworkError, match="^Request timeout after 30s$"):
        make_request("GET", "http://127.0.0.1:9/x")
    # The auth given only keeps the library from adding ~/.netrc or address credentials.
    prepared = object()
    assert seen.pop("auth")(prepared) is prepared
    assert seen == {"method": "GET", "url": "http://127.0.0.1:9/x", "headers": None,
                    "json": None, "files": None, "timeout": 30, "allow_redirects": False}


def test_refused_connection():
    with pytest.raises(exc.NetworkError, match="^Connection failed: "):
        make_request("GET", closed_port_url() + "/x")


@pytest.mark.parametrize("password", ["PW", "p w", "p@ss"])
def test_http_error_hides_the_address_user_information(server, password):
    server.reply(404)
    url = server.url.replace("//", f"//user:{password}@") + "/x?page=2"
    with pytest.raises(exc.NetworkError) as raised:
        make_request("GET", url)
    hidden = server.url.replace("//", "//***@") + "/x?page=2"
    assert str(raised.value) == f"HTTP error: 404 Client Error: Not Found for url: {hidden}"


@pytest.mark.parametrize("name", ["Authorization", "authorization"])
@pytest.mark.parametrize("value", ["Bearer ks_secret\n", "Bearer ks_se'c\"ret\n"])
def test_request_error_hides_the_authorization_value(server, name, value):
    with pytest.raises(exc.NetworkError) as raised:
        make_request("GET", server.url + "/x", headers={name: value})
    assert str(raised.value) == (
        "Request failed: Invalid leading whitespace, reserved character(s), or return "
        "character(s) in header value: '***'"
    )
