import hashlib
import inspect

import pytest

from korvane._korvane.xml import ContentHash

EMPTY = hashlib.sha256(b"").hexdigest()


def test_constructors_and_text_forms():
    h = ContentHash.from_canonical(b"")
    assert h.hex == EMPTY
    assert h.prefixed == "sha256:" + EMPTY
    assert str(h) == h.prefixed
    assert repr(h) == "ContentHash('sha256:" + EMPTY + "')"
    assert ContentHash.from_hex(h.prefixed) == h
    assert ContentHash.from_hex("sha256:" + EMPTY.upper()).hex == EMPTY
    raw = bytes(range(32))
    assert ContentHash.from_bytes(raw).hex == raw.hex()
    assert ContentHash.from_bytes(bytes=raw) == ContentHash.from_bytes(raw)


def test_text_signatures():
    assert str(inspect.signature(ContentHash.from_hex)) == "(s)"
    assert str(inspect.signature(ContentHash.from_bytes)) == "(bytes)"
    assert str(inspect.signature(ContentHash.from_canonical)) == "(data)"


def test_hash_values_are_fixed():
    assert hash(ContentHash.from_canonical(b"")) == -4012193267037650242
    assert hash(ContentHash.from_bytes(bytes(32))) == -2659055801490620844


def test_equality_sets_and_no_order():
    a = ContentHash.from_canonical(b"x")
    b = ContentHash.from_canonical(b"x")
    assert a is not b and a == b and not (a != b)
    assert len({a, b}) == 1 and {a: 1}[b] == 1
    assert (a == a.prefixed) is False and (a != a.prefixed) is True
    assert a != None  # noqa: E711
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        sorted([a, b])


@pytest.mark.parametrize("text, message", [
    (EMPTY, "invalid hash format: expected sha256: prefix, got: " + EMPTY),
    ("sha256:" + "a" * 63, "invalid hash format: expected 64 hex chars, got 63"),
    ("sha256:" + "zz" + "a" * 62, "invalid hash format: invalid hex at position 0"),
    ("sha256:" + "aa" + "+1" + "a" * 60, "invalid hash format: invalid hex at position 2"),
    ("sha256:" + "a" + "é" + "a" * 61, "invalid hash format: invalid hex at position 0"),
    ("sha", "invalid hash format: expected sha256: prefix, got: sha"),
])
def test_from_hex_errors(text, message):
    with pytest.raises(ValueError) as info:
        ContentHash.from_hex(text)
    assert str(info.value) == message


@pytest.mark.parametrize("call, argument", [
    (lambda: ContentHash.from_hex(b"sha256:"), "s"),
    (lambda: ContentHash.from_bytes(bytearray(32)), "bytes"),
    (lambda: ContentHash.from_bytes("x" * 32), "bytes"),
    (lambda: ContentHash.from_canonical(memoryview(b"")), "data"),
])
def test_wrong_argument_types_name_the_parameter(call, argument):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith("argument '" + argument + "'")


@pytest.mark.parametrize("size", [0, 31, 33])
def test_from_bytes_needs_32_bytes(size):
    with pytest.raises(ValueError, match="^expected exactly 32 bytes$"):
        ContentHash.from_bytes(bytes(size))


def test_binding_errors():
    with pytest.raises(TypeError):
        ContentHash.from_hex()
    with pytest.raises(TypeError):
        ContentHash.from_hex("a", "b")
    with pytest.raises(TypeError):
        ContentHash("sha256:" + EMPTY)
    with pytest.raises(AttributeError):
        ContentHash.from_canonical(b"").hex = "x"
