"""The command line every fuzz harness here takes."""

import argparse


def parse(description, runs=200):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=4)
    return parser.parse_args()
