"""Asynchronous evaluation and the job handle: started, running, completed, failed, timed
out and cancelled jobs against the stub server, on a fake clock."""

from decimal import Decimal
from fractions import Fraction

import pytest

from kestrun.common import exceptions as exc
from kestrun.eval import models
from kestrun.eval.client import JobHandle

ROWS = [{"input": str(i), "output": str(i)} for i in range(50)]


def status(state, **extra):
    return {"job_id": "abc", "job_type": "evaluation", "status": state, **extra}


def test_accepted_job_gives_a_pending_handle(server, client):
    server.reply(202, json={"job_id": "abc"})
    handle = client.evaluate_async(ROWS, ["hallucination"], run_name="n")
    assert (handle.job_id, handle.job_type, handle._total_items) == ("abc", "evaluation", 50)
    assert handle._completed_result is None and handle._client is client
    assert repr(handle) == "JobHandle(job_id='abc', type='evaluation')"
    seen = server.requests[0]
    assert (seen.method, seen.target) == ("POST", "/v2/evaluate/")
    assert list(seen.json()) == ["project_name", "dataset", "metrics", "run_name", "metadata"]


def test_accepted_job_takes_the_reply_item_count(server, client):
    server.reply(202, json={"job_id": "abc", "total_items": 7})
    assert client.evaluate_async(ROWS, ["x"])._total_items == 7


@pytest.mark.parametrize(
    ("reply", "total_items"),
    [({"run_id": "r1", "total_items": 3, "overall_score": 0.5}, 3),
     ({"run_id": "r1", "overall_score": 0.5}, 50)],  # no count: the dataset's length
)
def test_finished_run_gives_a_completed_handle(server, client, clock, reply, total_items):
    server.reply(200, json=reply)
    handle = client.evaluate_async(ROWS, ["x"])
    assert (handle.job_id, handle._total_items) == ("r1", total_items)
    result = handle.result()
    assert isinstance(result, models.EvaluationResult) and result.overall_score == 0.5
    progress = []
    final = handle.wait(on_progress=progress.append)
    assert (final.status, final.progress_percent, final.current_item, final.total_items) == (
        "completed", 100.0, total_items, total_items)
    assert handle.status() == final
    assert (handle.is_running(), handle.is_completed()) == (False, True)
    assert handle.cancel() == {"status": "completed", "message": "Job already completed"}
    assert progress == [] and clock["sleeps"] == []
    assert handle._last_status is None
    assert len(server.requests) == 1


def test_finished_run_without_run_id_is_a_key_error(server, client):
    server.reply(201, json={"total_items": 3})
    with pytest.raises(KeyError, match="run_id"):
        client.evaluate_async(ROWS, ["x"])


@pytest.mark.parametrize(("status_code", "body"), [(200, ""), (202, "<html>")])
def test_reply_that_is_not_json_is_an_api_error(server, client, status_code, body):
    server.reply(status_code, body=body)
    with pytest.raises(exc.APIError) as raised:
        client.evaluate_async(ROWS, ["x"])
    assert str(raised.value).startswith(f"Invalid response from server (status {status_code}): ")
    assert raised.value.status_code == status_code
    assert isinstance(raised.value.__context__, ValueError)


def test_wait_polls_until_the_job_stops_running(server, client, clock):
    handle = JobHandle(client, "abc", "evaluation", 2)
    server.reply(200, json=status("running", progress_percent=50.0))
    server.reply(200, json=status("completed", progress_percent=100.0))
    seen = []
    final = handle.wait(poll_interval=1.5, on_progress=seen.append)
    assert [s.status for s in seen] == ["running", "completed"]
    assert final is seen[-1] and handle._last_status is final
    assert clock["sleeps"] == [1.5]
    assert [r.target for r in server.requests] == ["/v2/evaluate/jobs/abc/status"] * 2


def test_wait_times_out_after_one_more_poll(server, client, clock):
    handle = JobHandle(client, "abc", "evaluation", 2)
    server.default.body = b'{"status": "running"}'
    with pytest.raises(exc.TimeoutError) as raised:
        handle.wait(poll_interval=2, timeout=1)
    assert str(raised.value) == "Job did not complete within 1 seconds"
    assert clock["sleeps"] == [2] and len(server.requests) == 2


@pytest.mark.parametrize(
    ("timeout", "text"),
    [(2**70, None), (Decimal("2.5"), "2.5"), (Fraction(5, 2), "5/2"), (Decimal("9"), None)],
    ids=["big-int", "decimal", "fraction", "decimal-not-reached"],
)
def test_wait_compares_any_number_with_the_elapsed_time(server, client, clock, timeout, text):
    handle = JobHandle(client, "abc", "evaluation", 2)
    for _ in range(3):
        server.reply(200, json=status("running"))
    server.reply(200, json=status("completed"))
    if text is None:
        assert handle.wait(poll_interval=2, timeout=timeout).status == "completed"
        return
    with pytest.raises(exc.TimeoutError) as raised:
        handle.wait(poll_interval=2, timeout=timeout)
    assert str(raised.value) == f"Job did not complete within {text} seconds"
    assert clock["sleeps"] == [2, 2]


def test_wait_without_limit_runs_until_done(server, client, clock):
    handle = JobHandle(client, "abc", "evaluation", 2)
    for _ in range(4):
        server.reply(200, json=status("running"))
    server.reply(200, json=status("completed"))
    assert handle.wait(poll_interval=100, timeout=0).status == "completed"
    assert clock["sleeps"] == [100] * 4


@pytest.mark.parametrize(
    ("final", "message"),
    [(status("failed", error="judge crashed"), "Job failed: judge crashed"),
     (status("failed", error=""), "Job failed: failed"),
     (status("cancelled"), "Job failed: cancelled")],
)
def test_result_of_a_failed_job_is_a_runtime_error(server, client, clock, final, message):
    server.reply(200, json=final)
    with pytest.raises(RuntimeError) as raised:
        JobHandle(client, "abc", "evaluation", 2).result()
    assert type(raised.value) is RuntimeError and str(raised.value) == message


def test_result_of_a_completed_job_fetches_the_run(server, client, clock):
    server.reply(200, json=status("running"))
    server.reply(200, json=status("completed"))
    server.reply(200, json={"run_id": "abc", "overall_score": 0.75})
    result = JobHandle(client, "abc", "evaluation", 2).result()
    assert result.overall_score == 0.75
    assert clock["sleeps"] == [2.0]
    assert server.requests[-1].target == "/v2/evaluate/runs/abc"


def test_pending_handle_asks_the_service_each_time(server, client):
    handle = JobHandle(client=client, job_id="abc", job_type="evaluation", total_items=2)
    server.reply(200, json=status("running"))
    server.reply(200, json=status("completed"))
    server.reply(200, json={"job_id": "abc", "status": "cancelled", "message": "ok"})
    assert handle.is_running() is True
    assert handle._last_status.status == "running"
    assert handle.is_completed() is True
    cancelled = handle.cancel()
    assert isinstance(cancelled, models.CancelResponse) and cancelled.message == "ok"
    assert [(r.method, r.target) for r in server.requests] == [
        ("GET", "/v2/evaluate/jobs/abc/status"), ("GET", "/v2/evaluate/jobs/abc/status"),
        ("POST", "/v2/evaluate/jobs/abc/cancel")]


def test_job_status_is_looked_up_at_call_time(monkeypatch, client):
    made = []

    class RecordingStatus(models.JobStatus):
        def __init__(self, **keywords):
            made.append(keywords)
            super().__init__(**keywords)

    monkeypatch.setattr(models, "JobStatus", RecordingStatus)
    handle = JobHandle(client, "r1", "evaluation", 4, _completed_result=models.EvaluationResult())
    assert isinstance(handle.status(), RecordingStatus)
    assert made == [{"job_id": "r1", "job_type": "evaluation", "status": "completed",
                     "progress_percent": 100.0, "current_item": 4, "total_items": 4}]
