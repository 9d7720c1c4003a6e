import time

import pytest

from kestrun.eval import client as client_module


@pytest.fixture
def client(server):
    """A client of the stub with a default project, built without loading configuration."""
    with client_module.KestrunEvalClient(
        api_key="ks_test", project_name="proj", base_url=server.url, _config={"env": "test"}
    ) as eval_client:
        yield eval_client


@pytest.fixture
def clock(monkeypatch):
    """time.time and time.sleep on a fake clock that only sleeping advances."""
    state = {"now": 1000.0, "sleeps": []}

    def sleep(seconds):
        state["sleeps"].append(seconds)
        state["now"] += seconds

    monkeypatch.setattr(time, "time", lambda: state["now"])
    monkeypatch.setattr(time, "sleep", sleep)
    return state
