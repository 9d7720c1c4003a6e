"""Other modules import these names from the package module; a missing one would quietly drop
the project context from a scan, so each is checked here."""

import pytest

import kestrun.common
from kestrun.common import config, project_context

CONFIG_NAMES = [
    "get_config",
    "load_config_file",
    "ensure_output_dirs",
    "should_upload",
    "DEFAULT_BACKEND_URL",
    "DEFAULT_SCAN_DIR",
    "SCAN_UPLOAD_ENDPOINT",
]
CONTEXT_NAMES = [
    "CustomerProjectContext",
    "get_customer_project_context",
    "show_dirty_state_warning",
    "update_scan_state",
    "read_kestrun_state",
    "write_kestrun_state",
    "get_latest_scan_id",
    "get_latest_scan_version_id",
]


@pytest.mark.parametrize("name", CONFIG_NAMES)
def test_configuration_names(name):
    assert getattr(kestrun.common, name) is getattr(config, name)


@pytest.mark.parametrize("name", CONTEXT_NAMES)
def test_context_names(name):
    assert getattr(kestrun.common, name) is getattr(project_context, name)


def test_public_modules_are_the_extension_modules():
    import kestrun._native.originmark
    import kestrun._native.prefstore

    assert config is kestrun._native.prefstore
    assert project_context is kestrun._native.originmark
