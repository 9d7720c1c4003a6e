import datetime
import re
import time

import pytest

import _probe_paths as probe

MOMENTS_US = [1706712309123456, 1706712309000000, 1706712309000001, 0, -1500000, 951782400999999]
FORMATS = [
    "%Y%m%d_%H%M%S",
    "%H:%M:%S",
    "%Y-%m-%d %H:%M:%S.%f",
    "%z|%Z|%:z",
    "%%f %%z",
    "%a %b %j %U %c",
    "",
    "%",
    "x%",
    "é %d/%m/%y",
    "%p %I",
    "%f%f",
]


@pytest.fixture(params=["UTC0", "XYZ-05:30"])
def local_zone(request, monkeypatch):
    monkeypatch.setenv("TZ", request.param)
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def local(us):
    return datetime.datetime.fromtimestamp(us // 10**6).replace(microsecond=us % 10**6)


def utc(us):
    moment = datetime.datetime.fromtimestamp(us // 10**6, datetime.timezone.utc)
    return moment.replace(microsecond=us % 10**6)


@pytest.mark.parametrize("us", MOMENTS_US)
def test_isoformat_forms_equal_datetime(local_zone, us):
    assert probe.isoformat_local(us) == local(us).isoformat()
    assert probe.isoformat_utc(us) == utc(us).isoformat()
    assert probe.isoformat_utc_naive(us) == utc(us).replace(tzinfo=None).isoformat()


@pytest.mark.parametrize("fmt", FORMATS)
def test_strftime_equals_datetime(local_zone, fmt):
    for us in MOMENTS_US[:3]:
        assert probe.strftime_local(fmt, us) == local(us).strftime(fmt)
        assert probe.strftime_utc(fmt, us) == utc(us).strftime(fmt)


def test_now_forms_read_the_current_time():
    iso = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?"
    before = datetime.datetime.now(datetime.timezone.utc)
    stamps = (probe.now_isoformat_local(), probe.now_isoformat_utc(), probe.utcnow_isoformat())
    after = datetime.datetime.now(datetime.timezone.utc)
    assert re.fullmatch(iso, stamps[0]) and re.fullmatch(iso, stamps[2])
    assert re.fullmatch(iso + r"\+00:00", stamps[1])
    assert before <= datetime.datetime.fromisoformat(stamps[1]) <= after
    naive = datetime.datetime.fromisoformat(stamps[2]).replace(tzinfo=datetime.timezone.utc)
    assert before <= naive <= after
