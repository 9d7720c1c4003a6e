"""Precision and recall of the LLM calls that `scan_source` reports (records of call type
"llm.call" and "llm.invocation") on pinned third-party projects, against the hand labels in
catalogue_precision_labels.json beside this file.

Each project is one pinned wheel from the package index, fetched once with `pip download` into
a cache folder outside the repository and checked against its pinned SHA-256. Its labelled
files are read straight out of the archive; nothing downloaded is installed, imported or run.

A record is labelled true when its call sends a request to a language model or builds a client
or model object that will. Recall counts the labelled call sites (line and callee) that are
true, together with the true calls the scanner misses, listed per file as "missed".

    .venv/bin/python bench/catalogue_precision.py [--catalogue FILE] [--cache DIR] [--show WHAT]

--catalogue scores another catalogue file in place of the built-in one, for a before/after
comparison (git show REV:python/kestrun/scanner/llm_patterns.yaml > old.yaml); --show lists
the true, false, unlabelled or missed records with their source lines. A record that no label
covers is counted as unlabelled and left out of precision: label it before trusting a figure.

Each record is also put down to the rule that decided it: the catalogue, the scanner's own
provider table (which answers when the catalogue does not), or the method-name guess of the
invocation rule. Only the first depends on the catalogue; the table prints the catalogue's
precision apart and how many false records each fixed table adds.
"""

import argparse
import hashlib
import json
import logging
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

from kestrun.scanner.core import ast_scanner, pattern_loader

LABELS_FILE = pathlib.Path(__file__).with_name("catalogue_precision_labels.json")
DEFAULT_CACHE = pathlib.Path.home() / ".cache" / "kestrun-bench"
LLM_CALL_TYPES = ("llm.call", "llm.invocation")


def fetch(project, cache):
    """Path of the project's pinned wheel in the cache, downloaded when absent or altered."""
    wheel = cache / project["artifact"]
    if not wheel.exists() or sha256_of(wheel) != project["sha256"]:
        wheel.unlink(missing_ok=True)
        # Wheels only: preparing an sdist would run its build backend. Nothing is installed,
        # so the wheel's own Python requirement does not matter.
        subprocess.run(
            [sys.executable, "-m", "pip", "download", "--quiet", "--no-deps",
             "--only-binary=:all:", "--ignore-requires-python", "--dest", str(cache),
             f"{project['name']}=={project['version']}"],
            check=True)
    if sha256_of(wheel) != project["sha256"]:
        raise SystemExit(f"{wheel}: SHA-256 differs from the pinned one")
    return wheel


def sha256_of(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def use_catalogue(catalogue_file):
    """Makes the scanner ask a loader of `catalogue_file` (None: the built-in one) and no
    project-level or environment catalogue, whatever the working directory holds."""
    os.environ.pop("KESTRUN_LLM_PATTERNS_FILE", None)
    loader_class = pattern_loader.PatternLoader
    if catalogue_file is not None:
        loader_class = type("BenchLoader", (loader_class,),
                            {"DEFAULT_PATTERNS_FILE": pathlib.Path(catalogue_file)})
    empty_root = pathlib.Path(tempfile.mkdtemp(prefix="kestrun-bench-root-"))
    loader = loader_class(project_root=empty_root)
    pattern_loader._default_loader = loader
    return loader


class DecisionLog(logging.Handler):
    """Which rule decided each LLM record, read from the scanner's debug lines: the catalogue,
    the scanner's own provider table (which answers when the catalogue does not), the HTTP
    endpoint rule or the method-name guess of the invocation rule."""

    MATCHER = re.compile(r"PatternLoader matched '(.*)' -> provider=|"
                         r"Matched pattern '.*' in '(.*)' for library '")
    RECORD = re.compile(r"LLM detection at line \d+: .* \(type=(llm\.\w+)\)$|"
                        r"(HTTP LLM endpoint) detection at line \d+: (.*)$|"
                        r"Method invocation detection at line \d+: (.*) \u2192 llm$")

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.decisions, self._pending = [], None

    def emit(self, record):
        message = record.getMessage()
        if matcher := self.MATCHER.match(message):
            catalogue_call, table_call = matcher.groups()
            self._pending = ("catalogue", catalogue_call) if catalogue_call is not None else (
                "provider table", table_call)
        elif found := self.RECORD.match(message):
            call_type, http, endpoint, role_callee = found.groups()
            if call_type:
                self.decisions.append((call_type, self._pending))
            elif http:
                self.decisions.append(("llm.call", ("http endpoint", endpoint)))
            else:
                self.decisions.append(("llm.invocation", ("method role", role_callee)))


def scanner_decisions():
    log = DecisionLog()
    scanner_logger = logging.getLogger(ast_scanner.logger.name)
    scanner_logger.addHandler(log)
    scanner_logger.setLevel(logging.DEBUG)
    scanner_logger.propagate = False
    return log


def reported_calls(display_path, source, log):
    """(line, call_type, callee, deciding rule, call text) of each LLM call record of one
    file, in record order."""
    log.decisions.clear()
    records = [r for r in ast_scanner.ASTScanner(display_path, source).scan_source()
               if r["call_type"] in LLM_CALL_TYPES]
    decisions = [d for call_type, d in log.decisions if call_type in LLM_CALL_TYPES]
    assert len(decisions) == len(records), "scanner debug lines out of step with its records"
    return [(r["line"], r["call_type"], r["callee"], *decision)
            for r, decision in zip(records, decisions)]


SOURCES = ("catalogue", "provider table", "method role", "http endpoint")


class Tally:
    """Labelled records of a file, a project or the whole set, split by the deciding rule."""

    def __init__(self):
        self.counts = {(source, kind): 0 for source in SOURCES
                       for kind in ("true", "false", "unlabelled")}
        self.true_sites = self.found_sites = 0

    def add(self, other):
        for key, count in other.counts.items():
            self.counts[key] += count
        self.true_sites += other.true_sites
        self.found_sites += other.found_sites

    def total(self, kind, sources=SOURCES):
        return sum(self.counts[source, kind] for source in sources)

    def row(self, name):
        true, false = self.total("true"), self.total("false")
        cat_true, cat_false = self.total("true", ["catalogue"]), self.total("false", ["catalogue"])
        return (f"{name:<24} {true + false + self.total('unlabelled'):>5} {true:>5} {false:>5}"
                f" {self.total('unlabelled'):>5} {ratio(true, true + false):>7}"
                f" {cat_true + cat_false:>5} {ratio(cat_true, cat_true + cat_false):>7}"
                f" {self.counts['provider table', 'false']:>6} {self.counts['method role', 'false']:>6}"
                f" {self.found_sites:>5}/{self.true_sites:<5} {ratio(self.found_sites, self.true_sites):>7}")


def ratio(part, whole):
    return f"{part / whole:.1%}" if whole else "-"


HEADER = (f"{'':<24} {'---- all LLM call records ----':^37} {'catalogue':^13}"
          f" {'false from':^13} {'---- recall ----':^19}\n"
          f"{'project':<24} {'rep.':>5} {'true':>5} {'false':>5} {'unlab':>5} {'prec.':>7}"
          f" {'rep.':>5} {'prec.':>7} {'table':>6} {'role':>6} {'found/true':>11} {'recall':>7}")


def score_file(path, source, labels, log, show):
    """Tally of one labelled file; prints the records `show` asks for."""
    tally = Tally()
    label_of = {(entry["line"], entry["call_type"], entry["callee"]): entry
                for entry in labels.get("records", [])}
    true_sites = {(entry["line"], entry["callee"]) for entry in label_of.values()
                  if entry["label"]}
    true_sites |= {(entry["line"], entry["callee"]) for entry in labels.get("missed", [])}
    found = set()
    lines = source.splitlines()
    for line, call_type, callee, decided_by, call in reported_calls(path, source, log):
        entry = label_of.get((line, call_type, callee))
        kind = "unlabelled" if entry is None else ("true" if entry["label"] else "false")
        tally.counts[decided_by, kind] += 1
        if kind == "true":
            found.add((line, callee))
        if kind in show:
            note = "" if entry is None else f"  [{entry.get('note', '')}]"
            print(f"{kind:>10} {path}:{line} {call_type} {callee} <{decided_by}: {call}>{note}\n"
                  f"           {lines[line - 1].strip()[:110]}")
    tally.true_sites = len(true_sites)
    tally.found_sites = len(found & true_sites)
    if "missed" in show:
        for line, callee in sorted(true_sites - found):
            print(f"{'missed':>10} {path}:{line} {callee}\n"
                  f"           {lines[line - 1].strip()[:110]}")
    return tally


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--catalogue", help="catalogue file to score instead of the built-in one")
    parser.add_argument("--cache", type=pathlib.Path, default=DEFAULT_CACHE,
                        help=f"download folder (default {DEFAULT_CACHE})")
    parser.add_argument("--show", action="append", default=[],
                        choices=["true", "false", "unlabelled", "missed"],
                        help="list these records with their source lines (repeatable)")
    args = parser.parse_args()

    labels = json.loads(LABELS_FILE.read_text(encoding="utf-8"))
    args.cache.mkdir(parents=True, exist_ok=True)
    loader = use_catalogue(args.catalogue)
    log = scanner_decisions()
    rows, overall = [], Tally()
    for project in labels["projects"]:
        tally = Tally()
        with zipfile.ZipFile(fetch(project, args.cache)) as wheel:
            for member, file_labels in project["files"].items():
                source = wheel.read(member).decode("utf-8")
                tally.add(score_file(f"{project['name']}/{member}", source, file_labels,
                                     log, args.show))
        overall.add(tally)
        rows.append(tally.row(f"{project['name']} {project['version']}"))
    print(f"catalogue {loader.version}: {loader.loaded_sources[0] if loader.loaded_sources else '-'}")
    print(HEADER)
    print("\n".join(rows))
    print(overall.row("overall"))


if __name__ == "__main__":
    main()
