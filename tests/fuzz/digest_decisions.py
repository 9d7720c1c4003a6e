"""What a repository's digest must list, worked out apart from kestrun: the files and links that
the digest step's decisions keep, and the paths a digest lists.

The decisions, as the README states them: the ignore files of each folder are read in order
(.gitignore before .gitingestignore, each in line order, a folder's lines after those of the
folders above it), every line translated by the digest library's own pattern compiler, and the
last line that matches an entry decides it; the library's default patterns leave out what they
match; kestrun's own entries (the root's .kestrun and .kestrunrc, the scan's output folders, the
configuration file the scan reads, and every kestrun_output or .kestrun folder at any depth) stay
out whatever the lines say; an entry whose name is not UTF-8 stays out; the holes of the files read take
at most 64 MiB in all, in the walk's order, and a file whose holes pass what is left stays out,
and such an ignore file, or one that brings the ignore files in force past 32 MiB, is not
applied. Of what is kept, the library lists regular files up to its size limit and links, to its
depth limit.

Runs where this cannot be known from the tree alone (entries that change during the scan, modes
that the scan's user cannot read through, paths past the system's limit, more files than the
library lists) get None.
"""

import os
import pathlib
import re
import stat
import warnings

from gitingest.config import MAX_DIRECTORY_DEPTH, MAX_FILE_SIZE, MAX_FILES
from gitingest.utils.ignore_patterns import DEFAULT_IGNORE_PATTERNS
from pathspec import PathSpec
from pathspec.patterns import GitWildMatchPattern

IGNORE_FILES = (".gitignore", ".gitingestignore")
LARGEST_IGNORE_FILE = 32 << 20
HOLE_BUDGET = 64 << 20
OWN_FOLDER_NAMES = ("kestrun_output", ".kestrun")
SEPARATOR = "=" * 48
# One entry of the digest's content: its kind and path between two separator lines; a path may
# hold a line feed.
ENTRY = re.compile(f"^{SEPARATOR}\n(?:FILE|SYMLINK): (.*?)\n{SEPARATOR}$", re.M | re.S)
# The library's compiler warns of its own deprecation.
warnings.filterwarnings("ignore", message=".*GitWildMatchPattern", category=DeprecationWarning)
DEFAULTS = PathSpec.from_lines("gitwildmatch", DEFAULT_IGNORE_PATTERNS)


def listed(digest_bytes):
    """The paths of the files and links a digest lists (a link without its " -> target")."""
    text = digest_bytes.decode("utf-8", "surrogateescape")
    return {re.sub(r" -> [^/\n]*\Z", "", path) for path in ENTRY.findall(text)}


def decoded_lines(data):
    """Each line's text, or None for one that is not text (UTF-16 after its byte order mark)."""
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        encoding = "utf-16-le" if data.startswith(b"\xff\xfe") else "utf-16-be"
        lines = re.split("\r\n|\r|\n", data[2:].decode(encoding, "surrogatepass"))
        return [None if re.search("[\ud800-\udfff]", line) else line for line in lines]
    decoded = []
    for raw in re.split(b"\r\n|\r|\n", data):
        try:
            decoded.append(raw.decode("utf-8"))
        except UnicodeDecodeError:
            decoded.append(None)
    return decoded


def ignore_lines(folder, data):
    """The lines of an ignore file as compiled patterns, in order; undecodable and refused lines
    are passed over."""
    patterns = []
    for line in decoded_lines(data):
        line = line.strip() if line is not None else ""
        if not line or line.startswith("#"):
            continue
        negated = line.startswith("!")
        body = (pathlib.PurePosixPath(folder) / line[negated:].lstrip("/")).as_posix()
        try:
            pattern = GitWildMatchPattern(("!" if negated else "") + body)
        except Exception:  # the compiler refuses it: the line is skipped with a warning
            continue
        if pattern.include is not None:
            patterns.append(pattern)
    return patterns


def left_out_by_lines(lines, relative):
    for pattern in reversed(lines):
        if pattern.regex.match(relative):
            return pattern.include
    return False


def utf8(name):
    try:
        os.fsencode(name).decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def own_entries(scanned, cwd, named_outputs):
    """kestrun's own paths inside the scanned folder, relative to it: the root's state and
    configuration by name, whatever they are, and the others where they lead."""
    candidates = [*named_outputs]
    for folder in [cwd, *cwd.parents]:
        if os.path.lexists(folder / ".kestrunrc"):
            candidates.append(folder / ".kestrunrc")
            break
    root = scanned.resolve()
    own = {".kestrun", ".kestrunrc"}
    for path in candidates:
        resolved = pathlib.Path(os.path.realpath(path))
        if resolved != root and resolved.is_relative_to(root):
            own.add(str(resolved.relative_to(root)))
    return own


class HoleBudget:
    """The holes, as the file system reports them, that the files read may hold in all."""

    def __init__(self):
        self.left = HOLE_BUDGET

    def take(self, path):
        """Whether the regular file's holes fit what is left, which they then take."""
        try:
            with open(path, "rb") as file:
                size = os.fstat(file.fileno()).st_size
                holes, at = 0, 0
                while at < size and holes <= self.left:
                    hole = os.lseek(file.fileno(), at, os.SEEK_HOLE)
                    if hole >= size:
                        break
                    try:
                        at = min(os.lseek(file.fileno(), hole, os.SEEK_DATA), size)
                    except OSError:
                        at = size
                    holes += at - hole
        except OSError:
            return True
        if holes > self.left:
            return False
        self.left -= holes
        return True


def readable_ignore_file(path, root, own, in_force, holes):
    """A regular file, or a link to a regular file of the repository that is not kestrun's,
    claiming no more than it holds, that keeps the ignore files in force (`in_force` bytes besides it) within
    32 MiB."""
    if not path.is_symlink():
        if not stat.S_ISREG(path.lstat().st_mode):
            return False
    else:
        target = pathlib.Path(os.path.realpath(path))
        if not target.is_relative_to(root) or not target.is_file():
            return False
        relative = target.relative_to(root)
        if any(str(part) in own for part in [relative, *relative.parents]) or any(
                name in OWN_FOLDER_NAMES for name in relative.parent.parts):
            return False
    return path.stat().st_size <= LARGEST_IGNORE_FILE - in_force and holes.take(path)


def expected_listing(scanned, cwd, named_outputs):
    """The paths the digest of `scanned` must list, or None when the library's file limit is
    reached (which files it then lists depends on the order the system lists folders in)."""
    root = scanned.resolve()
    own = own_entries(scanned, cwd, named_outputs)
    found = set()
    holes = HoleBudget()

    def visit(folder, depth, lines, in_force):
        if depth > MAX_DIRECTORY_DEPTH:
            return
        absolute = root / folder
        names = sorted(os.listdir(absolute))
        lines = list(lines)
        for ignore_file in IGNORE_FILES:
            path = absolute / ignore_file
            if ignore_file in names and readable_ignore_file(path, root, own, in_force, holes):
                text = path.read_bytes()
                lines += ignore_lines(folder, text)
                in_force += len(text)
        for name in names:
            relative = str(pathlib.PurePosixPath(folder) / name) if folder else name
            if not utf8(name) or relative in own:
                continue
            info = (absolute / name).lstat()
            if stat.S_ISDIR(info.st_mode) and name in OWN_FOLDER_NAMES:
                continue
            if DEFAULTS.match_file(relative) or left_out_by_lines(lines, relative):
                continue
            if stat.S_ISLNK(info.st_mode):
                if utf8(pathlib.PurePosixPath(os.readlink(absolute / name)).name):
                    found.add(relative)
            elif stat.S_ISREG(info.st_mode):
                if holes.take(absolute / name) and info.st_size <= MAX_FILE_SIZE:
                    found.add(relative)
            elif stat.S_ISDIR(info.st_mode):
                visit(relative, depth + 1, lines, in_force)

    visit("", 0, [], 0)
    return None if len(found) >= MAX_FILES else found
