"""The scanner service: configures, scans a repository locally and uploads the scan files."""

from kestrun._native import expose

_m = expose(__name__, "surveyhub")
