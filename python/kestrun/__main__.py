"""The kestrun command line: `kestrun scan <repo>` and `python3.13 -m kestrun scan <repo>`."""

import argparse
import sys

from kestrun.scanner.commands import add_scanner_commands


def _build_parser():
    parser = argparse.ArgumentParser(prog="kestrun", description="kestrun command line")
    add_scanner_commands(parser.add_subparsers(dest="command"))
    return parser


def main(argv=None):
    parser = _build_parser()
    args = parser.parse_args(argv)
    if getattr(args, "func", None) is None:
        parser.print_help()
        return 0
    return args.func(args)


if __name__ == "__main__":
    sys.exit(main())
