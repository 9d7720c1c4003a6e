"""Test doubles of the four outside stages: each records its call and writes a small file."""

import json
import pathlib


class StageDoubles:
    """Replaces the pipeline's stage bindings; `calls` lists (binding, keyword arguments)."""

    def __init__(self, monkeypatch, pipeline):
        self.calls = []
        for binding, write in (
            ("run_ast_analysis", self._write_ast),
            ("run_preprocessor", self._write_json),
            ("run_merge_analysis", self._write_context),
            ("run_classifier", self._write_json),
        ):
            monkeypatch.setattr(pipeline, binding, self._recorder(binding, write))
        monkeypatch.setattr(pipeline, "gitingest", _DigestLibrary(self.calls))

    def _recorder(self, binding, write):
        def stage(**arguments):
            self.calls.append((binding, arguments))
            write(pathlib.Path(arguments["output_path"]))
            return arguments["output_path"]

        return stage

    def names(self):
        return [binding for binding, _ in self.calls]

    @staticmethod
    def _write_ast(path):
        record = {
            "stage": "detection",
            "call_type": "prompt.definition",
            "raw_hash": "a1",
            "raw_text": "You are helpful.",
        }
        path.write_text(json.dumps(record), encoding="utf-8")

    @staticmethod
    def _write_json(path):
        path.write_text("{}", encoding="utf-8")

    @staticmethod
    def _write_context(path):
        path.write_text('{"scan_version_id": "2026-01-01T00:00:00_abcdef12"}', encoding="utf-8")


class _DigestLibrary:
    """Stands in for the gitingest module: `ingest` writes a one-file digest."""

    def __init__(self, calls):
        self._calls = calls

    def ingest(self, source, output, include_gitignored):
        self._calls.append(("ingest", {"source": source, "output": output}))
        pathlib.Path(output).write_text("FILE: app.py\nprint(1)\n", encoding="utf-8")
        return "Directory: repo", "tree", "content"
