"""The stage-1 feature classifier: the merged document becomes the classified features."""

from kestrun._native import expose

_m = expose(__name__, "sortgate")

if __name__ == "__main__":
    raise SystemExit(_m.main())
