"""Every reply status of the cloud API as the client maps it, sent by a stub server."""

import types

import pytest
import requests

from kestrun.common import exceptions as exc
from kestrun.common.config import KESTRUN_SIGNUP_URL
from kestrun.common.http import HTTPClient

DEACTIVATED = "Your account has been deactivated. Contact support or visit "


@pytest.fixture
def client(server):
    with HTTPClient(server.url, api_key="ks_key") as http_client:
        yield http_client


@pytest.mark.parametrize(
    ("status", "reply", "expected"),
    [
        (204, {}, {}),
        (200, {"json": [1, {"a": None}]}, [1, {"a": None}]),
        (200, {"body": "<html>not json</html>"}, {}),
        (201, {"json": {"id": "r1"}}, {"id": "r1"}),
        (202, {"json": "queued"}, "queued"),
    ],
)
def test_success_statuses_return_the_decoded_body(server, client, status, reply, expected):
    server.reply(status, **reply)
    assert client.get("/v2/x") == expected


@pytest.mark.parametrize(
    ("status", "reply", "error_class", "message"),
    [
        (401, {"json": {"detail": "key revoked"}}, exc.AuthenticationError,
         "Invalid or expired API key: key revoked"),
        (401, {}, exc.AuthenticationError, "Invalid or expired API key"),
        (401, {"json": {"detail": None}}, exc.AuthenticationError,
         "Invalid or expired API key: None"),
        (403, {}, exc.AuthenticationError, "Access forbidden"),
        (403, {"body": "denied"}, exc.AuthenticationError, "Access forbidden"),
        (403, {"json": ["a"]}, exc.AuthenticationError,
         "Access forbidden. Check your API key permissions."),
        (403, {"json": {"message": "Plan lacks evaluations"}}, exc.AuthenticationError,
         "Plan lacks evaluations"),
        (403, {"json": {"error": "account_deactivated", "message": "Closed by owner"}},
         exc.AccountDeactivatedError, "Closed by owner"),
        (400, {"json": {"message": "top level only"}}, exc.ValidationError, "Unknown error"),
        (400, {"json": {"detail": {"message": "bad metric"}}}, exc.ValidationError, "bad metric"),
        (400, {"json": {"detail": {"field": "x"}}}, exc.ValidationError, "{'field': 'x'}"),
        (400, {"json": {"detail": ["a", 1]}}, exc.ValidationError, "['a', 1]"),
        (429, {}, exc.RateLimitError, "Quota or rate limit exceeded"),
        (429, {"json": {"message": "slow down"}}, exc.RateLimitError, "slow down"),
        (429, {"json": {"detail": "too fast", "message": "ignored"}}, exc.RateLimitError,
         "too fast"),
        (429, {"json": {"detail": {"code": 1}}}, exc.RateLimitError, "{'code': 1}"),
        (502, {"json": {"detail": "upstream"}}, exc.APIError, "Server error: upstream"),
        (500, {"body": "crash"}, exc.APIError, "Server error: Unknown error"),
        (404, {"json": {"detail": "no such run"}}, exc.APIError, "Request failed: no such run"),
        (409, {"json": {"detail": 7}}, exc.APIError, "Request failed: 7"),
        (203, {"json": {"ok": True}}, exc.APIError, "Request failed: Unknown error"),
    ],
)
def test_error_statuses_raise_their_package_error(server, client, status, reply, error_class,
                                                  message):
    server.reply(status, **reply)
    with pytest.raises(error_class) as raised:
        client.get("/v2/x")
    assert type(raised.value) is error_class
    assert str(raised.value) == message
    assert len(server.requests) == 1  # nothing but 503 is retried


def test_account_deactivated_without_message_points_to_the_account_page(server, client):
    server.reply(403, json={"error": "account_deactivated", "message": ""})
    with pytest.raises(exc.AccountDeactivatedError) as raised:
        client.get("/v2/x")
    assert str(raised.value) == DEACTIVATED + KESTRUN_SIGNUP_URL + "/account"


def test_api_errors_carry_status_and_the_library_response(server, client):
    server.reply(404, json={"detail": "gone"})
    with pytest.raises(exc.APIError) as raised:
        client.get("/v2/x")
    assert raised.value.status_code == 404
    assert isinstance(raised.value.response, requests.Response)
    assert raised.value.response.json() == {"detail": "gone"}


def test_dataset_too_large_keeps_the_reply_values(server, client):
    server.reply(400, json={"error": "dataset_too_large", "message": "too big",
                            "dataset_size": 5000, "max_allowed": 1000})
    with pytest.raises(exc.DatasetTooLargeError) as raised:
        client.post("/v2/evaluate/", json={})
    error = raised.value
    assert (str(error), error.dataset_size, error.max_allowed) == ("too big", 5000, 1000)


@pytest.mark.parametrize(
    ("reply", "error_class", "fields"),
    [
        ({"error": "token_quota_exceeded", "detail": "tokens", "current_tokens_used": 90,
          "predicted_tokens": 20, "token_quota_limit": 100, "service": "judge"},
         exc.TokenQuotaExceededError,
         {"current_tokens": 90, "predicted_tokens": 20, "token_limit": 100, "service": "judge"}),
        ({"error": "quota_exceeded", "message": "runs", "current_usage": 10,
          "quota_limit": 10, "service": "eval"},
         exc.QuotaExceededError, {"current_usage": 10, "quota_limit": 10, "service": "eval"}),
    ],
)
def test_quota_replies_carry_their_counts(server, client, reply, error_class, fields):
    server.reply(429, json=reply)
    with pytest.raises(error_class) as raised:
        client.get("/v2/x")
    assert {name: getattr(raised.value, name) for name in fields} == fields


@pytest.mark.parametrize(
    ("header", "body", "retry_after"),
    [
        ("7", {}, 7),
        ("0", {"retry_after": 12}, None),
        ("Wed, 21 Oct 2026 07:28:00 GMT", {"retry_after": 12}, 12),
        ("soon", {"retry_after": 0, "retry_after_seconds": 9}, 9),
        (None, {"retry_after": 12}, None),
    ],
)
def test_rate_limit_hint_from_header_then_body(server, client, header, body, retry_after):
    server.reply(429, json=body, headers={"Retry-After": header} if header else {})
    with pytest.raises(exc.RateLimitError) as raised:
        client.get("/v2/x")
    assert raised.value.retry_after == retry_after


def reply_object(status, headers=None, body=None):
    """Any object with the response's attributes is accepted."""
    content = b"" if body is None else b"x"
    return types.SimpleNamespace(status_code=status, headers=headers or {}, content=content,
                                 json=lambda: body)


@pytest.mark.parametrize(
    ("headers", "body", "retry_after"),
    [
        ({}, {"retry_after_seconds": 7}, 7),
        ({"Retry-After": "0"}, {"retry_after_seconds": 7}, 7),
        ({"Retry-After": "4"}, {"retry_after_seconds": 7}, 4),
        ({"Retry-After": "later"}, {}, None),
    ],
)
def test_unavailable_hint_from_header_then_body(client, headers, body, retry_after):
    response = reply_object(503, headers, body)
    with pytest.raises(exc.ServiceUnavailableError) as raised:
        client._handle_response(response)
    assert raised.value.retry_after == retry_after
    assert raised.value.response is response
    assert str(raised.value) == "Service temporarily unavailable: Unknown error"


def test_handle_response_reads_any_reply_like_object(client):
    assert client._handle_response(reply_object(200, body={"a": 1})) == {"a": 1}
    assert client._handle_response(reply_object(204)) == {}
