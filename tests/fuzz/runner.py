"""What every fuzz harness here shares: each input runs in a fresh interpreter, several at a
time, and the report gives crashes (a signal or an exit that is not an ordinary Python error),
ordinary errors by type, and the slowest run and the largest peak memory per size of input.

A child is Python source run with `-c` and the input's path as its first argument. It prints
its peak memory last (PEAK_PROBE does that) and ends with status 3 and the error's type name on
stderr for an ordinary Python error (CHILD_PRELUDE wraps `run(path)` so).
"""

import concurrent.futures
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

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


def cap_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


# Sizes are reported in these bands (upper bounds in bytes).
SIZE_BANDS = [10_000, 100_000, 1_000_000, 10_000_000, float("inf")]


def run_child(child_code, input_path, timeout):
    started = time.perf_counter()
    try:
        child = subprocess.run(
            [sys.executable, "-c", child_code, str(input_path)],
            capture_output=True,
            text=True,
            check=False,
            timeout=timeout,
            preexec_fn=cap_memory,
        )
    except subprocess.TimeoutExpired:
        return "timeout", "", time.perf_counter() - started, 0
    elapsed = time.perf_counter() - started
    lines = child.stdout.split()
    peak = int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else 0
    return child.returncode, child.stderr.strip(), elapsed, peak


def band_name(size):
    lower = 0
    for upper in SIZE_BANDS:
        if size < upper:
            return f"{lower / 1e6:g}-{upper / 1e6:g} MB" if upper != float("inf") else f">{lower / 1e6:g} MB"
        lower = upper
    raise AssertionError(size)


class Report:
    def __init__(self, name, baseline_time, baseline_peak):
        self.name = name
        self.baseline_time = baseline_time
        self.baseline_peak = baseline_peak
        self.runs = 0
        self.crashes = []
        self.errors = {}
        self.bands = {}  # band -> [count, slowest s, worst MB per MB of input, largest MB above]

    def add(self, index, data, outcome):
        code, error, elapsed, peak = outcome
        self.runs += 1
        if self.runs % 1000 == 0:
            print(f"{self.name}: {self.runs} inputs run", file=sys.stderr, flush=True)
        if code == 3:
            kind = error.splitlines()[-1] if error else "?"
            self.errors[kind] = self.errors.get(kind, 0) + 1
        elif code != 0:
            kept = ROOT / "build" / "fuzz" / f"{self.name}_crash_{index}"
            kept.parent.mkdir(parents=True, exist_ok=True)
            kept.write_bytes(data)
            self.crashes.append((code, str(kept), error[-300:]))
        band = self.bands.setdefault(band_name(len(data)), [0, 0.0, 0.0, 0.0])
        band[0] += 1
        band[1] = max(band[1], elapsed - self.baseline_time)
        above = max(0, peak - self.baseline_peak) / 1e6
        band[3] = max(band[3], above)
        # Small inputs only show the allocator's granularity.
        if len(data) >= 100_000:
            band[2] = max(band[2], above / (len(data) / 1e6))

    def print(self):
        print(f"{self.name}: {self.runs} inputs")
        print(f"  ordinary Python errors: {dict(sorted(self.errors.items()))}")
        for band, (count, slowest, per_mb, largest) in sorted(
            self.bands.items(), key=lambda item: float(item[0].lstrip(">").split("-")[0].split()[0])
        ):
            ratio = f", worst {per_mb:.1f} MB per MB of input" if per_mb else ""
            print(
                f"  {band}: {count} inputs, slowest {slowest:.3f} s beyond interpreter start,"
                f" peak memory at most {largest:.1f} MB above an empty run{ratio}"
            )
        for crash in self.crashes:
            print("  CRASH", *crash)


def fuzz(name, child_code, inputs, empty_input, suffix="", workers=4, timeout=120):
    """Runs `child_code` on every input (bytes) of the iterable; returns the report."""
    child_code = child_code + CHILD_EPILOGUE
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        empty = work / f"empty{suffix}"
        empty.write_bytes(empty_input)
        _, _, baseline_time, baseline_peak = run_child(child_code, empty, timeout)
        report = Report(name, baseline_time, baseline_peak)

        def one(item):
            index, data = item
            path = work / f"input_{index}{suffix}"
            path.write_bytes(data)
            try:
                return index, data, run_child(child_code, path, timeout)
            finally:
                path.unlink()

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
