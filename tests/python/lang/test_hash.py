import hashlib
import re

import pytest

import _probe_paths as probe


@pytest.mark.parametrize("text", ["", "plain ascii", "héllo wörld", "日本語 ✓", "emoji 😀\n" * 50])
def test_digests_equal_hashlib_on_utf8(text):
    data = text.encode("utf-8")
    assert probe.sha256_hex(text) == hashlib.sha256(data).hexdigest()
    assert probe.md5_hex(text) == hashlib.md5(data).hexdigest()


def test_uuid4_has_the_interpreters_form():
    value = probe.uuid4()
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", value)
    assert value != probe.uuid4()
