import dataclasses
import hashlib
import json
import os
import sys
import types
import uuid

import pytest

from kestrun.common import project_context as pc

from .git_repos import git, make_repo

FIELDS = [
    "customer_project_id",
    "project_root",
    "commit_sha",
    "branch",
    "remote_url",
    "is_dirty",
    "is_git_repo",
    "scan_version_id",
    "fingerprint",
]


def digest_id(text):
    return str(uuid.UUID(bytes=hashlib.sha256(text.encode()).digest()[:16]))


def test_dataclass_shape():
    cls = pc.CustomerProjectContext
    assert dataclasses.is_dataclass(cls)
    assert [f.name for f in dataclasses.fields(cls)] == FIELDS
    context = cls("id", "/root")
    assert dataclasses.asdict(context) == {
        "customer_project_id": "id",
        "project_root": "/root",
        "commit_sha": None,
        "branch": None,
        "remote_url": None,
        "is_dirty": False,
        "is_git_repo": False,
        "scan_version_id": None,
        "fingerprint": None,
    }
    assert context == cls(customer_project_id="id", project_root="/root")
    assert repr(context).startswith("CustomerProjectContext(customer_project_id='id', project_root='/root'")
    context.branch = "b"
    assert context.to_trace_metadata() == {
        "customer_project_id": "id",
        "commit_sha": None,
        "branch": "b",
        "is_dirty": False,
        "scan_version_id": None,
    }


def test_to_dict_leaves_out_no_value_and_credentials():
    context = pc.CustomerProjectContext("id", "/r", remote_url="https://user:token@host/t/a.git", fingerprint="f")
    assert context.to_dict() == {
        "customer_project_id": "id",
        "project_root": "/r",
        "remote_url": "https://host/t/a.git",
        "is_dirty": False,
        "is_git_repo": False,
        "fingerprint": "f",
    }


def test_outside_git_id_comes_from_fingerprint(tmp_path):
    project = tmp_path / "plain"
    project.mkdir()
    context = pc.get_customer_project_context(path=str(project))
    fingerprint = pc._get_repo_fingerprint(str(project))
    assert context.fingerprint == fingerprint
    assert context.customer_project_id == digest_id("fingerprint:" + fingerprint)
    assert context.project_root == str(project)
    assert context.is_git_repo is False
    assert list(context.to_dict()) == ["customer_project_id", "project_root", "is_dirty", "is_git_repo", "fingerprint"]


def test_no_path_uses_working_directory(clean_environment):
    assert pc.get_customer_project_context().project_root == os.getcwd()


def test_git_ids_follow_the_remote_not_the_place(tmp_path):
    one = make_repo(tmp_path / "one", remote="https://Host/Team/App.git")
    two = make_repo(tmp_path / "two", remote="git@host:team/app.git")
    first = pc.get_customer_project_context(str(one))
    second = pc.get_customer_project_context(str(two / "."))
    assert first.customer_project_id == second.customer_project_id == digest_id("git-remote:host/team/app")
    assert first.fingerprint is None and "fingerprint" not in first.to_dict()


def test_git_without_remote_uses_directory_name(tmp_path):
    repo = make_repo(tmp_path / "named")
    sub = repo / "pkg"
    sub.mkdir()
    pc.update_scan_state(str(repo), "scan-1")
    context = pc.get_customer_project_context(str(sub))
    assert context.customer_project_id == digest_id("dirname:named")
    assert context.project_root == str(repo)
    assert context.scan_version_id == "scan-1"
    assert context.branch == "main" and context.is_git_repo is True


@pytest.mark.parametrize(
    "remote",
    ["https://user:Tok9x7@host/team/app.git", "https://host/team/app.git?t=Tok9x7",
     "https://host/team/app.git#Tok9x7", "https://user:Tok9x7@host/team/app.git?t=Tok9x7#Tok9x7"],
    ids=["user-information", "query", "fragment", "all-three"],
)
def test_secrets_are_stripped_but_the_id_reads_them(tmp_path, remote):
    repo = make_repo(tmp_path / "repo", remote=remote)
    context = pc.get_customer_project_context(str(repo))
    assert context.customer_project_id == digest_id("git-remote:" + pc._normalize_remote_url(remote))
    assert context.remote_url == "https://host/team/app.git"
    assert "Tok9x7" not in repr(context) and "Tok9x7" not in json.dumps(context.to_dict())


@pytest.mark.parametrize(
    "url, stripped",
    [
        ("https://tok@host/x", "https://host/x"),
        ("ssh://git@host:22/x", "ssh://host:22/x"),
        ("git@host:team/app.git", "git@host:team/app.git"),
        ("https://host/path@x", "https://host/path@x"),
        ("https://u:p w@host/x?t=1&u=2#f", "https://host/x"),
        ("https://host?t=tok", "https://host"),
        ("https://host/x#f?t=1", "https://host/x"),
        ("git@host:team/app.git?t=1", "git@host:team/app.git?t=1"),
    ],
)
def test_credential_forms(url, stripped):
    assert pc.CustomerProjectContext("i", "/r", remote_url=url).to_dict()["remote_url"] == stripped


@pytest.mark.parametrize("name", ["proj ", "proj\t", "proj\n", "proj\u00a0", " "])
def test_folder_name_ending_in_white_space(tmp_path, monkeypatch, name):
    repo = make_repo(tmp_path / name)
    assert pc._get_git_root(str(repo)) == str(repo)
    assert pc.get_customer_project_context(str(repo)).project_root == str(repo)
    monkeypatch.chdir(repo)
    context = pc.get_customer_project_context()
    assert (context.project_root, context.is_dirty) == (str(repo), False)
    assert context.customer_project_id == digest_id("dirname:" + name)


def test_id_precedence(tmp_path, monkeypatch, clean_environment):
    project = tmp_path / "p"
    project.mkdir()
    monkeypatch.setenv("KESTRUN_CUSTOMER_PROJECT_ID", "from-env")
    assert pc.get_customer_project_context(str(project)).customer_project_id == "from-env"
    (clean_environment / ".kestrunrc").write_text('{"customer_project_id": "from-file"}')
    assert pc.get_customer_project_context(str(project)).customer_project_id == "from-file"
    assert pc.get_customer_project_context(str(project), "given").customer_project_id == "given"
    assert pc.get_customer_project_context(str(project), "").customer_project_id == "from-file"


def test_missing_configuration_module_is_skipped(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "kestrun.common.config", None)
    monkeypatch.setenv("KESTRUN_CUSTOMER_PROJECT_ID", "from-env")
    assert pc.get_customer_project_context(str(tmp_path)).customer_project_id == "from-env"


def test_missing_directory_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        pc.get_customer_project_context(str(tmp_path / "missing"))


def test_capture_uses_the_module_functions(tmp_path, monkeypatch):
    monkeypatch.setattr(pc, "_get_repo_fingerprint", lambda root: "fp")
    monkeypatch.setattr(pc, "get_latest_scan_id", lambda root: "latest")
    context = pc.get_customer_project_context(str(tmp_path))
    assert (context.fingerprint, context.scan_version_id) == ("fp", "latest")
    assert context.customer_project_id == digest_id("fingerprint:fp")


@pytest.fixture
def tracing(monkeypatch):
    module = types.ModuleType("kestrun.trace.autolog")
    module._global_config = {}
    monkeypatch.setitem(sys.modules, "kestrun.trace.autolog", module)
    return module


def test_debug_switch_prefers_the_tracing_component(tracing, monkeypatch, capsys):
    monkeypatch.setenv("KESTRUN_DEBUG", "TRUE")
    assert pc._get_debug_mode() is False
    pc.show_dirty_state_warning()
    assert capsys.readouterr().out == ""
    tracing._global_config["debug"] = 1
    assert pc._get_debug_mode() == 1
    pc.show_dirty_state_warning()
    assert capsys.readouterr().out == (
        "[WARN] Kestrun: Working directory has uncommitted changes - trace may not match scan accurately\n"
    )


def test_debug_switch_from_environment(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "kestrun.trace.autolog", None)
    monkeypatch.setenv("KESTRUN_DEBUG", "TRUE")
    pc.show_dirty_state_warning("scan")
    pc.show_no_scan_warning()
    assert capsys.readouterr().out == (
        "[WARN] Kestrun: Working directory has uncommitted changes - scan may not match scan accurately\n"
        "[INFO] Kestrun: No scan found for this project. Run 'kestrun scan' to enable AI-driven insights "
        "from Kestrun Intelligence\n"
    )
    monkeypatch.setattr(pc, "_get_debug_mode", lambda: False)
    pc._debug_print("hidden")
    assert capsys.readouterr().out == ""
