"""Construction, configuration, key checks and project resolution of the evaluation client."""

import pytest

from kestrun.common import exceptions as exc
from kestrun.common.http import HTTPClient
from kestrun.eval import client as client_module
from kestrun.eval.client import KestrunEvalClient
from key_forms import ENCODINGS

MISSING_KEY = "API key required. Pass api_key parameter or set KESTRUN_API_KEY env var."
BAD_KEY = "Invalid API key format. Keys should start with 'ks_'"


@pytest.mark.parametrize(
    ("api_key", "config", "message"),
    [
        (None, {"project_name": "p"}, MISSING_KEY),
        ("", {"api_key": ""}, MISSING_KEY),
        ("sk_live", {"x": 1}, BAD_KEY),
        ("KS_upper", {"x": 1}, BAD_KEY),
        (None, {"api_key": "k_s"}, BAD_KEY),
    ],
)
def test_missing_or_malformed_key_is_refused(api_key, config, message):
    with pytest.raises(exc.AuthenticationError) as raised:
        KestrunEvalClient(api_key=api_key, _config=config)
    assert str(raised.value) == message


def test_settings_from_a_given_configuration_map():
    config = {"api_key": "ks_conf", "project_name": "conf-proj", "backend_url": "http://h:1/",
              "openai_api_key": "sk-conf"}
    client = KestrunEvalClient(_config=config, timeout=9)
    assert client._config is config
    assert (client._api_key, client._project_name, client._base_url, client._timeout,
            client._openai_api_key) == ("ks_conf", "conf-proj", "http://h:1/", 9, "sk-conf")
    assert client._project_cache == {}
    http = client._http
    assert isinstance(http, HTTPClient)
    assert (http.base_url, http.api_key, http.timeout, http.user_agent) == (
        "http://h:1", "ks_conf", 9, "kestrun-sdk/1.0.0 (eval)")
    assert KestrunEvalClient.API_VERSION == "v2"


def test_arguments_win_over_the_configuration():
    config = {"api_key": "ks_conf", "project_name": "c", "backend_url": "http://c",
              "openai_api_key": "sk-conf"}
    client = KestrunEvalClient(api_key="ks_arg", project_name="a", base_url="http://a",
                               openai_api_key="", _config=config)
    assert (client._api_key, client._project_name, client._base_url, client._openai_api_key) == (
        "ks_arg", "a", "http://a", "sk-conf")
    assert KestrunEvalClient(api_key="ks_", _config={"x": 1})._openai_api_key is None


def test_absent_backend_url_takes_the_default():
    client = KestrunEvalClient(api_key="ks_k", _config={"x": 1})
    assert client._base_url == client_module.DEFAULT_BACKEND_URL
    assert client._project_name == ""


@pytest.mark.parametrize("given", [None, {}])
def test_configuration_is_loaded_with_the_non_empty_arguments(monkeypatch, given):
    calls = []

    def get_config(**overrides):
        calls.append(overrides)
        return {"api_key": "ks_loaded", "backend_url": "http://loaded"}

    monkeypatch.setattr(client_module, "get_config", get_config)
    client = KestrunEvalClient(project_name="p", base_url="http://arg", openai_api_key="sk",
                               timeout=5, _config=given)
    assert calls == [{"project_name": "p", "backend_url": "http://arg"}]
    assert client._config == {"api_key": "ks_loaded", "backend_url": "http://loaded"}
    assert (client._api_key, client._base_url) == ("ks_loaded", "http://arg")


def test_repr_never_shows_the_key():
    assert repr(KestrunEvalClient(api_key="ks_secret", _config={"x": 1})) == (
        "KestrunEvalClient(project='')")
    assert repr(KestrunEvalClient(api_key="ks_secret", project_name="it's",
                                  _config={"x": 1})) == 'KestrunEvalClient(project="it\'s")'


def test_context_manager_closes_the_http_client_also_on_error(monkeypatch):
    closed = []
    with pytest.raises(ValueError):
        with KestrunEvalClient(api_key="ks_k", _config={"x": 1}) as client:
            monkeypatch.setattr(client._http, "close", lambda: closed.append(True))
            raise ValueError("inside")
    assert closed == [True]


PROJECTS = [{"id": "id-a", "name": "alpha"}, {"id": "id-b", "name": "beta"},
            {"id": "id-a2", "name": "alpha"}]


def test_resolution_lists_once_then_answers_from_the_cache(server, client):
    server.reply(200, json=PROJECTS)
    assert client._resolve_project_id("alpha") == "id-a2"
    assert client._resolve_project_id("beta") == "id-b"
    assert client._project_cache == {"alpha": "id-a2", "beta": "id-b"}
    assert list(client._project_cache) == ["alpha", "beta"]
    assert [r.target for r in server.requests] == ["/v2/admin/projects"]


def test_unknown_project_names_what_was_listed(server, client):
    server.reply(200, json=PROJECTS)
    with pytest.raises(exc.ValidationError) as raised:
        client._resolve_project_id("gamma")
    assert str(raised.value) == (
        "Project 'gamma' not found in your organization. Available projects: ['alpha', 'beta']")
    assert client._project_cache == {"alpha": "id-a2", "beta": "id-b"}


def test_refresh_lists_again_and_may_fail(server, client):
    client._project_cache = {"alpha": "old"}
    assert client._resolve_project_id("alpha") == "old"
    server.reply(200, json=[])
    with pytest.raises(exc.ValidationError, match=r"Available projects: \[\]$"):
        client._resolve_project_id("alpha", refresh=True)
    assert client._project_cache == {}
    assert len(server.requests) == 1


def test_failed_listing_keeps_the_old_cache(server, client):
    client._project_cache = {"alpha": "old"}
    server.reply(500, json={"detail": "down"})
    with pytest.raises(exc.APIError):
        client._resolve_project_id("beta")
    assert client._project_cache == {"alpha": "old"}


@pytest.mark.parametrize("key, typed", [
    ("ks_live_abcdef", str),
    ("ks_", str),
    *(("ks_ab+cd/ef12==", encode) for encode in ENCODINGS.values()),
], ids=["key", "shortest-key", *(f"reserved-key-{name}" for name in ENCODINGS)])
def test_a_key_in_the_query_of_the_configured_address_is_masked(monkeypatch, key, typed):
    import traceback

    from stub_server import closed_port_url

    base = closed_port_url() + "/?api_key=" + typed(key)
    monkeypatch.setenv("KESTRUN_BACKEND_URL", base)
    with KestrunEvalClient(api_key=key) as client, pytest.raises(exc.NetworkError) as raised:
        client.get_run("r1")
    message = str(raised.value)
    assert message.startswith(f"Failed to connect to {base.removesuffix(typed(key))}***: ")
    assert "/?api_key=***/v2/evaluate/runs/r1 " in message
    assert f"={typed(key)}" not in "".join(traceback.format_exception(raised.value))
