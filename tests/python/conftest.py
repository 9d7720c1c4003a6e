import pathlib
import sys

import pytest

# Test-only probe modules are built beside the package's build tree, never installed.
_ROOT = pathlib.Path(__file__).resolve().parents[2]
for _probe_dir in sorted(_ROOT.glob("build/cp313-*/probe")):
    sys.path.insert(0, str(_probe_dir))


@pytest.fixture
def server():
    """A stub HTTP server on 127.0.0.1 (see stub_server.py), stopped after the test."""
    from stub_server import StubServer

    with StubServer() as stub:
        yield stub
