// Hash fixing: recomputes the stored node hashes and range hashes of a spec's
// artifact mappings and rewrites only those attribute values in the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::fix {

// One replaced hash.
struct FixResult {
  std::string mapping_id;
  std::string old_hash;  // as stored; empty for a range without `hash`
  std::string new_hash;  // "sha256:" + 64 hex digits

  friend bool operator==(const FixResult&, const FixResult&) = default;
};

struct FixReport {
  std::string spec_name;
  std::uint64_t total_mappings = 0;
  std::uint64_t fixed_count = 0;  // results.size()
  std::vector<FixResult> results;  // in examination order
};

// A planned replacement of a node hash.
struct NodeHashChange {
  std::string mapping_id;
  std::string old_hash;
  std::string new_hash;
};

// A planned replacement of a range hash.
struct RangeChange {
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::string mapping_id;
  std::string old_hash;
  std::string new_hash;
  // When the mapping names several artifacts: the position of this range's
  // `art:artifact`, to which the search is narrowed.
  std::optional<std::size_t> artifact_index;
};

// Rewrites every stale `node-hash` under `path`. Only replacements actually
// made are reported; a planned one whose text is not found is warned about on
// standard error. Files are replaced through a temporary file, mode kept.
// Fails with Io, Xml or discovery errors, before any write; a failed write
// fails with Io and leaves that file as it was.
Result<FixReport> fix_node_hashes(const path::Path& path);

// Rewrites every stale range `hash` under `path`, as fix_node_hashes does.
// Ranges whose artifact file doesn't exist are passed over; a range hash that
// can't be computed fails the call before any write.
Result<FixReport> fix_artifact_hashes(const path::Path& path);

// `text` with one hash value replaced inside the block of the mapping whose
// `id="{mapping_id}"` comes first: the range element holding
// `start-line="{start_line}"` when both lines are given (every occurrence in
// it), else the first ` {attribute}="{old_hash}"` of the block. Unchanged when
// a pattern is missing.
std::string replace_hash_in_mapping(std::string_view text, std::string_view mapping_id, std::string_view attribute,
                                    std::string_view old_hash, std::string_view new_hash,
                                    std::optional<std::uint64_t> start_line, std::optional<std::uint64_t> end_line);

}  // namespace korvane_spec::fix
