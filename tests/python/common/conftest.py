import os

import pytest


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path_factory):
    """Each test runs in an empty working directory with no KESTRUN_ variable set."""
    for name in list(os.environ):
        if name.startswith("KESTRUN_"):
            monkeypatch.delenv(name)
    work = tmp_path_factory.mktemp("work")
    monkeypatch.chdir(work)
    return work
