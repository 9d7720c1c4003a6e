import signal

import pytest


@pytest.fixture
def fails_instead_of_blocking():
    """A read that waits for a FIFO's writer is interrupted and fails the test instead of
    hanging the run."""
    def give_up(signum, frame):
        raise TimeoutError("a read blocked")

    previous = signal.signal(signal.SIGALRM, give_up)
    signal.setitimer(signal.ITIMER_REAL, 10)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)
