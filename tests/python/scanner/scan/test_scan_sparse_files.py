"""Files that claim gigabytes in holes that take no disk (sparse files), in the scanned project
and in the working directory: a whole scan costs what they hold, not what they claim."""

import json
import os
import resource
import subprocess
import sys

import pytest

from stub_server import closed_port_url

CLAIMED = 3 << 30
# Keeps a scan that would read a claimed size whole from taking it on a shared machine.
ADDRESS_SPACE_CAP = 2 << 30
PEAK_LIMIT_KB = 1_000_000

# The peak of the scan's whole process tree, measured in a process of its own, since a process's
# children's peak is the largest of all it ever waited for.
SCAN_UNDER_CAP = """
import json, resource, subprocess, sys
def cap():
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[1]),) * 2)
done = subprocess.run(sys.argv[2:], capture_output=True, text=True, preexec_fn=cap, timeout=600)
print(json.dumps({"returncode": done.returncode, "stdout": done.stdout, "stderr": done.stderr,
                  "peak_kb": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}))
"""


def scan_under_cap(repo, work):
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    # gitingest's token-estimate download is refused at once.
    env.update(HTTPS_PROXY=closed_port_url(), HTTP_PROXY=closed_port_url(), NO_PROXY="")
    command = [sys.executable, "-m", "kestrun", "scan", str(repo), "--skip-upload"]
    done = subprocess.run([sys.executable, "-c", SCAN_UNDER_CAP, str(ADDRESS_SPACE_CAP), *command],
                          cwd=work, env=env, capture_output=True, text=True, timeout=660, check=True)
    return json.loads(done.stdout)


def project_context(work):
    scan_context = work / "kestrun_output/scans/latest/scan_context.json"
    return json.loads(scan_context.read_text())["project_context"]


# The project is not under git, so that its context shows the fingerprint was taken.
def fingerprinted(done, repo, work):
    assert len(project_context(work)["fingerprint"]) == 32


def state_replaced(done, repo, work):
    state = json.loads((repo / ".kestrun/state.json").read_text())
    assert list(state)[0] == "last_scan_version_id"
    assert state["last_scan_version_id"] == project_context(work)["scan_version_id"]


def configuration_refused(done, repo, work):
    path = work / ".kestrunrc"
    assert (f"Warning: Could not read config file {path}: [Errno 27] File too large: '{path}'"
            in done["stdout"].splitlines())


KEY_FILES = ["requirements.txt", "pyproject.toml", "setup.py", "package.json", "Cargo.toml",
             "go.mod"]
CASES = {
    **{name: ("repo", name, fingerprinted) for name in KEY_FILES},
    "state file": ("repo", ".kestrun/state.json", state_replaced),
    "configuration file": ("work", ".kestrunrc", configuration_refused),
}


@pytest.mark.parametrize("where, name, check", CASES.values(), ids=CASES.keys())
def test_a_sparse_file_leaves_the_scan_in_little_memory(tmp_path, where, name, check):
    repo, work = tmp_path / "repo", tmp_path / "work"
    repo.mkdir()
    work.mkdir()
    (repo / "app.py").write_text("print(1)\n", encoding="utf-8")
    sparse = (repo if where == "repo" else work) / name
    sparse.parent.mkdir(exist_ok=True)
    with open(sparse, "wb") as file:
        file.truncate(CLAIMED)

    done = scan_under_cap(repo, work)

    assert done["returncode"] == 0, done["stdout"] + done["stderr"]
    assert done["peak_kb"] < PEAK_LIMIT_KB
    check(done, repo, work)
