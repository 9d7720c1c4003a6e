"""A key as people type it into an address and libraries print it: as is, and percent-encoded
once or twice by urllib.parse's quote (with "/" safe and without) and quote_plus, or by hand with
lower-case hexadecimal digits, which an address reads alike."""

import re
from urllib.parse import quote, quote_plus

ENCODINGS = {
    "quote": quote,
    "quote-nothing-safe": lambda text: quote(text, safe=""),
    "quote_plus": quote_plus,
    "quote-lower-case": lambda text: re.sub(r"%[0-9A-F]{2}", lambda escape: escape[0].lower(), quote(text)),
}


def key_forms(key):
    once = {encode(key) for encode in ENCODINGS.values()}
    return {key} | once | {encode(form) for form in once for encode in ENCODINGS.values()}


def lines_showing(text, key):
    forms = key_forms(key)
    return [line for line in text.splitlines() if any(form in line for form in forms)]
