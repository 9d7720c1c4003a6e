"""Evaluates one expression in a child process, so that a crash ends the child and not the
test run: what the expression gives, as its repr, or the error it raises, as "Name: text"."""

import subprocess
import sys

ANSWER = '''
try:
    print(repr(eval(sys.argv[1])))
except Exception as error:
    print(f"{type(error).__name__}: {error}")
'''


def answer_in_child(prelude, expression, timeout=60):
    child = subprocess.run([sys.executable, "-c", prelude + ANSWER, expression],
                           capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr[-2000:]
    return child.stdout.strip()
