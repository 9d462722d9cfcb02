/*
 * Measures how well artifact mappings tie spec nodes to files and how much of those files the
 * mapped lines cover. read_index gathers node ids, exemptions and mappings from each index into
 * one SpecSide, and analyze_coverage compares those sets for the spec side. For the file side it
 * regroups the mappings by artifact path, then reads the resolved files and marks their lines.
 * Grouping waits until all indexes are read, so mappings from different indexes to one path share
 * a group.
 */
#include "spec/coverage.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/text.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::coverage {

namespace {

using artifact::ArtifactMapping;
using artifact::ArtifactRange;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

bool has_lines(const ArtifactRange& r) { return r.start_line && r.end_line; }

struct LineRange {
  std::string mapping_id;
  std::uint64_t start;
  std::uint64_t end;
};

// What the mappings say about one artifact path.
struct FileGroup {
  std::vector<LineRange> line_ranges;
  std::vector<std::string> whole_file;  // mapping ids
};

using Groups = std::map<std::string, FileGroup>;  // byte order of the path text

// Spec-side collection over one index's files.
struct SpecSide {
  std::unordered_set<std::string> nodes, exempt, mapped;
  std::vector<ArtifactMapping> mappings;
};

// On failure side may already hold ids from earlier files, so the caller must drop it, as
// analyze_coverage does by returning the error.
Result<void> read_index(const path::Path& index, SpecSide& side, std::vector<ArtifactCoverage>& coverages) {
  const auto files = discovery::discover_spec_files(index);
  if (!files) return std::unexpected(files.error());
  std::vector<ArtifactMapping> mappings;
  for (const path::Path& file : *files) {
    auto loaded = document::load(file);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    collect_node_ids(loaded->root, side.nodes);
    collect_exempt_nodes(loaded->root, side.exempt);
    const std::size_t first = mappings.size();
    artifact::collect_mappings(loaded->root, mappings);
    for (std::size_t i = first; i < mappings.size(); ++i) mappings[i].source_file = file;
  }
  for (ArtifactMapping& m : mappings) {
    if (!m.spec_node.empty()) side.mapped.insert(m.spec_node);
    const std::uint64_t lines = line_count(m);
    // Whatever the report needs from m has to be read before the move at the end of the loop body.
    coverages.push_back({m.id, m.artifact_path, strength_of(lines), lines});
    side.mappings.push_back(std::move(m));
  }
  return {};
}

// Each artifact a mapping names is grouped under its own path, with the
// ranges that belong to it.
void group_mapping(const ArtifactMapping& m, const std::optional<std::string>& code_path, Groups& groups) {
  std::vector<std::string_view> seen;
  for (const std::string& artifact_path : m.artifact_paths) {
    if (artifact_path.empty() || std::ranges::find(seen, artifact_path) != seen.end()) continue;
    seen.push_back(artifact_path);
    // A plain substring test on the path as written: "src" also matches "lib/src/a.cpp". An empty
    // filter lets everything through.
    if (code_path && !code_path->empty() && artifact_path.find(*code_path) == std::string::npos) continue;
    FileGroup& group = groups[artifact_path];
    bool any = false;
    for (const ArtifactRange& r : m.ranges) {
      if (r.artifact_path != artifact_path || !has_lines(r)) continue;
      group.line_ranges.push_back({m.id, *r.start_line, *r.end_line});
      any = true;
    }
    // No complete line pair for this path means the mapping claims the entire file; a range with
    // byte offsets only leads here too.
    if (!any) group.whole_file.push_back(m.id);
  }
}

std::vector<UncoveredRange> uncovered_runs(const std::vector<std::string_view>& lines,
                                           const std::vector<bool>& marked) {
  std::vector<UncoveredRange> out;
  std::optional<std::uint64_t> open;
  for (std::uint64_t i = 0; i <= lines.size(); ++i) {
    const bool uncovered = i < lines.size() && !marked[i] && !text::is_blank(lines[i]);
    if (uncovered && !open) open = i + 1;
    if (!uncovered && open) {
      out.push_back({*open, i, i - *open + 1});
      open.reset();
    }
  }
  return out;
}

// Counts all n lines as covered, blank ones included, whereas line_coverage counts non-blank lines
// only.
FileCoverage whole_file_coverage(std::string file_path, const FileGroup& group, std::uint64_t n) {
  return FileCoverage{std::move(file_path), n, n, 100.0, {{group.whole_file, 1, n}}, {}};
}

FileCoverage line_coverage(std::string file_path, const FileGroup& group, const std::vector<std::string_view>& lines) {
  const std::uint64_t n = lines.size();
  std::vector<bool> marked(n, false);
  std::vector<CoveredRange> covered;
  for (const LineRange& r : group.line_ranges) {
    // Clipping to 1 and n keeps line - 1 inside marked. A start beyond the clipped end marks
    // nothing, yet the range is still listed with its numbers as written.
    const std::uint64_t from = std::max<std::uint64_t>(r.start, 1);
    const std::uint64_t to = std::min(r.end, n);
    for (std::uint64_t line = from; line <= to; ++line) marked[line - 1] = true;
    covered.push_back({{r.mapping_id}, r.start, r.end});
  }
  std::ranges::stable_sort(covered, [](const CoveredRange& a, const CoveredRange& b) {
    return std::tie(a.start_line, a.end_line) < std::tie(b.start_line, b.end_line);
  });
  std::uint64_t non_blank = 0, covered_lines = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (text::is_blank(lines[i])) continue;
    ++non_blank;
    if (marked[i]) ++covered_lines;
  }
  // A file with nothing but blank lines counts as fully covered, which avoids dividing by zero.
  // With 8 non-blank lines, 6 of them marked, the result is 75.
  const double percent =
      non_blank == 0 ? 100.0 : static_cast<double>(covered_lines) / static_cast<double>(non_blank) * 100.0;
  return FileCoverage{std::move(file_path), n, covered_lines, percent, std::move(covered),
                      uncovered_runs(lines, marked)};
}

std::vector<FileCoverage> file_coverages(const Groups& groups, const path::Path& base,
                                         const std::optional<path::Path>& repo_root) {
  std::vector<FileCoverage> out;
  for (const auto& [file_path, group] : groups) {
    const auto content = document::read_text(artifact::resolve_artifact_path(file_path, base, repo_root));
    // A file that can't be read is left out of the report instead of failing the whole analysis.
    if (!content) continue;
    const auto lines = text::split_lines(*content);
    if (lines.empty()) continue;
    // One line range in the group is enough to measure by lines; the whole_file ids are then not
    // used.
    out.push_back(group.line_ranges.empty() ? whole_file_coverage(file_path, group, lines.size())
                                            : line_coverage(file_path, group, lines));
  }
  return out;
}

}  // namespace

std::string_view display(CoverageStrength strength) {
  switch (strength) {
    case CoverageStrength::Precise: return "precise";
    case CoverageStrength::Moderate: return "moderate";
    case CoverageStrength::Broad: return "broad";
  }
  return "";
}

CoverageStrength strength_of(std::uint64_t line_count) {
  if (line_count <= 30) return CoverageStrength::Precise;
  if (line_count <= 100) return CoverageStrength::Moderate;
  return CoverageStrength::Broad;
}

std::uint64_t line_count(const ArtifactMapping& mapping) {
  std::uint64_t total = 0;
  for (const ArtifactRange& r : mapping.ranges) {
    if (!has_lines(r)) continue;
    const std::uint64_t start = *r.start_line, end = *r.end_line;
    // Both ends count, so 3 to 7 adds 5, and a reversed pair adds 1. For 0 to kMax, adding 1 would
    // wrap to 0, so the sum stays at kMax instead. Lines shared by overlapping ranges are counted
    // once for each range.
    total = saturating_add(total, end < start ? 1 : saturating_add(end - start, 1));
  }
  return total;
}

void collect_node_ids(xmlNode* node, std::unordered_set<std::string>& ids) {
  tree::walk(node, [&](xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    // Leaves out every element of the artifact namespace, so a mapping's own id isn't taken for a
    // spec node.
    if (n->ns != nullptr && korvane_xml::libxml::view(n->ns->href) == namespaces::kArtifact) return;
    if (auto id = tree::attribute(n, "id")) ids.insert(std::move(*id));
    if (auto id = tree::xml_id(n)) ids.insert(std::move(*id));
  });
}

void collect_exempt_nodes(xmlNode* node, std::unordered_set<std::string>& ids) {
  tree::walk(node, [&](xmlNode* n) {
    if (!tree::is_element(n, namespaces::kArtifact, "exempt")) return;
    if (auto id = tree::attribute(n, "node")) ids.insert(std::move(*id));
  });
}

Result<CoverageReport> analyze_coverage(const path::Path& path, const std::optional<std::string>& code_path) {
  const auto indexes = discovery::find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  CoverageReport report;
  report.spec_name = discovery::spec_name(path);
  SpecSide side;
  for (const path::Path& index : *indexes) {
    if (auto read = read_index(index, side, report.artifact_coverages); !read) return std::unexpected(read.error());
  }
  report.total_nodes = side.nodes.size();
  report.mapped_nodes = side.mapped.size();
  // An id that is both mapped and exempt isn't counted here: exempt a and b with mapped b gives 1.
  report.exempt_nodes = std::ranges::count_if(side.exempt, [&](const auto& id) { return !side.mapped.contains(id); });
  for (const std::string& id : side.nodes) {
    if (!side.mapped.contains(id) && !side.exempt.contains(id)) report.unmapped_nodes.push_back(id);
  }
  // The ids come from a hash set in no fixed order; sorting makes the report repeatable.
  std::ranges::sort(report.unmapped_nodes);

  Groups groups;
  for (const ArtifactMapping& m : side.mappings) group_mapping(m, code_path, groups);
  report.file_coverages = file_coverages(groups, path, artifact::find_repo_root(path));
  return report;
}

}  // namespace korvane_spec::coverage
