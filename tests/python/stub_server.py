"""A scripted HTTP server on 127.0.0.1 for tests of the cloud clients.

Tests queue replies and read back what the server received; nothing leaves the machine.

    with StubServer() as server:
        server.reply(200, json={"ok": True})
        ... call server.url + "/path" ...
        assert server.requests[0].path == "/path"

Failures of the transport are produced locally too: `stall` holds a reply back (a read
time-out), `closed_port_url` names a port nobody listens on (a refused connection) and
`full_backlog_url` names a listener whose queue is full (a connect time-out).
"""

import contextlib
import http.server
import json as jsonlib
import socket
import threading
import urllib.parse
from dataclasses import dataclass, field


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    stall: float = 0.0  # seconds to wait before answering


@dataclass
class RecordedRequest:
    method: str
    target: str  # path and query as sent
    headers: dict  # names in lower case
    body: bytes

    @property
    def path(self):
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self):
        """The query's pairs in the order sent (a repeated key appears once per value)."""
        return urllib.parse.parse_qsl(urllib.parse.urlsplit(self.target).query)

    def json(self):
        return jsonlib.loads(self.body)


class StubServer:
    """Answers each request with the next queued reply (or `default` when none is left)."""

    def __init__(self, default=None):
        self.default = default or Reply(200, b"{}", {"Content-Type": "application/json"})
        self.requests = []
        self._replies = []
        self._lock = threading.Lock()
        self._released = threading.Event()  # ends stalls early when the server stops
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True
        )

    @property
    def url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def reply(self, status=200, json=None, body=None, headers=None, stall=0.0):
        """Queues one reply: a JSON value, raw body bytes or text, or an empty body."""
        headers = dict(headers or {})
        if json is not None:
            payload = jsonlib.dumps(json).encode()
            headers.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            payload = body.encode()
        else:
            payload = body or b""
        with self._lock:
            self._replies.append(Reply(status, payload, headers, stall))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc_info):
        self._released.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def _next_reply(self):
        with self._lock:
            return self._replies.pop(0) if self._replies else self.default

    def _handler_class(self):
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                headers = {name.lower(): value for name, value in self.headers.items()}
                with stub._lock:
                    stub.requests.append(RecordedRequest(self.command, self.path, headers, body))
                reply = stub._next_reply()
                if reply.stall and stub._released.wait(reply.stall):
                    return
                self.send_response(reply.status)
                for name, value in reply.headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _answer

            def log_message(self, format, *args):
                pass

        return Handler


def closed_port_url():
    """An address on 127.0.0.1 where nothing listens: connecting is refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


@contextlib.contextmanager
def full_backlog_url():
    """An address on 127.0.0.1 whose listener never accepts and whose queue is full, so a
    new connection is neither accepted nor refused: connecting times out."""
    listener = socket.socket()
    fillers = []
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        address = listener.getsockname()
        # Queue connections until the kernel stops completing them.
        for _ in range(16):
            filler = socket.socket()
            filler.setblocking(False)
            fillers.append(filler)
            if filler.connect_ex(address) != 0:
                break
        yield f"http://127.0.0.1:{address[1]}"
    finally:
        for filler in fillers:
            filler.close()
        listener.close()
