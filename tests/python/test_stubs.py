"""The type stubs shipped with the package: generated from the module's own
signatures and typed throughout, one entry per public name, found where type
checkers look and in agreement with the module at run time."""

import ast
import importlib
import inspect
import os
import pathlib
import subprocess
import sys
import types

import pytest

from conftest import PACKAGE_ROOT, ROOT, python_env

import korvane
from korvane import _korvane

sys.path.insert(0, str(ROOT / "python" / "stubs"))
generate = importlib.import_module("generate")

SOURCE_PACKAGE = ROOT / "python" / "korvane"
MODULES = generate.modules()


def test_shipped_stubs_are_those_the_module_generates():
    for relative, text in generate.stubs().items():
        assert (SOURCE_PACKAGE / relative).read_text() == text, relative


def stub_tree(dotted):
    return ast.parse((SOURCE_PACKAGE / generate.STUB_FILES[dotted]).read_text())


def defined(body):
    names = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
        elif isinstance(node, ast.ImportFrom):
            names.update((alias.asname or alias.name, node) for alias in node.names)
    return names


@pytest.mark.parametrize("dotted", MODULES, ids=lambda d: d or "top")
def test_every_public_name_has_a_stub_entry(dotted):
    module = MODULES[dotted]
    entries = defined(stub_tree(dotted).body)
    for name in module.__all__:
        assert name in entries, name
        value = getattr(module, name)
        if not isinstance(value, type) or issubclass(value, BaseException):
            continue
        members = defined(entries[name].body)
        public = [m for m in vars(value) if not m.startswith("_")]
        assert all(m in members for m in public), (name, public, sorted(members))


def test_the_built_package_carries_the_stubs_and_marker():
    package = PACKAGE_ROOT / "korvane"
    assert (package / "py.typed").is_file()
    for relative in generate.STUB_FILES.values():
        assert (package / relative).is_file(), relative
    # The stub directory does not hide the extension module.
    assert pathlib.Path(_korvane.__file__).suffix == ".so"


def test_the_asyncio_class_is_reached_by_the_path_its_docstring_gives():
    assert "`korvane.repo.aio`" in _korvane.repo.aio.Repo.__doc__
    from korvane.repo.aio import Repo
    from korvane.repo import MemoryStore
    assert Repo is _korvane.repo.aio.Repo and MemoryStore is _korvane.repo.MemoryStore
    assert korvane.repo.aio is _korvane.repo.aio


def methods_of(module):
    for name in module.__all__:
        cls = getattr(module, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for member in vars(cls):
            if member == "__init__" or not member.startswith("_"):
                function = getattr(cls, member)
                if callable(function) and not isinstance(vars(cls)[member], staticmethod):
                    yield f"{name}.{member}", function


@pytest.mark.parametrize("dotted", MODULES, ids=lambda d: d or "top")
def test_inspect_shows_every_parameter_of_every_method(dotted):
    for where, function in methods_of(MODULES[dotted]):
        unbound = list(inspect.signature(function).parameters)
        bound = list(inspect.signature(types.MethodType(function, object())).parameters)
        assert unbound[:1] == ["self"] and bound == unbound[1:], where
    assert list(inspect.signature(_korvane.repo.Repo(_korvane.repo.MemoryStore()).query).parameters) == [
        "xpath", "mode"]


def mypy(*args, cwd, env):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True,
                          env=dict(env, MYPYPATH=str(PACKAGE_ROOT)), cwd=cwd, timeout=600)


# A user's program, typed throughout, over every class a user makes or gets.
TYPED_PROGRAM = '''
import asyncio
import korvane.repo.aio
from korvane import KnowledgeModel, QueryResult, RepoError
from korvane.repo import Author, CommitObject, FileChange, MemoryStore, Repo, SqliteStore, StoreObject
from korvane.repo import ComplianceResult, run_store_compliance, ComplianceMemoryStore
from korvane.xml import ContentHash


def history(repo: Repo, text: str) -> list[CommitObject]:
    doc: ContentHash = repo.import_xml(text)
    tree = repo.build_tree([("a.xml", doc)])
    head = repo.commit("main", tree, Author("Ann", "ann@example.org"), "first")
    changes: list[FileChange] = repo.diff_trees(tree, tree)
    assert not changes and repo.export_xml(doc).startswith("<")
    return repo.log(head, limit=None)


async def branches(store: SqliteStore) -> list[tuple[str, ContentHash]]:
    repo = korvane.repo.aio.Repo(store)
    result: QueryResult = await repo.query("//a", mode="count")
    count: int | None = result.count
    assert count is None or count >= 0
    return await repo.list_branches()


def kind(store: ComplianceMemoryStore, h: ContentHash) -> str | None:
    found: StoreObject | None = store.get(h)
    element = found.as_element() if found else None
    return element.local_name if element else None


def run() -> list[ComplianceResult]:
    try:
        commits = history(Repo(MemoryStore()), "<a/>")
    except RepoError as e:
        print(str(e))
        commits = []
    print([c.message for c in commits], asyncio.run(branches(SqliteStore.open_in_memory())))
    print(KnowledgeModel(".").files, ContentHash.from_canonical(b"x").hex)
    return run_store_compliance(ComplianceMemoryStore, seed=1)
'''

# Calls a type checker must refuse, one a line.
WRONG_CALLS = '''
from korvane.repo import Author, MemoryStore, Repo
from korvane.xml import ContentHash
repo = Repo(MemoryStore())
repo.import_xml(1)
repo.query("//a", "xml")
repo.commit("main", ContentHash.from_hex("sha256:00"), ("Ann", "ann@example.org"), "m")
ContentHash.from_bytes("00")
n: int = repo.query("//a").count
Repo(object())
'''


def test_a_typed_program_checks_under_mypy_strict_and_wrong_calls_do_not(tmp_path):
    (tmp_path / "typed.py").write_text(TYPED_PROGRAM)
    (tmp_path / "wrong.py").write_text(WRONG_CALLS)
    # mypy reads the stubs only; it does not load the module.
    done = mypy("mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "typed.py", cwd=tmp_path, env=os.environ)
    assert (done.returncode, done.stdout) == (0, "Success: no issues found in 1 source file\n")
    done = mypy("mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "wrong.py", cwd=tmp_path, env=os.environ)
    lines = sorted({int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line})
    assert lines == list(range(5, 11)), done.stdout


def test_the_stubs_agree_with_the_module_at_run_time():
    done = mypy("mypy.stubtest", "korvane._korvane", "--allowlist", str(ROOT / "python" / "stubs" / "allowlist.txt"),
                cwd=ROOT, env=python_env())
    assert (done.returncode, done.stdout) == (0, "Success: no issues found in 4 modules\n")
