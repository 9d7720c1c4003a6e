"""Processes that still run, found through /proc, and a wait for a condition."""

import os
import time


def processes_in(folder):
    """The pids of the live processes working in `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/cwd") == str(folder):
                with open(f"/proc/{entry}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                        found.append(int(entry))
        except OSError:  # gone meanwhile, or a zombie
            pass
    return found


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not (answer := condition()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return answer
