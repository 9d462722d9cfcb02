// Structural validation of a spec: readable files, unique identifiers within
// an index, and relations that name existing identifiers.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::validate {

struct ValidationError {
  std::string message;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

struct ValidationResult {
  std::string spec_name;
  std::uint64_t file_count = 0;  // a file counts once per index entry
  std::vector<ValidationError> errors;  // in the order found

  bool is_valid() const { return errors.empty(); }
};

// Validates every index under `path`. Unreadable or malformed spec files are
// reported in the result; fails only with Io (index search) or the error of
// discover_spec_files.
Result<ValidationResult> validate_spec(const path::Path& path);

// Pre-order walk recording "duplicate id" messages for the file `files[file]`
// (displayed paths); `seen` maps an identifier to the number of the file where
// it was first seen.
void collect_ids(xmlNode* node, std::size_t file, const std::vector<std::string>& files,
                 std::unordered_map<std::string, std::size_t>& seen, std::vector<std::string>& errors);

// Pre-order walk inserting every `id` and `xml:id` value into `ids`.
void collect_all_ids(xmlNode* node, std::unordered_set<std::string>& ids);

// Pre-order walk recording relations whose `from` or `to` is not in `ids`.
void check_relation_refs(xmlNode* node, const std::unordered_set<std::string>& ids,
                         std::vector<std::string>& errors);

}  // namespace korvane_spec::validate
