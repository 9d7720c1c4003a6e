"""Every endpoint's request as the stub sees it, its checks and its reply models."""

import pytest

from kestrun.common import exceptions as exc
from kestrun.eval import models
from kestrun.eval.client import KestrunEvalClient
from stub_server import StubServer

DATASET = [{"input": "q", "output": "a"}]
LONG_PROJECT = "project_name required. Pass to __init__() or set KESTRUN_PROJECT_NAME env var"


@pytest.mark.parametrize(
    ("call", "reply", "method", "target", "body", "model"),
    [
        (lambda c: c.validate_auth(), {"plan": "pro"}, "POST", "/v2/auth/validate", None,
         models.AuthInfo),
        (lambda c: c.get_run("r/1"), {"run_id": "r/1"}, "GET", "/v2/evaluate/runs/r/1", None,
         models.EvaluationResult),
        (lambda c: c.get_run_result("r1"), {}, "GET", "/v2/evaluate/runs/r1", None,
         models.EvaluationResult),
        (lambda c: c.get_run_items("r1"), {"total": 3}, "GET",
         "/v2/evaluate/runs/r1/items?page=1&page_size=20", None, models.EvalItemsPage),
        (lambda c: c.get_run_items("r1", page=3, page_size=5), {}, "GET",
         "/v2/evaluate/runs/r1/items?page=3&page_size=5", None, models.EvalItemsPage),
        (lambda c: c.get_item_detail("", "it9"), {}, "GET", "/v2/evaluate/items/it9", None,
         models.EvalItemDetail),
        (lambda c: c.compare_runs(["a", "b"]), {}, "GET",
         "/v2/evaluate/compare?run_ids=a&run_ids=b", None, models.EvalRunComparison),
        (lambda c: c.compare_runs(list("abcde")), {}, "GET",
         "/v2/evaluate/compare?" + "&".join(f"run_ids={x}" for x in "abcde"), None,
         models.EvalRunComparison),
        (lambda c: c.compare_runs(("r1", "r2")), {}, "GET",
         "/v2/evaluate/compare?run_ids=r1&run_ids=r2", None, models.EvalRunComparison),
        (lambda c: c.create_project("new"), {"id": "p1", "name": "new"}, "POST",
         "/v2/admin/projects", {"name": "new", "key": None, "model_name": None},
         models.ProjectInfo),
        (lambda c: c.get_job_status("abc"), {"status": "running"}, "GET",
         "/v2/evaluate/jobs/abc/status", None, models.JobStatus),
        (lambda c: c.cancel_job("abc"), {"status": "cancelled"}, "POST",
         "/v2/evaluate/jobs/abc/cancel", None, models.CancelResponse),
    ],
)
def test_model_endpoints(server, client, call, reply, method, target, body, model):
    server.reply(200, json=reply)
    result = call(client)
    assert type(result) is model
    assert result == model.from_dict(reply)
    seen = server.requests[0]
    assert (seen.method, seen.target) == (method, target)
    assert (seen.json() if seen.body else None) == body


@pytest.mark.parametrize(
    ("call", "target", "model"),
    [
        (lambda c: c.get_run_metrics("r1"), "/v2/evaluate/runs/r1/metrics", models.RunMetric),
        (lambda c: c.get_trends("p1"), "/v2/evaluate/trends?project_id=p1&period=last_7_days",
         models.EvalTrendPoint),
        (lambda c: c.get_trends("p1", "last_30_days", []),
         "/v2/evaluate/trends?project_id=p1&period=last_30_days", models.EvalTrendPoint),
        (lambda c: c.get_trends("p1", metrics=["fluency", "coherence"]),
         "/v2/evaluate/trends?project_id=p1&period=last_7_days&metrics=fluency%2Ccoherence",
         models.EvalTrendPoint),
        (lambda c: c.get_trends("p1", metrics=("a", "b")),
         "/v2/evaluate/trends?project_id=p1&period=last_7_days&metrics=a%2Cb",
         models.EvalTrendPoint),
        (lambda c: c.get_trends("p1", metrics=(m for m in ["a", "b"])),
         "/v2/evaluate/trends?project_id=p1&period=last_7_days&metrics=a%2Cb",
         models.EvalTrendPoint),
        (lambda c: c.list_projects(), "/v2/admin/projects", models.ProjectInfo),
        (lambda c: c.list_metric_templates(), "/v2/admin/metric-templates", models.MetricInfo),
    ],
)
def test_list_endpoints_make_one_model_per_element(server, client, call, target, model):
    server.reply(200, json=[{"id": "1", "key": "a"}, {"id": "2", "key": "b"}])
    server.reply(200)  # no body: an empty list
    first = call(client)
    assert [type(item) for item in first] == [model, model]
    assert call(client) == []
    assert [r.target for r in server.requests] == [target, target]


def test_evaluate_body_keys_in_order_with_defaults(server, client):
    server.reply(200, json={"run_id": "r1", "overall_score": 0.9})
    result = client.evaluate(DATASET, ["contains"])
    assert result.overall_score == 0.9
    seen = server.requests[0]
    assert (seen.method, seen.target) == ("POST", "/v2/evaluate/")
    assert list(seen.json().items()) == [
        ("project_name", "proj"), ("dataset", DATASET), ("metrics", ["contains"]),
        ("run_name", None), ("metadata", {})]


def test_evaluate_trace_and_the_openai_key(server, client):
    client._openai_api_key = "sk-client"
    client.evaluate_trace({"spans": [1]}, ["coherence"], project_name="other", run_name="n",
                          metadata={"k": 1}, openai_api_key="sk-call")
    client.evaluate_trace({"spans": [1]}, ["coherence"], openai_api_key="")
    first, second = (r.json() for r in server.requests)
    assert server.requests[0].target == "/v2/evaluate/trace"
    assert list(first) == ["project_name", "trace", "metrics", "run_name", "metadata",
                           "openai_api_key"]
    assert (first["project_name"], first["run_name"], first["metadata"],
            first["openai_api_key"]) == ("other", "n", {"k": 1}, "sk-call")
    assert (second["project_name"], second["openai_api_key"]) == ("proj", "sk-client")
    assert client._openai_api_key == "sk-client"


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda c: c.evaluate([], []), "Dataset cannot be empty"),
        (lambda c: c.evaluate(None, ["x"]), "Dataset cannot be empty"),
        (lambda c: c.evaluate(DATASET, []), "At least one metric is required"),
        (lambda c: c.evaluate_trace({}, ["x"]), "Trace cannot be empty"),
        (lambda c: c.evaluate_trace({"a": 1}, None), "At least one metric is required"),
        (lambda c: c.compare_runs(["a"]), "compare_runs requires 2 to 5 run IDs"),
        (lambda c: c.compare_runs(list("abcdef")), "compare_runs requires 2 to 5 run IDs"),
        (lambda c: c.evaluate_async([], []), "Dataset cannot be empty"),
        (lambda c: c.evaluate_async(DATASET, []), "At least one metric is required"),
    ],
)
def test_checks_raise_before_any_request(server, client, call, message):
    with pytest.raises(exc.ValidationError) as raised:
        call(client)
    assert str(raised.value) == message
    assert server.requests == []


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda c: c.evaluate(DATASET, ["x"]), LONG_PROJECT),
        (lambda c: c.evaluate_trace({"a": 1}, ["x"]), LONG_PROJECT),
        (lambda c: c.evaluate_async(DATASET, ["x"]), "project_name required"),
        (lambda c: c.list_project_metrics(), "project_name required"),
        (lambda c: c.add_project_metric("k", "K"), "project_name required"),
        (lambda c: c.get_project_stats(), "project_name required"),
    ],
)
def test_missing_project_messages(server, client, call, message):
    client._project_name = ""
    with pytest.raises(exc.ValidationError) as raised:
        call(client)
    assert str(raised.value) == message
    assert server.requests == []


def test_project_methods_resolve_once_then_send_one_request(server, client):
    server.reply(200, json=[{"id": "pid", "name": "proj"}, {"id": "oid", "name": "other"}])
    server.reply(200, json=[{"key": "hallucination"}])
    server.reply(200, json={"key": "fluency"})
    server.reply(200, body="not json")
    server.reply(200, json={"runs": 3})
    assert client.list_project_metrics()[0].key == "hallucination"
    assert client.add_project_metric("fluency", "Fluency").key == "fluency"
    assert client.get_project_stats() == {}
    assert client.get_project_stats(project_name="other") == {"runs": 3}
    assert [(r.method, r.target) for r in server.requests] == [
        ("GET", "/v2/admin/projects"),
        ("GET", "/v2/admin/projects/pid/metrics"),
        ("POST", "/v2/admin/projects/pid/metrics"),
        ("GET", "/v2/evaluate/projects/pid/stats"),
        ("GET", "/v2/evaluate/projects/oid/stats"),
    ]
    assert list(server.requests[2].json().items()) == [
        ("key", "fluency"), ("display_name", "Fluency"), ("template_id", None),
        ("value_type", "numeric"), ("default_enabled", True), ("default_visible", True),
        ("default_weight", 1.0)]


def test_unknown_project_stops_before_the_method_request(server, client):
    server.reply(200, json=[{"id": "x", "name": "someone-else"}])
    with pytest.raises(exc.ValidationError, match="^Project 'proj' not found"):
        client.list_project_metrics()
    assert len(server.requests) == 1


def test_service_errors_reach_the_caller(server, client):
    server.reply(429, json={"error": "quota_exceeded", "detail": "monthly runs"})
    with pytest.raises(exc.QuotaExceededError, match="^monthly runs$"):
        client.evaluate(DATASET, ["contains"])


# Followed, a 307 sends the dataset and the OpenAI key again to another host, and a 302 turns the
# POST into a GET whose answer would read as a finished run, a started job or a cancelled one.
@pytest.mark.parametrize("status", [302, 307])
@pytest.mark.parametrize(("call", "answer_elsewhere"), [
    (lambda c: c.evaluate(DATASET, ["contains"], openai_api_key="sk-own"), {"run_id": "r1"}),
    (lambda c: c.evaluate_async(DATASET, ["contains"], openai_api_key="sk-own"), {"run_id": "r1"}),
    (lambda c: c.cancel_job("abc"), {"status": "cancelled"}),
], ids=["evaluate", "evaluate_async", "cancel_job"])
def test_a_redirect_fails_the_call_after_one_request(server, client, call, answer_elsewhere,
                                                     status):
    with StubServer() as elsewhere:
        server.reply(status, headers={"Location": elsewhere.url + "/v2/evaluate/"})
        elsewhere.reply(200, json=answer_elsewhere)
        with pytest.raises(exc.APIError, match="^Request failed: Unknown error$") as raised:
            call(client)
        assert elsewhere.requests == []
    assert raised.value.status_code == status
    assert len(server.requests) == 1


def test_key_read_with_its_line_feed_never_reaches_an_error_text(server, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("KESTRUN_API_KEY", "ks_secret\n")
    with KestrunEvalClient(base_url=server.url) as client:
        with pytest.raises(exc.NetworkError) as raised:
            client.list_projects()
    assert str(raised.value) == (
        "Request failed: Invalid leading whitespace, reserved character(s), or return "
        "character(s) in header value: '***'"
    )
