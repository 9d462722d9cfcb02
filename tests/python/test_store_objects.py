import inspect

import pytest

from korvane._korvane import repo as r
from korvane._korvane.xml import ContentHash

H = ContentHash.from_canonical(b"h")
G = ContentHash.from_canonical(b"g")


def test_registration_order():
    assert r.__all__[7:20] == [
        "StoreAttribute", "StoreAuthor", "StoreTextObject", "StoreCommentObject", "StorePIObject",
        "NamespaceDecl", "StoreElementObject", "StoreDocumentObject", "StoreTreeEntry", "StoreTreeObject",
        "StoreCommitObject", "StoreTagObject", "StoreObject"]


def test_element_defaults_and_copies():
    e = r.StoreElementObject("a", H)
    assert (e.namespace_uri, e.namespace_prefix, e.extra_namespaces, e.attributes, e.children) == (
        None, None, [], [], [])
    assert repr(e) == "StoreElementObject('a', children=0)"
    children = [H]
    e = r.StoreElementObject("a", H, "urn:x", "x", [r.NamespaceDecl("y", "urn:y")],
                             (r.StoreAttribute("id", "1", None, None),), children)
    children.append(G)
    e.children.append(G)
    assert e.children == [H]
    assert repr(e) == "StoreElementObject('x:a', children=1)"
    assert e.extra_namespaces[0].uri == "urn:y" and e.attributes[0].value == "1"
    assert e.inclusive_hash == H and e.inclusive_hash is not e.inclusive_hash
    with pytest.raises(AttributeError):
        e.local_name = "b"


def test_reprs():
    assert repr(r.StoreAttribute("id", "v", "urn:x", None)) == "StoreAttribute('id', 'v')"
    assert repr(r.StoreAttribute("id", "v", "urn:x", "p")) == "StoreAttribute('p:id', 'v')"
    assert repr(r.StorePIObject("t", None)) == "StorePIObject('t')"
    assert repr(r.StorePIObject("t", "")) == "StorePIObject('t', '')"
    assert repr(r.StoreTextObject("a" * 40)) == "StoreTextObject('" + "a" * 40 + "')"
    assert repr(r.StoreTextObject("a" * 41)) == "StoreTextObject('" + "a" * 40 + "...')"
    assert repr(r.StoreTextObject("a" * 39 + "é")) == "StoreTextObject('" + "a" * 39 + "...')"
    assert repr(r.StoreCommentObject("c" * 50)) == "StoreCommentObject('" + "c" * 50 + "')"
    assert repr(r.StoreAuthor("Ann", "e")) == "StoreAuthor('Ann', 'e')"
    assert repr(r.NamespaceDecl("p", "u")) == "NamespaceDecl('p', 'u')"
    assert repr(r.StoreDocumentObject(H, [G])) == f"StoreDocumentObject(root={H.prefixed}, prologue=1)"
    assert repr(r.StoreTreeEntry("a.xml", H)) == f"StoreTreeEntry('a.xml', {H.prefixed})"
    assert repr(r.StoreTreeObject([])) == "StoreTreeObject(entries=0)"
    author = r.StoreAuthor("Ann", "e")
    assert repr(r.StoreCommitObject(H, (G,), author, "not a date", "m")) == (
        f"StoreCommitObject(tree={H.prefixed}, parents=1, message='m')")
    assert repr(r.StoreTagObject(H, "v1", author, "x", "m")) == f"StoreTagObject('v1', target={H.prefixed})"


def test_signatures_and_docs():
    assert str(inspect.signature(r.StoreAttribute)) == "(local_name, value, namespace_uri, namespace_prefix)"
    assert r.StoreElementObject.__text_signature__ == (
        "(local_name, inclusive_hash, namespace_uri=None, namespace_prefix=None, extra_namespaces=..., "
        "attributes=..., children=...)")
    assert r.StoreTextObject.__doc__ == "A text node (character data) in the Merkle DAG."
    assert r.StoreCommitObject.__doc__.startswith("A commit object with parent references.\n\nTimestamps")
    assert r.StoreCommitObject.timestamp.__doc__ == "ISO 8601 timestamp string."
    assert r.StoreObject.as_pi.__doc__ == "Return the inner `StorePIObject`, or `None` if this is not a PI."
    with pytest.raises(TypeError):
        r.StoreObject()


@pytest.mark.parametrize("call, argument", [
    (lambda: r.StoreTextObject(None), "content"),
    (lambda: r.StoreElementObject("a", "sha256:x"), "inclusive_hash"),
    (lambda: r.StoreElementObject("a", H, children="ab"), "children"),
    (lambda: r.StoreElementObject("a", H, children={H}), "children"),
    (lambda: r.StoreElementObject("a", H, children=[H, "x"]), "children"),
    (lambda: r.StoreElementObject("a", H, attributes=[("id", "1")]), "attributes"),
    (lambda: r.StoreCommitObject(H, [], r.Author("a", "b"), "t", "m"), "author"),
    (lambda: r.StoreTagObject(H, "n", ("a", "b"), "t", "m"), "tagger"),
    (lambda: r.StoreDocumentObject(H, prologue="x"), "prologue"),
    (lambda: r.StoreTreeObject([("a", H)]), "entries"),
    (lambda: r.StorePIObject(1, None), "target"),
])
def test_wrong_arguments_name_the_parameter(call, argument):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith("argument '" + argument + "'")


def test_missing_arguments():
    with pytest.raises(TypeError):
        r.StoreAttribute("a", "b", None)
    with pytest.raises(TypeError):
        r.StoreTextObject()


def test_instances_compare_by_identity():
    assert r.StoreTextObject("x") != r.StoreTextObject("x")
