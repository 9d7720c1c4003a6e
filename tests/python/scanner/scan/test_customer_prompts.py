"""extract_customer_prompts: one prompt per hash from detections and prompt_definitions."""

import json
import re

import pytest


def detection(raw_hash, raw_text, **fields):
    record = {"stage": "detection", "call_type": "prompt.definition", "raw_hash": raw_hash, "raw_text": raw_text}
    record.update(fields)
    return json.dumps(record, ensure_ascii=False)


def definitions(*entries):
    return json.dumps({"stage": "global_metadata", "prompt_definitions": list(entries)}, ensure_ascii=False)


def extract(pipeline, tmp_path, lines):
    ast_file = tmp_path / "ast_output.jsonl"
    ast_file.write_text("\n".join(lines), encoding="utf-8")
    return pipeline.extract_customer_prompts(ast_file, tmp_path)


def prompts_of(tmp_path):
    return json.loads((tmp_path / "customer_prompts.json").read_text(encoding="utf-8"))


def test_document_layout_and_record_fields(pipeline, tmp_path):
    path = extract(
        pipeline,
        tmp_path,
        [
            detection(
                "h1",
                "Résumé: {x}",
                normalized_hash="n1",
                template_normalized_hash="t1",
                normalized_text="résumé: {x}",
                variable_name="PROMPT",
                file="app.py",
                line=3,
                function="<module>",
                is_fstring=True,
            ),
            definitions({"hash": "h2", "raw_text": "Be brief", "name": "BRIEF", "qualified_name": "pkg.mod.BRIEF"}),
        ],
    )
    assert path == tmp_path / "customer_prompts.json"
    document = prompts_of(tmp_path)
    assert list(document) == ["version", "count", "prompts", "source", "timestamp"]
    assert (document["version"], document["count"], document["source"]) == ("1.0", 2, str(tmp_path / "ast_output.jsonl"))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", document["timestamp"])
    assert document["prompts"] == [
        {
            "hash": "h1",
            "normalized_hash": "n1",
            "template_hash": "t1",
            "text": "Résumé: {x}",
            "normalized": "résumé: {x}",
            "name": "PROMPT",
            "file": "app.py",
            "line": 3,
            "function": "<module>",
            "is_fstring": True,
        },
        {
            "hash": "h2",
            "normalized_hash": "",
            "template_hash": "",
            "text": "Be brief",
            "normalized": "",
            "name": "BRIEF",
            "file": "",
            "line": 0,
            "function": "pkg.mod",
            "is_fstring": False,
        },
    ]
    assert "Résumé" in (tmp_path / "customer_prompts.json").read_text(encoding="utf-8")


def test_lone_surrogate_is_escaped_and_other_text_kept(pipeline, tmp_path):
    # '\ud800' in a Python literal reaches the analysis output as a lone surrogate, which UTF-8
    # cannot hold; the rest of the document is still written as it stands.
    text = "Hi \ud800 résumé 한 \U0001f600 \udfff"
    extract(pipeline, tmp_path, [json.dumps({"stage": "detection", "call_type": "prompt.definition", "raw_hash": "h", "raw_text": text})])
    written = (tmp_path / "customer_prompts.json").read_text(encoding="utf-8")
    assert '"text": "Hi \\ud800 résumé 한 \U0001f600 \\udfff"' in written
    assert prompts_of(tmp_path)["prompts"][0]["text"] == text


@pytest.mark.parametrize(
    "lines, expected",
    [
        ([], []),
        (["", "   "], []),
        ([detection("h", "first"), detection("h", "second")], [("h", "first")]),
        ([detection("h", "code"), definitions({"hash": "h", "raw_text": "constant"})], [("h", "code")]),
        ([detection("h", ""), detection("h", "later")], [("h", "later")]),
        ([detection("", "no hash")], []),
        (["{not json", detection("h", "kept"), "[1, 2"], [("h", "kept")]),
        ([json.dumps({"stage": "detection", "call_type": "llm.call", "raw_hash": "x", "raw_text": "y"})], []),
        ([definitions({"hash": "a", "raw_text": "A"}, {"hash": "b", "raw_text": "B"})], [("a", "A"), ("b", "B")]),
        (['{"stage": "detection", "call_type": "prompt\\u002edefinition", "raw_hash": "e", "raw_text": "E"}',
          '{"stage": "global\\u005fmetadata", "prompt_definitions": [{"hash": "m", "raw_text": "M"}]}'],
         [("e", "E"), ("m", "M")]),
    ],
    ids=["empty", "blank", "same-hash", "definition-after-detection", "empty-text", "empty-hash", "bad-json", "other-call", "definitions",
         "escaped-names"],
)
def test_collection_and_deduplication(pipeline, tmp_path, lines, expected):
    extract(pipeline, tmp_path, lines)
    document = prompts_of(tmp_path)
    assert [(p["hash"], p["text"]) for p in document["prompts"]] == expected
    assert document["count"] == len(expected)


@pytest.mark.parametrize(
    "qualified_name, function",
    [("a.b.c", "a.b"), ("plain", ""), (None, None)],
)
def test_function_from_qualified_name(pipeline, tmp_path, qualified_name, function):
    entry = {"hash": "h", "raw_text": "t"}
    if qualified_name is not None:
        entry["qualified_name"] = qualified_name
    extract(pipeline, tmp_path, [definitions(entry)])
    assert prompts_of(tmp_path)["prompts"][0]["function"] == (function or "")


@pytest.mark.parametrize(
    "content, message",
    [
        ("[1, 2]\n" + detection("h", "t"), "'list' object has no attribute 'get'"),
        (definitions("not a map"), "'str' object has no attribute 'get'"),
        (json.dumps({"stage": "global_metadata", "prompt_definitions": 3}), "'int' object is not iterable"),
        (b"\xff\n", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"),
    ],
)
def test_failure_prints_one_line_and_writes_nothing(pipeline, tmp_path, capsys, content, message):
    ast_file = tmp_path / "ast_output.jsonl"
    if isinstance(content, bytes):
        ast_file.write_bytes(content)
    else:
        ast_file.write_text(content, encoding="utf-8")
    assert pipeline.extract_customer_prompts(ast_file, tmp_path) is None
    printed = capsys.readouterr().out
    assert re.fullmatch(r"\[\d\d:\d\d:\d\d\] Error extracting customer prompts: " + re.escape(message) + "\n", printed)
    assert not (tmp_path / "customer_prompts.json").exists()


def test_missing_input_is_reported(pipeline, tmp_path, capsys):
    missing = tmp_path / "none.jsonl"
    assert pipeline.extract_customer_prompts(str(missing), str(tmp_path), verbose=True) is None
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith("] Extracting customer prompts from AST output...")
    assert lines[1].endswith(f"] Error extracting customer prompts: [Errno 2] No such file or directory: '{missing}'")
