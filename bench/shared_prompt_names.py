"""Whole scans and the merger alone on repositories of N, 2N, 4N, ... agent files that each define
the same prompt name (SYSTEM_PROMPT) and pass it to a call, as a monorepo of many agents does.

Each size is scanned once per interpreter given (a kestrun build each, so two builds are
compared in one run), then the merger alone is run on that scan's outputs. Every run is a
child process; the report gives its processor time and peak memory, the ratio of each time to the
previous size's, and whether the builds wrote the same links. With --identical every file holds
the same prompt text (one hash in every file); with --flat the files lie in one folder under
their own names instead of one folder per agent with the same file name.

    .venv/bin/python bench/shared_prompt_names.py [--files 1000] [--doublings 3] [--identical]
        [--flat] [--python other/.venv/bin/python ...]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

MERGE_ALONE = """
import sys, time
from kestrun.scanner.core import merger
started = time.process_time()
merger.run_merger(ast_path=sys.argv[1], git_path=sys.argv[2], output_path=sys.argv[3])
print(time.process_time() - started)
"""


def agent_source(number, identical):
    topic = "the topic at hand" if identical else f"topic number {number}"
    return (
        "from openai import OpenAI\n\n"
        f'SYSTEM_PROMPT = """You are a helpful agent. Answer questions about {topic}\n'
        'carefully, briefly and in plain words."""\n\n'
        "client = OpenAI()\n\n\n"
        "def run(question):\n"
        "    return client.chat.completions.create(\n"
        '        model="gpt-4o",\n'
        '        messages=[{"role": "system", "content": SYSTEM_PROMPT},\n'
        '                  {"role": "user", "content": question}],\n'
        "    )\n"
    )


def write_repository(root, count, identical, flat):
    for number in range(count):
        path = root / (f"agents/agent_{number}.py" if flat else f"agents/a{number}/agent.py")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(agent_source(number, identical), encoding="utf-8")


def run_child(command, cwd):
    """The standard output of a child process that must succeed."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed:\n{done.stderr[-2000:]}")
    return done.stdout


def measured(command, cwd):
    """Runs `command` under a helper that reports its processor time and peak memory: on a
    shared machine the processor time, unlike the wall time, does not grow with the load."""
    helper = ("import resource, subprocess, sys\n"
              "done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
              "usage = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
              "elapsed = usage.ru_utime + usage.ru_stime\n"
              "peak = usage.ru_maxrss / 1024\n"
              "sys.stdout.write(f'{elapsed} {peak}\\n' + done.stdout.decode())\n"
              "sys.exit(done.returncode)\n")
    out = run_child([sys.executable, "-c", helper, *command], cwd)
    first, _, rest = out.partition("\n")
    elapsed, peak = (float(x) for x in first.split())
    return elapsed, peak, rest


def links_of(context_path):
    return json.loads(pathlib.Path(context_path).read_text(encoding="utf-8"))["links"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--doublings", type=int, default=3)
    parser.add_argument("--identical", action="store_true")
    parser.add_argument("--flat", action="store_true")
    parser.add_argument("--python", action="append", default=[],
                        help="an interpreter with a kestrun build (default: this one)")
    options = parser.parse_args()
    pythons = options.python or [sys.executable]
    previous = {}
    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        for step in range(options.doublings + 1):
            count = options.files * 2 ** step
            repo = work / f"repo_{count}"
            write_repository(repo, count, options.identical, options.flat)
            links = []
            for build, python in enumerate(pythons):
                output = work / f"out_{count}_{build}"
                kestrun = str(pathlib.Path(python).parent / "kestrun")
                scan_time, scan_peak, _ = measured(
                    [kestrun, "scan", str(repo), "--skip-upload", "--output-dir", str(output)],
                    work)
                latest = output / "latest"
                alone = work / f"context_{count}_{build}.json"
                _, merge_peak, printed = measured(
                    [python, "-c", MERGE_ALONE, str(latest / "ast_output.jsonl"),
                     str(latest / "gitingest_metadata.json"), str(alone)], work)
                merge_time = float(printed.split()[-1])
                links.append(links_of(alone))
                ratios = ""
                if build in previous:
                    scan_before, merge_before = previous[build]
                    ratios = (f"  ratios: scan {scan_time / scan_before:.2f}, "
                              f"merger {merge_time / merge_before:.2f}")
                previous[build] = (scan_time, merge_time)
                print(f"{count:>6} files, build {build}: scan {scan_time:7.2f} s "
                      f"{scan_peak:7.0f} MB, merger {merge_time:7.3f} s {merge_peak:6.0f} MB "
                      f"({len(links[-1])} links){ratios}", flush=True)
            if len(links) > 1:
                same = all(other == links[0] for other in links[1:])
                print(f"{count:>6} files: links {'identical' if same else 'DIFFER'} "
                      "between builds", flush=True)


if __name__ == "__main__":
    main()
