import json
import pathlib
import subprocess
import sys

import pytest

import _probe_value as probe
from kestrun.common import exceptions


def test_roundtrip_keeps_values_and_sharing():
    shared = {"k": [1, 2]}
    value = {
        "a": shared,
        "b": shared,
        "big": 10**30,
        "neg": -(10**25),
        "surrogate": "x\ud800y",
        "astral": "\U0001f600",
        "t": (1, None, True, 1.5),
        "nan": float("inf"),
    }
    out = probe.roundtrip(value)
    assert out == value
    assert list(out) == list(value)
    assert out["a"] is out["b"]
    cyclic = []
    cyclic.append(cyclic)
    back = probe.roundtrip(cyclic)
    assert back[0] is back


def test_roundtrip_of_deep_nesting_stops_with_recursion_error_not_a_crash():
    def nested(depth):
        value = 1
        for _ in range(depth):
            value = [value]
        return value

    assert probe.roundtrip(nested(9000)) == nested(9000)
    with pytest.raises(RecursionError):
        probe.roundtrip(nested(50000))


def test_roundtrip_keeps_number_and_none_keys_and_refuses_other_keys():
    value = {1: "a", -(2**90): "b", 2.5: "c", None: "d", False: "e", "t": "f"}
    out = probe.roundtrip(value)
    assert out == value and list(out) == list(value)
    assert [type(key) for key in out] == [type(key) for key in value]
    with pytest.raises(TypeError):
        probe.roundtrip({(1, 2): 2})


# Another thread walks every young list and tuple the collector knows, which reaches those a
# conversion is still making: whatever it finds holds only made items.
CONVERSION_UNDER_WATCH = """
import gc, sys, threading
sys.path.insert(0, sys.argv[1])
import _probe_value as probe

sys.setswitchinterval(1e-5)
value = [{"items": list(range(40)), "pair": tuple(range(40))} for _ in range(3000)]
done = False


def walk_young_containers():
    while not done:
        for found in gc.get_objects(0):
            if type(found) in (list, tuple):
                for item in found:
                    pass


watcher = threading.Thread(target=walk_young_containers)
watcher.start()
try:
    for _ in range(40):
        assert probe.roundtrip(value) == value
finally:
    done = True
    watcher.join()
print("whole")
"""


def test_containers_in_the_making_hold_no_empty_slot_for_another_thread():
    probe_dir = str(pathlib.Path(probe.__file__).parent)
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", CONVERSION_UNDER_WATCH, probe_dir],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0 and run.stdout == "whole\n", run.stderr[-2000:]


@pytest.mark.parametrize(
    "errno_value, cls",
    [(2, FileNotFoundError), (13, PermissionError), (21, IsADirectoryError)],
)
def test_os_errors_map_to_the_interpreter_subclass(errno_value, cls):
    with pytest.raises(cls) as info:
        probe.raise_os_error(errno_value, "some/file")
    assert str(info.value).startswith(f"[Errno {errno_value}] ")
    assert str(info.value).endswith(": 'some/file'")


def test_package_error_carries_message_and_keywords():
    with pytest.raises(exceptions.ServiceUnavailableError) as info:
        probe.raise_package_error("ServiceUnavailableError", "try later", {"retry_after": 5})
    assert str(info.value) == "try later"
    assert info.value.retry_after == 5
    assert isinstance(info.value, exceptions.KestrunError)


@pytest.mark.parametrize(
    "kind",
    ["out_of_range", "invalid_argument", "bad_variant_access", "cast_error", "runtime_error"],
)
def test_library_failures_keep_their_own_text_out_of_the_error(kind):
    with pytest.raises(RuntimeError) as raised:
        probe.raise_library_error(kind)
    assert str(raised.value) == "internal error in kestrun"


def test_system_exit_is_raised_not_exited():
    with pytest.raises(SystemExit) as info:
        probe.raise_system_exit(1)
    assert info.value.code == 1


@pytest.mark.parametrize(
    "cls, kwargs",
    [
        ("APIError", {"status_code": 500}),
        ("APIError", {"status_code": 500, "response": object()}),
        ("AuthenticationError", {}),
        ("AccountDeactivatedError", {}),
        ("ValidationError", {}),
        ("DatasetTooLargeError", {"dataset_size": 10, "max_allowed": 5}),
        ("RateLimitError", {"retry_after": None}),
        ("QuotaExceededError", {"current_usage": 1, "quota_limit": 2, "service": "x"}),
        (
            "TokenQuotaExceededError",
            {"current_tokens": 1, "predicted_tokens": 2, "token_limit": 3, "service": "x"},
        ),
        ("ServiceUnavailableError", {"retry_after": 2.5, "response": None}),
        ("TimeoutError", {}),
        ("NetworkError", {}),
        ("ConfigurationError", {}),
        ("ScanError", {}),
        ("UploadError", {}),
    ],
)
def test_error_classes_text_is_the_message(cls, kwargs):
    error_class = getattr(exceptions, cls)
    error = error_class("boom 401", **kwargs)
    assert str(error) == "boom 401"
    assert isinstance(error, exceptions.KestrunError)
    for name, value in kwargs.items():
        assert getattr(error, name) is value


def test_package_timeout_is_not_the_builtin():
    assert exceptions.TimeoutError is not TimeoutError
    assert not issubclass(exceptions.TimeoutError, OSError)


def test_console_script_runs():
    result = subprocess.run(
        [sys.executable, "-m", "kestrun", "--help"], capture_output=True, text=True
    )
    assert result.returncode == 0
    assert "scan" in result.stdout


ALLOCATION_FAILURE = """
import resource, sys
import kestrun.common as common
import kestrun.scanner.pipeline as pipeline

size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 48 * 2**20, resource.RLIM_INFINITY))
try:
    result = {call}
except MemoryError as error:
    result = "MemoryError " + repr(str(error))
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(result)
"""


@pytest.mark.parametrize(
    "call, content, output",
    [
        # Within the configuration file's size bound; its parsed form outgrows the cap.
        ("common.load_config_file(sys.argv[1])", lambda: {"k": [{}] * 250_000}, "MemoryError ''\n"),
        ("pipeline.extract_customer_prompts(sys.argv[1], sys.argv[2])",
         lambda: {"k": "x" * 64 * 2**20}, "] Error extracting customer prompts: \nNone\n"),
    ],
)
def test_allocation_failure_is_the_interpreters_memory_error(tmp_path, call, content, output):
    document = tmp_path / "large.json"
    document.write_text(json.dumps(content()), encoding="utf-8")
    run = subprocess.run([sys.executable, "-c", ALLOCATION_FAILURE.format(call=call), str(document), str(tmp_path)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stdout.endswith(output), run.stderr
    assert "bad_alloc" not in run.stdout + run.stderr
