"""KestrunScanner and ScanResult: set-up, configuration, local scans, scan context and state."""

import json
import pathlib
import re
import types

import pytest

from kestrun.common.exceptions import ConfigurationError, ScanError

from common.git_repos import git

RESULT_KEYS = [
    "status",
    "project_name",
    "scan_id",
    "local_output_dir",
    "files_generated",
    "files_uploaded",
    "upload_response",
    "error",
    "timestamp",
]


def make_scanner(service, **config):
    settings = {"project_name": "demo", "scan_dir": "scans", "kestrun_intelligence": False}
    settings.update(config)
    return service.KestrunScanner(_config=settings)


class TestScanResult:
    def test_holds_values_and_renders_map_and_text(self, service):
        files = ["a.json", "b.json", "c.json"]
        result = service.ScanResult("uploaded", "demo", "demo_20250131_140509", "out/latest", files, files)
        assert list(result.to_dict()) == RESULT_KEYS
        assert result.to_dict()["files_uploaded"] is files
        assert (result.upload_response, result.error) == (None, None)
        assert repr(result) == "ScanResult(status='uploaded', scan_id='demo_20250131_140509', files_uploaded=3)"
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", result.timestamp)

    def test_text_form_quotes_like_repr(self, service):
        result = service.ScanResult(status="it's", project_name=None, scan_id="a\nb", local_output_dir="",
                                    files_generated=[], files_uploaded=[])
        assert repr(result) == "ScanResult(status=\"it's\", scan_id='a\\nb', files_uploaded=0)"


class TestSetUp:
    def test_reads_the_given_map_unchanged(self, service, workdir):
        config = {"project_name": "p", "api_key": "k", "backend_url": "https://b/", "scan_dir": "s"}
        scanner = service.KestrunScanner(project_name="ignored", _config=config)
        assert scanner._config is config
        assert (scanner.project_name, scanner.backend_url, scanner._api_key) == ("p", "https://b/", "k")
        assert (scanner._kestrun_intelligence, scanner._environment, scanner._verbose) == (True, "development", False)
        assert scanner.is_configured and (workdir / "s").is_dir()

    def test_without_a_map_the_configuration_is_consulted(self, service, workdir):
        scanner = service.KestrunScanner(project_name="named")
        assert scanner.project_name == "named" and scanner.is_configured
        assert scanner._config["project_name"] == "named"

    @pytest.mark.parametrize("name", ["is_configured", "project_name", "backend_url"])
    def test_properties_are_read_only(self, service, workdir, name):
        scanner = make_scanner(service)
        with pytest.raises(AttributeError):
            setattr(scanner, name, "x")

    def test_scan_id_is_project_and_local_time(self, service, workdir):
        assert re.fullmatch(r"demo_\d{8}_\d{6}", make_scanner(service)._generate_scan_id())


class TestConfigure:
    def test_project_name_normalised_and_backend_stripped(self, service, workdir):
        scanner = make_scanner(service).configure(project_name="  my app/beta  ", backend_url="https://b//", api_key=" k ")
        assert (scanner.project_name, scanner.backend_url, scanner._api_key) == ("my_app_beta", "https://b", "k")

    def test_blank_name_raises_and_keeps_the_configured_flag(self, service, workdir):
        scanner = service.KestrunScanner(_config={"scan_dir": "s", "environment": "x"})
        assert not scanner.is_configured
        with pytest.raises(ConfigurationError, match="^project_name is required$"):
            scanner.configure(api_key="k", project_name="   ")
        assert (scanner.is_configured, scanner._api_key, scanner.project_name) == (False, "k", "")

    @pytest.mark.parametrize(
        "start_debug, arguments, verbose",
        [
            (False, {"debug": False, "verbose": True}, False),
            (False, {"verbose": True}, True),
            (True, {"verbose": False}, True),
            (True, {"debug": False}, False),
        ],
    )
    def test_verbosity(self, service, workdir, start_debug, arguments, verbose):
        scanner = make_scanner(service, debug=start_debug)
        assert scanner.configure(**arguments)._verbose is verbose

    def test_verbose_configure_prints_its_lines(self, service, workdir, capsys):
        make_scanner(service, kestrun_intelligence=True, environment="prod").configure(verbose=True)
        assert capsys.readouterr().out.splitlines() == [
            "[KestrunSDK] Configured for project: demo",
            "[KestrunSDK] Environment: prod",
            "[KestrunSDK] Scan output: scans",
            "[KestrunSDK] Kestrun Intelligence: Enabled",
        ]


class TestScan:
    def test_local_scan(self, service, workdir, repo, quick_pipeline, capsys):
        scanner = make_scanner(service)
        result = scanner.scan(str(repo), skip_upload=True)

        assert (result.status, result.project_name, result.upload_response, result.error) == (
            "completed_local", "demo", None, None)
        assert result.local_output_dir == "scans/latest"
        assert result.files_generated == [
            "ast_output.jsonl", "customer_prompts.json", "gitingest_output.txt",
            "gitingest_metadata.json", "context.json", "feature.json", "scan_context.json",
        ]
        assert result.files_uploaded == []
        assert quick_pipeline == [
            {"repo_path": str(repo.resolve()), "output_dir": "scans/latest", "verbose": False}
        ]
        context = json.loads((workdir / "scans/latest/scan_context.json").read_text())
        assert list(context) == ["scan_id", "scan_timestamp", "project_name", "environment", "project_context"]
        assert context["scan_id"] == result.scan_id
        assert context["project_context"]["scan_version_id"] == "v_merge"
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z", context["scan_timestamp"])
        state = json.loads((repo / ".kestrun" / "state.json").read_text())
        assert state["last_scan_version_id"] == "v_merge"
        assert capsys.readouterr().out == ""

    def test_verbose_scan_logs_its_steps(self, service, workdir, repo, quick_pipeline, capsys):
        make_scanner(service, debug=True).scan(repo)
        lines = capsys.readouterr().out.splitlines()
        assert lines[0].startswith("[KestrunSDK] Starting scan: demo_")
        assert lines[1] == f"[KestrunSDK] Repository: {repo.resolve()}"
        assert "[KestrunSDK] Local scan completed. Files generated: 6" in lines
        assert lines[-1] == "[KestrunSDK] Skipping upload (kestrun_intelligence=False or skip_upload=True)"
        assert quick_pipeline[0]["verbose"] is True

    def test_second_scan_replaces_latest(self, service, workdir, repo, quick_pipeline):
        scanner = make_scanner(service)
        scanner.scan(repo)
        (workdir / "scans/latest/.tmp-8163").write_text("old")
        scanner.scan(repo)
        assert not (workdir / "scans/latest/.tmp-8163").exists()

    # An error raised without a text (the interpreter's MemoryError) is shown by its class name.
    @pytest.mark.parametrize("error, shown", [(RuntimeError("stage broke"), "stage broke"),
                                              (MemoryError(), "MemoryError"), (KeyError(""), "''")])
    def test_pipeline_failure_is_an_error_result(self, service, pipeline, workdir, repo, monkeypatch, error, shown):
        def fail(**_arguments):
            raise error

        monkeypatch.setattr(pipeline, "run_local_pipeline", fail)
        result = make_scanner(service).scan(repo)
        assert (result.status, result.error) == ("error", "Local scan failed: " + shown)
        assert (result.files_generated, result.files_uploaded) == ([], [])
        assert not (repo / ".kestrun").exists()

    def test_preprocessor_failure_is_an_error_result(self, service, pipeline, stages, workdir, repo, monkeypatch):
        import kestrun.scanner.core.gitingest_preprocessor as preprocessor

        monkeypatch.setattr(pipeline, "run_preprocessor", preprocessor.run_preprocessor)
        monkeypatch.setattr(pipeline.gitingest, "ingest", _digest_as_directory)
        result = make_scanner(service).scan(repo)
        assert result.status == "error"
        assert result.error.startswith("Local scan failed: Error parsing Gitingest file: ")

    def test_failed_extraction_leaves_its_file_out(self, service, workdir, repo, quick_pipeline, pipeline, monkeypatch):
        run = pipeline.run_local_pipeline

        def without_prompts(**arguments):
            outputs = run(**arguments)
            outputs["customer_prompts"] = None
            return outputs

        monkeypatch.setattr(pipeline, "run_local_pipeline", without_prompts)
        result = make_scanner(service).scan(repo)
        assert "customer_prompts.json" not in result.files_generated

    def test_missing_repository_and_unconfigured_service_raise(self, service, workdir, tmp_path):
        with pytest.raises(ScanError, match="^Repository path does not exist: "):
            make_scanner(service).scan(tmp_path / "absent")
        unconfigured = service.KestrunScanner(_config={"scan_dir": "s"})
        with pytest.raises(ConfigurationError, match=r"^Scanner not configured\. Call configure"):
            unconfigured.scan(tmp_path)

    def test_replaced_method_changes_the_scan(self, service, workdir, repo, quick_pipeline, monkeypatch):
        scanner = make_scanner(service)
        monkeypatch.setattr(scanner, "_generate_scan_id", lambda: "fixed_id", raising=False)
        assert scanner.scan(repo).scan_id == "fixed_id"


    def test_without_the_project_context_module(self, service, workdir, repo, quick_pipeline, monkeypatch, capsys):
        import kestrun.common

        monkeypatch.delattr(kestrun.common, "get_customer_project_context")
        scanner = make_scanner(service, debug=True)
        assert scanner._project_context is None
        result = scanner.scan(repo)
        assert "scan_context.json" not in result.files_generated
        assert "[KestrunSDK] Warning: Could not capture project context: cannot import name" in capsys.readouterr().out
        state = json.loads((repo / ".kestrun/state.json").read_text())
        assert (state["last_scan_version_id"], state["last_scan_commit"]) == ("v_merge", None)


    def test_sub_directory_of_a_git_work_tree(self, service, workdir, tmp_path, quick_pipeline):
        top = tmp_path / "work_tree"
        sub = top / "service"
        sub.mkdir(parents=True)
        (sub / "app.py").write_text("print(1)\n", encoding="utf-8")
        git(top, "init", "-q", "-b", "main")
        git(top, "add", ".")
        git(top, "commit", "-q", "-m", "first")
        head = git(top, "rev-parse", "HEAD")

        make_scanner(service).scan(sub)
        state = json.loads((sub / ".kestrun/state.json").read_text())
        assert (state["repo_path"], state["git_root"], state["last_scan_commit"]) == (str(sub), str(top), head)
        assert not (top / ".kestrun").exists()
        context = json.loads((workdir / "scans/latest/scan_context.json").read_text())["project_context"]
        assert (context["project_root"], context["commit_sha"], context["is_git_repo"]) == (str(top), head, True)
        assert list(context)[-1] == "scan_version_id"


@pytest.mark.parametrize(
    "cwd, scan_path, output_dir, leftovers, dirty",
    [
        (".", "lib", None, [], False),
        (".", ".", "myout", [], False),
        ("sub", "..", None, [], False),
        (".", ".", 'out "\u00f6"\tx', [], False),
        (".", ".", None, ["kestrun_output/notes.txt"], False),
        (".", ".", None, ["lib/.kestrun/state.json"], False),
        ("../work", "../repo", None, ["kestrun_output/scans/latest/feature.json"], False),
        (".", ".", "myout", ["kestrun_output/scans/latest/feature.json"], False),
        (".", ".", "myout", ["lib/notes.txt"], True),
    ],
    ids=["subfolder-state", "output-dir", "output-below", "odd-output-name", "other-file-by-output",
         "other-state", "output-of-another-run", "default-output-unused", "user-file"],
)
def test_a_repeated_scan_finds_only_its_own_folders_clean(commands, workdir, tmp_path, monkeypatch,
                                                          quick_pipeline, cwd, scan_path,
                                                          output_dir, leftovers, dirty):
    repo = tmp_path / "repo"
    for tracked in ("lib/app.py", "sub/tool.py"):
        (repo / tracked).parent.mkdir(parents=True, exist_ok=True)
        (repo / tracked).write_text("print(1)\n", encoding="utf-8")
    git(repo, "init", "-q", "-b", "main")
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "first")
    for leftover in leftovers:
        (repo / leftover).parent.mkdir(parents=True, exist_ok=True)
        (repo / leftover).write_text("{}", encoding="utf-8")
    monkeypatch.chdir(repo / cwd)
    args = types.SimpleNamespace(path=scan_path, api_key=None, project="p", backend_url=None,
                                 output_dir=output_dir, skip_upload=True, verbose=False)
    for _ in range(2):
        assert commands.cmd_scan(args) == 0
    latest = pathlib.Path(output_dir or "kestrun_output/scans", "latest")
    context = json.loads((latest / "scan_context.json").read_text())["project_context"]
    assert (context["is_git_repo"], context["is_dirty"]) == (True, dirty)


class TestScanContext:
    def test_without_version_id_the_scan_id_is_recorded(self, service, workdir, repo, tmp_path):
        scanner = make_scanner(service)
        out = tmp_path / "out"
        out.mkdir()
        (out / "context.json").write_text("{}")
        scanner._project_context = None
        scanner._write_scan_context(out, "demo_1", repo)
        assert not (out / "scan_context.json").exists()
        assert json.loads((repo / ".kestrun/state.json").read_text())["last_scan_version_id"] == "demo_1"

    def test_non_ascii_is_escaped(self, service, workdir, repo, tmp_path):
        scanner = make_scanner(service, project_name="café")
        out = tmp_path / "out"
        out.mkdir()
        scanner._write_scan_context(out, "id", repo)
        text = (out / "scan_context.json").read_text(encoding="ascii")
        assert "caf\\u00e9" in text and not text.endswith("\n")
        assert json.loads(text)["project_context"]["scan_version_id"] is None


def _digest_as_directory(source, output, include_gitignored):
    import pathlib

    pathlib.Path(output).mkdir()
    return "summary", "tree", "content"
