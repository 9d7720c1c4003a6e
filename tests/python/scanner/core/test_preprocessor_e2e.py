"""A digest written by gitingest from a small repository, turned into artifacts."""

import json
import pathlib
import shutil

import pytest
import tiktoken
from gitingest import ingest

from kestrun.scanner.core import gitingest_preprocessor as gp

# gitingest's ignore rules go through a pattern factory that its pathspec version deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")

FIXTURE = pathlib.Path(__file__).resolve().parents[3] / "fixtures" / "preprocessor_repo"


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    work = tmp_path_factory.mktemp("scan")
    repo = shutil.copytree(FIXTURE, work / "repo")
    digest = work / "gitingest_output.txt"
    with pytest.MonkeyPatch.context() as patch:
        # The token estimate would download an encoding; gitingest leaves the estimate out
        # when that fails, so the test fails it at once instead of reaching for the network.
        patch.setattr(
            tiktoken, "get_encoding", lambda name: (_ for _ in ()).throw(ValueError(name))
        )
        ingest(source=str(repo), output=str(digest))
    output = work / "gitingest_metadata.json"
    gp.run_preprocessor(input_path=str(digest), output_path=str(output))
    return output.read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def by_path(written):
    artifacts = {}
    for artifact in json.loads(written)["artifacts"]:
        artifacts.setdefault(artifact["path"], []).append(artifact)
    return artifacts


def test_summary_counts_every_file_of_the_repository(written):
    assert json.loads(written)["summary"] == {
        "total_files": 6,
        "prompt_files": 2,
        "config_files": 1,
        "schema_files": 1,
        "dependency_files": 2,
        "compliance_files": 1,
        "prompt_blocks": 4,
        "other_files": 0,
    }


def test_python_module_gives_its_prompts_then_its_dependencies_and_llm_hints(by_path):
    triple, fstring, dependencies = by_path["app/agent.py"]
    assert (triple["detected_pattern"], triple["symbol_hints"]["qualified_var"]) == (
        "triple_quoted_string",
        "agent.GRADER_PROMPT",
    )
    assert (fstring["detected_pattern"], fstring["symbol_hints"]["function_context"]) == (
        "single_line_fstring",
        "Agent.ask",
    )
    assert dependencies["type"] == "dependency_extraction"
    assert dependencies["dependencies"] == ["json", "os", "openai"]
    assert dependencies["dependencies_stdlib_flags"] == [True, True, False]
    assert {key: dependencies[key] for key in list(dependencies)[-4:]} == {
        "model_hint": "gpt-4o-mini",
        "llm_endpoint": "https://api.openai.com/v1",
        "llm_provider_hint": "openai",
        "references_files": ["prompts/system.md"],
    }


def test_credentials_in_the_endpoint_never_reach_the_document(written):
    for secret in ("bot:", "hunter2", "sk-test", "api_key", "#chat"):
        assert secret not in written


def test_other_files_give_their_sections_keys_entities_and_tags(by_path):
    sections = by_path["app/prompts/system.md"]
    assert [s["symbol_hints"]["variable_names"] for s in sections] == [
        ["SYSTEM_PROMPT"],
        ["ESCALATION"],
    ]
    assert {s["detected_pattern"] for s in sections} == {"markdown_section"}
    assert [a["config_keys"] for a in by_path["config/settings.yaml"]] == [
        ["model", "retriever", "temperature"]
    ]
    assert [a["entities"] for a in by_path["db/schema.sql"]] == [["conversations", "messages"]]
    assert [a["dependencies"] for a in by_path["requirements.txt"]] == [
        ["openai", "pyyaml", "pytest"]
    ]
    assert [a["compliance_tags"] for a in by_path["README.md"]] == [["policy", "privacy", "readme"]]
