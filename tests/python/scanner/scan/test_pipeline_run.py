"""run_local_pipeline and its runners, with the outside stages replaced by test doubles."""

import json
import re

import pytest

from kestrun.common.exceptions import ScanError

OUTPUT_FILES = {
    "ast_output": "ast_output.jsonl",
    "customer_prompts": "customer_prompts.json",
    "gitingest_output": "gitingest_output.txt",
    "gitingest_metadata": "gitingest_metadata.json",
    "context": "context.json",
    "feature": "feature.json",
}
TIME_PREFIX = re.compile(r"^\[\d\d:\d\d:\d\d\] ")


@pytest.mark.parametrize(
    "flags, printed",
    [
        ({}, True),
        ({"verbose": False, "required_verbose": True}, False),
        ({"verbose": True, "required_verbose": True}, True),
        ({"verbose": 0, "required_verbose": ""}, True),
        ({"verbose": [], "required_verbose": 1}, False),
    ],
)
def test_log_line_led_by_time_of_day(pipeline, capsys, flags, printed):
    pipeline._log("hello", **flags)
    out = capsys.readouterr().out
    if printed:
        assert re.fullmatch(r"\[\d\d:\d\d:\d\d\] hello\n", out)
    else:
        assert out == ""


def test_stages_run_in_order_with_their_arguments(pipeline, stages, repo, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    outputs = pipeline.run_local_pipeline(repo_path=str(repo), output_dir="./out/scan")

    assert outputs == {key: f"out/scan/{name}" for key, name in OUTPUT_FILES.items()}
    assert list(outputs) == list(OUTPUT_FILES)
    resolved = str(repo.resolve())
    assert stages.calls == [
        (
            "run_ast_analysis",
            {
                "repo_path": resolved,
                "output_path": "out/scan/ast_output.jsonl",
                "global_mode": True,
                "global_emit": "all",
                "output_format": "jsonl",
                "verbose": False,
            },
        ),
        ("ingest", {"source": resolved, "output": "out/scan/gitingest_output.txt"}),
        (
            "run_preprocessor",
            {"input_path": "out/scan/gitingest_output.txt", "output_path": "out/scan/gitingest_metadata.json"},
        ),
        (
            "run_merge_analysis",
            {
                "ast_path": "out/scan/ast_output.jsonl",
                "git_path": "out/scan/gitingest_metadata.json",
                "output_path": "out/scan/context.json",
            },
        ),
        ("run_classifier", {"context_path": "out/scan/context.json", "output_path": "out/scan/feature.json"}),
    ]
    assert capsys.readouterr().out == ""
    prompts = json.loads((tmp_path / "out/scan/customer_prompts.json").read_text(encoding="utf-8"))
    assert (prompts["count"], prompts["source"]) == (1, "out/scan/ast_output.jsonl")


def test_verbose_run_prints_every_progress_line(pipeline, stages, repo, tmp_path, capsys):
    out = tmp_path / "out"
    pipeline.run_local_pipeline(repo, out, verbose=True)

    lines = capsys.readouterr().out.splitlines()
    assert all(TIME_PREFIX.match(line) for line in lines if not line.startswith("Summary: "))
    digest_size = (out / "gitingest_output.txt").stat().st_size
    assert [TIME_PREFIX.sub("", line) for line in lines] == [
        f"Running local pipeline on: {repo.resolve()}",
        "Running AST scanner...",
        f"AST scan completed: {out}/ast_output.jsonl",
        "Extracting customer prompts from AST output...",
        f"Customer prompts extracted: {out}/customer_prompts.json (1 unique prompts)",
        "Running gitingest...",
        "Summary: Directory: repo",
        f"Gitingest output file size: {digest_size} bytes",
        f"Gitingest completed: {out}/gitingest_output.txt",
        "Running gitingest preprocessor...",
        f"Gitingest preprocessing completed: {out}/gitingest_metadata.json",
        "Running merger...",
        f"Merge completed: {out}/context.json",
        "Running Stage 1: Feature Classifier...",
        f"Stage 1 completed: {out}/feature.json",
        f"Local pipeline completed. Output: {out}",
    ]
    assert stages.calls[0][1]["verbose"] is True


def test_missing_repository_raises_after_creating_the_output_directory(pipeline, stages, tmp_path):
    missing = tmp_path / "nowhere"
    with pytest.raises(ValueError) as error:
        pipeline.run_local_pipeline(str(missing), str(tmp_path / "out"))
    assert str(error.value) == f"Repository path does not exist: {missing.resolve()}"
    assert (tmp_path / "out").is_dir() and not any((tmp_path / "out").iterdir())
    assert stages.calls == []


def test_stage_error_ends_the_run_unchanged(pipeline, stages, repo, tmp_path, monkeypatch):
    class MergeFailed(Exception):
        pass

    def fail(**_arguments):
        raise MergeFailed("links failed validation")

    monkeypatch.setattr(pipeline, "run_merge_analysis", fail)
    with pytest.raises(MergeFailed, match="links failed validation"):
        pipeline.run_local_pipeline(repo, tmp_path / "out")
    assert stages.names() == ["run_ast_analysis", "ingest", "run_preprocessor"]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "ast_output.jsonl",
        "customer_prompts.json",
        "gitingest_metadata.json",
        "gitingest_output.txt",
    ]


def test_failed_extraction_is_reported_and_the_run_goes_on(pipeline, stages, repo, tmp_path, monkeypatch, capsys):
    def write_array(**arguments):
        stages.calls.append(("run_ast_analysis", arguments))
        with open(arguments["output_path"], "w", encoding="utf-8") as out:
            out.write('["not", "a record"]\n')

    monkeypatch.setattr(pipeline, "run_ast_analysis", write_array)
    outputs = pipeline.run_local_pipeline(repo, tmp_path / "out")

    assert outputs["customer_prompts"] is None
    assert all(outputs[key] for key in OUTPUT_FILES if key != "customer_prompts")
    printed = capsys.readouterr().out
    assert re.fullmatch(
        r"\[\d\d:\d\d:\d\d\] Error extracting customer prompts: 'list' object has no attribute 'get'\n", printed
    )
    assert not (tmp_path / "out" / "customer_prompts.json").exists()


def test_replaced_step_changes_what_the_run_does(pipeline, stages, repo, tmp_path, monkeypatch):
    seen = []

    def digest(repo_path, output_dir, verbose=False):
        seen.append((repo_path, output_dir, verbose))
        path = output_dir / "digest.txt"
        path.write_text("", encoding="utf-8")
        return path

    monkeypatch.setattr(pipeline, "run_gitingest", digest)
    outputs = pipeline.run_local_pipeline(str(repo), str(tmp_path / "out"))
    assert seen == [(repo.resolve(), tmp_path / "out", False)]
    assert outputs["gitingest_output"] == str(tmp_path / "out" / "digest.txt")
    assert stages.calls[1] == (
        "run_preprocessor",
        {"input_path": str(tmp_path / "out" / "digest.txt"), "output_path": str(tmp_path / "out/gitingest_metadata.json")},
    )


def test_runners_return_paths_and_pass_only_the_analysis_verbose(pipeline, stages, tmp_path, capsys):
    path = pipeline.run_merger(tmp_path / "a.jsonl", tmp_path / "m.json", tmp_path, True)
    assert path == tmp_path / "context.json"
    assert stages.calls == [
        (
            "run_merge_analysis",
            {"ast_path": str(tmp_path / "a.jsonl"), "git_path": str(tmp_path / "m.json"), "output_path": str(path)},
        )
    ]
    assert [TIME_PREFIX.sub("", line) for line in capsys.readouterr().out.splitlines()] == [
        "Running merger...",
        f"Merge completed: {path}",
    ]


class TestPreprocessorExit:
    """An exit request of the preprocessor ends a library caller's run with ScanError."""

    def test_real_preprocessor_failure_becomes_scan_error(self, pipeline, stages, repo, tmp_path, monkeypatch):
        import kestrun.scanner.core.gitingest_preprocessor as preprocessor

        monkeypatch.setattr(pipeline, "run_preprocessor", preprocessor.run_preprocessor)
        monkeypatch.setattr(pipeline.gitingest, "ingest", _digest_as_directory)
        with pytest.raises(ScanError) as error:
            pipeline.run_local_pipeline(repo, tmp_path / "out")
        digest = tmp_path / "out" / "gitingest_output.txt"
        assert str(error.value).startswith("Error parsing Gitingest file: ")
        assert str(digest) in str(error.value)

        # The preprocessor's own entry keeps its exit request.
        with pytest.raises(SystemExit) as exit_request:
            preprocessor.run_preprocessor(input_path=str(digest), output_path=str(tmp_path / "m.json"))
        assert exit_request.value.code == 1

    def test_exit_without_a_printed_line(self, pipeline, stages, repo, tmp_path, monkeypatch):
        def leave(**_arguments):
            raise SystemExit(1)

        monkeypatch.setattr(pipeline, "run_preprocessor", leave)
        with pytest.raises(ScanError, match="^Gitingest preprocessor exited with status 1$"):
            pipeline.run_local_pipeline(repo, tmp_path / "out")


def _digest_as_directory(source, output, include_gitignored):
    import pathlib

    pathlib.Path(output).mkdir()
    return "summary", "tree", "content"
