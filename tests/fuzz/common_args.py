"""The command line every fuzz harness here takes."""

import argparse
import os


def parser(description):
    """The shared options; a harness with options of its own adds them before parsing."""
    arguments = argparse.ArgumentParser(description=description)
    arguments.add_argument("--runs", "--count", dest="runs", type=int, default=200)
    arguments.add_argument("--seed", type=int, default=1)
    # At most one child per processor this process may run on.
    arguments.add_argument("--workers", "--jobs", dest="workers", type=int,
                           default=min(4, os.process_cpu_count() or 1))
    return arguments


def parse(description, nodes=False):
    arguments = parser(description)
    if nodes:
        arguments.add_argument("--nodes", type=int, default=2000, help="nodes per seed document")
    return arguments.parse_args()
