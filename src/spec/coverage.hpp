// Coverage: how completely a spec is tied to code, on the spec side (nodes
// mapped, exempt, unmapped) and on the code side (lines the ranges cover).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "spec/artifact.hpp"
#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::coverage {

// By line count: Precise up to 30, Moderate up to 100, Broad above.
enum class CoverageStrength { Precise, Moderate, Broad };

std::string_view display(CoverageStrength strength);  // "precise", "moderate", "broad"
CoverageStrength strength_of(std::uint64_t line_count);

struct ArtifactCoverage {
  std::string mapping_id;
  std::string artifact_path;  // as written
  CoverageStrength strength;
  std::uint64_t line_count;

  friend bool operator==(const ArtifactCoverage&, const ArtifactCoverage&) = default;
};

// Lines that mappings cover, numbered as written (not clipped to the file).
struct CoveredRange {
  std::vector<std::string> mapping_ids;
  std::uint64_t start_line;
  std::uint64_t end_line;

  friend bool operator==(const CoveredRange&, const CoveredRange&) = default;
};

// A run of non-blank lines that no range covers.
struct UncoveredRange {
  std::uint64_t start_line;
  std::uint64_t end_line;
  std::uint64_t line_count;

  friend bool operator==(const UncoveredRange&, const UncoveredRange&) = default;
};

struct FileCoverage {
  std::string file_path;  // the artifact path as the mappings write it
  std::uint64_t total_lines;
  std::uint64_t covered_lines;  // covered non-blank lines
  double coverage_percent;
  std::vector<CoveredRange> covered_ranges;  // by start line, then end line
  std::vector<UncoveredRange> uncovered_ranges;

  friend bool operator==(const FileCoverage&, const FileCoverage&) = default;
};

struct CoverageReport {
  std::string spec_name;
  std::uint64_t total_nodes = 0;
  std::uint64_t mapped_nodes = 0;
  std::uint64_t exempt_nodes = 0;
  std::vector<std::string> unmapped_nodes;  // ascending
  std::vector<ArtifactCoverage> artifact_coverages;  // one per mapping, in reading order
  std::vector<FileCoverage> file_coverages;  // by file_path, byte order
};

// Coverage of every index under `path`; `code_path`, when given and not
// empty, keeps only artifact paths containing it. Artifact files that can't
// be read only lose their FileCoverage. Fails with Io, Xml or the errors of
// discovery, with no partial report.
Result<CoverageReport> analyze_coverage(const path::Path& path, const std::optional<std::string>& code_path);

// Adds the `id` and `xml:id` values of elements outside the artifact namespace.
void collect_node_ids(xmlNode* node, std::unordered_set<std::string>& ids);

// Adds the `node` value of every `art:exempt`.
void collect_exempt_nodes(xmlNode* node, std::unordered_set<std::string>& ids);

// Lines a mapping's ranges span: per range with both numbers, end − start + 1
// with a start of 0 read as 1 and a reversed range counting 1; saturating.
std::uint64_t line_count(const artifact::ArtifactMapping& mapping);

}  // namespace korvane_spec::coverage
