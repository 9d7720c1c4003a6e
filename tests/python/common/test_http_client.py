"""The cloud API client against a stub server: headers, encodings, time-outs, the retry."""

import time

import pytest
import requests

from kestrun.common import exceptions as exc
from kestrun.common.http import HTTPClient
from stub_server import StubServer, closed_port_url, full_backlog_url


@pytest.fixture
def sleeps(monkeypatch):
    """The retry's waits, recorded instead of slept."""
    waits = []
    monkeypatch.setattr(time, "sleep", waits.append)
    return waits


def test_construction_sets_attributes_and_one_session():
    client = HTTPClient("https://api.example.test///", api_key="ks_1", timeout=12,
                        user_agent="agent/2")
    assert (client.base_url, client.api_key, client.timeout, client.user_agent) == (
        "https://api.example.test", "ks_1", 12, "agent/2")
    assert isinstance(client.session, requests.Session)
    assert client.session is client.session
    assert HTTPClient.DEFAULT_TIMEOUT == 300
    assert HTTPClient("http://h").timeout == 300


@pytest.mark.parametrize("api_key", ["ks_secret", None, ""])
def test_default_headers_reach_the_server(server, api_key):
    server.reply(200, json={"ok": True})
    with HTTPClient(server.url + "/", api_key=api_key, user_agent="kestrun-sdk/1.0.0 (eval)") as c:
        assert c.get("/v2/auth") == {"ok": True}
    seen = server.requests[0]
    assert (seen.method, seen.target) == ("GET", "/v2/auth")
    assert seen.headers["content-type"] == "application/json"
    assert seen.headers["user-agent"] == "kestrun-sdk/1.0.0 (eval)"
    assert seen.headers.get("authorization") == (f"Bearer {api_key}" if api_key else None)


def test_endpoint_is_appended_to_the_base_address_as_it_is(server):
    with HTTPClient(server.url + "/root//") as client:
        client.get("plain")
        client.get("/slash")
    assert [r.target for r in server.requests] == ["/rootplain", "/root/slash"]


@pytest.mark.parametrize("verb", ["get", "post", "put", "patch", "delete"])
def test_verbs_send_their_method(server, verb):
    with HTTPClient(server.url) as client:
        getattr(client, verb)("/v2/item", params={"a": "1"})
    assert (server.requests[0].method, server.requests[0].target) == (verb.upper(), "/v2/item?a=1")


def test_json_body_query_and_extra_headers(server):
    with HTTPClient(server.url, api_key="ks_k") as client:
        client.post("/v2/evaluate/", json={"b": 1, "a": [None]},
                    params={"run_ids": ["r1", "r2"], "page": 2}, headers={"X-Scan-ID": "s1"})
    seen = server.requests[0]
    assert seen.json() == {"b": 1, "a": [None]}
    assert seen.query == [("run_ids", "r1"), ("run_ids", "r2"), ("page", "2")]
    assert seen.headers["x-scan-id"] == "s1"
    assert seen.headers["authorization"] == "Bearer ks_k"


def test_files_are_sent_as_multipart(server):
    with HTTPClient(server.url, api_key="ks_k") as client:
        client.post("/upload", files={"file": ("a.txt", b"hello upload")})
    seen = server.requests[0]
    assert seen.headers["content-type"].startswith("multipart/form-data; boundary=")
    assert b"hello upload" in seen.body
    assert seen.headers["authorization"] == "Bearer ks_k"


@pytest.mark.parametrize(
    ("client_timeout", "call_timeout", "shown"),
    [(0.3, None, "0.3"), (0.3, 0, "0.3"), (30, 0.2, "0.2")],
)
def test_stalled_reply_is_a_timeout(server, client_timeout, call_timeout, shown):
    server.reply(200, json={}, stall=5)
    with HTTPClient(server.url, timeout=client_timeout) as client:
        with pytest.raises(exc.TimeoutError) as raised:
            client.get("/slow", timeout=call_timeout)
    assert str(raised.value) == f"Request timed out after {shown} seconds"
    assert isinstance(raised.value.__context__, requests.Timeout)


def test_connect_timeout_is_a_timeout():
    with full_backlog_url() as url, HTTPClient(url, timeout=0.3) as client:
        with pytest.raises(exc.TimeoutError, match=r"^Request timed out after 0\.3 seconds$"):
            client.get("/x")


def test_refused_connection_is_a_network_error():
    url = closed_port_url()
    with HTTPClient(url) as client:
        with pytest.raises(exc.NetworkError) as raised:
            client.get("/x")
    assert str(raised.value).startswith(f"Failed to connect to {url}: ")


def test_other_request_errors_are_network_errors():
    with HTTPClient("no-scheme") as client:
        with pytest.raises(exc.NetworkError, match="^Request failed: Invalid URL 'no-scheme/x'"):
            client.get("/x")


def test_errors_outside_the_library_pass_unchanged(server):
    with HTTPClient(server.url) as client:
        with pytest.raises(TypeError, match="not JSON serializable"):
            client.post("/x", json={"when": object()})


@pytest.mark.parametrize(
    ("first_reply", "wait"),
    [
        ({}, 5),
        ({"headers": {"Retry-After": "120"}}, 30),
        ({"headers": {"Retry-After": "2"}}, 2),
        ({"json": {"retry_after_seconds": 7}}, 7),
        ({"json": {"retry_after_seconds": -3}}, 5),
    ],
)
def test_unavailable_service_is_retried_once_after_a_wait(server, sleeps, first_reply, wait):
    server.reply(503, **first_reply)
    server.reply(200, json={"done": True})
    with HTTPClient(server.url) as client:
        assert client.post("/v2/evaluate/", json={"n": 1}) == {"done": True}
    assert sleeps == [wait]
    first, second = server.requests
    assert (first.target, first.body, first.headers) == (second.target, second.body, second.headers)


def test_second_unavailable_reply_reaches_the_caller(server, sleeps):
    server.reply(503, json={"detail": "first"})
    server.reply(503, json={"detail": "second"})
    server.reply(200, json={})
    with HTTPClient(server.url) as client:
        with pytest.raises(exc.ServiceUnavailableError,
                           match="^Service temporarily unavailable: second$"):
            client.get("/x")
    assert sleeps == [5]
    assert len(server.requests) == 2


def test_retry_that_times_out_is_a_timeout(server, sleeps):
    server.reply(503)
    server.reply(200, stall=5)
    with HTTPClient(server.url, timeout=0.3) as client:
        with pytest.raises(exc.TimeoutError):
            client.get("/x")


def test_post_raw_returns_the_reply_undecoded(server, sleeps):
    server.reply(202, json={"job_id": "j1"})
    server.reply(200, body="not json")
    server.reply(503)
    server.reply(201, json={"run_id": "r"})
    with HTTPClient(server.url, api_key="ks_k") as client:
        accepted = client.post_raw("/v2/evaluate/", json={"a": 1}, params={"q": "v"})
        plain = client.post_raw("/v2/evaluate/")
        retried = client.post_raw("/v2/evaluate/")
    assert isinstance(accepted, requests.Response)
    assert (accepted.status_code, accepted.json()) == (202, {"job_id": "j1"})
    assert (plain.status_code, plain.content) == (200, b"not json")
    assert retried.status_code == 201 and sleeps == [5]
    assert server.requests[0].target == "/v2/evaluate/?q=v"
    assert server.requests[0].json() == {"a": 1}
    assert server.requests[0].headers["content-type"] == "application/json"


def test_post_raw_maps_error_statuses(server):
    server.reply(404, json={"detail": "nope"})
    with HTTPClient(server.url) as client:
        with pytest.raises(exc.APIError, match="^Request failed: nope$") as raised:
            client.post_raw("/v2/evaluate/")
    assert raised.value.response.status_code == 404


def with_a_plain_session(call):
    """The call through a session the caller put in place, which would follow redirects."""
    def through(client):
        client.session = requests.Session()
        return call(client)
    return through


REDIRECTING_CALLS = {
    "get": lambda client: client.get("/v2/runs"),
    "post": lambda client: client.post("/v2/evaluate/", json={"openai_api_key": "sk-own"}),
    "delete": lambda client: client.delete("/v2/runs/r1", headers={"X-Api-Key": "ks_other"}),
    "post_raw": lambda client: client.post_raw("/v2/evaluate/", json={"openai_api_key": "sk-own"}),
}
for name in ["post", "post_raw"]:
    REDIRECTING_CALLS[f"{name} through a plain session"] = with_a_plain_session(
        REDIRECTING_CALLS[name])


# Followed, a 307 or 308 sends the body and the credentials again to another host, and a 301, 302
# or 303 turns the call into a GET whose answer reads as the service's.
@pytest.mark.parametrize("unavailable_first", [False, True], ids=["at once", "after a 503"])
@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("call", REDIRECTING_CALLS.values(), ids=REDIRECTING_CALLS)
def test_a_redirect_fails_the_call_after_one_request(server, sleeps, call, status,
                                                     unavailable_first):
    if unavailable_first:
        server.reply(503)
    with StubServer() as elsewhere:
        server.reply(status, json={"detail": "moved"},
                     headers={"Location": elsewhere.url.replace("127.0.0.1", "localhost")})
        elsewhere.reply(200, json={"done": True})
        with HTTPClient(server.url, api_key="ks_k") as client:
            with pytest.raises(exc.APIError, match="^Request failed: moved$") as raised:
                call(client)
        assert elsewhere.requests == []
    assert type(raised.value) is exc.APIError
    assert (raised.value.status_code, raised.value.response.status_code) == (status, status)
    assert len(server.requests) == 1 + unavailable_first
    assert sleeps == [5] * unavailable_first


def test_context_manager_closes_the_session_also_on_error(monkeypatch):
    closed = []
    with pytest.raises(KeyError):
        with HTTPClient("http://127.0.0.1:9") as client:
            monkeypatch.setattr(client.session, "close", lambda: closed.append(True))
            raise KeyError("inside")
    assert closed == [True]


INVALID_HEADER = ("Request failed: Invalid leading whitespace, reserved character(s), or return "
                  "character(s) in header value: ")


@pytest.mark.parametrize(
    ("api_key", "shown"),
    [
        ("ks_secret\n", "'***'"),
        ("ks_se'cret\n", "\"***\""),
        ("ks_se'c\"ret\n", "'***'"),
    ],
)
def test_library_errors_never_show_the_key(server, api_key, shown):
    with HTTPClient(server.url, api_key=api_key) as client:
        with pytest.raises(exc.NetworkError) as raised:
            client.get("/x")
    assert str(raised.value) == INVALID_HEADER + shown


@pytest.mark.parametrize("password", ["PW", "p w", "p@ss"])
def test_refused_connection_hides_the_address_user_information(password):
    url = closed_port_url()
    with HTTPClient(url.replace("//", f"//user:{password}@")) as client:
        with pytest.raises(exc.NetworkError) as raised:
            client.get("/x")
    message = str(raised.value)
    assert message.startswith(f"Failed to connect to {url.replace('//', '//***@')}: ")
    assert "user" not in message and password not in message
