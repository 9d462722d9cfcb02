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
  std::uint64_t missing_artifacts = 0;  // ranges passed over: no artifact file at the resolved path
};

// Rewrites every stale `node-hash` under `path`: exactly the bytes of each
// value, every other byte of a file stays. Only replacements made are
// reported; one that can't be made is warned about on standard error: the
// value as written differs from the value read, the spec reference written
// names another node, or the mapping lies inside the node it names. A file
// whose text the parser reads otherwise than it is written (its document type
// gives namespace declarations as attribute defaults, or its mappings as
// written differ) is warned about and left unchanged. All files are read,
// edited and checked for writing before the first is written. Fails with Io,
// Xml or discovery errors naming the file, and then writes nothing; a write
// that fails midway fails with Io, files written before it keep their content.
Result<FixReport> fix_node_hashes(const path::Path& path);

// Rewrites every stale range `hash` under `path`, as fix_node_hashes does; a
// range is written only into a range element with its lines inside an
// artifact element with its path. Ranges whose artifact file doesn't exist are passed over and counted in
// `missing_artifacts`; a range hash that can't be computed fails the call
// before any write.
Result<FixReport> fix_artifact_hashes(const path::Path& path);

// `text` with one hash value replaced in the first mapping whose `id` is
// `mapping_id`: for the attribute "node-hash" the value of its spec
// reference, else the `hash` of its first range holding `old_hash` (and the
// given line numbers, when both are). Every other byte is kept; unchanged
// when there is no such value or the text can't be scanned.
std::string replace_hash_in_mapping(std::string_view text, std::string_view mapping_id, std::string_view attribute,
                                    std::string_view old_hash, std::string_view new_hash,
                                    std::optional<std::uint64_t> start_line, std::optional<std::uint64_t> end_line);

}  // namespace korvane_spec::fix
