"""The "scan" sub-command of the kestrun command line."""

from kestrun._native import expose

_m = expose(__name__, "verbdesk")
