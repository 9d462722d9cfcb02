import asyncio
import inspect
import sys

import pytest

from korvane._korvane import RepoError, repo as r
from korvane._korvane.xml import ContentHash
from repos import repo_factory

ANN = r.Author("Ann", "ann@example.org")
DOC_A = "<a xmlns:p='urn:p'><p:b>one</p:b><b>two</b></a>"
DOC_B = "<b><c/></b>"


@pytest.fixture
def loop():
    loop = asyncio.new_event_loop()
    yield loop
    loop.close()


@pytest.fixture(params=["blocking", "asyncio"])
def make(request, loop):
    return repo_factory(request.param, loop)


@pytest.fixture
def repo(make):
    return make(r.MemoryStore())


def test_submodules_and_names():
    assert sys.modules["korvane._korvane.repo"] is r
    assert sys.modules["korvane._korvane.repo.aio"] is r.aio
    assert r.__name__ == "repo" and r.aio.__name__ == "aio"
    assert r.Repo is not r.aio.Repo and r.Repo.__name__ == r.aio.Repo.__name__ == "Repo"
    assert r.__all__[:7] == ["Repo", "MemoryStore", "SqliteStore", "Author", "CommitObject", "TreeEntry",
                             "FileChange"]
    assert r.__all__[-1] == "aio" and r.aio.__all__ == ["Repo"]


def test_text_signatures_and_reprs():
    sigs = {
        "import_xml": "(self, xml)", "export_xml": "(self, hash)", "build_tree": "(self, entries)",
        "commit": "(self, branch, tree, author, message)", "create_branch": "(self, name, target)",
        "delete_branch": "(self, name)", "list_branches": "(self)",
        "create_tag": "(self, name, target, tagger, message)", "list_tags": "(self)",
        "log": "(self, from_hash, limit=None)", "diff_trees": "(self, a, b)",
        "query": '(self, xpath, *, mode="xml")',
    }
    for cls in [r.Repo, r.aio.Repo]:
        for name, sig in sigs.items():
            assert getattr(cls, name).__text_signature__ == sig
        assert str(inspect.signature(cls)) == "(store)"
    assert r.Repo.__doc__ is None
    assert r.aio.Repo.__doc__ == "Async variant of Repo, exposed as `Repo` in `korvane.repo.aio`."
    assert repr(r.Repo(r.MemoryStore())) == "Repo(...)"
    assert repr(r.aio.Repo(r.SqliteStore.open_in_memory())) == "AsyncRepo(...)"


def test_import_export_round_trip(repo):
    h = repo.import_xml(DOC_A)
    assert repo.import_xml(DOC_A) == h
    text = repo.export_xml(h)
    assert text.startswith("<?xml") and "two" in text


def test_commits_branches_and_log(repo):
    tree = repo.build_tree([("a.xml", repo.import_xml(DOC_A))])
    first = repo.commit("main", tree, ANN, "first")
    second = repo.commit("main", tree, ANN, "second")
    assert repo.list_branches() == [("main", second)]
    history = repo.log(second)
    assert [c.message for c in history] == ["second", "first"]
    assert history[0].parents == [first] and history[1].parents == []
    assert history[0].tree == tree
    assert history[0].author.name == "Ann" and history[0].author.email == "ann@example.org"
    assert history[0].timestamp.endswith("+00:00")
    assert repo.log(second, 0) == []
    assert len(repo.log(second, limit=None)) == 2
    assert len(repo.log(from_hash=second, limit=1)) == 1


def test_head_follows_last_commit_and_query_uses_it(repo):
    tree_a = repo.build_tree([("a.xml", repo.import_xml(DOC_A))])
    tree_b = repo.build_tree([("b.xml", repo.import_xml(DOC_B))])
    repo.commit("main", tree_a, ANN, "a")
    assert repo.query("count(//b)", mode="count").count == 1
    repo.commit("b", tree_b, ANN, "b")
    assert repo.query("count(//c)", mode="count").count == 1
    assert repo.query("//c", mode="text").values == [""]
    # A prefix that only the document declares works; one that no document declares drops the document.
    repo.commit("main", tree_a, ANN, "a again")
    assert repo.query("//p:b", mode="text").values == ["one"]
    assert repo.query("//q:b", mode="text").values == []


def test_query_results():
    repo = r.Repo(r.MemoryStore())
    tree = repo.build_tree([("a.xml", repo.import_xml(DOC_A))])
    repo.commit("main", tree, ANN, "m")
    count = repo.query("//b", mode="count")
    assert (count.kind, count.count, count.values) == ("count", 1, None)
    assert repr(count) == "QueryResult(count=1)"
    xml = repo.query("//*")
    assert xml.kind == "xml" and xml.count is None and len(xml.values) == 3
    assert repr(xml) == "QueryResult(kind='xml', values=3)"
    assert xml.values is not xml.values
    empty = repo.query("//none", mode="text")
    assert (empty.kind, empty.count, empty.values) == ("text", None, [])
    with pytest.raises(AttributeError):
        count.count = 2


def test_tags_and_branch_operations(repo):
    tree = repo.build_tree([])
    commit = repo.commit("main", tree, ANN, "m")
    assert repo.create_tag("beta", commit, ANN, "tagged") is None
    [(name, target)] = repo.list_tags()
    assert name == "beta" and target != commit
    assert repo.create_branch("feature", commit) is None
    assert sorted(b for b, _ in repo.list_branches()) == ["feature", "main"]
    assert repo.delete_branch("feature") is None
    assert repo.delete_branch("never") is None
    assert [b for b, _ in repo.list_branches()] == ["main"]


def test_diff_trees(repo):
    a, b = repo.import_xml(DOC_A), repo.import_xml(DOC_B)
    old = repo.build_tree([("keep.xml", a), ("gone.xml", a), ("change.xml", a)])
    new = repo.build_tree([("keep.xml", a), ("change.xml", b), ("new.xml", b)])
    changes = {c.path: c for c in repo.diff_trees(old, new)}
    assert set(changes) == {"gone.xml", "change.xml", "new.xml"}
    assert (changes["new.xml"].kind, changes["new.xml"].old_hash, changes["new.xml"].new_hash) == ("added", None, b)
    assert (changes["gone.xml"].kind, changes["gone.xml"].new_hash) == ("removed", None)
    assert (changes["change.xml"].kind, changes["change.xml"].old_hash, changes["change.xml"].new_hash) == (
        "modified", a, b)


@pytest.mark.parametrize("call, text", [
    (lambda repo, d: repo.query("//b"), "ref error: HEAD not set"),
    (lambda repo, d: repo.diff_trees(d, repo.build_tree([])), "invalid object: expected Tree object"),
    (lambda repo, d: repo.export_xml(ContentHash.from_canonical(b"missing")),
     "object not found: " + ContentHash.from_canonical(b"missing").prefixed),
    (lambda repo, d: repo.log(ContentHash.from_canonical(b"missing")),
     "object not found: " + ContentHash.from_canonical(b"missing").prefixed),
    (lambda repo, d: repo.import_xml("<a>"), "XML parse error: "),
])
def test_repository_errors_are_repo_errors(repo, call, text):
    doc = repo.import_xml(DOC_B)
    with pytest.raises(RepoError) as info:
        call(repo, doc)
    assert str(info.value).startswith(text)
    assert repo.import_xml(DOC_B) == doc  # still usable


@pytest.mark.parametrize("call, argument", [
    (lambda repo, h: repo.import_xml(3), "xml"),
    (lambda repo, h: repo.export_xml(h.prefixed), "hash"),
    (lambda repo, h: repo.log("x"), "from_hash"),
    (lambda repo, h: repo.log(h, "3"), "limit"),
    (lambda repo, h: repo.commit("main", h, ("Ann", "a"), "m"), "author"),
    (lambda repo, h: repo.create_tag("t", h, ("Ann", "a"), "m"), "tagger"),
    (lambda repo, h: repo.build_tree("ab"), "entries"),
    (lambda repo, h: repo.build_tree([["a", h]]), "entries"),
    (lambda repo, h: repo.build_tree([("a", h, h)]), "entries"),
    (lambda repo, h: repo.build_tree([("a", h.hex)]), "entries"),
    (lambda repo, h: repo.build_tree(5), "entries"),
    (lambda repo, h: repo.diff_trees(h, None), "b"),
    (lambda repo, h: repo.query(b"//a"), "xpath"),
    (lambda repo, h: repo.query("//a", mode=1), "mode"),
])
def test_wrong_argument_types_name_the_parameter(call, argument):
    h = ContentHash.from_canonical(b"x")
    for repo in [r.Repo(r.MemoryStore()), r.aio.Repo(r.MemoryStore())]:
        with pytest.raises(TypeError) as info:
            call(repo, h)  # raised at the call, before any loop is needed
        assert str(info.value).startswith("argument '" + argument + "'")


def test_binding_errors_and_modes():
    repo = r.Repo(r.MemoryStore())
    with pytest.raises(TypeError):
        repo.query("//a", "count")
    with pytest.raises(TypeError):
        repo.import_xml()
    with pytest.raises(TypeError):
        repo.import_xml("<a/>", xml="<a/>")
    with pytest.raises(OverflowError):
        repo.log(ContentHash.from_canonical(b""), -1)
    for mode in ["nope", "XML", "count "]:
        with pytest.raises(ValueError) as info:
            repo.query("//a", mode=mode)
        assert str(info.value) == f"invalid query mode: {mode} (expected 'count', 'text', or 'xml')"


def test_result_classes():
    assert repr(ANN) == "Author('Ann', 'ann@example.org')"
    assert repr(r.Author("O'Neil", "e")) == "Author('O'Neil', 'e')"
    with pytest.raises(TypeError) as info:
        r.Author("Ann", 1)
    assert str(info.value).startswith("argument 'email'")
    with pytest.raises(AttributeError):
        ANN.name = "Bob"
    for cls in [r.CommitObject, r.TreeEntry, r.FileChange]:
        with pytest.raises(TypeError):
            cls()
    repo = r.Repo(r.MemoryStore())
    commit = repo.commit("main", repo.build_tree([]), ANN, "m")
    [c] = repo.log(commit)
    assert c.author is not c.author and c.author.name == c.author.name
    assert c.tree is not c.tree and c.tree == c.tree
    assert c.parents is not c.parents


def test_store_classes(tmp_path):
    with pytest.raises(TypeError):
        r.SqliteStore()
    with pytest.raises(TypeError):
        r.MemoryStore(1)
    with pytest.raises(TypeError) as info:
        r.SqliteStore.open(tmp_path / "x.db")
    assert str(info.value).startswith("argument 'path'")
    with pytest.raises(RepoError):
        r.SqliteStore.open(str(tmp_path / "missing" / "x.db"))
    with pytest.raises(RepoError) as info:
        r.SqliteStore.open(str(tmp_path / "x\0.db"))
    assert str(info.value) == f"storage error: nul byte found in provided data at position: {len(str(tmp_path)) + 2}"
    assert list(tmp_path.iterdir()) == []
    for cls in [r.MemoryStore, r.SqliteStore]:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert str(inspect.signature(r.SqliteStore.open)) == "(path)"
    assert r.SqliteStore.open_in_memory.__text_signature__ == "()"
    with pytest.raises(RepoError) as info:
        r.Repo(object())
    assert str(info.value) == "expected MemoryStore or SqliteStore"


def test_what_repositories_share(tmp_path):
    memory = r.MemoryStore()
    one, two = r.Repo(memory), r.aio.Repo(memory)
    h = one.import_xml(DOC_B)
    with pytest.raises(RepoError):
        r.Repo(memory).export_xml(h)
    in_memory = r.SqliteStore.open_in_memory()
    r.Repo(in_memory).create_branch("x", h)
    assert r.Repo(in_memory).list_branches() == []
    on_disk = r.SqliteStore.open(str(tmp_path / "repo.db"))
    r.Repo(on_disk).create_branch("x", h)
    assert r.Repo(on_disk).list_branches() == [("x", h)]

    async def from_asyncio():
        return await r.aio.Repo(on_disk).list_branches()
    assert asyncio.run(from_asyncio()) == [("x", h)]
    del two
