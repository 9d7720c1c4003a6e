"""Source analysis: the syntax-tree scanner and its module tables (extension module treelens)."""

from kestrun._native import expose

_m = expose(__name__, "treelens")
