"""What scripts/setup.sh says while it works: each long step is announced, a run with nothing
long to do says nothing. The script runs on a copy of the checkout whose system packages are
present and whose .venv interpreter only records that it was called."""

import hashlib
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

DEPENDENCIES = "setup: installing the build tools and kestrun's dependencies into .venv..."
BUILD = ("setup: building kestrun's C++ core and extension modules (the first build takes several"
         " minutes)...")


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


@pytest.mark.parametrize(
    "dependencies_current, build_finished, said",
    [
        (False, False, [DEPENDENCIES, BUILD]),
        (True, False, [BUILD]),
        (False, True, [DEPENDENCIES]),
        (True, True, []),
    ],
    ids=["fresh-clone", "build-folder-removed", "dependencies-changed", "nothing-new"],
)
def test_setup_announces_each_long_step_and_nothing_else(tmp_path, dependencies_current,
                                                         build_finished, said):
    checkout = tmp_path / "checkout"
    shutil.copytree(ROOT / "scripts", checkout / "scripts")
    shutil.copy(ROOT / "pyproject.toml", checkout)
    calls = tmp_path / "calls"
    executable(checkout / ".venv/bin/python", f'#!/bin/sh\necho "$@" >> {calls}\n')
    executable(tmp_path / "bin/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n")
    if dependencies_current:
        digest = hashlib.sha256((checkout / "pyproject.toml").read_bytes()).hexdigest()
        (checkout / ".venv/.kestrun-deps").write_text(digest + "\n")
    if build_finished:
        (checkout / "build/cp313-cp313-linux_x86_64").mkdir(parents=True)
        (checkout / "build/cp313-cp313-linux_x86_64/install_manifest.txt").write_text("")
    env = {**os.environ, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}"}
    done = subprocess.run(["bash", checkout / "scripts/setup.sh"], env=env, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == said
    assert calls.read_text().splitlines()[-1].startswith("-m pip install -q")
