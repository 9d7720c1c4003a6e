import pathlib
import sys

# Test-only probe modules are built beside the package's build tree, never installed.
_ROOT = pathlib.Path(__file__).resolve().parents[2]
for _probe_dir in sorted(_ROOT.glob("build/cp313-*/probe")):
    sys.path.insert(0, str(_probe_dir))
