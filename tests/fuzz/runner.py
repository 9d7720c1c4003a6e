"""What every fuzz harness here shares: each input runs in a fresh interpreter, several at a
time, and the report gives crashes (a signal or an exit that is not an ordinary Python error),
ordinary errors by type, and the slowest run and the largest peak memory per size of input.

An input is one file (bytes) or a directory (a map from relative path to bytes). A child is
Python source run with `-c` and the input's path as its first argument. It prints its peak
memory last (PEAK_PROBE does that) and ends with status 3 and the error's type name on stderr
for an ordinary Python error (CHILD_EPILOGUE wraps `run(path)` so).
"""

import concurrent.futures
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Where crashing inputs and run logs are kept for a look afterwards.
KEPT = ROOT / "build" / "fuzz"

# Peak memory is read from the child's own address space (VmHWM): the rusage of a forked
# child also counts the harness's pages from before the exec.
PEAK_PROBE = """
def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return line.split()[1]
"""

# Appended after a child's `run(path)` definition.
CHILD_EPILOGUE = PEAK_PROBE + """
import sys
try:
    run(sys.argv[1])
except Exception as error:
    print(type(error).__name__, file=sys.stderr)
    print(peak_kilobytes())
    raise SystemExit(3)
print(peak_kilobytes())
"""

# A child may use this much address space; beyond it allocation fails (MemoryError in Python)
# instead of taking the machine's memory from everyone else.
MEMORY_CAP = 4 * 1024**3


def run_capped(argv, timeout, cwd=None, env=None, memory_cap=MEMORY_CAP, before_kill=None):
    """Runs `argv` in a session of its own under the memory cap. A run that outlasts `timeout`
    seconds is killed with every process it started: a stuck grandchild would otherwise keep the
    output pipes open; `before_kill(pid)` may look at the child first. Returns (exit status or
    "timeout", stdout bytes, stderr bytes, seconds)."""
    started = time.perf_counter()
    # The cap is set by a program that then becomes the child: Python code run between fork and
    # exec (preexec_fn) may deadlock while this harness's other threads start children too.
    with subprocess.Popen(
        ["prlimit", f"--as={memory_cap}", "--", *argv],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=cwd,
        env=env,
        start_new_session=True,
    ) as child:
        try:
            stdout, stderr = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            if before_kill:
                before_kill(child.pid)
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            stdout, stderr = child.communicate()
            return "timeout", stdout, stderr, time.perf_counter() - started
    return child.returncode, stdout, stderr, time.perf_counter() - started


def reported_peak(stdout):
    """The peak memory in bytes that a child printed last (PEAK_PROBE), or 0."""
    lines = stdout.split()
    return int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else 0


def run_child(child_code, input_path, timeout):
    code, stdout, stderr, elapsed = run_capped(
        [sys.executable, "-c", child_code, str(input_path)], timeout
    )
    if code == "timeout":
        return "timeout", "", elapsed, 0
    return code, stderr.decode(errors="replace").strip(), elapsed, reported_peak(stdout)


# Sizes are reported in these bands (upper bounds in bytes).
SIZE_BANDS = [10_000, 100_000, 1_000_000, 10_000_000, float("inf")]


def input_size(data):
    return sum(map(len, data.values())) if isinstance(data, dict) else len(data)


def write_input(path, data):
    """Writes a file input as `path`, a directory input as the directory `path`."""
    if not isinstance(data, dict):
        path.write_bytes(data)
        return
    path.mkdir(parents=True, exist_ok=True)
    for relative, content in data.items():
        target = path / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def remove_input(path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()


def band_index(size):
    return next(k for k, upper in enumerate(SIZE_BANDS) if size < upper)


def band_name(index):
    lower = SIZE_BANDS[index - 1] if index else 0
    upper = SIZE_BANDS[index]
    if upper == float("inf"):
        return f">{lower / 1e6:g} MB"
    return f"{lower / 1e6:g}-{upper / 1e6:g} MB"


class Band:
    def __init__(self):
        # (figure, input index); any input's figure replaces the starting one.
        self.count = 0
        self.slowest = (float("-inf"), -1)  # seconds beyond an empty run
        self.largest = (float("-inf"), -1)  # MB above an empty run
        self.per_byte = (float("-inf"), -1)  # peak bytes above an empty run per input byte


class Report:
    def __init__(self, name, baseline_time, baseline_peak):
        self.name = name
        self.baseline_time = baseline_time
        self.baseline_peak = baseline_peak
        self.runs = 0
        self.crashes = []
        self.errors = {}  # type name -> [count, index of the first such input reported]
        self.bands = {}

    def add(self, index, data, outcome):
        code, error, elapsed, peak = outcome
        size = input_size(data)
        self.runs += 1
        if self.runs % 1000 == 0:
            print(f"{self.name}: {self.runs} inputs run", file=sys.stderr, flush=True)
        if code == 3:
            kind = error.splitlines()[-1] if error else "?"
            self.errors.setdefault(kind, [0, index])[0] += 1
        elif code != 0:
            kept = KEPT / f"{self.name}_crash_{index}"
            kept.parent.mkdir(parents=True, exist_ok=True)
            remove_input(kept)
            write_input(kept, data)
            self.crashes.append((code, str(kept), error[-300:]))
        band = self.bands.setdefault(band_index(size), Band())
        band.count += 1
        band.slowest = max(band.slowest, (elapsed - self.baseline_time, index))
        above = max(0, peak - self.baseline_peak)
        band.largest = max(band.largest, (above / 1e6, index))
        # Small inputs only show the allocator's granularity.
        if size >= 100_000:
            band.per_byte = max(band.per_byte, (above / size, index))

    def print(self):
        print(f"{self.name}: {self.runs} inputs")
        errors = ", ".join(f"{kind} {count} (e.g. #{first})" for kind, (count, first) in
                           sorted(self.errors.items()))
        print(f"  ordinary Python errors: {errors or 'none'}")
        for index, band in sorted(self.bands.items()):
            ratio = f", worst {band.per_byte[0]:.1f} bytes per input byte (#{band.per_byte[1]})"
            print(
                f"  {band_name(index)}: {band.count} inputs, slowest {band.slowest[0]:.3f} s"
                f" beyond an empty run (#{band.slowest[1]}), peak memory at most"
                f" {band.largest[0]:.1f} MB above an empty run (#{band.largest[1]})"
                + (ratio if band.per_byte[1] >= 0 else "")
            )
        for crash in self.crashes:
            print("  CRASH", *crash)


def fuzz(name, child_code, inputs, empty_input, suffix="", workers=4, timeout=120):
    """Runs `child_code` on every input of the iterable (bytes for a file, a map of relative
    paths to bytes for a directory); returns the report. Input numbers (#n) count from 0."""
    child_code = child_code + CHILD_EPILOGUE
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        empty = work / f"empty{suffix}"
        write_input(empty, empty_input)
        _, _, baseline_time, baseline_peak = run_child(child_code, empty, timeout)
        report = Report(name, baseline_time, baseline_peak)

        def one(item):
            index, data = item
            path = work / f"input_{index}{suffix}"
            write_input(path, data)
            try:
                return index, data, run_child(child_code, path, timeout)
            finally:
                remove_input(path)

        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            pending = set()
            for item in enumerate(inputs):
                pending.add(pool.submit(one, item))
                if len(pending) >= workers * 2:
                    done, pending = concurrent.futures.wait(
                        pending, return_when=concurrent.futures.FIRST_COMPLETED
                    )
                    for future in done:
                        report.add(*future.result())
            for future in concurrent.futures.as_completed(pending):
                report.add(*future.result())
    return report


def run_seeds(args, one, prefix, unit, log_name, summarise):
    """Runs `one(seed, base)` (which returns a record with a "failures" list) for the seeds of
    `args`, each below a new folder that is removed afterwards; writes the records to `log_name`
    under KEPT, summarises them and returns whether anything failed."""
    records, broken = [], []
    seeds = range(args.seed, args.seed + args.runs)
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix=prefix) as temporary:

        def job(seed):
            base = pathlib.Path(temporary) / f"r{seed}"
            try:
                return one(seed, base)
            except Exception:
                broken.append((seed, traceback.format_exc()))
                return None
            finally:
                shutil.rmtree(base, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            for done, entry in enumerate(pool.map(job, seeds), 1):
                if entry:
                    records.append(entry)
                if done % 50 == 0:
                    print(f"{done}/{len(seeds)} {unit}", file=sys.stderr, flush=True)
    KEPT.mkdir(parents=True, exist_ok=True)
    with open(KEPT / log_name, "w") as log:
        for entry in records:
            log.write(json.dumps(entry) + "\n")
    summarise(records, time.perf_counter() - started)
    for seed, error in broken:
        print(f"HARNESS ERROR building seed {seed}:\n{error}")
    return any(entry["failures"] for entry in records) or broken
