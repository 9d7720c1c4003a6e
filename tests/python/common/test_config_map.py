import json
from collections import OrderedDict

import pytest

from kestrun.common import config

DEFAULT_KEYS = [
    "project_name",
    "api_key",
    "openai_api_key",
    "trace_dir",
    "scan_dir",
    "kestrun_intelligence",
    "environment",
    "debug",
    "customer_project_id",
    "backend_url",
    "trace_upload_url",
    "scan_upload_url",
    "auto_providers",
    "enabled",
    "app_version",
]


def write_rc(directory, members):
    path = directory / ".kestrunrc"
    path.write_text(json.dumps(members))
    return path


def test_defaults_in_table_order(capsys):
    result = config.get_config()
    assert list(result) == DEFAULT_KEYS
    assert result["trace_dir"] == "kestrun_output/traces"
    assert result["scan_dir"] == "kestrun_output/scans"
    assert result["kestrun_intelligence"] is True
    assert result["debug"] is False
    assert result["environment"] == "development"
    assert result["auto_providers"] == ["openai", "langchain", "anthropic"]
    assert result["app_version"] == "1.0.0"
    assert result["trace_upload_url"] == config.DEFAULT_BACKEND_URL + "/api/v1/traces/upload"
    assert result["scan_upload_url"] == config.DEFAULT_BACKEND_URL + "/api/v1/scans/upload"
    assert capsys.readouterr().out == ""


def test_every_call_builds_a_new_map():
    first = config.get_config()
    first["api_key"] = "changed"
    assert config.get_config()["api_key"] == ""


def test_addresses_are_safe_settings():
    for address in (config.DEFAULT_BACKEND_URL, config.KESTRUN_CLOUD_API, config.KESTRUN_SIGNUP_URL):
        assert address.startswith("https://")
        host = address[len("https://") :]
        assert "/" not in host and host.endswith(".invalid")
    assert config.KESTRUN_CLOUD_TRACES_API == config.KESTRUN_CLOUD_API + "/api/v1/traces"
    assert config.KESTRUN_CLOUD_SCANS_API == config.KESTRUN_CLOUD_API + "/api/v1/scans"


def test_export_list():
    assert config.__all__ == [
        "CONFIG_FILE",
        "DEFAULT_BACKEND_URL",
        "TRACE_UPLOAD_ENDPOINT",
        "SCAN_UPLOAD_ENDPOINT",
        "DEFAULT_TRACE_DIR",
        "DEFAULT_SCAN_DIR",
        "get_config_path",
        "find_config_file",
        "load_config_file",
        "get_config",
        "ensure_output_dirs",
        "should_upload",
        "get_intelligence_message",
        "save_config",
    ]


def test_key_order_file_app_name_then_overrides(clean_environment):
    write_rc(clean_environment, {"scan_output_dir": "out", "api_key": "file-key", "project_name": "P"})
    result = config.get_config(verbose=True, api_key="override")
    assert list(result) == DEFAULT_KEYS + ["scan_output_dir", "app_name", "verbose"]
    assert result["api_key"] == "override"
    assert result["app_name"] == "P"
    assert result["verbose"] is True


@pytest.mark.parametrize(
    "file_value, variable, override, expected",
    [
        ("file-key", None, None, "file-key"),
        ("file-key", "env-key", None, "env-key"),
        ("file-key", "env-key", "override-key", "override-key"),
        ("file-key", "", None, "file-key"),  # an empty variable counts as unset
        ("file-key", "env-key", "", ""),  # an empty override is stored
    ],
)
def test_api_key_precedence(monkeypatch, clean_environment, file_value, variable, override, expected):
    write_rc(clean_environment, {"api_key": file_value})
    if variable is not None:
        monkeypatch.setenv("KESTRUN_API_KEY", variable)
    overrides = {} if override is None else {"api_key": override}
    assert config.get_config(**overrides)["api_key"] == expected


def test_none_override_is_skipped(monkeypatch):
    monkeypatch.setenv("KESTRUN_API_KEY", "env-key")
    assert config.get_config(api_key=None)["api_key"] == "env-key"


@pytest.mark.parametrize(
    "value, expected",
    [("YES", True), ("1", True), ("True", True), ("on", False), ("0", False), ("false", False), (" true", False)],
)
def test_boolean_rule(monkeypatch, value, expected):
    monkeypatch.setenv("KESTRUN_DEBUG", value)
    monkeypatch.setenv("KESTRUN_INTELLIGENCE", value)
    result = config.get_config()
    assert result["debug"] is expected
    assert result["kestrun_intelligence"] is expected


def test_boolean_variable_over_file_and_empty_variable(monkeypatch, clean_environment):
    write_rc(clean_environment, {"kestrun_intelligence": False, "debug": "no"})
    monkeypatch.setenv("KESTRUN_INTELLIGENCE", "1")
    monkeypatch.setenv("KESTRUN_DEBUG", "")
    result = config.get_config()
    assert result["kestrun_intelligence"] is True
    assert result["debug"] == "no"


def test_backend_address_drives_upload_addresses(monkeypatch, clean_environment):
    write_rc(clean_environment, {"backend_url": "https://file.example", "scan_upload_url": "stale"})
    assert config.get_config()["scan_upload_url"] == "https://file.example/api/v1/scans/upload"
    monkeypatch.setenv("KESTRUN_BACKEND_URL", "https://env.example/")
    result = config.get_config()
    assert result["trace_upload_url"] == "https://env.example//api/v1/traces/upload"
    result = config.get_config(backend_url="https://override.example")
    assert result["backend_url"] == "https://override.example"
    assert result["scan_upload_url"] == "https://override.example/api/v1/scans/upload"


def test_backend_address_that_is_not_text_joins_in_its_str_form(clean_environment):
    write_rc(clean_environment, {"backend_url": None})
    assert config.get_config()["scan_upload_url"] == "None/api/v1/scans/upload"


def test_project_name_reaches_app_name_only_below_overrides(monkeypatch):
    assert "app_name" not in config.get_config(project_name="B")
    monkeypatch.setenv("KESTRUN_PROJECT_NAME", "A")
    result = config.get_config(project_name="B")
    assert (result["project_name"], result["app_name"]) == ("B", "A")


def test_text_variables(monkeypatch):
    variables = {
        "KESTRUN_PROJECT_NAME": "project_name",
        "KESTRUN_OPENAI_API_KEY": "openai_api_key",
        "KESTRUN_TRACE_DIR": "trace_dir",
        "KESTRUN_SCAN_DIR": "scan_dir",
        "KESTRUN_ENVIRONMENT": "environment",
    }
    for variable in variables:
        monkeypatch.setenv(variable, variable.lower())
    result = config.get_config()
    for variable, key in variables.items():
        assert result[key] == variable.lower()


def test_explicit_config_file_is_read_without_search(tmp_path, clean_environment, capsys):
    write_rc(clean_environment, {"api_key": "nearest"})
    other = tmp_path / "elsewhere.json"
    other.write_text(json.dumps({"api_key": "explicit"}))
    assert config.get_config(str(other))["api_key"] == "explicit"
    assert config.get_config(str(tmp_path / "missing.json"))["api_key"] == ""
    assert config.get_config("")["api_key"] == "nearest"
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("content", ["[1, 2]", "[]", "3", "null", '"text"'])
def test_top_level_that_is_not_an_object_is_left_out(clean_environment, capsys, content):
    (clean_environment / ".kestrunrc").write_text(content)
    assert list(config.get_config()) == DEFAULT_KEYS
    out = capsys.readouterr().out
    assert out.startswith("Warning: Could not read config file ")
    assert "expected a JSON object" in out
