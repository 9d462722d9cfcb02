"""The type stubs shipped with the package: generated from the module's own
signatures, one entry per public name, and found where type checkers look."""

import ast
import importlib
import pathlib
import sys

import pytest

from conftest import PACKAGE_ROOT, ROOT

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
