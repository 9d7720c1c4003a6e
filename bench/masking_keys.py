"""Cost per record of kestrun's console handler, which masks the keys of the clients alive and
of those that ended lately, by the number of live clients (1, 8, 64 and 1,000, each holding a key
and its "Bearer" header) and by record size (80 bytes and 1 KB of ordinary text where no key
stands), against a plain StreamHandler with the same formatter, in the same interpreter. Also one
client with a 4,096-character key, the memory 1,000 clients add to the process, and the cost of
one more client and its next record with 1,000 alive, of plain keys and of keys full of quotes.

Each build named by --python runs in a fresh interpreter per case, so that several builds are
measured in one run:

    .venv/bin/python bench/masking_keys.py [--python OTHER/.venv/bin/python ...] [--records N]

Exits with status 1 when, for the first interpreter, a record with 64 clients alive costs more
than 1.5 times a record with one.
"""

import argparse
import json
import subprocess
import sys

LIMIT = 1.5
CLIENTS = (1, 8, 64, 1000)
SIZES = (80, 1024)

CASE = r"""
import io, json, logging, random, resource, string, sys, time
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient

clients, size, key_length, records, repeat = map(int, sys.argv[1:6])
rng = random.Random(7)
WORDS = ("GET POST /v2/evaluate/runs items page=2 200 404 took ms project scan upload "
         "finished started worker queue retry timeout result metric score 0.93 1532 "
         "INFO request response cache hit miss").split()


def record_text():
    text = ""
    while len(text) < size:
        text += rng.choice(WORDS) + " "
    return text[:size]


texts = [record_text() for _ in range(64)]
[kestruns] = logging.getLogger().handlers
plain = logging.StreamHandler()
plain.setFormatter(kestruns.formatter)
made = [logging.LogRecord("app", logging.INFO, "f.py", 1, text, None, None) for text in texts]


def per_record(handler):
    handler.setStream(io.StringIO())
    best = float("inf")
    for _ in range(repeat):
        handler.setStream(io.StringIO())
        start = time.perf_counter()
        for i in range(records):
            handler.handle(made[i % len(made)])
        best = min(best, (time.perf_counter() - start) / records)
    return best * 1e6


kestruns.handle(made[0])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
alphabet = string.ascii_letters + string.digits
alive = [HTTPClient("http://127.0.0.1:9", api_key="ks_" + "".join(rng.choices(alphabet, k=key_length)))
         for _ in range(clients)]
kestruns.setStream(io.StringIO())
kestruns.handle(made[0])
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(json.dumps({"kestrun": per_record(kestruns), "plain": per_record(plain), "grown_kb": grown}))
"""


# The cost of one more client, and of the next record, with 1,000 alive: each new key remakes the
# automaton over the forms of every key. Keys of quotes, backslashes and accents are written in
# many more forms than keys of letters and digits.
ADDING = r"""
import io, json, logging, random, resource, statistics, string, sys, time
import kestrun.scanner.core.ast_scanner
from kestrun.common.http import HTTPClient

alive_count, quoty = int(sys.argv[1]), sys.argv[2] == "quoty"
rng = random.Random(7)
alphabet = string.ascii_letters + string.digits + ("'\"\\ %\u00e9\u00fc" if quoty else "")
[kestruns] = logging.getLogger().handlers
kestruns.setStream(io.StringIO())
record = logging.LogRecord("app", logging.INFO, "f.py", 1, "GET /v2/items 200 took 3 ms", None, None)


def client():
    return HTTPClient("http://127.0.0.1:9", api_key="ks_" + "".join(rng.choices(alphabet, k=32)))


kestruns.handle(record)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
alive = [client() for _ in range(alive_count)]
kestruns.handle(record)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
costs = []
for _ in range(7):
    start = time.perf_counter()
    alive.append(client())
    kestruns.handle(record)
    costs.append(time.perf_counter() - start)
print(json.dumps({"added_ms": statistics.median(costs) * 1e3, "grown_kb": grown}))
"""


def measure_adding(python, alive, keys):
    done = subprocess.run([python, "-c", ADDING, str(alive), keys], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)


def measure(python, clients, size, key_length, records, repeat):
    done = subprocess.run([python, "-c", CASE, str(clients), str(size), str(key_length), str(records),
                           str(repeat)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", action="append", default=[])
    parser.add_argument("--records", type=int, default=20_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    pythons = args.python or [sys.executable]
    cases = [(clients, size, 32) for size in SIZES for clients in CLIENTS] + [(1, 1024, 4096)]
    results = {}
    print("| build | record | clients (key length) | kestrun µs | plain µs | masking µs |")
    print("|---|---|---|---|---|---|")
    for clients, size, key_length in cases:
        for python in pythons:
            shown = measure(python, clients, size, key_length, args.records, args.repeat)
            results[python, clients, size, key_length] = shown
            print(f"| {python} | {size} B | {clients} ({key_length + 3}) | {shown['kestrun']:.2f} | "
                  f"{shown['plain']:.2f} | {shown['kestrun'] - shown['plain']:.2f} |", flush=True)
    for python in pythons:
        print(f"{python}: 1,000 clients add {results[python, 1000, 80, 32]['grown_kb'] / 1024:.1f} MB of peak memory")
    print("| build | keys | a new client and the next record, 1,000 alive, ms | 1,000 clients add MB |")
    print("|---|---|---|---|")
    for keys in ("plain", "quoty"):
        for python in pythons:
            shown = measure_adding(python, 1000, keys)
            print(f"| {python} | {keys} | {shown['added_ms']:.1f} | {shown['grown_kb'] / 1024:.1f} |",
                  flush=True)
    failed = False
    for size in SIZES:
        ratio = results[pythons[0], 64, size, 32]["kestrun"] / results[pythons[0], 1, size, 32]["kestrun"]
        print(f"{size} B records, 64 clients against one: {ratio:.2f} (at most {LIMIT})")
        failed |= ratio > LIMIT
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
