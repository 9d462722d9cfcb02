// The read-only report classes of the specification model.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spec/connectivity.hpp"
#include "spec/coverage.hpp"
#include "spec/drift.hpp"
#include "spec/fix.hpp"
#include "spec/validate.hpp"

namespace korvane_py::spec::types {

namespace py = pybind11;

struct ValidationError {
  std::string message;
};
// from() sets is_valid to true exactly when errors is empty; code that fills the struct in another
// way has to keep the two in step.
struct ValidationResult {
  std::string spec_name;
  std::uint64_t file_count;
  std::vector<ValidationError> errors;
  bool is_valid;
  static ValidationResult from(korvane_spec::validate::ValidationResult result);
};

// The kind is "clean", "spec_drifted", "artifact_drifted" or "unavailable" and decides which
// optionals hold a value: none for clean, both hashes for the two drifted kinds, artifact_path
// only for artifact_drifted, and reason only for unavailable.
struct DriftStatus {
  std::string kind;
  std::optional<std::string> stored_hash, current_hash, artifact_path, reason;
};
struct MappingDrift {
  std::string mapping_id;
  DriftStatus status;
};
struct DriftReport {
  std::string spec_name;
  // Filled by position and of the same type: swapping these two names would still compile and
  // silently exchange their values.
  std::uint64_t total_mappings, drifted_count;
  std::vector<MappingDrift> mapping_drifts;
  static DriftReport from(korvane_spec::drift::DriftReport report);
};

struct ArtifactCoverage {
  // The strength is the model's display text, not its enumerator.
  std::string mapping_id, artifact_path, strength;
  std::uint64_t line_count;
};
struct FileCoverage {
  std::string file_path;
  std::uint64_t total_lines, covered_lines;
  double coverage_percent;
};
struct CoverageReport {
  std::string spec_name;
  std::uint64_t total_nodes, mapped_nodes, exempt_nodes;
  std::vector<std::string> unmapped_nodes;
  std::vector<ArtifactCoverage> artifact_coverages;
  std::vector<FileCoverage> file_coverages;
  static CoverageReport from(korvane_spec::coverage::CoverageReport report);
};

using HubNode = korvane_spec::connectivity::HubNode;
using BridgeNode = korvane_spec::connectivity::BridgeNode;
// Separate from the model's cycle type, so from() copies the flag and moves the nodes for each
// one.
struct Cycle {
  std::vector<std::string> nodes;
  bool has_acyclic_violation;
};
struct ConnectivityReport {
  std::string spec_name;
  std::uint64_t node_count, edge_count;
  double density;
  std::vector<std::vector<std::string>> components;
  std::vector<std::string> isolated_nodes;
  std::vector<HubNode> hub_nodes;
  std::vector<BridgeNode> bridge_nodes;
  std::vector<Cycle> cycles;
  std::uint64_t acyclic_violations;
  static ConnectivityReport from(korvane_spec::connectivity::ConnectivityReport report);
};

using FixResult = korvane_spec::fix::FixResult;
// Both counts are carried over from the model; neither is derived from the length of results.
struct FixReport {
  std::string spec_name;
  std::uint64_t total_mappings, fixed_count;
  std::vector<FixResult> results;
  static FixReport from(korvane_spec::fix::FixReport report);
};

// Adds the fourteen classes to the top module, ValidationResult to FixResult.
void register_classes(py::module_ module);

}  // namespace korvane_py::spec::types
