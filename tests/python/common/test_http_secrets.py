"""Errors made from the HTTP library's failures, as a CI log prints them: neither the message
nor the traceback with its chained errors shows the request's key or the address's password."""

import re
import subprocess
import sys
import traceback
from urllib.parse import quote

import pytest

from kestrun.common import exceptions as exc
from kestrun.common.http import HTTPClient, make_request
from key_forms import ENCODINGS
from stub_server import closed_port_url

KEY = "ks-hidden-key"
PASSWORD = "pw-hidden-pass"


def with_password(url):
    return url.replace("//", f"//user:{PASSWORD}@")


def bad_port(url):
    return with_password(url.rsplit(":", 1)[0] + ":99999")


def call_client(base_url, api_key=None, headers=None, timeout=5, params=None):
    with HTTPClient(base_url, api_key=api_key, timeout=timeout) as client:
        client.get("/x", headers=headers, params=params)


CASES = {
    "make_request: address in an HTTP error":
        (exc.NetworkError, 404, lambda url: make_request("GET", with_password(url) + "/x")),
    "make_request: address that fails to parse":
        (exc.NetworkError, 200, lambda url: make_request("GET", bad_port(url) + "/x")),
    "make_request: key header ending in a line feed":
        (exc.NetworkError, 200,
         lambda url: make_request("GET", url + "/x", headers={"X-API-Key": KEY + "\n"})),
    "make_request: authorization ending in a line feed":
        (exc.NetworkError, 200, lambda url: make_request(
            "GET", url + "/x", headers={"Authorization": f"Bearer {KEY}\n"})),
    "make_request: refused connection":
        (exc.NetworkError, None,
         lambda url: make_request("GET", with_password(closed_port_url()) + "/x")),
    "make_request: stalled reply":
        (exc.NetworkError, "stall",
         lambda url: make_request("GET", with_password(url) + "/x", timeout=0.3)),
    "make_request: key header also in the query of a refused address":
        (exc.NetworkError, None, lambda url: make_request(
            "GET", closed_port_url() + f"/x?api_key={KEY}&v=1", headers={"X-API-Key": KEY})),
    "make_request: key header also in the query of an HTTP error's address":
        (exc.NetworkError, 404, lambda url: make_request(
            "GET", url + f"/x?token={KEY}", headers={"X-Token": KEY})),
    "make_request: bearer key also in the query of a refused address":
        (exc.NetworkError, None, lambda url: make_request(
            "GET", closed_port_url() + f"/?api_key={KEY}", headers={"Authorization": f"Bearer {KEY}"})),
    "make_request: bearer key also in the query of an HTTP error's address":
        (exc.NetworkError, 404, lambda url: make_request(
            "GET", url + f"/x?token={KEY}", headers={"Authorization": f"Token {KEY}"})),
    "client: key also in the query of a refused base address, before the endpoint":
        (exc.NetworkError, None,
         lambda url: call_client(closed_port_url() + f"/?api_key={KEY}", api_key=KEY)),
    "client: key after a percent escape in the path of a refused base address":
        (exc.NetworkError, None, lambda url: call_client(closed_port_url() + f"/keys/id%3A{KEY}", api_key=KEY)),
    "client: key ending in a line feed":
        (exc.NetworkError, 200, lambda url: call_client(url, api_key=KEY + "\n")),
    "client: key header of the call":
        (exc.NetworkError, 200, lambda url: call_client(url, headers={"X-API-Key": KEY + "\n"})),
    "client: authorization of the call":
        (exc.NetworkError, 200,
         lambda url: call_client(url, headers={"Authorization": f"Token {KEY}\n"})),
    "client: address that fails to parse":
        (exc.NetworkError, 200, lambda url: call_client(bad_port(url))),
    "client: refused connection":
        (exc.NetworkError, None, lambda url: call_client(with_password(closed_port_url()))),
    "client: stalled reply":
        (exc.TimeoutError, "stall", lambda url: call_client(with_password(url), timeout=0.3)),
}


@pytest.mark.parametrize("error, reply, call", CASES.values(), ids=CASES.keys())
def test_library_failures_show_no_secret_in_the_traceback(server, error, reply, call):
    if reply == "stall":
        server.reply(200, stall=2)
    elif reply is not None:
        server.reply(reply)
    with pytest.raises(error) as raised:
        call(server.url)
    printed = "".join(traceback.format_exception(raised.value))
    assert KEY not in printed and PASSWORD not in printed, printed
    # As `raise ... from None`: the library's error is kept but never printed.
    assert (raised.value.__cause__, raised.value.__suppress_context__) == (None, True)
    assert raised.value.__context__ is not None


def refused_client_get(url, api_key=None, headers=None):
    with HTTPClient(url, api_key=api_key) as client:
        client.get("/latest", headers=headers)


def refused_make_request(url, api_key=None, headers=None):
    make_request("GET", url + "/latest", headers=headers)


# A short secret is also a piece of the address, the port or a word of the error: the error
# reads as it would without any secret.
SHORT_SECRETS = {
    "client: key in the path": (refused_client_get, "test", None),
    "client: key in the address": (refused_client_get, "1", None),
    "make_request: key header in the address": (refused_make_request, None, {"X-Token": "1"}),
    "make_request: key header in the path": (refused_make_request, None, {"X-Token": "test"}),
    "make_request: authorization that is a word of the error":
        (refused_make_request, None, {"Authorization": "Connection"}),
}


@pytest.mark.parametrize("call, api_key, headers", SHORT_SECRETS.values(),
                         ids=SHORT_SECRETS.keys())
def test_short_secrets_leave_the_error_readable(call, api_key, headers):
    url = closed_port_url()

    def message(**secrets):
        with pytest.raises(exc.NetworkError) as raised:
            call(url, **secrets)
        return re.sub(r"0x[0-9a-f]+", "0x", str(raised.value))

    assert message(api_key=api_key, headers=headers) == message()


@pytest.mark.parametrize("key", ["1", "test"])
def test_a_short_key_is_still_hidden_where_it_stands_as_a_value(server, key):
    with pytest.raises(exc.NetworkError) as raised:
        make_request("GET", server.url + "/x", headers={"X-Token": key + "\n"})
    assert str(raised.value).endswith("header value: '***'")
    with pytest.raises(exc.NetworkError) as raised:
        call_client(server.url, api_key=key + "\n")
    # The whole header value is a secret too, and the longer one.
    assert str(raised.value).endswith("header value: '***'")


@pytest.mark.parametrize("user_info", ["u", "u:1"])
@pytest.mark.parametrize("call", [refused_client_get, refused_make_request],
                         ids=["client", "make_request"])
def test_a_short_user_name_is_hidden_in_the_address_only(call, user_info):
    url = closed_port_url()

    def message(address):
        with pytest.raises(exc.NetworkError) as raised:
            call(address)
        return str(raised.value)

    hidden = url.replace("//", "//***@")
    assert message(url.replace("//", f"//{user_info}@")) == message(url).replace(url, hidden)


ENCODED_KEY = "ks_a|b c^d"  # the library sends and prints it as "ks_a%7Cb%20c%5Ed"
RESERVED_KEY = "ks_ab+cd/ef12=="  # characters that an address's query reserves

ENCODED_CALLS = {
    "client": (lambda url, key: call_client(url + f"/api?api_key={key}", api_key=key), ENCODED_KEY),
    "make_request": (lambda url, key: make_request("GET", url + f"/x?key={key}", headers={"X-API-Key": key}),
                     ENCODED_KEY),
    **{
        f"client: key typed into the address with {name}":
            (lambda url, key, encode=encode: call_client(url + "/?api_key=" + encode(key), api_key=key),
             RESERVED_KEY)
        for name, encode in ENCODINGS.items()
    },
    **{
        f"client: {key_name} key in the query map{typed_name}":
            (lambda url, key, typed=typed: call_client(url, api_key=key, params={"api_key": typed(key)}), key)
        for key_name, key in (("encoded", ENCODED_KEY), ("reserved", RESERVED_KEY))
        for typed_name, typed in (("", str), (", typed encoded", quote))
    },
}


@pytest.mark.parametrize("call, key", ENCODED_CALLS.values(), ids=ENCODED_CALLS.keys())
def test_a_key_the_library_percent_encodes_is_hidden_in_that_form_too(call, key):
    with pytest.raises(exc.NetworkError) as raised:
        call(closed_port_url(), key)
    printed = "".join(traceback.format_exception(raised.value))
    assert "ks_a" not in printed, printed


# A key of characters that the written forms encode, each byte up to five bytes in one of them;
# it may come from a scanned repository's configuration file. The child reports the growth of
# its peak memory while the request is made, its key remembered and its error masked.
MEMORY_OF_A_LONG_KEY = """
import sys
from kestrun.common.http import HTTPClient, make_request

def peak_kilobytes():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

key = "+/=%' \\x01\\xe9" * (int(sys.argv[3]) // 8)
before = peak_kilobytes()
try:
    if sys.argv[1] == "client":
        with HTTPClient(sys.argv[2], api_key=key) as client:
            client.get("/x")
    else:
        make_request("GET", sys.argv[2] + "/x", headers={"Authorization": "Bearer " + key})
except Exception as error:
    assert key[:40] not in str(error), error
print(peak_kilobytes() - before)
"""


@pytest.mark.parametrize("call", ["client", "make_request"])
def test_a_long_key_costs_a_small_multiple_of_its_size(call):
    size = 2_000_000
    child = subprocess.run([sys.executable, "-c", MEMORY_OF_A_LONG_KEY, call, closed_port_url(), str(size)],
                           capture_output=True, text=True, check=True, timeout=120)
    # The request's own copies of the key and the HTTP library's take about 12 bytes a byte of
    # it, its forms made one at a time about 8 more; every form kept took 225.
    assert int(child.stdout) * 1024 < 32 * size


# Threads that send requests at once, each with keys of its own, long enough that working out
# their forms lets the other threads run.
REQUESTS_OF_SEVERAL_THREADS = """
import sys, threading
from kestrun.common.http import HTTPClient

def requests_of(thread):
    for call in range(10):
        key = f"ks_{thread}_{call}_" + "+/=" * 20_000
        try:
            with HTTPClient(sys.argv[1], api_key=key) as client:
                client.get("/x")
        except Exception as error:
            assert key[:40] not in str(error), error

threads = [threading.Thread(target=requests_of, args=(n,)) for n in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
"""


def test_keys_remembered_by_several_threads_at_once_stay_whole():
    child = subprocess.run([sys.executable, "-c", REQUESTS_OF_SEVERAL_THREADS, closed_port_url()],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
