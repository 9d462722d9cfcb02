/*
 * Converts the specification model's reports into the plain structs that Python sees, and
 * registers those structs as classes. Each from() takes its report by value and moves strings and
 * lists out of it, rebuilding only the lists whose element type differs from the model's. The
 * results are filled by position, so the order of values here must follow the order of members in
 * the header. A new field therefore needs a member, a value in from() and an entry in
 * register_classes.
 */
#include "python/spec_types.hpp"

#include <fmt/format.h>

#include "python/record.hpp"

namespace korvane_py::spec::types {

namespace {

// Flattens the variant into one struct with a kind text and optional details. An empty brace
// leaves its optional without a value, so Unavailable with reason "x" becomes kind "unavailable",
// three empty optionals and reason "x". A new alternative in the model fails to compile until
// Visit handles it.
DriftStatus status_of(const korvane_spec::drift::DriftStatus& status) {
  struct Visit {
    DriftStatus operator()(const korvane_spec::drift::Clean&) { return {"clean", {}, {}, {}, {}}; }
    DriftStatus operator()(const korvane_spec::drift::SpecDrifted& s) {
      return {"spec_drifted", s.stored_hash, s.current_hash, {}, {}};
    }
    // The one case that fills artifact_path; the hashes keep the same places as for spec_drifted,
    // so a reader can compare them without looking at the kind.
    DriftStatus operator()(const korvane_spec::drift::ArtifactDrifted& a) {
      return {"artifact_drifted", a.stored_hash, a.current_hash, a.artifact_path, {}};
    }
    DriftStatus operator()(const korvane_spec::drift::Unavailable& u) { return {"unavailable", {}, {}, {}, u.reason}; }
  };
  return std::visit(Visit{}, status);
}

}  // namespace

ValidationResult ValidationResult::from(korvane_spec::validate::ValidationResult result) {
  std::vector<ValidationError> errors;
  for (auto& e : result.errors) errors.push_back({std::move(e.message)});
  // Taken before the return moves the list away: members are initialised in order, so asking
  // errors.empty() inside the braces would look at the moved-from vector and could call a result
  // with two errors valid.
  const bool valid = errors.empty();
  return {std::move(result.spec_name), result.file_count, std::move(errors), valid};
}

DriftReport DriftReport::from(korvane_spec::drift::DriftReport report) {
  std::vector<MappingDrift> drifts;
  // The status is read through a const reference, so its strings are copied while the mapping id
  // is moved. Clean mappings are kept too, with kind "clean".
  for (auto& d : report.mapping_drifts) drifts.push_back({std::move(d.mapping_id), status_of(d.status)});
  return {std::move(report.spec_name), report.total_mappings, report.drifted_count, std::move(drifts)};
}

CoverageReport CoverageReport::from(korvane_spec::coverage::CoverageReport report) {
  std::vector<ArtifactCoverage> artifacts;
  for (auto& a : report.artifact_coverages) {
    // The model's strength value becomes its display text here, so Python compares strings and a
    // changed display text changes what callers see.
    artifacts.push_back({std::move(a.mapping_id), std::move(a.artifact_path),
                         std::string(korvane_spec::coverage::display(a.strength)), a.line_count});
  }
  std::vector<FileCoverage> files;
  for (auto& f : report.file_coverages) {
    // The percentage is passed on as the model computed it, not worked out again from the two line
    // counts.
    files.push_back({std::move(f.file_path), f.total_lines, f.covered_lines, f.coverage_percent});
  }
  return {std::move(report.spec_name), report.total_nodes,        report.mapped_nodes, report.exempt_nodes,
          std::move(report.unmapped_nodes), std::move(artifacts), std::move(files)};
}

ConnectivityReport ConnectivityReport::from(korvane_spec::connectivity::ConnectivityReport report) {
  std::vector<Cycle> cycles;
  // Cycles are rebuilt one by one because the header declares its own Cycle struct; hubs and
  // bridges are aliases of the model's types, so their vectors move over whole below.
  for (auto& c : report.cycles) cycles.push_back({std::move(c.nodes), c.has_acyclic_violation});
  // The violation count comes from the model and is not recounted from the flags of the cycles.
  return {std::move(report.spec_name),   report.node_count,          report.edge_count,
          report.density,                std::move(report.components), std::move(report.isolated_nodes),
          std::move(report.hub_nodes),   std::move(report.bridge_nodes), std::move(cycles),
          report.acyclic_violations};
}

// FixResult is the model's own type, so the results move over without conversion.
FixReport FixReport::from(korvane_spec::fix::FixReport report) {
  return {std::move(report.spec_name), report.total_mappings, report.fixed_count, std::move(report.results)};
}

// Each field ties an attribute name to a struct member. The names are what Python code uses, so
// renaming one breaks callers even where the C++ still compiles.
void register_classes(py::module_ m) {
  Record<ValidationResult>(m, "ValidationResult")
      .field("spec_name", &ValidationResult::spec_name)
      .field("file_count", &ValidationResult::file_count)
      .field("errors", &ValidationResult::errors)
      .field("is_valid", &ValidationResult::is_valid)
      .add();
  // Has its own repr: the message "bad id" shows as ValidationError('bad id').
  Record<ValidationError>(m, "ValidationError")
      .field("message", &ValidationError::message)
      .repr([](const ValidationError& e) { return fmt::format("ValidationError('{}')", e.message); })
      .add();
  Record<DriftReport>(m, "DriftReport")
      .field("spec_name", &DriftReport::spec_name)
      .field("total_mappings", &DriftReport::total_mappings)
      .field("drifted_count", &DriftReport::drifted_count)
      .field("mapping_drifts", &DriftReport::mapping_drifts)
      .add();
  Record<MappingDrift>(m, "MappingDrift")
      .field("mapping_id", &MappingDrift::mapping_id)
      .field("status", &MappingDrift::status)
      .add();
  Record<DriftStatus>(m, "DriftStatus")
      .field("kind", &DriftStatus::kind)
      .field("stored_hash", &DriftStatus::stored_hash)
      .field("current_hash", &DriftStatus::current_hash)
      .field("artifact_path", &DriftStatus::artifact_path)
      .field("reason", &DriftStatus::reason)
      .add();
  Record<CoverageReport>(m, "CoverageReport")
      .field("spec_name", &CoverageReport::spec_name)
      .field("total_nodes", &CoverageReport::total_nodes)
      .field("mapped_nodes", &CoverageReport::mapped_nodes)
      .field("exempt_nodes", &CoverageReport::exempt_nodes)
      .field("unmapped_nodes", &CoverageReport::unmapped_nodes)
      .field("artifact_coverages", &CoverageReport::artifact_coverages)
      .field("file_coverages", &CoverageReport::file_coverages)
      .add();
  Record<ArtifactCoverage>(m, "ArtifactCoverage")
      .field("mapping_id", &ArtifactCoverage::mapping_id)
      .field("artifact_path", &ArtifactCoverage::artifact_path)
      .field("strength", &ArtifactCoverage::strength)
      .field("line_count", &ArtifactCoverage::line_count)
      .add();
  Record<FileCoverage>(m, "FileCoverage")
      .field("file_path", &FileCoverage::file_path)
      .field("total_lines", &FileCoverage::total_lines)
      .field("covered_lines", &FileCoverage::covered_lines)
      .field("coverage_percent", &FileCoverage::coverage_percent)
      .add();
  Record<ConnectivityReport>(m, "ConnectivityReport")
      .field("spec_name", &ConnectivityReport::spec_name)
      .field("node_count", &ConnectivityReport::node_count)
      .field("edge_count", &ConnectivityReport::edge_count)
      .field("density", &ConnectivityReport::density)
      .field("components", &ConnectivityReport::components)
      .field("isolated_nodes", &ConnectivityReport::isolated_nodes)
      .field("hub_nodes", &ConnectivityReport::hub_nodes)
      .field("bridge_nodes", &ConnectivityReport::bridge_nodes)
      .field("cycles", &ConnectivityReport::cycles)
      .field("acyclic_violations", &ConnectivityReport::acyclic_violations)
      .add();
  // This class and BridgeNode bind the model's structs directly, so renaming a member there breaks
  // the build here.
  Record<HubNode>(m, "HubNode")
      .field("id", &HubNode::id)
      .field("in_degree", &HubNode::in_degree)
      .field("out_degree", &HubNode::out_degree)
      .field("total_degree", &HubNode::total_degree)
      .add();
  Record<BridgeNode>(m, "BridgeNode").field("id", &BridgeNode::id).field("centrality", &BridgeNode::centrality).add();
  Record<Cycle>(m, "Cycle")
      .field("nodes", &Cycle::nodes)
      .field("has_acyclic_violation", &Cycle::has_acyclic_violation)
      .add();
  Record<FixReport>(m, "FixReport")
      .field("spec_name", &FixReport::spec_name)
      .field("total_mappings", &FixReport::total_mappings)
      .field("fixed_count", &FixReport::fixed_count)
      .field("results", &FixReport::results)
      .add();
  // Also the model's own struct, bound without a copy type in between.
  Record<FixResult>(m, "FixResult")
      .field("mapping_id", &FixResult::mapping_id)
      .field("old_hash", &FixResult::old_hash)
      .field("new_hash", &FixResult::new_hash)
      .add();
}

}  // namespace korvane_py::spec::types
