// Drift detection: whether the stored hashes of each artifact mapping still
// match its spec node and its artifact ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::drift {

struct Clean {
  friend bool operator==(const Clean&, const Clean&) = default;
};
struct SpecDrifted {
  std::string stored_hash;
  std::string current_hash;
  friend bool operator==(const SpecDrifted&, const SpecDrifted&) = default;
};
struct ArtifactDrifted {
  std::string artifact_path;  // of the drifted range's artifact, as written
  std::string stored_hash;
  std::string current_hash;
  friend bool operator==(const ArtifactDrifted&, const ArtifactDrifted&) = default;
};
struct Unavailable {
  std::string reason;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

using DriftStatus = std::variant<Clean, SpecDrifted, ArtifactDrifted, Unavailable>;

struct MappingDrift {
  std::string mapping_id;
  DriftStatus status;
  friend bool operator==(const MappingDrift&, const MappingDrift&) = default;
};

struct DriftReport {
  std::string spec_name;
  std::uint64_t total_mappings = 0;
  std::uint64_t drifted_count = 0;  // SpecDrifted and ArtifactDrifted
  std::vector<MappingDrift> mapping_drifts;  // one per mapping, in reading order
};

// Checks every mapping under `path`; artifact paths resolve against
// `repo_root` first. Missing or unreadable artifacts make a mapping
// Unavailable, never an error. Fails with Io, Xml or discovery errors.
Result<DriftReport> check_drift(const path::Path& path, const std::optional<path::Path>& repo_root);

// True for a hash that takes part in the check: "sha256:…" but not the placeholder.
bool is_checked_hash(const std::optional<std::string>& stored);

}  // namespace korvane_spec::drift
