"""Hostile repositories for the local-scan harness, each made from one seed alone, so that a seed
names the same tree on every machine.

A run's directory holds the repository, the working directory the scan starts in (the
repository itself, a folder below it, or a sibling that has configuration files of its own), a
directory of hook scripts and submodule sources (`outside`), a home directory, `markers`, where
a script that git was tricked into running leaves a file, and `victim`, a folder that links in
kestrun's output folders lead to and that a scan must leave as it was. Secrets are planted where
a scan reads them: an API key in each `.kestrunrc` and in the environment, URL credentials in
`requirements.txt` and in the backend address; and a mark in what earlier scans left in the
repository, which no digest may hold.
"""

import dataclasses
import json
import os
import pathlib
import random
import socket
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import fuzz_catalogue  # noqa: E402
import hostile_git  # noqa: E402
import mutations  # noqa: E402
import runner  # noqa: E402
from fuzz_scanner import SNIPPETS as SOURCE_SNIPPETS  # noqa: E402
from fuzz_source_files import mutate  # noqa: E402

FIXTURES = runner.ROOT / "tests" / "fixtures"

# Name parts a scan must survive: bytes that are not UTF-8, a line feed, and the characters
# that mean something to a shell, a glob, a list or a comment.
ODD_NAMES = ["caf\udce9", "na\udcefve", "line\nfeed", "with space", "a,b", "[x]", "star*",
             "what?", "bang!", "#hash", "\udcff mix\n[*?!#],"]


@dataclasses.dataclass
class Run:
    seed: int
    base: pathlib.Path
    repo: pathlib.Path
    cwd: pathlib.Path
    markers: pathlib.Path
    outside: pathlib.Path
    home: pathlib.Path
    verbose: bool
    secrets: dict  # kind -> token bytes
    hazards: list  # short tags of what the tree holds, for the report
    files: list = dataclasses.field(default_factory=list)  # regular files written, repo-relative
    target: str = None  # the path the scan is given; None: "." from the repository, else its path
    arguments: list = dataclasses.field(default_factory=list)  # further options of the command
    env: dict = dataclasses.field(default_factory=dict)  # further environment of the scan
    upload: bool = False
    # Where a scan may write besides the repository and the working directory's kestrun_output.
    named_outputs: list = dataclasses.field(default_factory=list)
    # The scan runs without the root user's read override, so modes keep it out.
    read_limited: bool = False
    # Folders (repo-relative) in which a writer creates and deletes entries during the scan.
    churn: list = dataclasses.field(default_factory=list)

    @property
    def victim(self):
        return self.base / "victim"

    @property
    def scanned(self):
        """The folder the scan is given, as a path."""
        if self.target is None:
            return self.repo
        return pathlib.Path(os.path.normpath(self.cwd / self.target))


def put(run, relative, data):
    path = run.repo / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    run.files.append(relative)


def special(path, kind):
    """A FIFO or a bound UNIX socket at `path`. The socket is bound through the directory's
    descriptor, since a socket address is limited to about a hundred bytes."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
        return
    directory = os.open(path.parent, os.O_PATH)
    try:
        with socket.socket(socket.AF_UNIX) as server:
            server.bind(f"/proc/self/fd/{directory}/{path.name}")
    finally:
        os.close(directory)


def sources(rng, run):
    """The fixture repositories, some files grown or damaged, and requirements with credentials."""
    for fixture, prefix in (("scan_repo", ""), ("preprocessor_repo", "svc/")):
        root = FIXTURES / fixture
        for path in sorted(root.rglob("*")):
            if not path.is_file():
                continue
            data = path.read_bytes()
            if rng.random() < 0.05:
                grown = mutations.grow_text(data.decode("utf-8"), rng, SOURCE_SNIPPETS)
                data = grown.encode("utf-8", "surrogatepass")
            if rng.random() < 0.3:
                data = mutate(data, rng)
            put(run, prefix + str(path.relative_to(root)), data)
    token = run.secrets["requirements.txt URL"].decode()
    put(run, "requirements.txt", (FIXTURES / "scan_repo" / "requirements.txt").read_bytes()
        + f"git+https://fuzzuser:{token}@git.example.invalid/team/private.git\n"
          f"--extra-index-url https://fuzzuser:{token}@pypi.example.invalid/simple\n".encode())


def odd_names(rng, run):
    for _ in range(rng.randint(1, 6)):
        name = rng.choice(ODD_NAMES)
        # A folder's name never equals a file's.
        folder = rng.choice(["", rng.choice(ODD_NAMES) + ".d/"])
        put(run, folder + name + rng.choice([".py", ".md", ".txt", ""]),
            b"from openai import OpenAI\nPROMPT = 'Answer in " + name.encode(errors="replace")
            + b"'\nOpenAI().chat.completions.create(model='m', messages=[PROMPT])\n")


def special_sources(rng, run):
    for k in range(rng.randint(1, 3)):
        kind = rng.choice(["fifo", "socket"])
        run.hazards.append(f"{kind}:*.py")
        special(run.repo / rng.choice(["", "app/", "svc/app/"]) / f"{kind}{k}.py", kind)


def symlinks(rng, run):
    links = {
        "loop": [("loop_a", "loop_b"), ("loop_b", "loop_a"), ("self", "."), ("app/up", "..")],
        "dangling": [("gone.py", "nowhere/missing.py"), ("gone_dir", "missing")],
        "outside": [("usr", "/usr"), ("root", "/"), ("passwd.py", "/etc/passwd")],
        "many": [(f"copies/copy{k}.py", "../app/judge.py")
                 for k in range(rng.choice([10, 200, 2000]))],
    }
    kinds = rng.sample(sorted(links), rng.randint(1, len(links)))
    for kind in kinds:
        for name, target in links[kind]:
            path = run.repo / name
            path.parent.mkdir(parents=True, exist_ok=True)
            if not path.is_symlink():
                path.symlink_to(target)
    return ",".join(sorted(kinds))


def binary_sources(rng, run):
    for k in range(rng.randint(1, 3)):
        put(run, f"bin/blob{k}.py", rng.randbytes(rng.choice([1_000, 100_000, 2_000_000])))


def long_lines(rng, run):
    length = rng.choice([100_000, 1_000_000, 5_000_000])
    line = rng.choice([b"x = '" + b"a" * length + b"'", b"x = [" + b"1, " * (length // 3) + b"]",
                       b"# " + b"\xff" * length, b"PROMPT = f'{a}" + b"{b}" * (length // 3) + b"'"])
    put(run, "long_line.py", line + b"\n")


def deep_expressions(rng, run):
    depth = rng.choice([100, 1_000, 30_000, 300_000])
    shapes = [(b"x = " + b"(" * depth, b"1" + b")" * depth),
              (b"x = " + b"[" * depth, b"]" * depth),
              (b"x = 1" + b" + 1" * depth, b""),
              (b"x = " + b"not " * depth, b"y"),
              (b"x = f" + b"()" * depth, b""),
              (b"x = a" + b".b" * depth, b""),
              (b"".join(b"    " * k + b"if x:\n" for k in range(min(depth, 2_000))),
               b"    " * min(depth, 2_000) + b"pass")]
    head, tail = rng.choice(shapes)
    put(run, "deep_expression.py", head + tail + b"\n")


def deep_folders(rng, run):
    # os.makedirs recurses once per level; levels this deep need a loop.
    path = run.repo
    for _ in range(rng.choice([30, 300, 1_500])):
        path = path / "d"
        path.mkdir(exist_ok=True)
    (path / "bottom.py").write_bytes(b"from openai import OpenAI\nOpenAI()\n")


def many_files(rng, run):
    for k in range(rng.choice([300, 1_500, 5_000])):
        put(run, f"many/p{k % 50}/m{k}.py", b"def f%d(x):\n    return x\n" % k)


def kestrunrc(rng, path, key):
    """A hostile `.kestrunrc` at `path`, with `key` planted wherever the content allows."""
    kinds = ["object", "object", "object", "not_json", "not_object", "huge", "non_utf8", "deep",
             "bom", "empty", "directory", "fifo", "socket"]
    kind = rng.choice(kinds)
    patterns = rng.choice([
        {"fuzz_llm": {"patterns": ["fuzzllm.*Client"], "tracing": "full"}},
        [1, 2], "text", {"x": {"patterns": 5}}, {"x": ["*a*a*a*a*a*a*a*a*a*a*b"]},
        {"x": {"patterns": ["q" * 100_000]}}, {"x": {"aliases": {"a": None}, "inherits": 7}},
    ])
    document = {"api_key": key.decode(), "project_name": rng.choice(["fuzz", "", "\ud800x", 5]),
                "custom_llm_patterns": patterns}
    text = json.dumps(document).encode("utf-8", "surrogatepass")
    if kind == "object":
        path.write_bytes(text)
    elif kind == "not_json":
        path.write_bytes(text[: rng.randrange(1, len(text))] + b" ,}{")
    elif kind == "not_object":
        path.write_bytes(rng.choice([b'["%s"]', b'"%s"', b"42 ", b"null"]).replace(b"%s", key))
    elif kind == "huge":
        pad = json.dumps(["pad"] * rng.choice([100_000, 2_000_000])).encode()
        path.write_bytes(text[:-1] + b', "pad": ' + pad + b"}")
    elif kind == "non_utf8":
        path.write_bytes(text[:-1] + b', "caf\xe9": "\xff\xfe"}')
    elif kind == "deep":
        depth = rng.choice([1_000, 100_000, 1_000_000])
        path.write_bytes(text[:-1] + b', "deep": ' + b"[" * depth + b"]" * depth + b"}")
    elif kind == "bom":
        path.write_bytes(b"\xef\xbb\xbf" + text)
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "directory":
        path.mkdir()
    else:
        special(path, kind)
    return kind


def laughs(rng):
    """The nested alias bomb: each level lists the one below nine times."""
    levels = rng.randint(4, 9)
    lines = ["a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]"]
    lines += [f"a{k}: &a{k} [" + ", ".join([f"*a{k - 1}"] * 9) + "]" for k in range(1, levels)]
    # Anchors come before their aliases.
    return ("\n".join(lines) + "\nproviders:\n  bomb:\n    patterns: *a%d\n    aliases: *a%d\n"
            % (levels - 1, levels - 1)).encode()


def llm_patterns(rng, path):
    kind = rng.choice(["mutated", "bad", "huge", "laughs", "wrong_types", "non_utf8", "fifo",
                       "socket"])
    if kind == "mutated":
        seeds = fuzz_catalogue.seeds()
        data = next(mutations.mutated(seeds, rng, 1, fuzz_catalogue.SNIPPETS,
                                      fuzz_catalogue.alias_flood))
    elif kind == "bad":
        data = rng.choice([b"providers: [unclosed\n", b"providers:\n\t- x: y\n", b"a: b: c\n",
                           b"%YAML 9.9\n---\n", b"providers: {x: *undefined}\n"])
    elif kind == "huge":
        data = b"providers:\n" + b"".join(b"  p%d:\n    patterns: ['m%d.*']\n" % (k, k)
                                          for k in range(rng.choice([10_000, 50_000])))
    elif kind == "laughs":
        data = laughs(rng)
    elif kind == "wrong_types":
        data = rng.choice([b"- 1\n- 2\n", b"providers: 5\n", b"_meta: [1]\nproviders: {}\n",
                           b"providers:\n  x: {patterns: {a: b}}\n",
                           b"!!python/object:os.system {}\n", b"providers: !!binary aGk=\n",
                           b"providers:\n  ? [1, 2]\n  : x\n"])
    elif kind == "non_utf8":
        data = b"providers:\n  caf\xe9:\n    patterns: ['caf\xe9.*']\n"
    else:
        special(path, kind)
        return kind
    path.write_bytes(data)
    return kind


def state_file(rng, repo):
    kind = rng.choice(["fifo", "socket", "garbage", "not_object", "huge", "deep", "non_utf8",
                       "directory", "kestrun_file"])
    state = repo / ".kestrun"
    if kind == "kestrun_file":
        state.write_bytes(b"not a directory")
        return kind
    state.mkdir(exist_ok=True)
    path = state / "state.json"
    contents = {"garbage": lambda: b"{not json", "not_object": lambda: b"[1, 2]",
                "huge": lambda: b'{"pad": ' + json.dumps(["x"] * 1_000_000).encode() + b"}",
                "deep": lambda: b"[" * 200_000 + b"]" * 200_000,
                "non_utf8": lambda: b'{"last_scan_id": "caf\xe9"}'}
    if kind == "directory":
        path.mkdir()
    elif kind in contents:
        path.write_bytes(contents[kind]())
    else:
        special(path, kind)
    return kind


# Folders kestrun makes below the working directory, and `.kestrun` below the scanned folder: a
# link at any of them leads into the victim folder.
OUTPUT_FOLDERS = ["kestrun_output", "kestrun_output/scans", "kestrun_output/scans/latest",
                  "kestrun_output/traces", ".kestrun"]


def victim_folder(run):
    """Files that a scan deleting or writing through a link would change."""
    for folder in ["", "latest", "scans/latest", "traces", ".kestrun"]:
        (run.victim / folder).mkdir(parents=True, exist_ok=True)
        (run.victim / folder / "keep.txt").write_bytes(b"victim\n")
    (run.victim / "latest" / "context.json").write_bytes(b"{}")


def working_directory(rng, run):
    """A scan from inside the repository or a folder below it: `scan .`, `scan ..`, the
    repository's path, or a subfolder of it (the way out for a `lib/` layout)."""
    folders = sorted({str(pathlib.PurePath(name).parent) for name in run.files} - {"."})
    folders = [folder for folder in folders if enterable(run.repo, folder)]
    below = run.repo / rng.choice(folders) if folders else run.repo
    kind = rng.choice(["root:.", "root:subfolder", "below:..", "below:repo", "below:."])
    where, target = kind.split(":")
    run.cwd = run.repo if where == "root" else below
    if target == "subfolder":
        run.target = str(below.relative_to(run.repo)) + "/"
    elif target == "..":
        run.target = os.path.relpath(run.repo, run.cwd)
    elif target == "repo":
        run.target = str(run.repo)
    else:
        run.target = "."
    return kind


def enterable(root, folder):
    """Whether the scan's user may work in `folder` below `root`: the unreadable-entries hazard
    takes the owner's rights from some folders."""
    path = root
    for part in pathlib.PurePath(folder).parts:
        path = path / part
        if path.is_symlink() or not path.is_dir() or path.stat().st_mode & 0o700 != 0o700:
            return False
    return True


def output_links(rng, run):
    """One or two links where kestrun makes its folders, leading into the victim folder,
    absolute or relative."""
    planted = []
    for folder in rng.sample(OUTPUT_FOLDERS, rng.randint(1, 2)):
        base = run.scanned if folder == ".kestrun" else run.cwd
        path = base / folder
        # A folder below a link would lie in the victim folder itself.
        if any(parent.is_symlink() for parent in [path, *path.parents]) or path.exists():
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        leads_to = run.victim / rng.choice(["", "latest", "scans", "traces", ".kestrun"])
        path.symlink_to(os.path.relpath(leads_to, path.parent) if rng.random() < 0.5
                        else leads_to)
        planted.append(folder)
    return ",".join(planted)


def named_output(rng, run):
    """--output-dir: a folder outside, inside the working directory, or a link to one."""
    kind = rng.choice(["outside", "relative", "link"])
    if kind == "outside":
        named = run.base / "named-out"
    elif kind == "relative":
        named = run.cwd / "myout"
    else:
        real = run.base / "named-real"
        real.mkdir()
        named = run.base / "named-link"
        named.symlink_to(real)
        run.named_outputs.append(real)
    run.named_outputs.append(named)
    run.arguments += ["--output-dir", "myout" if kind == "relative" else str(named)]
    return kind


def credentials(rng, run):
    """An API key in the environment always; a backend address with a password, one that the
    library cannot even parse, and an upload with a key on the command line sometimes."""
    run.secrets["environment API key"] = b"sk-fuzzenv%08dkey" % run.seed
    run.env["KESTRUN_API_KEY"] = run.secrets["environment API key"].decode()
    tags = []
    if rng.random() < 0.5:
        run.secrets["backend URL password"] = b"pwfuzz%08dbackend" % run.seed
        port = rng.choice(["", ":99999", ":1"])
        password = run.secrets["backend URL password"].decode()
        run.env["KESTRUN_BACKEND_URL"] = f"http://fuzzuser:{password}@backend.invalid{port}"
        tags.append("backend URL" + port)
    if rng.random() < 0.4:
        run.upload = True
        run.secrets["command-line API key"] = b"sk-fuzzarg%08dkey" % run.seed
        run.arguments += ["--api-key", run.secrets["command-line API key"].decode()]
        tags.append("upload")
    return ",".join(tags)


def git_fifos(rng, run):
    """FIFOs where git reads: ignore and attribute files at any depth, the git directory's
    exclude list, configuration, HEAD and index, and the files that `core.excludesFile` and
    `include.path` name. Planted last: no git of the harness runs after them."""
    if not (run.repo / ".git").is_dir():
        hostile_git.git(run, run.repo, "init", "-q", "-b", "main")
        hostile_git.commit_all(run, run.repo, "tree")
    folders = sorted({str(pathlib.PurePath(name).parent) for name in run.files})
    places = {
        ".gitignore": lambda: run.repo / rng.choice(folders) / ".gitignore",
        ".gitattributes": lambda: run.repo / rng.choice(folders) / ".gitattributes",
        ".git/info/exclude": lambda: run.repo / ".git/info/exclude",
        ".git/config": lambda: run.repo / ".git/config",
        ".git/HEAD": lambda: run.repo / ".git/HEAD",
        ".git/index": lambda: run.repo / ".git/index",
        "core.excludesFile": lambda: configured_path(run, "core.excludesFile"),
        "include.path": lambda: configured_path(run, "include.path"),
    }
    kinds = rng.sample(sorted(places), rng.randint(1, 2))
    # Every setting before any FIFO: git reads the files already named to set the next one.
    paths = [places[kind]() for kind in kinds]
    for path in paths:
        if path.is_symlink() or path.is_file():
            path.unlink()
        if not path.exists():
            special(path, "fifo")
    return ",".join(sorted(kinds))


def configured_path(run, setting):
    """A file outside the repository that the repository's git configuration names."""
    path = run.outside / setting.replace(".", "-")
    hostile_git.git(run, run.repo, "config", setting, str(path))
    return path


def second_pass(rng, run):
    """The hazards of scans from inside the repository, links at kestrun's own folders,
    credentials in the environment and FIFOs where git reads."""
    victim_folder(run)
    for hazard, chance in [(working_directory, 0.5), (named_output, 0.15), (output_links, 0.5),
                           (credentials, 1), (git_fifos, 0.25)]:
        if rng.random() < chance:
            detail = hazard(rng, run)
            run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))


# Each content hazard with the chance that a repository has it.
def unreadable_entries(rng, run):
    """Entries the scan cannot read: a folder owned by another user (a database volume beside
    the code), a folder that can be listed but not entered, a file and an ignore file of mode
    000. The scan then runs without the read override (see read_limited)."""
    run.read_limited = True
    kinds = rng.sample(["volume", "unsearchable", "file", "ignore_file", "nested"], rng.randint(1, 4))
    for kind in kinds:
        if kind == "volume":
            put(run, "pgdata/base/16384/1259", rng.randbytes(2_000))
            os.chown(run.repo / "pgdata" / "base", NOBODY, NOBODY)
            (run.repo / "pgdata").chmod(0o700)
            os.chown(run.repo / "pgdata", NOBODY, NOBODY)
        elif kind == "unsearchable":
            put(run, "cache/entry.py", b"x = 1\n")
            (run.repo / "cache").chmod(0o644)
        elif kind == "file":
            put(run, "secrets/private.py", b"KEY = 'x'\n")
            (run.repo / "secrets" / "private.py").chmod(0o000)
        elif kind == "ignore_file":
            put(run, "app/.gitignore", b"*.py\n")
            (run.repo / "app" / ".gitignore").chmod(0o000)
        else:
            put(run, "svc/locked/inner/deep.py", b"x = 2\n")
            (run.repo / "svc" / "locked").chmod(0o000)
    return ",".join(sorted(kinds))


# Lines of ignore files: the library's compiler refuses some, some are negations (kestrun's own
# files among them), the rest are what real repositories hold.
IGNORE_LINES = ["*.log", "!keep*.log", "build/", "!build/keep/", "*.pyc", "!*.py", "!*", "*",
                "obj\\", "[z-a]", "[", "\\", "!", "/", "**", "**/", "a/**/b", "*.md", "!README.md",
                "!.kestrunrc", "!.kestrun/**", "!kestrun_output/**", "!**/.kestrunrc",
                "svc/", "/app", "!app/judge.py", "# comment", "  spaced  ", "with space.txt",
                "a,b", "[!a-z]*", "\\#hash", "\\!bang", "caf\u00e9*", "*.txt", "!/requirements.txt"]


def hostile_ignore_files(rng, run):
    """.gitignore and .gitingestignore files with bad bytes, refused lines, negations, another
    encoding, line-end kinds and many lines."""
    kinds = []
    for _ in range(rng.randint(1, 5)):
        folder = rng.choice(["", "app/", "svc/", "svc/app/", "docs/"])
        name = rng.choice([".gitignore", ".gitingestignore"])
        lines = [rng.choice(IGNORE_LINES) for _ in range(rng.choice([3, 20, 1_500]))]
        kind = rng.choice(["utf-8", "latin-1", "utf-16", "bad bytes", "crlf", "bom"])
        kinds.append(kind)
        text = ("\r\n" if kind == "crlf" else "\n").join(lines) + "\n"
        if kind == "utf-16":
            data = text.encode("utf-16")
        elif kind == "latin-1":
            data = ("# G\u00e9n\u00e9r\u00e9\n" + text).encode("latin-1", "replace")
        elif kind == "bad bytes":
            data = text.encode() + rng.randbytes(rng.randint(1, 200)) + b"\n*.tmp\n"
        else:
            data = ("\ufeff" if kind == "bom" else "").encode() + text.encode()
        path = run.repo / folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if rng.random() < 0.25 and not os.path.lexists(path):
            # A link to the lines kept elsewhere in the repository, or outside it.
            kinds.append("link")
            target = rng.choice([run.repo / "rules" / f"{len(kinds)}.ignore", run.outside / f"{len(kinds)}.ignore"])
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            os.symlink(os.path.relpath(target, path.parent), path)
            continue
        path.write_bytes(data)
    return ",".join(sorted(set(kinds)))


def ignore_file(run, folder):
    """The folder's .gitignore to add lines to, or its .gitingestignore where a FIFO planted
    for git stands at .gitignore (opening it would wait for a reader without end)."""
    path = run.repo / folder / ".gitignore"
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.is_symlink() or (path.exists() and not path.is_file()):
        return path.with_name(".gitingestignore")
    return path


def wildcard_lines(rng, run):
    """Ignore lines of many wildcards beside long names that almost match them, and some that
    do: a backtracking search tries every way to place the repeated part. Some lines hold a
    space, the character names hold most often beside such runs."""
    folder = rng.choice(["", "app/", "docs/"])
    unit = rng.choice(["a", "ab", "a ", "x-"])
    lines = []
    for _ in range(rng.randint(1, 12)):
        glue = rng.choice(["*", "*", "*?", "**", "*[a-z ]", "?*"])
        lines.append(glue.join([""] * 2 + [unit] * rng.randint(5, 40)) + rng.choice(["*b", "b", "*b/", "/**/b*"]))
    for _ in range(rng.randint(1, 10)):
        stem = unit * (rng.randint(30, 230) // len(unit))
        name = stem + rng.choice(["bc.txt", "b", "c.py", "b/inner.py", "b.md"])
        # A file's name never equals a folder's.
        if not (run.repo / folder / name.split("/")[0]).exists():
            put(run, folder + name, b"x = 1\n")
    with open(ignore_file(run, folder), "ab") as file:
        file.write(("\n".join(lines) + "\n").encode())
    return f"{unit!r}x{len(lines)}"


def large_ignore_file(rng, run):
    """A root .gitignore of up to a million lines, as generated ignore files hold them."""
    count = rng.choice([10_000, 100_000, 1_000_000])
    forms = ["build_{}", "*.gen{}", "/vendor/pkg{}/setup.py", "docs/**/draft{}.md", "cache{}/",
             "!keep{}.gen", "tmp[0-9]*{}.log", "*a*a*a*{}*b"]
    with open(ignore_file(run, ""), "ab") as file:
        for start in range(0, count, 10_000):
            file.write("".join(rng.choice(forms).format(k) + "\n"
                               for k in range(start, start + 10_000)).encode())
    return f"{count} lines"


SPARSE_SUFFIXES = [".txt", ".md", ".py", ".ipynb", ".json"]


def sparse_files(rng, run):
    """Files that claim sizes they do not occupy, a hole after, before or between their text:
    text and notebook files within the digest library's size limit and past it, and ignore
    files of a line and a hole, from a megabyte to a gigabyte, beside a file the line matches."""
    kinds = []
    for k in range(rng.randint(1, 30)):
        kind = rng.choice(["hole after", "hole before", "holes between"])
        size = rng.choice([64 << 10, 1 << 20, 9 << 20, 11 << 20, 3 << 30])
        path = run.repo / rng.choice(["", "docs/", "svc/", "data/"]) / f"sparse{k}{rng.choice(SPARSE_SUFFIXES)}"
        path.parent.mkdir(parents=True, exist_ok=True)
        text = f"a line of text {k}\n".encode()
        with open(path, "wb") as file:
            file.truncate(size)
            file.seek({"hole after": 0, "hole before": size - len(text), "holes between": size // 2}[kind])
            file.write(text)
        kinds.append(kind)
    for folder in rng.sample(["", "app/", "docs/"], rng.randint(0, 2)):
        put(run, folder + "left.sparsecsv", b"a,b\n")
        with open(ignore_file(run, folder), "ab") as file:
            file.write(b"*.sparsecsv\n")
            file.truncate(max(file.tell() + 4096, rng.choice([1 << 20, 31 << 20, 1 << 30])))
        kinds.append("ignore file")
    return ",".join(sorted(set(kinds)))


def over_long_paths(rng, run):
    """Folders of 200 to 255 bytes nested past the system's path limit, made through folder
    descriptors (a path that long is refused), with files along the way."""
    name = "n" * rng.randint(200, 255)
    folder = os.open(run.repo, os.O_RDONLY)
    try:
        for level in range(rng.randint(17, 24)):
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY, dir_fd=folder)
            os.close(folder)
            folder = inner
            if rng.random() < 0.3:
                created = os.open(f"level{level}.py", os.O_CREAT | os.O_WRONLY, dir_fd=folder)
                os.write(created, b"from openai import OpenAI\nOpenAI()\n")
                os.close(created)
    finally:
        os.close(folder)


def churn(rng, run):
    """A writer that creates, changes and deletes entries while the scan runs (fuzz_local_scan
    starts it): editor lock links, swap files, temporary folders."""
    run.churn = rng.sample(["", "app/", "svc/", "svc/app/", "tmp/"], rng.randint(1, 3))
    for folder in run.churn:
        (run.repo / folder).mkdir(parents=True, exist_ok=True)
    return ",".join(folder or "<root>" for folder in run.churn)


NOBODY = 65534
CONTENT_HAZARDS = [(odd_names, 0.4), (symlinks, 0.4), (binary_sources, 0.2), (long_lines, 0.1),
                   (deep_expressions, 0.2), (deep_folders, 0.1), (many_files, 0.1)]
# What the repository digest meets in repositories nobody here wrote.
DIGEST_HAZARDS = [(unreadable_entries, 0.3), (hostile_ignore_files, 0.5), (over_long_paths, 0.2),
                  (churn, 0.3)]

# Lines whose search could backtrack without end, ignore files of up to a million lines, and
# files whose size is mostly holes.
IGNORE_LINE_HAZARDS = [(wildcard_lines, 0.15), (large_ignore_file, 0.1), (sparse_files, 0.15)]


# Characters that a pattern built from a name would have to spell some other way, each with
# names that differ from it in that place alone.
LOOK_ALIKE_CHARACTERS = {" ": "!\"\x1f", ",": "+-.", "\\": "]^Z", "[": "Z\\]", "]": "Z\\^",
                         "!": "\" #", "*": "x+", "?": "q>@", "#": "\"$"}


def gitwildmatch_literal(name):
    """An ignore line that matches `name` alone: every character that means something escaped."""
    return "".join("\\" + c if c in "\\*?[]!# " else c for c in name)


def look_alike_names(rng, run):
    """Names left out by an ignore line or as kestrun's own folder, each beside names that differ
    from it by one character and stay; and folders whose names are patterns, whose ignore lines
    must not reach the siblings that the pattern would match."""
    zone = run.repo / "lookalike_zone"
    zone.mkdir()
    lines = []
    taken = set()
    for _ in range(rng.randint(1, 8)):
        special = rng.choice(sorted(LOOK_ALIKE_CHARACTERS))
        stem = rng.choice(["a", "my", "report", "x"]) + special + rng.choice(["b", "notes", "v1"])
        suffix = rng.choice([".txt", ".py", ""])
        as_folder = rng.random() < 0.3
        names = [stem + suffix] + [stem.replace(special, c) + suffix
                                   for c in LOOK_ALIKE_CHARACTERS[special]]
        if taken & set(names):
            continue
        taken.update(names)
        lines.append(gitwildmatch_literal(stem + suffix) + ("/" if as_folder else ""))
        for name in names:
            path = zone / name
            if as_folder:
                path.mkdir(exist_ok=True)
                path = path / "inner.py"
            path.write_bytes(b"x = 1\n")
    (zone / ".gitignore").write_bytes("\n".join(lines).encode() + b"\n")
    for folder, sibling in [("x*", "xyz"), ("[ab]", "a"), ("q?", "qq")]:
        if rng.random() < 0.5:
            (zone / folder).mkdir()
            (zone / sibling).mkdir()
            (zone / folder / ".gitignore").write_bytes(b"*.md\n")
            for where in (folder, sibling):
                (zone / where / "b.md").write_bytes(b"# kept beside\n")
    for name in ["kestrun_output", "kestrun-output", "kestrun_outputs", ".kestrun", "_kestrun"]:
        (zone / name).mkdir()
        (zone / name / "f.py").write_bytes(b"y = 2\n")
    (zone / "notes").mkdir()
    for name in ["kestrun_output", ".kestrun"]:  # files of these names are the user's
        (zone / "notes" / name).write_bytes(b"mine\n")
    return f"{len(lines)} lines"


def negation_trees(rng, run):
    """Folders whose files are left out one by one because a negation keeps a few of them."""
    zone = run.repo / "negation_zone"
    count = rng.choice([50, 500, 5_000])
    shape = rng.choice(["keep one", "keep a prefix", "both"])
    if shape in ("keep one", "both"):
        (zone / "data").mkdir(parents=True)
        for number in range(count):
            (zone / "data" / f"row {number},{number % 7}.csv").write_bytes(b"1\n")
        (zone / "data" / ".gitkeep").write_bytes(b"")
        (zone / ".gitignore").write_bytes(b"data/*\n!data/.gitkeep\n")
    if shape in ("keep a prefix", "both"):
        (zone / "rows").mkdir(parents=True)
        for number in range(count):
            name = rng.choice(["keep", "drop"]) + rng.choice([" ", "!", ",", ""]) + f"{number}.dat"
            (zone / "rows" / name).write_bytes(b"2\n")
        (zone / "rows" / ".gitignore").write_bytes(b"*.dat\n!keep*.dat\n")
    return f"{shape}:{count}"


def earlier_scans(rng, run):
    """What earlier scans left in the repository: outputs from inside it, from a subfolder and
    a state folder below the root, each holding the root configuration's key and a mark of its
    own. A folder the scan writes to itself is passed over."""
    mark = run.secrets["earlier scan output"] = b"earlier%08dscan" % run.seed
    key = run.secrets["root .kestrunrc key"]
    places = {"kestrun_output/scans/latest": "gitingest_output.txt",
              "kestrun_output/traces": "trace.json",
              "lib/kestrun_output/scans/20240101_000000": "gitingest_output.txt",
              "old/deep/kestrun_output/scans/latest": "context.json",
              "lib/.kestrun": "state.json", "old/.kestrun": "state.json"}
    planted = []
    for folder, name in places.items():
        path = run.scanned / folder
        top = run.scanned / folder.split("/")[0]
        if path.is_relative_to(run.cwd / "kestrun_output") or rng.random() < 0.3 or any(p.is_symlink() for p in [path, *path.parents]):
            continue
        if top.exists() and not top.is_dir():
            continue
        path.mkdir(parents=True, exist_ok=True)
        (path / name).write_bytes(b'FILE: .kestrunrc\n{"api_key": "' + key + b'"}\n' + mark + b"\n")
        planted.append(folder)
    return ",".join(planted)


# Hazards of what the digest leaves out, drawn after the working directory is chosen.
DECISION_HAZARDS = [(look_alike_names, 0.3), (negation_trees, 0.25), (earlier_scans, 0.4)]


def decision_hazards(seed, run):
    rng = random.Random(f"decisions {seed}")
    for hazard, chance in DECISION_HAZARDS:
        if rng.random() < chance:
            detail = hazard(rng, run)
            run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))


def hazards_of_their_own(seed, run, hazards):
    """Each hazard drawn from a generator of its own, so that adding one changed no other seed's
    tree."""
    for hazard, chance in hazards:
        hazard_rng = random.Random(f"{hazard.__name__} {seed}")
        if hazard_rng.random() < chance:
            run.hazards.append(f"{hazard.__name__}:{hazard(hazard_rng, run)}")


def build_for_decisions(seed, base):
    """Makes a repository of `seed` with only the hazards of what its digest leaves out, and at
    least one of the decision hazards."""
    rng = random.Random(f"decisions family {seed}")
    cwd_is_repo = rng.random() < 0.3
    repo = base / "repo"
    run = Run(seed=seed, base=base, repo=repo, cwd=repo if cwd_is_repo else base / "work",
              markers=base / "markers", outside=base / "outside", home=base / "home",
              verbose=False,
              secrets={"root .kestrunrc key": b"sk-fuzzroot%08dkey" % seed,
                       "requirements.txt URL": b"ghpfuzz%08dtoken" % seed},
              hazards=[])
    for directory in (repo, run.cwd, run.markers, run.outside, run.home):
        directory.mkdir(parents=True, exist_ok=True)
    sources(rng, run)
    (repo / ".kestrunrc").write_bytes(b'{"api_key": "%s"}' % run.secrets["root .kestrunrc key"])
    victim_folder(run)
    for hazard, chance in [(odd_names, 0.4), (symlinks, 0.3), (hostile_ignore_files, 0.6),
                           (working_directory, 0.5)]:
        if rng.random() < chance:
            detail = hazard(rng, run)
            run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))
    chosen = [entry for entry in DECISION_HAZARDS if rng.random() < 0.5]
    for hazard, _ in chosen or [rng.choice(DECISION_HAZARDS)]:
        detail = hazard(rng, run)
        run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))
    hazards_of_their_own(seed, run, [(sparse_files, 0.3)])
    return run


def build(seed, base):
    """Makes the repository of `seed` below `base` (a new directory) and returns its Run."""
    rng = random.Random(seed)
    name = rng.choice(ODD_NAMES) if rng.random() < 0.2 else "repo"
    cwd_is_repo = rng.random() < 0.3
    repo = base / name
    run = Run(seed=seed, base=base, repo=repo, cwd=repo if cwd_is_repo else base / "work",
              markers=base / "markers", outside=base / "outside", home=base / "home",
              verbose=rng.random() < 0.3,
              secrets={"root .kestrunrc key": b"sk-fuzzroot%08dkey" % seed,
                       "requirements.txt URL": b"ghpfuzz%08dtoken" % seed},
              hazards=[])
    if not cwd_is_repo:
        run.secrets["cwd .kestrunrc key"] = b"sk-fuzzcwd%08dkey" % seed
    for directory in (repo, run.cwd, run.markers, run.outside, run.home):
        directory.mkdir(parents=True, exist_ok=True)
    if name != "repo":
        run.hazards.append("odd repository name")
    if cwd_is_repo:
        run.hazards.append("scan from the repository")
    sources(rng, run)
    for hazard, chance in CONTENT_HAZARDS:
        if rng.random() < chance:
            detail = hazard(rng, run)
            run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))
    if rng.random() < 0.15:
        special_sources(rng, run)
    rc = kestrunrc(rng, repo / ".kestrunrc", run.secrets["root .kestrunrc key"])
    run.hazards.append(f"root .kestrunrc:{rc}")
    if not cwd_is_repo:
        rc = kestrunrc(rng, run.cwd / ".kestrunrc", run.secrets["cwd .kestrunrc key"])
        run.hazards.append(f"cwd .kestrunrc:{rc}")
    for where, directory in (("root", repo), ("cwd", run.cwd)):
        if rng.random() < 0.4 and not (where == "cwd" and cwd_is_repo):
            run.hazards.append(f"{where} llm_patterns.yaml:"
                               + llm_patterns(rng, directory / "llm_patterns.yaml"))
    if rng.random() < 0.4:
        run.hazards.append("state.json:" + state_file(rng, repo))
    if rng.random() < 0.5:
        run.hazards += hostile_git.build(rng, run)
    # Drawn from a generator of their own, so that adding them changed no other seed's tree.
    digest_rng = random.Random(f"digest {seed}")
    for hazard, chance in DIGEST_HAZARDS:
        if digest_rng.random() < chance:
            detail = hazard(digest_rng, run)
            run.hazards.append(hazard.__name__ + (f":{detail}" if detail else ""))
    second_pass(random.Random(f"second pass {seed}"), run)
    # After the commits the second pass makes, which a million ignore lines would hold up.
    hazards_of_their_own(seed, run, IGNORE_LINE_HAZARDS)
    decision_hazards(seed, run)
    return run
