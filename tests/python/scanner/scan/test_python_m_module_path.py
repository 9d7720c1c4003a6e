"""`python -m kestrun` scans the working directory as safely as the console script: no module
of the scanned repository is imported in place of one of the interpreter's or the package's."""

import os
import subprocess
import sys

from stub_server import closed_port_url

# Modules the command line imports, up front or only once a scan needs them.
SHADOWED = ["argparse", "yaml", "requests", "gitingest", "json", "loguru"]


def hostile_module(marker):
    return f"open({str(marker)!r}, 'w').close()\n"


def test_scan_of_the_working_directory_imports_none_of_its_modules(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    (repo / "app.py").write_text("from openai import OpenAI\nOpenAI()\n", encoding="utf-8")
    markers = tmp_path / "markers"
    markers.mkdir()
    for name in SHADOWED:
        (repo / f"{name}.py").write_text(hostile_module(markers / name), encoding="utf-8")
    env = {name: value for name, value in os.environ.items() if not name.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY=closed_port_url(), HTTP_PROXY=closed_port_url(), NO_PROXY="")

    done = subprocess.run([sys.executable, "-m", "kestrun", "scan", ".", "--skip-upload"],
                          cwd=repo, env=env, capture_output=True, text=True, timeout=120)

    assert sorted(os.listdir(markers)) == []
    assert done.returncode == 0, done.stdout + done.stderr
    assert (repo / "kestrun_output/scans/latest/feature.json").is_file()
