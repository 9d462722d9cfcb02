/*
 * Compares the hashes stored in each mapping with freshly computed ones, the spec node first and
 * the artifact ranges after it. Mappings are collected index by index, and the nodes are assembled
 * from all the file lists before any status is decided. Each mapping gets one status, so drift on
 * the spec side hides whatever the artifact side would report. Failing to read the spec ends the
 * check, while trouble with an artifact file becomes a status.
 */
#include "spec/drift.hpp"

#include <algorithm>
#include <iterator>

#include "spec/artifact.hpp"
#include "spec/discovery.hpp"
#include "spec/node_hash.hpp"
#include "xml/hash.hpp"

namespace korvane_spec::drift {

namespace {

using artifact::ArtifactMapping;

// Starts like a real hash, so the prefix test alone would accept it; is_checked_hash has to
// exclude it separately.
constexpr std::string_view kPlaceholder = "sha256:placeholder";

std::optional<DriftStatus> spec_side(const fix::SpecNodes& nodes, const ArtifactMapping& m) {
  if (!is_checked_hash(m.node_hash)) return std::nullopt;
  auto current = nodes.current_hash(m);
  if (!current || *current == *m.node_hash) return std::nullopt;
  return SpecDrifted{*m.node_hash, std::move(*current)};
}

// Ranges are tried in order and the first problem decides. If the second range's file is missing
// and the third has changed, the result is Unavailable and the third is never hashed.
std::optional<DriftStatus> artifact_side(const ArtifactMapping& m, const path::Path& base,
                                         const std::optional<path::Path>& repo_root) {
  for (const artifact::ArtifactRange& r : m.ranges) {
    if (!is_checked_hash(r.hash)) continue;
    const path::Path file = artifact::resolve_artifact_path(r.artifact_path, base, repo_root);
    if (!path::exists(file)) return Unavailable{"artifact file not found: " + r.artifact_path};
    const auto hash = artifact::range_hash(file, r);
    if (!hash) return Unavailable{"hash computation failed: " + hash.error().display()};
    // The stored hash includes its prefix, so the computed one needs the same form before the
    // strings are compared.
    std::string current = hash->to_prefixed();
    if (current != *r.hash) return ArtifactDrifted{r.artifact_path, *r.hash, std::move(current)};
  }
  return std::nullopt;
}

}  // namespace

bool is_checked_hash(const std::optional<std::string>& stored) {
  return stored && stored->starts_with(korvane_xml::hash::kPrefix) && *stored != kPlaceholder;
}

Result<DriftReport> check_drift(const path::Path& path, const std::optional<path::Path>& repo_root) {
  const auto specs = discovery::spec_files_by_index(path);
  if (!specs) return std::unexpected(specs.error());
  std::vector<ArtifactMapping> mappings;
  for (const auto& files : *specs) {
    auto found = artifact::collect_artifact_mappings(files);
    if (!found) return std::unexpected(std::move(found.error()));
    std::ranges::move(*found, std::back_inserter(mappings));
  }
  const auto nodes = fix::SpecNodes::assemble(*specs);
  if (!nodes) return std::unexpected(nodes.error());

  DriftReport report{discovery::spec_name(path), mappings.size(), 0, {}};
  for (const ArtifactMapping& m : mappings) {
    DriftStatus status = Clean{};
    if (auto spec = spec_side(*nodes, m)) {
      status = std::move(*spec);
    } else if (auto art = artifact_side(m, path, repo_root)) {
      status = std::move(*art);
    }
    // Unavailable is not counted: five mappings with one SpecDrifted, one ArtifactDrifted and two
    // Unavailable give a count of 2. The test must come before the status is moved into the
    // report.
    if (std::holds_alternative<SpecDrifted>(status) || std::holds_alternative<ArtifactDrifted>(status))
      ++report.drifted_count;
    report.mapping_drifts.push_back({m.id, std::move(status)});
  }
  return report;
}

}  // namespace korvane_spec::drift
