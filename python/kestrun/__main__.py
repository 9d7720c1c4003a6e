"""The kestrun command line: `kestrun scan <repo>` and `python3.13 -m kestrun scan <repo>`."""

import sys


def _drop_working_directory_from_module_path():
    # `python -m` puts the working directory first on the module path, and the scanned
    # repository is often that directory: its `yaml.py` must never stand in for a module
    # imported later. The console script puts its own folder there, which stays.
    if sys.flags.safe_path or not sys.path:
        return
    import os

    try:
        working_directory = os.getcwd()
    except OSError:
        return
    if sys.path[0] in ("", working_directory):
        del sys.path[0]


if __name__ == "__main__":
    _drop_working_directory_from_module_path()

import argparse  # noqa: E402

from kestrun.scanner.commands import add_scanner_commands  # noqa: E402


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
