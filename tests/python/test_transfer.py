"""Push, pull and clone of nested documents edited at random depths, over ws:// and a file remote."""
import os
import random
import re

import pytest

from test_serve import Server, Ws, korvane, text_hash, write_config

pytestmark = pytest.mark.programs

ROUNDS = int(os.environ.get("KORVANE_PROP_CASES", "6"))


def nested(rng, depth=0):
    """A random nested element of few names and texts, so that equal subtrees repeat."""
    count = 0 if depth >= 4 else rng.randrange(1 if depth < 3 else 0, 4)
    children = [nested(rng, depth + 1) for _ in range(count)]
    return [rng.choice("abcd"), f"t{rng.randrange(3)}", children]


def edit(rng, node, text):
    """Changes the text of the node at the end of a random path."""
    while node[2] and rng.randrange(4):
        node = rng.choice(node[2])
    node[1] = text


def xml(node):
    return f"<{node[0]}>{node[1]}{''.join(xml(c) for c in node[2])}</{node[0]}>"


def save(wc, node, message):
    (wc / "d.xml").write_text(xml(node))
    korvane("add", "d.xml", cwd=wc)
    korvane("commit", "-m", message, cwd=wc)


def holds(wc, node):
    """The working copy's file is the document as checkout writes it."""
    text = xml(node).replace(">", ' xmlns="">', 1)
    assert (wc / "d.xml").read_text() == f'<?xml version="1.0"?>\n{text}\n'


def exercise(tmp_path, source, token, seed):
    """Two working copies take turns editing one document and sharing it through `source`."""
    rng = random.Random(seed)
    extra = ["--token", token] if token else []
    a = tmp_path / "a"
    a.mkdir()
    korvane("init", cwd=a)
    korvane("remote", "add", "origin", source, *extra, cwd=a)
    document = nested(rng)
    save(a, document, "v0")
    korvane("push", cwd=a)
    korvane("clone", source, "b", *extra, cwd=tmp_path)
    b = tmp_path / "b"
    holds(b, document)
    writer, reader = a, b
    for round in range(ROUNDS):
        edit(rng, document, f"edit {round}")
        save(writer, document, f"v{round + 1}")
        korvane("push", cwd=writer)
        korvane("pull", cwd=reader)
        holds(reader, document)
        writer, reader = reader, writer
    korvane("clone", source, "c", *extra, cwd=tmp_path)
    holds(tmp_path / "c", document)


def test_every_edit_of_a_nested_document_travels_through_a_file_remote(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    exercise(tmp_path, str(tmp_path / "hub.db"), None, seed=1)


def test_every_edit_of_a_nested_document_travels_through_a_server(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    write_config(tmp_path / "cfg.yaml", "secret", {"hub": "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        exercise(tmp_path, server.url + "/hub", "secret", seed=2)


def test_a_server_refuses_refs_to_objects_it_lacks_and_unsound_ref_names(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    write_config(tmp_path / "cfg.yaml", "secret", {"hub": "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        a = tmp_path / "a"
        a.mkdir()
        korvane("init", cwd=a)
        korvane("remote", "add", "origin", server.url + "/hub", "--token", "secret", cwd=a)
        save(a, ["r", "one", []], "v1")
        korvane("push", cwd=a)
        ws = Ws(server.url, "secret")
        nothing = text_hash("nothing")
        name, body = ws.request("SetRef", repo="hub", name="refs/heads/broken", hash=nothing)
        assert (name, body["message"]) == (
            "Error", f"ref error: cannot set refs/heads/broken: object {nothing} is not in the repository")
        name, body = ws.request("CasRef", repo="hub", name="refs/heads/main", expected=None, new=nothing)
        assert name == "Error"
        name, body = ws.request("SetRef", repo="hub", name="main", hash=nothing)
        assert (name, body["message"]) == ("Error", "ref error: invalid ref name: neither HEAD nor under refs/")
        ws.close()
        # Nothing was stored that would make a clone fail.
        korvane("clone", server.url + "/hub", "b", "--token", "secret", cwd=tmp_path)
        holds(tmp_path / "b", ["r", "one", []])
