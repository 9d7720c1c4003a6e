"""Cases for the rescan harness (fuzz_rescan.py), each made from one seed alone: a small
repository where kestrun's own folders are links into the user's folders, and the scans that run
on it one after the other.

A case's directory holds the repository (a folder of its own, one named `latest`, or one below
a `latest` that holds the user's notes) and the working directories the scans start in: the
repository (`scan .`), a folder below it (`scan ..`), or the folder above it (`scan <name>`).
Links are planted at `.kestrun` and `.kestrun/state.json` of the scanned folder, and at
`kestrun_output`, `kestrun_output/scans`, `kestrun_output/traces` and the `latest` folder of the
default or a named output directory below a scan's working directory; each leads, relative or
absolute, to a folder or file of the repository or of the working directory (`.git/config`,
`app.py`, `src`, the working directory itself, the repository's parent).

A case may also give a scan's `latest` a second name for one of the user's folders (a bind mount
made in the scan's own mount namespace), put the user's entries into a `latest` (a file, a
folder, a link), and hold a `.kestrunrc` in the repository that names the output folder for the
scans that start inside it.
"""

import dataclasses
import os
import pathlib
import random
import subprocess

# The user's files: a source, a module with a file kestrun's state could be taken for, notes in
# folders named like kestrun's, and the git configuration.
USER_FILES = {
    "app.py": b"from openai import OpenAI\nOpenAI().chat.completions.create(model='m', messages=[])\n",
    "src/mod.py": b"def f(x):\n    return x\n",
    "src/state.json": b'{"last_scan_version_id": "user"}\n',
    "docs/latest/notes.md": b"# notes\n",
    "docs/traces/t.md": b"trace notes\n",
    "docs/scans/index.md": b"scans\n",
}
# Where links lead, relative to the repository: folders and files of the user's.
REPO_TARGETS = [".", "src", "docs", "docs/latest", "app.py", ".git/config", "src/state.json",
                "missing"]
# What a repository's .kestrunrc may name as the output folder.
KESTRUNRC_OUTPUTS = ["..", "../..", ".", "docs", "out"]
# The user's entries in a latest: none of them is a file a scan writes there.
LATEST_ENTRIES = ["notes.md", "keep/", "keep/deep.md", "inner ->", ".tmp-x", "feature.json/"]


@dataclasses.dataclass
class Scan:
    cwd: pathlib.Path
    target: str
    arguments: list
    mount: tuple = None  # (a user's folder, the latest it is mounted at) for this scan alone


@dataclasses.dataclass
class Case:
    seed: int
    base: pathlib.Path
    repo: pathlib.Path
    layout: str
    scans: list = dataclasses.field(default_factory=list)
    links: list = dataclasses.field(default_factory=list)  # planted links, base-relative
    kestrunrc: str = None  # the output folder the repository's .kestrunrc names
    latest_entries: list = dataclasses.field(default_factory=list)  # the user's, base-relative

    def named_output(self, scan):
        """The output folder the user named for a scan: --output-dir, else the repository's
        .kestrunrc when the scan starts at or below the repository."""
        if "--output-dir" in scan.arguments:
            value = scan.arguments[scan.arguments.index("--output-dir") + 1]
        elif self.kestrunrc is not None and (scan.cwd == self.repo or self.repo in scan.cwd.parents):
            value = self.kestrunrc
        else:
            return None
        return pathlib.Path(os.path.normpath(scan.cwd / value))

    def latest(self, scan):
        named = self.named_output(scan)
        return (named if named else scan.cwd / "kestrun_output" / "scans") / "latest"

    def mount_points(self):
        return {scan.mount[1] for scan in self.scans if scan.mount}

    def own_locations(self):
        """Where kestrun writes for these scans: each working directory's default folders, each
        scanned folder's state folder and file, each named output directory and its latest."""
        found = set()
        for scan in self.scans:
            found |= {scan.cwd / name for name in ("kestrun_output", "kestrun_output/traces",
                                                   "kestrun_output/scans",
                                                   "kestrun_output/scans/latest")}
            scanned = pathlib.Path(os.path.normpath(scan.cwd / scan.target))
            found |= {scanned / ".kestrun", scanned / ".kestrun" / "state.json"}
            named = self.named_output(scan)
            if named:
                found |= {named, named / "latest"}
        return found


def git(repo, *args):
    environment = {"PATH": os.environ["PATH"], "HOME": str(repo.parent), "GIT_CONFIG_NOSYSTEM": "1",
                   "GIT_AUTHOR_NAME": "f", "GIT_AUTHOR_EMAIL": "f@x", "GIT_COMMITTER_NAME": "f",
                   "GIT_COMMITTER_EMAIL": "f@x"}
    subprocess.run(["git", *args], cwd=repo, env=environment, check=True, capture_output=True)


def repository(rng, base):
    layout = rng.choice(["plain", "named latest", "below latest"])
    if layout == "plain":
        repo = base / "repo"
    elif layout == "named latest":
        repo = base / "latest"
    else:
        repo = base / "latest" / "proj"
        (base / "latest").mkdir(parents=True)
        (base / "latest" / "NOTES.md").write_bytes(b"the user's notes beside the project\n")
    for name, data in USER_FILES.items():
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_bytes(data)
    git(repo, "init", "-q", "-b", "main")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "tree")
    return repo, layout


def scan(rng, case):
    """One scan: from the repository, a folder below it or the folder above it, with the default
    output directory, the working directory or its parent, or a named folder."""
    where = rng.choice(["inside", "subfolder", "outside"])
    if where == "inside":
        cwd, target = case.repo, "."
    elif where == "subfolder":
        cwd, target = case.repo / rng.choice(["src", "docs/latest"]), rng.choice(["..", "../.."])
        if target == "../.." and cwd.name != "latest":
            target = ".."
    else:
        cwd, target = case.repo.parent, case.repo.name + rng.choice(["", "/"])
    if rng.random() < 0.15:
        target = os.path.relpath(case.repo / "src", cwd)
    arguments = []
    output = rng.choice([None, None, None, ".", "..", "out"])
    if output == ".." and cwd == case.base:
        output = "."  # the case's own directory is the highest a scan writes in
    if output:
        arguments = ["--output-dir", output]
    return Scan(cwd=cwd, target=target, arguments=arguments)


def places(case, scan):
    """Where a link may be planted for a scan, as absolute paths."""
    scanned = pathlib.Path(os.path.normpath(scan.cwd / scan.target))
    found = [scanned / ".kestrun", scanned / ".kestrun" / "state.json"]
    found += [scan.cwd / name for name in ("kestrun_output", "kestrun_output/scans",
                                           "kestrun_output/traces", "kestrun_output/scans/latest")]
    if case.named_output(scan):
        found.append(case.latest(scan))
    return found


def free_folder(case, place):
    """Makes `place` a new folder, unless a link is on its way, or something is already there or
    on its way: a mount or an entry made through a link would land in the user's folders."""
    if place.exists() or place.is_symlink() or case.base not in place.parents:
        return False
    if any(parent.is_symlink() or (parent.exists() and not parent.is_dir())
           for parent in place.parents):
        return False
    place.mkdir(parents=True)
    return True


def mount(rng, case):
    """One scan's latest becomes a second name of one of the user's folders."""
    scan = rng.choice(case.scans)
    point = case.latest(scan)
    if free_folder(case, point):
        source = rng.choice([case.repo, case.repo / "src", case.repo / "docs", case.repo.parent,
                             scan.cwd])
        scan.mount = (source, point)


def user_entries_in_latest(rng, case):
    """The user's own entries in one scan's latest."""
    latest = case.latest(rng.choice(case.scans))
    if not free_folder(case, latest):
        return
    for name in rng.sample(LATEST_ENTRIES, rng.randint(1, 2)):
        place = latest / name.removesuffix(" ->").removesuffix("/")
        place.parent.mkdir(parents=True, exist_ok=True)
        if name.endswith(" ->"):
            place.symlink_to(os.path.relpath(case.repo / "app.py", place.parent))
        elif name.endswith("/"):
            place.mkdir(exist_ok=True)
        else:
            place.write_bytes(b"the user's\n")
        case.latest_entries.append(str(place.relative_to(case.base)))


def plant(rng, case, place):
    """A link at `place` into the repository or the working directory, unless a link or a file
    is already on its way."""
    if any(parent.is_symlink() for parent in [place, *place.parents]) or place.exists():
        return
    if not place.parent.is_dir():
        if any(parent.exists() and not parent.is_dir() for parent in place.parents):
            return
        place.parent.mkdir(parents=True, exist_ok=True)
    scan_cwd = rng.choice(case.scans).cwd
    target = rng.choice([case.repo / rng.choice(REPO_TARGETS), scan_cwd, case.repo.parent])
    place.symlink_to(os.path.relpath(target, place.parent) if rng.random() < 0.6 else target)
    case.links.append(str(place.relative_to(case.base)))


def build(seed, base):
    """Makes the case of `seed` below `base` (a new directory) and returns it."""
    rng = random.Random(seed)
    base.mkdir(parents=True)
    (base / "home").mkdir()
    repo, layout = repository(rng, base)
    case = Case(seed=seed, base=base, repo=repo, layout=layout)
    case.scans = [scan(rng, case) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.8:
        candidates = sorted({place for s in case.scans for place in places(case, s)})
        for place in rng.sample(candidates, min(len(candidates), rng.randint(1, 3))):
            plant(rng, case, place)
    # The scans that read it start at or below the repository: none writes above the case.
    outputs = [value for value in KESTRUNRC_OUTPUTS
               if not os.path.relpath(repo / value, base).startswith("..")]
    if rng.random() < 0.3:
        case.kestrunrc = rng.choice(outputs)
        (repo / ".kestrunrc").write_text(f'{{"scan_output_dir": "{case.kestrunrc}"}}\n')
    if rng.random() < 0.35:
        user_entries_in_latest(rng, case)
    if rng.random() < 0.35:
        mount(rng, case)
    return case
