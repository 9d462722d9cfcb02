import inspect
import os
import pathlib
import shutil

import pytest

import korvane._korvane as k

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tally"


@pytest.fixture
def spec(tmp_path):
    shutil.copytree(EXAMPLE, tmp_path / "tally")
    return tmp_path / "tally" / "spec"


def test_model_from_directory(spec, monkeypatch):
    model = k.KnowledgeModel(str(spec))
    assert model.name == "spec"
    assert len(model.files) == 5 and all(os.path.isabs(f) for f in model.files)
    assert model.files is not model.files and model.files == model.files
    assert repr(model) == "KnowledgeModel('spec', files=5)"
    assert model.schema_dir is None
    monkeypatch.chdir(spec.parent)
    relative = k.KnowledgeModel("spec")
    assert (relative.name, relative.files) == (model.name, model.files)
    by_index = k.KnowledgeModel(str(spec / "index.xml"))
    assert by_index.name == "index.xml" and by_index.files == model.files
    with pytest.raises(AttributeError):
        model.name = "x"


def test_signatures():
    assert str(inspect.signature(k.KnowledgeModel)) == "(path, repo_root=None)"
    assert k.KnowledgeModel.query.__text_signature__ == '(self, xpath, *, mode="xml")'
    assert k.KnowledgeModel.coverage.__text_signature__ == "(self, code_path=None)"
    assert k.KnowledgeModel.validate.__text_signature__ == "(self)"


def test_construction_errors(tmp_path):
    with pytest.raises(k.SpecError, match="^invalid path: "):
        k.KnowledgeModel(str(tmp_path / "missing"))
    with pytest.raises(k.SpecError) as info:
        k.KnowledgeModel(str(tmp_path))
    assert str(info.value) == "no index files found in " + str(tmp_path.resolve())
    with pytest.raises(TypeError, match="^argument 'path'"):
        k.KnowledgeModel(tmp_path)
    with pytest.raises(TypeError, match="^argument 'repo_root'"):
        k.KnowledgeModel(str(tmp_path), 3)
    # A NUL would cut the path short and name the model directory itself.
    (tmp_path / "spec").mkdir()
    (tmp_path / "spec" / "index.xml").write_text("<index/>")
    with pytest.raises(k.SpecError) as info:
        k.KnowledgeModel(str(tmp_path / "spec") + "\0elsewhere")
    assert str(info.value) == "invalid path: file name contained an unexpected NUL byte"
    # So would one in repo_root, and drift would read the files of another directory.
    with pytest.raises(k.SpecError) as info:
        k.KnowledgeModel(str(tmp_path / "spec"), repo_root=str(tmp_path) + "\0elsewhere")
    assert str(info.value) == "invalid path: file name contained an unexpected NUL byte"


def test_reports(spec):
    model = k.KnowledgeModel(str(spec), repo_root=str(spec.parent))
    valid = model.validate()
    assert (valid.spec_name, valid.file_count, valid.is_valid, valid.errors) == ("spec", 5, True, [])
    drift = model.check_drift()
    assert drift.total_mappings == 3 and drift.drifted_count == 0
    status = drift.mapping_drifts[0].status
    assert status.kind == "clean"
    assert (status.stored_hash, status.current_hash, status.artifact_path, status.reason) == (None,) * 4
    assert drift.mapping_drifts[0].status is not drift.mapping_drifts[0].status
    coverage = model.coverage()
    assert coverage.total_nodes > 0
    assert {a.strength for a in coverage.artifact_coverages} <= {"precise", "moderate", "broad"}
    assert [f.file_path for f in model.coverage(None).file_coverages] == [f.file_path for f in coverage.file_coverages]
    assert 0.0 <= coverage.file_coverages[0].coverage_percent <= 100.0
    graph = model.connectivity()
    assert graph.node_count == 6 and isinstance(graph.density, float)
    assert graph.hub_nodes[0] is not graph.hub_nodes[0]
    assert graph.hub_nodes[0].id == graph.hub_nodes[0].id
    assert model.fix_node_hashes().fixed_count == 0
    assert model.fix_artifact_hashes().results == []
    assert model.query("count(//*)", mode="count").kind == "count"


def test_drift_and_fix_report_changes(spec):
    source = spec.parent / "src" / "tally.c"
    source.write_text("changed\n" * 40)
    model = k.KnowledgeModel(str(spec), repo_root=str(spec.parent))
    drifted = [d for d in model.check_drift().mapping_drifts if d.status.kind == "artifact_drifted"]
    assert drifted and drifted[0].status.artifact_path and drifted[0].status.reason is None
    fixed = model.fix_artifact_hashes()
    assert fixed.fixed_count == len(fixed.results) > 0
    assert fixed.results[0].new_hash.startswith("sha256:")
    assert model.check_drift().drifted_count == 0


def test_model_reads_disk_again(spec):
    model = k.KnowledgeModel(str(spec))
    (spec / "extra.xml").write_text("<p:prose xmlns:p='urn:korvane:prose'><p:section id='extra-node'/></p:prose>")
    index = spec / "index.xml"
    index.write_text(index.read_text().replace("</spec:korvane>", '<file href="extra.xml"/></spec:korvane>'))
    assert len(model.files) == 5
    assert model.validate().file_count == 6
    assert "extra-node" in model.combined_xml


def test_query_errors(spec):
    model = k.KnowledgeModel(str(spec))
    with pytest.raises(ValueError, match="^invalid query mode: json"):
        model.query("//x", mode="json")
    with pytest.raises(k.SpecError):
        model.query("//(")
    with pytest.raises(TypeError, match="^argument 'code_path'"):
        model.coverage(3)
    with pytest.raises(TypeError):
        model.query("//x", "count")


def test_report_classes_are_read_only_records(spec):
    for name in ["ValidationResult", "ValidationError", "DriftReport", "MappingDrift", "DriftStatus",
                 "CoverageReport", "ArtifactCoverage", "FileCoverage", "ConnectivityReport", "HubNode",
                 "BridgeNode", "Cycle", "FixReport", "FixResult"]:
        cls = getattr(k, name)
        assert cls.__name__ == name and cls.__doc__ is None
        with pytest.raises(TypeError):
            cls()
    (spec / "prose.xml").write_text("<broken")
    result = k.KnowledgeModel(str(spec)).validate()
    assert not result.is_valid
    error = result.errors[0]
    assert repr(error) == "ValidationError('" + error.message + "')"
    with pytest.raises(AttributeError):
        error.message = "x"
    with pytest.raises(AttributeError):
        result.is_valid = True
