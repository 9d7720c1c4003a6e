import pathlib
import signal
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


@pytest.fixture
def never_blocks():
    """Turns a call that blocks (opening a FIFO, say) into a failure instead of a hang."""

    def blocked(signum, frame):
        raise TimeoutError("the call blocked for 10 seconds")

    previous = signal.signal(signal.SIGALRM, blocked)
    signal.setitimer(signal.ITIMER_REAL, 10)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def netrc_home(tmp_path, monkeypatch):
    """A home folder whose ~/.netrc holds a login for 127.0.0.1, localhost and backend.test,
    as a developer's machine may: the HTTP library reads it unless told not to."""
    home = tmp_path / "home"
    home.mkdir()
    netrc = home / ".netrc"
    netrc.write_text("".join(f"machine {host} login nuser password npass5ecret\n"
                             for host in ["127.0.0.1", "localhost", "backend.test"]))
    netrc.chmod(0o600)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("NETRC", raising=False)
    return netrc


@pytest.fixture
def other_credentials(request):
    """Gives the address a request is made to when the machine holds other credentials for it:
    a ~/.netrc entry (netrc_home), or user information in the address itself."""
    def address(url, source):
        if source == "netrc":
            request.getfixturevalue("netrc_home")
            return url
        return url.replace("//", "//nuser:npass5ecret@")
    return address
