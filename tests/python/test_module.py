import inspect
import sys

import pytest

import korvane
from korvane import _korvane as k

TOP_NAMES = [
    "KorvaneError", "XmlError", "SpecError", "RepoError", "QueryResult",
    "ValidationResult", "ValidationError", "DriftReport", "MappingDrift", "DriftStatus",
    "CoverageReport", "ArtifactCoverage", "FileCoverage", "ConnectivityReport", "HubNode",
    "BridgeNode", "Cycle", "FixReport", "FixResult", "KnowledgeModel", "xml", "repo", "cli_main",
]


def test_top_module_all_in_registration_order():
    assert k.__all__ == [n for n in TOP_NAMES if hasattr(k, n)]
    assert k.xml.__all__ == ["ContentHash"]


def test_submodules_are_in_sys_modules():
    assert sys.modules["korvane._korvane.xml"] is k.xml
    assert k.xml.__name__ == "xml"


def test_exception_hierarchy():
    assert issubclass(k.RepoError, k.KorvaneError)
    assert issubclass(k.KorvaneError, Exception)
    for name in ["KorvaneError", "XmlError", "SpecError", "RepoError"]:
        cls = getattr(k, name)
        assert cls.__module__ == "_korvane"
        assert cls.__name__ == name
        assert cls.__doc__ is None
    for name in ["XmlError", "SpecError"]:
        assert issubclass(getattr(k, name), k.KorvaneError)


def test_classes_have_bare_names_and_cannot_be_subclassed():
    for cls in [k.QueryResult, k.xml.ContentHash]:
        assert cls.__qualname__ == cls.__name__
        assert "." not in repr(cls).split("'")[1]
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        with pytest.raises(TypeError):
            cls()


def test_properties_have_no_docstrings_but_the_timestamps():
    modules = [k, k.xml, k.repo, k.repo.aio]
    classes = {c for m in modules for c in vars(m).values() if isinstance(c, type) and not issubclass(c, BaseException)}
    documented = {(cls.__name__, name): prop.__doc__ for cls in classes
                  for name, prop in vars(cls).items() if isinstance(prop, property) and prop.__doc__ is not None}
    assert documented == {("StoreCommitObject", "timestamp"): "ISO 8601 timestamp string.",
                          ("StoreTagObject", "timestamp"): "ISO 8601 timestamp string."}


def test_package_reexports_the_module():
    assert korvane.cli_main is k.cli_main
    assert korvane.__all__ == k.__all__


def test_cli_main_signature_and_doc():
    assert str(inspect.signature(k.cli_main)) == "()"
    assert k.cli_main.__doc__ == "Run the korvane CLI, parsing arguments from sys.argv."
