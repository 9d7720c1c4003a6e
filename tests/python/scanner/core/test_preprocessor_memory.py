"""A file holding very many short matches of a detector's pattern: the matches are looked at one
at a time, so the stage's memory stays a small multiple of the file's size."""

import subprocess
import sys

import pytest

SIZE = 4_000_000

CHILD = """
import sys
from kestrun.scanner.core import gitingest_preprocessor as gp

def peak_kilobytes():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

unit = sys.argv[1]
content = sys.argv[2] + unit * (int(sys.argv[3]) // len(unit))
before = peak_kilobytes()
gp.extract_prompt_blocks(content, "app.py")
print(peak_kilobytes() - before)
"""

# Each unit is one match (or one opening tag, quote pair or closer) of a detector's pattern.
UNITS = {
    "USER markers": ("", "USER: a\n"),
    "opening tags": ("", "<user>"),
    "tag pairs": ("", "<user></user>"),
    "f-string assignments": ("", "a=f'x'\n"),
    "piped strings": ("", "a = 'x' | llm\n"),
    "triple quotes": ("", "'''x'''\n"),
    "template closers": ("PromptTemplate.from_template('a')\n", "')\n"),
}


@pytest.mark.parametrize("prefix,unit", UNITS.values(), ids=UNITS.keys())
def test_many_short_matches_take_little_memory(prefix, unit):
    child = subprocess.run([sys.executable, "-c", CHILD, unit, prefix, str(SIZE)],
                           capture_output=True, text=True, check=True)
    peak_megabytes = int(child.stdout) / 1024
    assert peak_megabytes < 4 * SIZE / 1e6  # was 7 to 24 bytes per byte: every match kept
