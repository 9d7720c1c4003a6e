"""The command line every fuzz harness here takes."""

import argparse


def parse(description, nodes=False):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=4)
    if nodes:
        parser.add_argument("--nodes", type=int, default=2000, help="nodes per seed document")
    return parser.parse_args()
