"""What a commit stores is what the file holds: comments and namespace
declarations survive other files that differ only in them, through the
`korvane` executable."""
import os
import pathlib
import subprocess

import pytest

pytestmark = pytest.mark.programs

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = BUILD / "korvane"
CLEAN = "On branch main\nnothing to commit, working tree clean\n"


@pytest.fixture
def wc(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("GIT_CONFIG_GLOBAL", str(tmp_path / "no-gitconfig"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "a")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "a@x")
    root = tmp_path / "wc"
    root.mkdir()
    assert run(root, "init")[0] == 0
    return root


def run(root, *args):
    done = subprocess.run([str(KORVANE), *args], capture_output=True, text=True, cwd=root, timeout=60)
    return done.returncode, done.stdout, done.stderr


def commit_file(root, name, text, message):
    (root / name).write_text(text)
    assert run(root, "add", name) == (0, f"staged: {name}\n", "")
    status, _, err = run(root, "commit", "-m", message)
    assert (status, err) == (0, "")


def query_root(root, name):
    status, out, err = run(root, "query", "/*", "-f", name)
    assert (status, err) == (0, "")
    return out


@pytest.mark.parametrize(
    "kept, other, shown",
    [
        # A comment inside an element.
        (
            "<doc><note>x<!-- keep me --></note></doc>\n",
            "<note>x</note>\n",
            '<doc xmlns=""><note>x<!-- keep me --></note></doc>',
        ),
        # A namespace that only content uses: changing its URI is a change.
        (
            "<xs:r xmlns:xs='urn:xs' xmlns:f='urn:one'><xs:e type='f:order'/></xs:r>\n",
            "<xs:r xmlns:xs='urn:xs' xmlns:f='urn:two'><xs:e type='f:order'/></xs:r>\n",
            '<xs:r xmlns:xs="urn:xs" xmlns:f="urn:one"><xs:e type="f:order"/></xs:r>',
        ),
        # The default namespace of a prefixed root, for unprefixed references.
        (
            "<xs:r xmlns:xs='urn:xs' xmlns='urn:t'><xs:e type='order'/></xs:r>\n",
            "<xs:r xmlns:xs='urn:xs'><xs:e type='order'/></xs:r>\n",
            '<xs:r xmlns:xs="urn:xs" xmlns="urn:t"><xs:e type="order"/></xs:r>',
        ),
    ],
)
def test_a_later_commit_never_rewrites_an_earlier_one(wc, kept, other, shown):
    commit_file(wc, "a.xml", kept, "one")
    commit_file(wc, "b.xml", other, "two")
    assert shown in query_root(wc, "a.xml")
    assert run(wc, "status") == (0, CLEAN, "")
    # The same files the other way round: the second file still differs.
    (wc / "a.xml").write_text(other)
    assert run(wc, "status") == (0, "On branch main\n\nChanges not staged for commit:\n  modified: a.xml\n", "")


def test_a_changed_namespace_uri_used_only_in_content_shows_in_status(wc):
    commit_file(wc, "s.xsd", "<xs:r xmlns:xs='urn:xs' xmlns:f='urn:one'><xs:e type='f:order'/></xs:r>\n", "one")
    (wc / "s.xsd").write_text("<xs:r xmlns:xs='urn:xs' xmlns:f='urn:two'><xs:e type='f:order'/></xs:r>\n")
    assert "modified: s.xsd" in run(wc, "status")[1]


@pytest.mark.parametrize(
    "text, message",
    [
        ("<a><q:b/></a>", "XML parse error: line 1: Namespace prefix q on b is not defined"),
        ("<a xmlns:p='urn:x' xmlns:q='urn:x' p:x='1' q:x='2'/>",
         "XML parse error: line 1: Namespaced Attribute x in 'urn:x' redefined"),
        ("<repo:tree xmlns:repo='urn:korvane:repository'/>",
         "XML parse error: line 1: element tree is in the namespace urn:korvane:repository of the object forms, "
         "which cannot be imported"),
        ("<a xmlns='rel'/>", "XML error: C14N error: relative namespace URI: rel"),
    ],
)
def test_files_that_cannot_be_stored_faithfully_are_refused(wc, text, message):
    (wc / "bad.xml").write_text(text)
    status, out, err = run(wc, "add", "bad.xml")
    assert status == 1
    assert out == ""
    assert err.endswith(message + "\n"), err
    assert "C14N error :" not in err  # libxml2 prints nothing of its own
