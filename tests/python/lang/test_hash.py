import hashlib
import uuid

import pytest

import _probe_paths as probe


@pytest.mark.parametrize("text", ["", "plain ascii", "héllo wörld", "日本語 ✓", "emoji 😀\n" * 50])
def test_digests_equal_hashlib_on_utf8(text):
    data = text.encode("utf-8")
    assert probe.sha256_hex(text) == hashlib.sha256(data).hexdigest()
    assert probe.md5_hex(text) == hashlib.md5(data).hexdigest()


def test_uuid4_reads_back_as_a_random_version_4_uuid():
    value = probe.uuid4()
    parsed = uuid.UUID(value)
    assert (str(parsed), parsed.version, parsed.variant) == (value, 4, uuid.RFC_4122)
    assert value != probe.uuid4()
