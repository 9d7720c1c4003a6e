"""The kestrun command line; sub-commands plug in as their modules become available."""

import argparse
import importlib
import sys


def _build_parser():
    parser = argparse.ArgumentParser(prog="kestrun", description="kestrun command line")
    commands = parser.add_subparsers(dest="command")
    scan = commands.add_parser("scan", help="scan a repository")
    scan.add_argument("repo_path", nargs="?", default=".")
    scan.add_argument("--api-key")
    scan.add_argument("--project")
    scan.add_argument("--backend-url")
    scan.add_argument("--output-dir")
    scan.add_argument("--skip-upload", action="store_true")
    scan.add_argument("-v", "--verbose", action="store_true")
    return parser


def main(argv=None):
    parser = _build_parser()
    args = parser.parse_args(argv)
    if args.command != "scan":
        parser.print_help()
        return 0
    try:
        commands = importlib.import_module("kestrun.scanner.commands")
    except ImportError:
        print("❌ The scan command is not available in this build yet", file=sys.stderr)
        return 1
    return commands.cmd_scan(args)


if __name__ == "__main__":
    sys.exit(main())
