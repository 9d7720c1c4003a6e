"""What authorises a request on the wire: the bearer key of the headers, never a ~/.netrc
entry or the address's user information, which the HTTP library would put over it."""

import base64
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


# The client's session as a caller may remake it; its authorisation and its redirects stay as
# they were.
REMADE_SESSIONS = {
    "pickled": lambda session: pickle.loads(pickle.dumps(session)),
    "copied": copy.copy,
    "deep-copied": copy.deepcopy,
}
REMADE_CALLS = {
    **{f"client with its session {how}": functools.partial(client_get, remake=remake)
       for how, remake in REMADE_SESSIONS.items()},
    "client session in a fresh interpreter": get_in_a_fresh_interpreter,
}
CALLS = {
    "client get": (client_get, BEARER),
    "client post_raw": (client_post_raw, BEARER),
    "make_request": (bare_request, BEARER),
    "client without a key": (lambda url: client_get(url, api_key=None), None),
    "make_request without authorization": (lambda url: make_request("GET", url + "/x"), None),
    **{name: (call, BEARER) for name, call in REMADE_CALLS.items()},
}
# The copy module keeps a session's auth whatever its class; what a copy may lose shows only
# when a redirect reads ~/.netrc.
ONLY_REDIRECTS = {"client with its session copied", "client with its session deep-copied"}
SOURCES = ["netrc", "user information"]
REDIRECTS = {"no redirect": [], "redirect on the same host": [(307, {"Location": "/moved"})]}
# make_request goes through the library's module-level function, whose redirects read
# ~/.netrc again; the client's own session does not.
CASES = [
    pytest.param(call, authorization, source, redirect, id=f"{name}-{source}-{shape}")
    for name, (call, authorization) in CALLS.items()
    for source in SOURCES
    for shape, redirect in REDIRECTS.items()
    if not (name.startswith("make_request") and source == "netrc" and redirect)
    and not (name in ONLY_REDIRECTS and not (source == "netrc" and redirect))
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


NETRC_BASIC = "Basic " + base64.b64encode(b"nuser:npass5ecret").decode()


TO_ANOTHER_HOST = {
    "client": (client_get, None),
    "make_request": (bare_request, NETRC_BASIC),
    **{name: (call, None) for name, call in REMADE_CALLS.items()},
}


# The key never follows a redirect to another host; the library's module-level function then
# authorises with that host's own ~/.netrc entry, as it does for any request of its own.
@pytest.mark.parametrize("call, elsewhere_sees", TO_ANOTHER_HOST.values(), ids=TO_ANOTHER_HOST)
def test_a_redirect_to_another_host_carries_no_key(server, netrc_home, call, elsewhere_sees):
    with StubServer() as elsewhere:
        server.reply(307, headers={"Location": elsewhere.url.replace("127.0.0.1", "localhost")})
        call(server.url)
        assert [seen.headers.get("authorization") for seen in server.requests] == [BEARER]
        assert [seen.headers.get("authorization") for seen in elsewhere.requests] == [
            elsewhere_sees]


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
