"""The repository-digest preprocessor: a digest file becomes the artifact document."""

from kestrun._native import expose

_m = expose(__name__, "foldmill")

if __name__ == "__main__":
    raise SystemExit(_m.main())
