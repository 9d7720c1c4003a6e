"""The artifact merger: source-analysis nodes and digest artifacts become one linked document."""

from kestrun._native import expose

_m = expose(__name__, "weldpoint")

if __name__ == "__main__":
    raise SystemExit(_m.main())
