"""A key as people type it into an address and libraries print it: as is, and percent-encoded
once or twice by urllib.parse's quote (with "/" safe and without) and quote_plus, or by hand with
lower-case hexadecimal digits, which an address reads alike; and as programs print it: its JSON
string (with ensure_ascii on and off), ascii() and the repr of its UTF-8 bytes, quotes left off."""

import json
import re
from urllib.parse import quote, quote_plus

ENCODINGS = {
    "quote": quote,
    "quote-nothing-safe": lambda text: quote(text, safe=""),
    "quote_plus": quote_plus,
    "quote-lower-case": lambda text: re.sub(r"%[0-9A-F]{2}", lambda escape: escape[0].lower(), quote(text)),
}

PRINTED = {
    "json": lambda text: json.dumps(text)[1:-1],
    "json-non-ascii": lambda text: json.dumps(text, ensure_ascii=False)[1:-1],
    "ascii": lambda text: ascii(text)[1:-1],
    "bytes-repr": lambda text: repr(text.encode())[2:-1],
}


def key_forms(key):
    once = {encode(key) for encode in ENCODINGS.values()}
    printed = {show(key) for show in PRINTED.values()}
    return {key} | once | {encode(form) for form in once for encode in ENCODINGS.values()} | printed


def lines_showing(text, key):
    forms = key_forms(key)
    return [line for line in text.splitlines() if any(form in line for form in forms)]
