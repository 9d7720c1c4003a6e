"""A subclass of the cloud API client: every reply goes to its own _handle_response."""

import time

import pytest

from kestrun.common import exceptions as exc
from kestrun.common.http import HTTPClient


class Marker(Exception):
    """Raised by an override, so that reaching it cannot go unseen."""


class Recording(HTTPClient):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.statuses = []

    def _handle_response(self, response):
        self.statuses.append(response.status_code)
        return super()._handle_response(response)


@pytest.fixture
def sleeps(monkeypatch):
    waits = []
    monkeypatch.setattr(time, "sleep", waits.append)
    return waits


# (call, replies queued, statuses the override sees, result, waits before a retry)
CALLS = [
    (lambda c: c.get("/x"), [(200, {"a": [1]})], [200], {"a": [1]}, []),
    (lambda c: c.post("/x", json={}), [(201, [1, 2])], [201], [1, 2], []),
    (lambda c: c.post_raw("/x").status_code, [(202, {})], [], 202, []),
    (lambda c: c.post_raw("/x").status_code, [(503, {}), (200, {})], [503], 200, [5]),
    (lambda c: c.get("/x"), [(503, {"retry_after_seconds": 2}), (204, None)], [503, 204], {},
     [2]),
]


@pytest.mark.parametrize("call, replies, statuses, result, waits", CALLS)
def test_every_handled_reply_reaches_the_override(server, sleeps, call, replies, statuses,
                                                  result, waits):
    for status, body in replies:
        server.reply(status, json=body)
    with Recording(server.url) as client:
        assert call(client) == result
    assert client.statuses == statuses
    assert sleeps == waits


@pytest.mark.parametrize("call", [lambda c: c.get("/x"), lambda c: c.post_raw("/x")])
def test_override_decides_the_answer(server, call):
    own = {"own": True}

    class Own(HTTPClient):
        def _handle_response(self, response):
            if response.status_code == 404:
                raise Marker("not found")
            return own

    server.reply(404, json={"detail": "nope"})
    with Own(server.url) as client, pytest.raises(Marker, match="not found"):
        call(client)
    server.reply(200, json={})
    with Own(server.url) as client:
        assert client.get("/x") is own


def test_unavailable_error_of_the_override_is_retried_with_its_hint(server, sleeps):
    class Unavailable(HTTPClient):
        def _handle_response(self, response):
            if response.status_code == 500:
                raise exc.ServiceUnavailableError("busy", retry_after=12)
            return super()._handle_response(response)

    for status in (500, 200, 500, 500):
        server.reply(status, json={"done": status})
    with Unavailable(server.url) as client:
        assert client.get("/x") == {"done": 200}
        with pytest.raises(exc.ServiceUnavailableError, match="^busy$"):
            client.get("/x")
    assert sleeps == [12, 12]


class PassThrough(HTTPClient):
    def _handle_response(self, response):
        return response


def passing_through(url):
    return PassThrough(url)


def holding_a_pass_through(url):
    client = HTTPClient(url)
    client._handle_response = lambda response: response
    return client


@pytest.mark.parametrize("make", [passing_through, holding_a_pass_through],
                         ids=lambda make: make.__name__)
@pytest.mark.parametrize("call, status", [
    (lambda c: c.get("/x"), 200),
    (lambda c: c.request("PUT", "/x"), 404),
    (lambda c: c.post_raw("/x"), 404),
    (lambda c: c.post_raw("/x"), 200),
])
def test_answer_of_the_handler_goes_back_as_it_is(server, make, call, status):
    server.reply(status, json={"detail": "x"})
    with make(server.url) as client:
        response = call(client)
    assert type(response).__name__ == "Response" and response.status_code == status


# A redirect is no answer of post_raw's either: the handler has it.
@pytest.mark.parametrize("status", [404, 302])
@pytest.mark.parametrize("call", [lambda c: c.get("/x"), lambda c: c.post_raw("/x")])
def test_reply_handler_answered_by_an_attribute_hook_is_called(server, call, status):
    statuses = []

    class Hooked(HTTPClient):
        def __getattribute__(self, name):
            found = super().__getattribute__(name)
            if name != "_handle_response":
                return found
            def own(response):
                statuses.append(response.status_code)
                raise Marker(response.status_code)
            return own

    server.reply(status, json={})
    with Hooked(server.url) as client, pytest.raises(Marker):
        call(client)
    assert statuses == [status]
