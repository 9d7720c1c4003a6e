import json
import os
import pathlib
import shutil

import pytest
import requests
import tiktoken

from stage_doubles import StageDoubles

SCAN_REPO = pathlib.Path(__file__).resolve().parents[3] / "fixtures" / "scan_repo"


@pytest.fixture(autouse=True)
def offline_token_estimate(monkeypatch):
    """gitingest's token estimate downloads an encoding; fail that download at once, as on a
    machine without a network (gitingest then leaves the estimate out of its summary)."""

    def no_download(name):
        raise requests.exceptions.ConnectionError(f"no network in tests ({name})")

    monkeypatch.setattr(tiktoken, "get_encoding", no_download)


@pytest.fixture
def pipeline():
    import kestrun.scanner.pipeline as module

    return module


@pytest.fixture
def stages(monkeypatch, pipeline):
    return StageDoubles(monkeypatch, pipeline)


@pytest.fixture
def repo(tmp_path):
    folder = tmp_path / "repo"
    folder.mkdir()
    (folder / "app.py").write_text("print(1)\n", encoding="utf-8")
    return folder


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh working directory and no kestrun settings from the environment."""
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    for name in list(os.environ):
        if name.startswith("KESTRUN_"):
            monkeypatch.delenv(name)
    return work


@pytest.fixture
def scan_repo(tmp_path):
    """A copy of the fixture repository: a scan writes its state file inside it."""
    return shutil.copytree(SCAN_REPO, tmp_path / "scan_repo")


@pytest.fixture
def service(pipeline):
    import kestrun.scanner.scanner as module

    return module


@pytest.fixture
def commands(service):
    import kestrun.scanner.commands as module

    return module


@pytest.fixture
def quick_pipeline(monkeypatch, pipeline):
    """run_local_pipeline replaced by one that writes the six files; `calls` records its calls."""
    calls = []

    def run(repo_path, output_dir, verbose=False):
        calls.append({"repo_path": repo_path, "output_dir": output_dir, "verbose": verbose})
        outputs = {}
        for key, name in (
            ("ast_output", "ast_output.jsonl"),
            ("customer_prompts", "customer_prompts.json"),
            ("gitingest_output", "gitingest_output.txt"),
            ("gitingest_metadata", "gitingest_metadata.json"),
            ("context", "context.json"),
            ("feature", "feature.json"),
        ):
            path = f"{output_dir}/{name}"
            with open(path, "w", encoding="utf-8") as out:
                out.write(json.dumps({"scan_version_id": "v_merge"}) if name == "context.json" else "{}")
            outputs[key] = path
        return outputs

    monkeypatch.setattr(pipeline, "run_local_pipeline", run)
    return calls
