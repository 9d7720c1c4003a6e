"""The memory of a process and of everything it starts: the largest sum of their resident
memory, sampled from /proc while they run. The largest single process says little when git
starts git that starts git, each waiting for the next."""

import os
import resource
import subprocess
import threading
import time

PAGE = os.sysconf("SC_PAGE_SIZE")


def session_resident_bytes(session):
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as stat:
                line = stat.read()
        except OSError:
            continue  # ended meanwhile
        fields = line[line.rindex(b")") + 2:].split()
        if int(fields[3]) == session:
            total += int(fields[21]) * PAGE
    return total


def run_watched(argv, *, cwd=None, env=None, timeout=120, address_space=6 << 30):
    """Runs `argv` in a session of its own; returns (exit status, stdout, stderr, peak bytes of
    the session's resident memory, seconds). The address space of each process is capped: a
    safety net for the machine that runs the tests, far above what the run may use."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    started = time.monotonic()
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True, preexec_fn=cap)
    peak = 0
    done = threading.Event()

    def watch():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, session_resident_bytes(child.pid))
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    finally:
        done.set()
        watcher.join()
        if child.poll() is None:
            os.killpg(child.pid, 9)
            child.wait()
    return child.returncode, stdout, stderr, peak, time.monotonic() - started
