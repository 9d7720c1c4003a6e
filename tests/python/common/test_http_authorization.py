"""What authorises a request on the wire: the bearer key of the headers, never a ~/.netrc
entry or the address's user information, which the HTTP library would put over it."""

import pytest

from kestrun.common.http import HTTPClient, make_request
from stub_server import StubServer

KEY = "ks_n"
BEARER = f"Bearer {KEY}"


def client_get(url, api_key=KEY):
    with HTTPClient(url, api_key=api_key) as client:
        client.get("/x")


def client_post_raw(url):
    with HTTPClient(url, api_key=KEY) as client:
        client.post_raw("/x", json={})


def bare_request(url, headers=None):
    make_request("GET", url + "/x", headers=headers or {"Authorization": BEARER})


CALLS = {
    "client get": (client_get, BEARER),
    "client post_raw": (client_post_raw, BEARER),
    "make_request": (bare_request, BEARER),
    "client without a key": (lambda url: client_get(url, api_key=None), None),
    "make_request without authorization": (lambda url: make_request("GET", url + "/x"), None),
}
SOURCES = ["netrc", "user information"]
REDIRECTS = {"no redirect": [], "redirect on the same host": [(307, {"Location": "/moved"})]}


@pytest.mark.parametrize("redirect", REDIRECTS.values(), ids=REDIRECTS.keys())
@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("call, authorization", CALLS.values(), ids=CALLS.keys())
def test_only_the_headers_authorise_a_request(request, server, call, authorization, source,
                                              redirect):
    url = server.url
    if source == "netrc":
        request.getfixturevalue("netrc_home")
    else:
        url = url.replace("//", "//nuser:npass5ecret@")
    for status, headers in redirect:
        server.reply(status, headers=headers)
    call(url)
    assert [seen.headers.get("authorization") for seen in server.requests] == (
        [authorization] * (1 + len(redirect)))


@pytest.mark.parametrize("call", [client_get, bare_request], ids=["client", "make_request"])
def test_a_redirect_to_another_host_carries_no_credentials(server, netrc_home, call):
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
