"""What authorises a request on the wire: the bearer key of the headers, never a ~/.netrc
entry or the address's user information, which the HTTP library would put over it."""

import copy
import functools
import pickle
import subprocess
import sys

import pytest

from kestrun.common.http import HTTPClient, make_request
from stub_server import StubServer

KEY = "ks_n"
BEARER = f"Bearer {KEY}"


def client_get(url, api_key=KEY, remake=None):
    with HTTPClient(url, api_key=api_key) as client:
        if remake:
            client.session = remake(client.session)
        client.get("/x")


def session_get(url, remake):
    """The client's session used by a caller, as it is or remade: it follows redirects."""
    with HTTPClient(url, api_key=KEY) as client:
        remake(client.session).get(url + "/x", timeout=30)


def get_in_a_fresh_interpreter(url):
    """The client's session, pickled here and used by an interpreter that has not imported
    kestrun: unpickling it imports what it needs."""
    with HTTPClient(url, api_key=KEY) as client:
        pickled = pickle.dumps(client.session)
    use = "import pickle, sys; pickle.load(sys.stdin.buffer).get(sys.argv[1] + '/x', timeout=30)"
    subprocess.run([sys.executable, "-c", use, url], input=pickled, check=True, timeout=60)


def client_post_raw(url):
    with HTTPClient(url, api_key=KEY) as client:
        client.post_raw("/x", json={})


def bare_request(url, headers=None):
    make_request("GET", url + "/x", headers=headers or {"Authorization": BEARER})


# The client's and make_request's own calls follow no redirect (test_http_client.py,
# test_make_request.py).
CALLS = {
    "client get": (client_get, BEARER),
    "client post_raw": (client_post_raw, BEARER),
    "make_request": (bare_request, BEARER),
    "client without a key": (lambda url: client_get(url, api_key=None), None),
    "make_request without authorization": (lambda url: make_request("GET", url + "/x"), None),
    "client with its session pickled": (
        lambda url: client_get(url, remake=lambda session: pickle.loads(pickle.dumps(session))),
        BEARER),
}
# The client's session as a caller may use or remake it; its authorisation and its redirects
# stay as they were.
REMADE_SESSIONS = {
    "as it is": lambda session: session,
    "pickled": lambda session: pickle.loads(pickle.dumps(session)),
    "copied": copy.copy,
    "deep-copied": copy.deepcopy,
}
SESSION_CALLS = {
    **{f"client session {how}": functools.partial(session_get, remake=remake)
       for how, remake in REMADE_SESSIONS.items()},
    "client session in a fresh interpreter": get_in_a_fresh_interpreter,
}
# The copy module keeps a session's auth whatever its class; what a copy may lose shows only
# when a redirect reads ~/.netrc.
ONLY_REDIRECTS = {"client session copied", "client session deep-copied"}
SOURCES = ["netrc", "user information"]
REDIRECTS = {"no redirect": [], "redirect on the same host": [(307, {"Location": "/moved"})]}
CASES = [
    pytest.param(call, authorization, source, [], id=f"{name}-{source}")
    for name, (call, authorization) in CALLS.items()
    for source in SOURCES
] + [
    pytest.param(call, BEARER, source, redirect, id=f"{name}-{source}-{shape}")
    for name, call in SESSION_CALLS.items()
    for source in SOURCES
    for shape, redirect in REDIRECTS.items()
    if not (name in ONLY_REDIRECTS and not (source == "netrc" and redirect))
]


@pytest.mark.parametrize("call, authorization, source, redirect", CASES)
def test_only_the_headers_authorise_a_request(other_credentials, server, call, authorization,
                                              source, redirect):
    url = other_credentials(server.url, source)
    for status, headers in redirect:
        server.reply(status, headers=headers)
    call(url)
    assert [seen.headers.get("authorization") for seen in server.requests] == (
        [authorization] * (1 + len(redirect)))


# The key never follows the session's redirect to another host.
@pytest.mark.parametrize("call", SESSION_CALLS.values(), ids=SESSION_CALLS)
def test_a_redirect_to_another_host_carries_no_key(server, netrc_home, call):
    with StubServer() as elsewhere:
        server.reply(307, headers={"Location": elsewhere.url.replace("127.0.0.1", "localhost")})
        call(server.url)
        assert [seen.headers.get("authorization") for seen in server.requests] == [BEARER]
        assert [seen.headers.get("authorization") for seen in elsewhere.requests] == [None]


@pytest.mark.parametrize("call", [client_get, bare_request], ids=["client", "make_request"])
def test_a_proxy_from_the_environment_still_carries_the_request(server, netrc_home, monkeypatch,
                                                                call):
    for name in ["NO_PROXY", "ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY"]:
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.lower(), raising=False)
    monkeypatch.setenv("HTTP_PROXY", server.url)
    call("http://backend.test")
    [seen] = server.requests
    assert (seen.target, seen.headers.get("authorization")) == ("http://backend.test/x", BEARER)
