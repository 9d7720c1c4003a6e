"""run_gitingest on repositories that the digest library alone cannot digest, on ignore files
with negations, and against the plain library call on an ordinary repository."""

import json
import logging
import os
import pathlib
import random
import re
import resource
import shutil
import subprocess
import sys
import time

import gitingest
import gitingest.ingestion
import pathspec
import pytest

from stub_server import closed_port_url

STEP = """
import logging, sys
import requests, tiktoken

def no_download(name):
    raise requests.exceptions.ConnectionError("no network in tests")

tiktoken.get_encoding = no_download
logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s", stream=sys.stderr)
import kestrun.scanner.pipeline as pipeline
pipeline.run_gitingest(sys.argv[1], sys.argv[2])
"""
# Without these the root user reads every entry whatever its mode.
DROP_READ_OVERRIDE = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


def can_drop_read_override():
    if os.geteuid() != 0:
        return True
    if shutil.which("setpriv") is None:
        return False
    return subprocess.run([*DROP_READ_OVERRIDE, "true"], capture_output=True).returncode == 0


def run_step(repo, out, *, cwd=None, env=None, unprivileged=False, address_space=None):
    """The step in a fresh interpreter, its address space capped at `address_space` bytes when
    given; its digest (None when it failed) and its stderr."""
    out.mkdir(exist_ok=True)
    command = [sys.executable, "-c", STEP, str(repo), str(out)]
    if unprivileged and os.geteuid() == 0:
        command = DROP_READ_OVERRIDE + command
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRUN_") and k != "GITHUB_TOKEN"}
    full_env.update(env or {})
    cap = None if address_space is None else lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space,) * 2)
    done = subprocess.run(command, cwd=cwd or out, env=full_env, capture_output=True, text=True, timeout=120,
                          preexec_fn=cap)
    digest = out / "gitingest_output.txt"
    if done.returncode != 0:
        return None, done.stderr
    return digest.read_text(encoding="utf-8"), done.stderr


def files_of(digest):
    return sorted(re.findall(r"^(?:FILE|SYMLINK): (.*?)(?: -> .*)?$", digest, re.M))


def write(path, text="x = 1\n", mode=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text, encoding="utf-8")
    if mode is not None:
        path.chmod(mode)


def unreadable_folder(root):
    write(root / "pgdata" / "base" / "1", "rows\n")
    (root / "pgdata").chmod(0o000)


def unsearchable_folder(root):
    write(root / "cache" / "entry.py")
    (root / "cache").chmod(0o644)


def unreadable_file(root):
    write(root / "private.key", "key\n", mode=0o000)


def unreadable_ignore_file(root):
    write(root / "sub" / ".gitignore", "*.py\n", mode=0o000)
    write(root / "sub" / "kept.py")


def latin1_ignore_file(root):
    write(root / ".gitignore", b"# G\xe9n\xe9r\xe9\n*.tmpx\nbad\xff.py\n")
    write(root / "drop.tmpx")


def utf16_ignore_file(root):
    write(root / ".gitignore", "*.tmpx\r\n".encode("utf-16"))
    write(root / "drop.tmpx")


def refused_ignore_lines(root):
    write(root / ".gitignore", "obj\\\n[z-a]\n*.tmpx\n")
    write(root / "drop.tmpx")


def over_long_path(root):
    """Folders of 250 characters, 17 deep: more than the system takes in one path."""
    folder = os.open(root, os.O_RDONLY)
    for _ in range(17):
        os.mkdir("d" * 250, dir_fd=folder)
        inner = os.open("d" * 250, os.O_RDONLY, dir_fd=folder)
        os.close(folder)
        folder = inner
    os.close(os.open("far.py", os.O_CREAT | os.O_WRONLY, dir_fd=folder))
    os.close(folder)


def refused_token(root):
    pass


HOSTILE = [
    # builder, environment, entries that must be missing, warning fragment
    (unreadable_folder, {}, ["pgdata/base/1"], "pgdata"),
    (unsearchable_folder, {}, ["cache/entry.py"], "cache"),
    (unreadable_file, {}, ["private.key"], "private.key"),
    (unreadable_ignore_file, {}, [], "sub/.gitignore"),
    (latin1_ignore_file, {}, ["drop.tmpx"], ".gitignore line 1"),
    (utf16_ignore_file, {}, ["drop.tmpx"], None),
    (refused_ignore_lines, {}, ["drop.tmpx"], ".gitignore line 2"),
    (over_long_path, {}, [], "paths too long"),
    (refused_token, {"GITHUB_TOKEN": "not-a-token"}, [], None),
]


@pytest.mark.skipif(not can_drop_read_override(), reason="the scan cannot run without read override")
@pytest.mark.parametrize("build, env, missing, warning", HOSTILE, ids=[case[0].__name__ for case in HOSTILE])
def test_one_entry_never_fails_the_digest(tmp_path, build, env, missing, warning):
    repo = tmp_path / "repo"
    write(repo / "app.py")
    write(repo / "sub" / "kept.py")
    build(repo)
    digest, stderr = run_step(repo, tmp_path / "out", env=env, unprivileged=True)

    assert digest is not None, stderr
    files = files_of(digest)
    assert "app.py" in files and "sub/kept.py" in files
    assert not set(missing) & set(files)
    assert "far.py" not in digest
    warnings = [line for line in stderr.splitlines() if line.startswith("kestrun.scanner.pipeline: ")]
    if warning is None:
        assert warnings == []
    else:
        assert [line for line in warnings if warning in line], stderr


def test_repository_whose_folder_name_is_not_utf8_is_digested(pipeline, tmp_path, monkeypatch):
    """The library writes the folder's name into the digest's tree."""
    monkeypatch.chdir(tmp_path)
    repo = tmp_path / "r\udce9po"
    write(repo / "app.py")
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo, out).read_bytes()

    assert digest.startswith("Directory structure:\n└── r".encode() + b"\xe9po/\n")
    assert files_of(digest.decode(errors="replace")) == ["app.py"]


def test_bad_ignore_lines_are_named_with_their_reason(tmp_path):
    repo = tmp_path / "repo"
    write(repo / ".gitignore", b"*.tmpx\nbad\xff\n[z-a]\n")
    _, stderr = run_step(repo, tmp_path / "out")

    [line] = [line for line in stderr.splitlines() if "line 3" in line]
    assert ".gitignore line 2 (not UTF-8)" in line and ".gitignore line 3 (bad character range" in line


def test_line_of_many_wildcards_is_decided_in_bounded_time(tmp_path):
    """A backtracking search of the line over a long name tries every way to place the a's. The
    space keeps the line itself out of what the library is handed: the library's own search
    backtracks."""
    repo = tmp_path / "repo"
    write(repo / ".gitignore", "*a*a*a*a*a*a*a*a*a*a*a*a* b\n")
    for name in ("a" * 50 + " bc.txt", "a" * 50 + " b", "a" * 40 + " b/inner.py", "app.py"):
        write(repo / name)
    started = time.perf_counter()
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == ["a" * 50 + " bc.txt", "app.py"]
    assert time.perf_counter() - started < 20


def test_large_ignore_file_costs_entries_plus_lines(tmp_path):
    """Deciding each entry against every line of a 200,000-line file took minutes; nested ignore
    files keep the root's lines in force below them."""
    repo = tmp_path / "repo"
    for folder in range(40):
        for number in range(50):
            write(repo / f"pkg{folder}" / f"mod{number}.py")
        write(repo / f"pkg{folder}" / ".gitignore", f"mod{folder}.py\n")
    lines = [f"generated_{number}.py" for number in range(200_000)]
    lines[1_000::10_000] = [f"pkg{folder}/mod49.py" for folder in range(20)]
    write(repo / ".gitignore", "\n".join(lines) + "\n")
    started = time.perf_counter()
    digest, stderr = run_step(repo, tmp_path / "out")
    elapsed = time.perf_counter() - started

    assert digest is not None, stderr
    left_out = {f"pkg{folder}/mod49.py" for folder in range(20)} | {f"pkg{f}/mod{f}.py" for f in range(40)}
    assert set(files_of(digest)) == {f"pkg{folder}/mod{number}.py" for folder in range(40)
                                     for number in range(50)} - left_out
    assert elapsed < 30


@pytest.mark.parametrize(
    "ignore_file, text, kept",
    [
        (".gitignore", "gen /\n", ["keep.py"]),
        ("sub/.gitignore", "gen \u3000//\n", ["gen", "keep.py"]),
        (".gitignore", "*.py\n!keep.py /\n", ["gen", "keep.py", "sub/gen"]),
    ],
)
def test_white_space_a_trailing_slash_uncovers_is_dropped_as_the_compiler_drops_it(tmp_path, ignore_file, text, kept):
    """A line whose "/" goes leaves white space at its end, which the pattern compiler drops: the
    line still matches the names without it."""
    repo = tmp_path / "repo"
    for name in ("gen", "sub/gen", "keep.py"):
        write(repo / name)
    write(repo / ignore_file, text)
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == kept


SHARED_LITERAL_LINES = [f"*common*q{number}" for number in range(40)]


@pytest.mark.parametrize(
    "lines, kept",
    [
        (SHARED_LITERAL_LINES + ["!*common*q7"], ["a_common_q50", "a_common_q7", "a_common_q77", "a_q3_common"]),
        (["!*common*q7"] + SHARED_LITERAL_LINES, ["a_common_q50", "a_common_q77", "a_q3_common"]),
        (SHARED_LITERAL_LINES + ["!a_*"],
         ["a_common_q3", "a_common_q50", "a_common_q7", "a_common_q77", "a_q3_common"]),
    ],
)
def test_lines_that_share_their_longest_literal_keep_the_last_match(tmp_path, lines, kept):
    """Lines all holding one long literal are told apart by their other literals; the last line
    that matches still decides."""
    repo = tmp_path / "repo"
    for name in ("a_common_q3", "a_common_q7", "a_common_q77", "a_common_q50", "a_q3_common"):
        write(repo / name)
    write(repo / ".gitignore", "\n".join(lines) + "\n")
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == kept


@pytest.mark.parametrize(
    "lines, kept",
    [
        (["*.txt", "!a.txt", "*.txt"], ["b.md"]),
        (["!a.txt", "*.txt", "!a.txt", "*.txt", "!a.txt"], ["a.txt", "b.md"]),
        (["!*.txt", "*.txt", "!*.txt", "b.md", "*.txt"], []),
        # A line repeated below a refused one: both refusals are named, each by its number.
        (["[z-a]", "*.md", "[z-a]", "*.md"], ["a.txt"]),
    ],
)
def test_repeated_lines_decide_as_their_last_occurrence(tmp_path, lines, kept):
    repo = tmp_path / "repo"
    for name in ("a.txt", "b.md"):
        write(repo / name)
    write(repo / ".gitignore", "\n".join(lines) + "\n")
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == kept
    refused = [number for number, line in enumerate(lines, 1) if line == "[z-a]"]
    assert all(f".gitignore line {number} (bad character range" in stderr for number in refused)


@pytest.mark.parametrize(
    "line",
    [
        "x" * 100,
        # No literal narrows these down: they are searched together.
        "x?" * 20 + "*",
    ],
)
def test_many_repeated_lines_cost_memory_as_one(tmp_path, line):
    """200,000 copies of one line, 20 MB, took up to a gigabyte: each was kept and compiled."""
    repo = tmp_path / "repo"
    for name in ("keep.txt", "drop.txt", "app.py"):
        write(repo / name)
    write(repo / ".gitignore", "*.txt\n" + f"{line}\n" * 100_000 + "!keep.txt\n" + f"{line}\n" * 100_000)
    digest, stderr = run_step(repo, tmp_path / "out", address_space=512 << 20)

    assert digest is not None, stderr
    assert files_of(digest) == ["app.py", "keep.txt"]


# Lines of small sets and no literal, many enough that their strings decide which are searched.
SET_LINES = [f"[qw][er][ty]{letter}[ab]*" for letter in "cdfghjklmnoprsuvxz"]
SET_NAMES = ("qetc_a", "wryca_wetc", "qetcaqetcb", "qetdb", "zz_qrtda", "wetc", "qetxb_qetca")


@pytest.mark.parametrize(
    "lines, kept",
    [
        (SET_LINES, ["qetc_a", "wetc", "zz_qrtda"]),
        (SET_LINES + ["!*qetca*"], ["qetc_a", "qetcaqetcb", "qetxb_qetca", "wetc", "zz_qrtda"]),
        (["!*qetca*"] + SET_LINES, ["qetc_a", "wetc", "zz_qrtda"]),
        (SET_LINES + ["!wr[yt]c?_[wq]et[cd]"], ["qetc_a", "wetc", "wryca_wetc", "zz_qrtda"]),
        (SET_LINES + ["!q[e]t[d]?"], ["qetc_a", "qetdb", "wetc", "zz_qrtda"]),
    ],
)
def test_lines_of_small_sets_keep_the_last_match(tmp_path, lines, kept):
    """Lines filed under the strings their sets spell are tried once per path, however many of
    their strings it holds, and the last line that matches still decides."""
    repo = tmp_path / "repo"
    for name in SET_NAMES:
        write(repo / name)
    write(repo / ".gitignore", "\n".join(lines) + "\n")
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == kept


@pytest.mark.parametrize("seed", [3, 11])
def test_lines_of_small_sets_decide_as_the_interpreter(tmp_path, seed):
    """Random lines of small sets, stars and negations over random names: the digest keeps what
    the last matching line's translation, searched by the interpreter, keeps."""
    rng = random.Random(seed)
    letters = "abcé"
    token = lambda: rng.choice(["[" + "".join(rng.sample(letters, rng.randint(1, 2))) + "]",
                                rng.choice(letters), rng.choice(letters), "*", "?", "[a-c]", "[!b]"])
    lines = [("!" if rng.random() < 0.2 else "") + "".join(token() for _ in range(rng.randint(3, 7)))
             for _ in range(60)]
    names = sorted({"".join(rng.choice(letters) for _ in range(rng.randint(3, 8))) for _ in range(120)})
    repo = tmp_path / "repo"
    for name in names:
        write(repo / name)
    write(repo / ".gitignore", "\n".join(lines) + "\n")
    spec = pathspec.PathSpec.from_lines("gitwildmatch", lines)
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == sorted(name for name in names if not spec.match_file(name))


@pytest.mark.parametrize("text", ["*\n", "**\n", "*\n!*\n", "x\n!*\n", "*.py\n!*\n*\n"])
def test_name_that_starts_with_a_line_feed_is_decided_as_the_library_decides(tmp_path, text):
    """Lines of stars translate to a bare ".", which the library searches for anywhere in the
    path, so it still finds one past a leading line feed."""
    names = ["\nc", "\n", "ok"]
    repo = tmp_path / "repo"
    for name in names:
        write(repo / name)
    write(repo / ".gitignore", text)
    spec = pathspec.PathSpec.from_lines("gitwildmatch", text.splitlines())
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert {name: f"FILE: {name}\n" in digest for name in names} == {name: not spec.match_file(name) for name in names}


NEGATIONS = "*.txt\n!keep*.txt\ngen/\n!gen/keep/\n*.md\n!*.md\n*.log\n!keep*.log\nbuild/\n!build/keep/\n"


def negation_repo(root):
    for name in ("a.txt", "keep1.txt", "notes.md", "gen/x.py", "gen/keep/y.py", "app.log", "keep.log",
                 "build/keep/z.py", "main.py", "sub/b.txt", "sub/keep2.txt"):
        write(root / name)
    write(root / ".gitignore", NEGATIONS)
    write(root / "sub" / ".gitignore", "!b.txt\n")


def test_negations_give_the_same_digest_under_every_hash_seed(tmp_path):
    repo = tmp_path / "repo"
    negation_repo(repo)
    digests = {run_step(repo, tmp_path / f"out{seed}", env={"PYTHONHASHSEED": str(seed)})[0] for seed in range(1, 7)}

    [digest] = digests
    # The last matching line decides; a subfolder's lines come after its parents'.
    # A folder left out is not entered again by a later line, as in git.
    assert files_of(digest) == ["keep1.txt", "main.py", "notes.md", "sub/b.txt", "sub/keep2.txt"]


@pytest.mark.parametrize("seed", ["1", "5", "8"])
def test_own_files_stay_out_whatever_the_ignore_files_say(tmp_path, seed):
    repo = tmp_path / "repo"
    write(repo / "app.py")
    write(repo / ".kestrunrc", '{"api_key": "sk-planted"}')
    write(repo / ".kestrun" / "state.json", "{}")
    write(repo / "kestrun_output" / "scans" / "latest" / "feature.json", "{}")
    write(repo / "kestrun_output" / "traces" / "trace.json", "{}")
    write(repo / ".gitignore", "!.kestrunrc\n!kestrun_output/**\n!.kestrun/**\n!*\n")
    digest, stderr = run_step(repo, tmp_path / "out", cwd=repo, env={"PYTHONHASHSEED": seed})

    assert digest is not None, stderr
    assert files_of(digest) == ["app.py"]


def test_configuration_read_below_the_root_is_left_out_and_others_stay(tmp_path):
    repo = tmp_path / "repo"
    write(repo / "svc" / "app.py")
    write(repo / "svc" / ".kestrunrc", '{"api_key": "sk-planted"}')
    write(repo / "other" / ".kestrunrc", '{"scan_dir": "x"}')
    digest, stderr = run_step(repo, tmp_path / "out", cwd=repo / "svc")

    assert digest is not None, stderr
    assert files_of(digest) == ["other/.kestrunrc", "svc/app.py"]


def unreadable_look_alike(root):
    for name in ("report-v1.txt", "report.v1.txt"):
        write(root / name)
    write(root / "report,v1.txt", mode=0o000)


def starred_folder_lines(root):
    for name in ("x*/a.md", "x*/c.py", "xyz/b.md"):
        write(root / name)
    write(root / "x*" / ".gitignore", "*.md\n")


def negation_keeps_a_look_alike(root):
    for name in ("a b.txt", "a!b.txt", "a-b.py"):
        write(root / name)
    write(root / ".gitignore", "*.txt\n!a!b.txt\n")


LOOK_ALIKE_CASES = [
    (unreadable_look_alike, ["report-v1.txt", "report.v1.txt"]),
    (starred_folder_lines, ["x*/c.py", "xyz/b.md"]),
    (negation_keeps_a_look_alike, ["a!b.txt", "a-b.py"]),
]


@pytest.mark.skipif(not can_drop_read_override(), reason="the scan cannot run without read override")
@pytest.mark.parametrize("build, kept", LOOK_ALIKE_CASES, ids=[case[0].__name__ for case in LOOK_ALIKE_CASES])
def test_only_the_entry_decided_is_left_out_and_never_a_look_alike(tmp_path, build, kept):
    repo = tmp_path / "repo"
    build(repo)
    digest, stderr = run_step(repo, tmp_path / "out", unprivileged=True)

    assert digest is not None, stderr
    assert files_of(digest) == kept


def relative_link_below(root):
    write(root / "ignore-lines", "*.csv\n")
    os.symlink("../ignore-lines", root / "sub" / ".gitignore")


def absolute_link_at_the_root(root):
    write(root / "rules" / "ignore.txt", "*.csv\n")
    os.symlink(root.resolve() / "rules" / "ignore.txt", root / ".gitignore")


def link_out_of_the_repository(root):
    write(root.parent / "outside.txt", "*.csv\n")
    os.symlink("../outside.txt", root / ".gitignore")


def link_to_a_fifo(root):
    os.mkfifo(root / "pipe")
    os.symlink("../pipe", root / "sub" / ".gitignore")


def link_to_the_configuration(root):
    write(root / ".kestrunrc", '{"api_key": "sk-planted"}')
    os.symlink(".kestrunrc", root / ".gitignore")


# Each repository holds app.py, sub/a.py and sub/a.csv besides what the case adds; the
# library never lists an ignore file.
LINKED_IGNORE_FILES = [
    (relative_link_below, ["app.py", "ignore-lines", "sub/a.py"], None),
    (absolute_link_at_the_root, ["app.py", "rules/ignore.txt", "sub/a.py"], None),
    (link_out_of_the_repository, ["app.py", "sub/a.csv", "sub/a.py"],
     ".gitignore (a link that leads out of the repository or to kestrun's own files)"),
    (link_to_a_fifo, ["app.py", "sub/a.csv", "sub/a.py"],
     "sub/.gitignore (a link to something other than a regular file)"),
    (link_to_the_configuration, ["app.py", "sub/a.csv", "sub/a.py"],
     ".gitignore (a link that leads out of the repository or to kestrun's own files)"),
]


@pytest.mark.parametrize("build, kept, warning", LINKED_IGNORE_FILES,
                         ids=[case[0].__name__ for case in LINKED_IGNORE_FILES])
def test_ignore_file_that_is_a_link_is_read_inside_the_repository_or_named(tmp_path, build, kept,
                                                                           warning):
    """The library follows any link; a link to a regular file of the repository is read, and any
    other is named once, never opened: a FIFO would block, a file outside or kestrun's own
    configuration is not the repository's to apply."""
    repo = tmp_path / "repo"
    for name in ("app.py", "sub/a.py", "sub/a.csv"):
        write(repo / name)
    build(repo)
    digest, stderr = run_step(repo, tmp_path / "out", cwd=tmp_path)

    assert digest is not None, stderr
    assert files_of(digest) == kept
    named = [line for line in stderr.splitlines() if "ignore files that cannot be read" in line]
    assert named == ([] if warning is None else [named[0]])
    assert warning is None or named[0].endswith(warning)
    assert "sk-planted" not in stderr


def sparse(path, text, size):
    """A file of `text` and then a hole up to `size` bytes: it occupies a block on disk."""
    write(path, text)
    os.truncate(path, size)


def lines_of_size(path, size, line="*.csv"):
    """An ignore file of `size` bytes written whole: `line` and a comment that fills the rest."""
    write(path, f"{line}\n#" + "x" * (size - len(line) - 3) + "\n")


def largest_ignore_file(root):
    lines_of_size(root / "sub" / ".gitignore", 32 << 20)


def ignore_file_past_the_largest(root):
    lines_of_size(root / "sub" / ".gitignore", (32 << 20) + 1)


def ignore_files_past_the_largest_together(root):
    """Each file within the bound, the lines in force below sub/ past it."""
    lines_of_size(root / ".gitignore", 20 << 20)
    lines_of_size(root / "sub" / ".gitignore", 20 << 20, "*.py")


def ignore_files_of_one_folder_past_the_largest_together(root):
    lines_of_size(root / "sub" / ".gitignore", 20 << 20)
    lines_of_size(root / "sub" / ".gitingestignore", 20 << 20, "*.py")


def ignore_files_of_sibling_folders(root):
    """Lines in force in one folder only: each sibling's file is applied."""
    lines_of_size(root / "sub" / ".gitignore", 20 << 20)
    lines_of_size(root / "other" / ".gitignore", 20 << 20, "*.py")
    write(root / "other" / "b.py")


def ignore_file_with_holes(root):
    """Holes within 32 MiB, but past what a file before it left of the digest's 64 MiB."""
    sparse(root / "notes.txt", "a line of text\n", 40 << 20)
    sparse(root / "sub" / ".gitignore", "*.csv\n", 30 << 20)


def link_to_an_ignore_file_with_holes(root):
    sparse(root / "notes.txt", "a line of text\n", 40 << 20)
    sparse(root / "rules" / "ignore", "*.csv\n", 30 << 20)
    os.symlink("../rules/ignore", root / "sub" / ".gitignore")


# Each repository holds app.py, sub/a.py and sub/a.csv besides what the case adds.
OVERSIZED_IGNORE_FILES = [
    (largest_ignore_file, ["app.py", "sub/a.py"], None),
    (ignore_file_past_the_largest, ["app.py", "sub/a.csv", "sub/a.py"],
     "sub/.gitignore (a file larger than 32 MiB)"),
    (ignore_files_past_the_largest_together, ["app.py", "sub/a.py"],
     "sub/.gitignore (more than 32 MiB with the other ignore files in force)"),
    (ignore_files_of_one_folder_past_the_largest_together, ["app.py", "sub/a.py"],
     "sub/.gitingestignore (more than 32 MiB with the other ignore files in force)"),
    (ignore_files_of_sibling_folders, ["app.py", "sub/a.py"], None),
    (ignore_file_with_holes, ["app.py", "sub/a.csv", "sub/a.py"], "sub/.gitignore (a file with holes)"),
    (link_to_an_ignore_file_with_holes, ["app.py", "sub/a.csv", "sub/a.py"], "sub/.gitignore (a file with holes)"),
]


@pytest.mark.parametrize("build, kept, warning", OVERSIZED_IGNORE_FILES,
                         ids=[case[0].__name__ for case in OVERSIZED_IGNORE_FILES])
def test_ignore_file_far_beyond_a_real_one_is_named_and_not_applied(tmp_path, build, kept, warning):
    repo = tmp_path / "repo"
    for name in ("app.py", "sub/a.py", "sub/a.csv"):
        write(repo / name)
    build(repo)
    digest, stderr = run_step(repo, tmp_path / "out", address_space=2 << 30)

    assert digest is not None, stderr
    assert files_of(digest) == kept
    named = [line for line in stderr.splitlines() if "ignore files that cannot be read" in line]
    assert named == ([] if warning is None else [named[0]])
    assert warning is None or named[0].endswith(warning)


def test_files_with_holes_are_left_out_and_named(tmp_path):
    """The library reads a text file whole, a hole as NUL bytes; files whose holes pass what is
    left of the digest's 64 MiB are left out, a terabyte as a megabyte past it. A file without
    holes, NUL bytes written out included, stays as the library gives it."""
    repo = tmp_path / "repo"
    write(repo / "app.py")
    write(repo / "zeros.txt", bytes(1 << 16))
    write(repo / ".gitignore", "*.log\n")
    sparse(repo / "notes.txt", "a line of text\n", 1 << 40)
    sparse(repo / "data" / "only.txt", "a line of text\n", 65 << 20)
    sparse(repo / "build.log", "a line of text\n", 1 << 40)
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == ["app.py", "zeros.txt"]
    assert "data/" not in digest
    warnings = [line for line in stderr.splitlines() if "holes" in line]
    assert warnings == ["kestrun.scanner.pipeline: Left out of the digest, files with holes: data/only.txt, notes.txt"]


def sparse_copy(dense, holed):
    subprocess.run(["cp", "-r", "--sparse=always", str(dense), str(holed)], check=True)


def git_clone(dense, holed):
    """Git's checkout seeks over every 16 KiB of zeros it writes."""
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid"]
    for args in (["init", "-q", str(dense)], ["-C", str(dense), "add", "."],
                 ["-C", str(dense), "commit", "-q", "-m", "files"], ["clone", "-q", str(dense), str(holed)]):
        subprocess.run([*git, *args], check=True, capture_output=True)


@pytest.mark.parametrize("copy", [sparse_copy, git_clone], ids=["sparse-copy", "git-clone"])
def test_a_checkouts_holes_leave_a_file_as_written_densely(tmp_path, copy):
    """A copy or a checkout leaves holes where the files have zero runs: 32 KiB of 175,616 bytes,
    a 1 MiB run between 128 KiB of text, or 100 lines, a 1 MiB run and a footer (some 20 KB on
    disk for 1,049,783 bytes). Such a copy digests as the dense tree does."""
    dense = tmp_path / "dense" / "repo"
    write(dense / "app.py")
    write(dense / "sound.dat", b"a" * (64 << 10) + bytes(32 << 10) + b"b" * (175616 - (96 << 10)))
    write(dense / "zero-run.txt", "t" * (64 << 10) + "\0" * (1 << 20) + "u" * (64 << 10))
    lines = "".join(f"line {i} of the notes, as a person writes them\n" for i in range(100))
    write(dense / "notes.txt", lines + "\0" * (1 << 20) + "-- the end --\n")
    holed = tmp_path / "holed" / "repo"
    holed.parent.mkdir()
    copy(dense, holed)
    assert all(os.stat(holed / name).st_blocks < os.stat(dense / name).st_blocks
               for name in ("sound.dat", "zero-run.txt", "notes.txt")), "no holes where the copy has zero runs"
    dense_digest, _ = run_step(dense, tmp_path / "dense-out")
    holed_digest, stderr = run_step(holed, tmp_path / "holed-out")

    assert holed_digest is not None, stderr
    assert "holes" not in stderr
    assert files_of(holed_digest) == ["app.py", "notes.txt", "sound.dat", "zero-run.txt"]
    assert holed_digest == dense_digest


# A scan on the command line in a child of its own: the largest resident size of the scan and
# of every process it started.
SCAN_WITH_PEAK = """
import json, resource, subprocess, sys
done = subprocess.run(sys.argv[1:], capture_output=True, text=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
print(json.dumps([done.returncode, done.stderr, peak]))
"""


def sparse_ignore_file(root):
    sparse(root / "sub" / ".gitignore", "*.py\n", 1 << 30)


def sparse_text_files(root):
    for number in range(100):
        sparse(root / f"notes{number}.txt", f"line of text {number}\n", 9 << 20)


# The digest reads 64 MiB of holes at most: the first seven files of 9 MiB, in the walk's order.
WITHIN_THE_BUDGET = ["notes0.txt", "notes1.txt", "notes10.txt", "notes11.txt", "notes12.txt", "notes13.txt",
                     "notes14.txt"]


@pytest.mark.parametrize("build, kept, warning", [
    (sparse_ignore_file, [], "Not applied to the digest, ignore files that cannot be read: sub/.gitignore"),
    (sparse_text_files, WITHIN_THE_BUDGET, "Left out of the digest, files with holes: notes15.txt, notes16.txt"),
], ids=["ignore file of 1 GiB", "100 text files of 9 MiB"])
def test_sparse_files_cost_a_scan_what_they_hold_on_disk(tmp_path, build, kept, warning):
    repo = tmp_path / "repo"
    write(repo / "app.py")
    write(repo / "sub" / "kept.py")
    build(repo)
    work = tmp_path / "work"
    work.mkdir()
    kestrun = pathlib.Path(sys.executable).with_name("kestrun")
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRUN_")}
    env.update(HTTPS_PROXY=closed_port_url(), HTTP_PROXY=closed_port_url(), NO_PROXY="")
    # The cap only keeps a failing run from taking the machine's memory.
    done = subprocess.run([sys.executable, "-c", SCAN_WITH_PEAK, str(kestrun), "scan", str(repo), "--skip-upload"],
                          cwd=work, env=env, capture_output=True, text=True, timeout=120,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (2 << 30,) * 2))
    returncode, stderr, peak = json.loads(done.stdout)

    assert returncode == 0, stderr
    assert peak < 1 << 30
    digest = (work / "kestrun_output" / "scans" / "latest" / "gitingest_output.txt").read_text(encoding="utf-8")
    assert files_of(digest) == sorted(["app.py", "sub/kept.py", *kept])
    assert warning in stderr


@pytest.mark.parametrize("line", ["/", ".", "./"])
def test_lone_folder_line_below_the_root_leaves_out_its_own_folder_only(tmp_path, line):
    """The library makes the line the bare name "dir", which leaves out a dir at any depth; the
    walk keeps a line to its own file's folder (the README says so)."""
    repo = tmp_path / "repo"
    for name in ("app.py", "dir/a.py", "sub/dir/b.py"):
        write(repo / name)
    write(repo / "dir" / ".gitignore", line + "\n")
    digest, stderr = run_step(repo, tmp_path / "out")

    assert digest is not None, stderr
    assert files_of(digest) == ["app.py", "sub/dir/b.py"]


def earlier_scan_outputs(root):
    """What scans from inside the repository and from a subfolder of it left there: a digest that
    holds the subfolder's configuration, key included."""
    for folder in ("kestrun_output/scans/latest", "svc/kestrun_output/scans/latest"):
        write(root / folder / "gitingest_output.txt", 'FILE: svc/.kestrunrc\n{"api_key": "sk-planted"}\n')
        write(root / folder / "feature_file.json", '{"earlier": true}')
    write(root / "kestrun_output" / "traces" / "trace.json", '{"earlier": true}')
    write(root / "lib" / ".kestrun" / "state.json", '{"earlier": true}')
    write(root / "deep" / "er" / ".kestrun" / "state.json", '{"earlier": true}')


REPOSITORY_FILES = ["app.py", "lib/m.py", "svc/app.py"]


@pytest.mark.parametrize(
    "cwd, target",
    [(".", "."), ("..", "repo"), ("svc", ".."), ("lib", "..")],
    ids=["from inside", "from outside", "from svc below", "from lib below"],
)
def test_earlier_scans_outputs_and_state_stay_out_of_the_digest(tmp_path, cwd, target):
    repo = tmp_path / "repo"
    for name in REPOSITORY_FILES:
        write(repo / name)
    write(repo / "svc" / ".kestrunrc", '{"api_key": "sk-planted"}')
    earlier_scan_outputs(repo)
    # No ignore line brings them back, and a file of either name is the user's own.
    write(repo / ".gitignore", "!*\n!**/kestrun_output/**\n")
    write(repo / "notes" / "kestrun_output", "mine\n")
    write(repo / "notes" / ".kestrun", "mine\n")
    digest, stderr = run_step(pathlib.Path(target), tmp_path / "out", cwd=repo / cwd)

    assert digest is not None, stderr
    assert "earlier" not in digest
    expected = REPOSITORY_FILES + ["notes/.kestrun", "notes/kestrun_output"]
    if cwd == "svc":  # the scan's configuration: its key must not come back some other way
        assert "sk-planted" not in digest
    else:
        expected.append("svc/.kestrunrc")
    assert files_of(digest) == sorted(expected)


# Lines without negations, as real repositories hold them, with the pattern language's corners:
# escapes, sets, "**", anchoring, folder-only lines, white space, and names with a comma, a
# space or a backslash, each beside look-alikes that differ there and stay.
ORDINARY_LINES = ["# generated", "*.tmpx", "/only_root.md", "gen/", "a\\ file.txt", "\\#hash.md", "\\!bang.md",
                  "[ab]*.py", "**/deep/*.md", "a/**/b", "x?z", "*~", ".#*", "**/cache", "[!a]*.cfg",
                  "with space.txt", "docs/*.tmpy", "top/", "*.q[co]", "a,b.txt", "my notes.txt", "x\\\\y.txt",
                  "odd dir,1/"]
LOOK_ALIKES = ["a,b.txt", "a-b.txt", "a.b.txt", "a+b.txt", "my notes.txt", "my!notes.txt", "x\\y.txt", "x]y.txt",
               "odd dir,1/f.py", "odd!dir+1/f.py"]
# Folders whose names are patterns themselves, with ignore files of their own, and what the
# library's own defaults leave out.
PATTERN_FOLDERS = ["[ab]/x.log", "[ab]/x.py", "[ab]/x.tmpz", "star*dir/z.tmpz", "star*dir/z.py", "q?/n.tmpz",
                   "q?/n.py", "br[x]/deep/f.py"]
DEFAULT_COVERED = ["__pycache__/m.cpython-313.pyc", "node_modules/pkg/index.js", "m.pyc", ".venv/lib.py",
                   "sub/build/out.py", "sub/.DS_Store", "app.tmp"]


@pytest.fixture
def ordinary_repo(tmp_path):
    root = tmp_path / "ordinary"
    for name in ("README.md", "app.py", "a file.txt", "data.tmpx", "docs/guide.md", "docs/x.tmpx",
                 "docs/deep/y.tmpx", "gen/out.py", "gen/more/z.py", "sub/a.dat", "sub/b.py", "sub/deep/c.py",
                 "sub/deep/d.dat", "sub/notes.md", "only_root.md", "sub/only_root.md", "app.log",
                 "lib/vendor.min.js", "sub/secret_notes.md", "#hash.md", "!bang.md", "a1.py", "b.py", "c.py",
                 "x1z", "xyz", "xz", "notes~", ".#lock", "w/cache/x.py", "a/q/r/b", "a/b", "k.cfg", "a.cfg",
                 "with space.txt", "with_space.txt", "docs/y.tmpy", "docs/deeper/z.tmpy", "top/t.py", "s/top",
                 "m.qc", "m.qo", "m.qx", "p/deep/n.md", "p/deep/n.txt", *LOOK_ALIKES, *PATTERN_FOLDERS,
                 *DEFAULT_COVERED):
        write(root / name, f"content of {name}\n")
    # Files the library shows as they are: empty, and NUL bytes written out (no hole).
    write(root / "empty.txt", "")
    write(root / "sub" / "zeros.dat2", bytes(8192))
    write(root / ".gitignore", "\n".join(ORDINARY_LINES) + "\n")
    write(root / "sub" / ".gitignore", "*.dat\ndeep/\n[!s]*.md\n")
    write(root / "[ab]" / ".gitignore", "*.tmpz\n")
    write(root / "star*dir" / ".gitingestignore", "*.tmpz\n")
    write(root / "q?" / ".gitignore", "n.tmpz\n")
    write(root / ".gitingestignore", "sub/secret_notes.md\n")
    os.symlink("app.py", root / "link.py")
    return root


def test_ordinary_repository_digest_is_the_plain_library_digest(pipeline, ordinary_repo, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    expected = tmp_path / "plain.txt"
    gitingest.ingest(str(ordinary_repo), output=str(expected))
    out = tmp_path / "out"
    out.mkdir()
    pipeline.run_gitingest(ordinary_repo, out)

    assert (out / "gitingest_output.txt").read_bytes() == expected.read_bytes()


def chain_of_folders(root, depth):
    """A folder of each depth down to `depth`, each with an ignore file, a file it keeps and one it
    leaves out."""
    folder = root
    for level in range(depth + 1):
        write(folder / ".gitignore", "*.tmpx\n")
        write(folder / f"keep{level}.py")
        write(folder / f"drop{level}.tmpx")
        folder = folder / "a"
    return root


@pytest.mark.parametrize("limit, depth", [(None, 24), (2, 5), (0, 3)])
def test_tree_deeper_than_the_library_lists_gives_the_plain_library_digest(
        pipeline, tmp_path, monkeypatch, caplog, limit, depth):
    """Nothing below the library's depth limit reaches the digest: a name there that could not be
    digested is not named either."""
    if limit is not None:
        monkeypatch.setattr(gitingest.ingestion, "MAX_DIRECTORY_DEPTH", limit)
    listed = gitingest.ingestion.MAX_DIRECTORY_DEPTH
    repo = chain_of_folders(tmp_path / "deep", depth)
    write(repo.joinpath(*["a"] * (listed + 1)) / "bad\udcff.py")
    monkeypatch.chdir(tmp_path)
    expected = tmp_path / "plain.txt"
    gitingest.ingest(str(repo), output=str(expected))
    caplog.set_level(logging.WARNING, logger="kestrun.scanner.pipeline")
    out = tmp_path / "out"
    out.mkdir()
    pipeline.run_gitingest(repo, out)

    assert (out / "gitingest_output.txt").read_bytes() == expected.read_bytes()
    assert [r.getMessage() for r in caplog.records if r.name == "kestrun.scanner.pipeline"] == []


class NeverExceeded(int):
    """The library's `depth > limit` asks this first, so it lists every depth."""

    def __lt__(self, other):
        return False


def test_limit_that_compares_its_own_way_leaves_every_depth_decided(pipeline, tmp_path, monkeypatch):
    monkeypatch.setattr(gitingest.ingestion, "MAX_DIRECTORY_DEPTH", NeverExceeded(0))
    repo = chain_of_folders(tmp_path / "deep", 2)
    monkeypatch.chdir(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    pipeline.run_gitingest(repo, out)

    listed = files_of((out / "gitingest_output.txt").read_text(encoding="utf-8"))
    assert [name for name in listed if name.endswith(".tmpx")] == []
    assert "a/a/keep2.py" in listed


def test_pattern_set_is_compiled_once(pipeline, ordinary_repo, tmp_path, monkeypatch):
    """The library compiles its whole pattern set for every entry it visits."""
    monkeypatch.chdir(tmp_path)
    compiles = []
    real_from_lines = pathspec.PathSpec.from_lines.__func__
    monkeypatch.setattr(pathspec.PathSpec, "from_lines",
                        classmethod(lambda cls, *args, **kw: compiles.append(1) or real_from_lines(cls, *args, **kw)))
    should_exclude = gitingest.ingestion._should_exclude
    out = tmp_path / "out"
    out.mkdir()
    pipeline.run_gitingest(ordinary_repo, out)

    assert len(compiles) == 1
    assert gitingest.ingestion._should_exclude is should_exclude


class ChangingLibrary:
    """The real library after a given number of failures naming entries that changed."""

    def __init__(self, failures):
        self.failures = list(failures)
        self.calls = []

    def ingest(self, source, **keywords):
        self.calls.append(keywords)
        if self.failures:
            error_class, path = self.failures.pop(0)
            raise error_class(2, "No such file or directory", str(path))
        return gitingest.ingest(source, **keywords)


@pytest.mark.parametrize(
    "failing, left_out, kept",
    [
        (["lock.py"], ["lock.py"], ["app.py", "sub/kept.py", "sub/other.py"]),
        (["sub/kept.py"], ["sub/kept.py"], ["app.py", "lock.py", "sub/other.py"]),
        (["sub/kept.py", "sub/other.py"], ["sub"], ["app.py", "lock.py"]),
        (["lock.py", "app.py"], ["lock.py", "app.py"], ["sub/kept.py", "sub/other.py"]),
    ],
)
def test_entry_that_changes_during_the_digest_is_left_out_on_a_retry(
        pipeline, monkeypatch, tmp_path, caplog, failing, left_out, kept):
    caplog.set_level(logging.WARNING, logger="kestrun.scanner.pipeline")
    monkeypatch.chdir(tmp_path)
    repo = tmp_path / "repo"
    for name in ("app.py", "lock.py", "sub/kept.py", "sub/other.py"):
        write(repo / name)
    library = ChangingLibrary([(FileNotFoundError, repo.resolve() / name) for name in failing])
    monkeypatch.setattr(pipeline, "gitingest", library)
    out = tmp_path / "out"
    out.mkdir()
    digest = pipeline.run_gitingest(repo, out).read_text(encoding="utf-8")

    assert files_of(digest) == sorted(kept)
    [record] = [r for r in caplog.records if r.name == "kestrun.scanner.pipeline"]
    assert all(path in record.getMessage() for path in left_out)


def test_error_about_a_file_outside_the_repository_passes_unchanged(pipeline, monkeypatch, repo, tmp_path):
    library = ChangingLibrary([(PermissionError, tmp_path / "out" / "gitingest_output.txt")])
    monkeypatch.setattr(pipeline, "gitingest", library)
    with pytest.raises(PermissionError, match="gitingest_output.txt") as raised:
        pipeline.run_gitingest(repo, tmp_path)
    assert type(raised.value) is PermissionError and len(library.calls) == 1
