"""The local scan pipeline: the six stages of a scan, one after the other, into one directory."""

from kestrun._native import expose

_m = expose(__name__, "chainrun")
