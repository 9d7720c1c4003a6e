"""Source analysis: the syntax-tree scanner, signatures, workflows and the stage driver
(extension module treelens)."""

from kestrun._native import expose

_m = expose(__name__, "treelens")

if __name__ == "__main__":
    raise SystemExit(_m.main())
