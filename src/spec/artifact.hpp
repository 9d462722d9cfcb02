// Artifact mappings: records read from `art:mapping` elements, the files they
// name, line ranges cut out of those files, and the hashes of both.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/hash.hpp"

namespace korvane_spec::artifact {

using path::Path;

// One `art:range`. A number holds a value only when its whole text is an
// unsigned decimal that fits in 64 bits, with at most one leading "+".
struct ArtifactRange {
  std::optional<std::uint64_t> start_line;  // from 1
  std::optional<std::uint64_t> end_line;    // inclusive
  std::optional<std::uint64_t> start_byte;
  std::optional<std::uint64_t> end_byte;
  std::optional<std::string> hash;  // as written
  // The `path` of the `art:artifact` holding this range: a mapping may name
  // several artifacts, and each range belongs to its own.
  std::string artifact_path;

  friend bool operator==(const ArtifactRange&, const ArtifactRange&) = default;
};

// One `art:mapping`. Texts are empty when their attribute is missing.
struct ArtifactMapping {
  std::string id;
  std::string spec_node;
  std::string spec_revision;
  std::optional<std::string> node_hash;  // as written
  std::string artifact_path;  // of the last `art:artifact`
  std::string artifact_repo;  // of the last `art:artifact`
  std::vector<ArtifactRange> ranges;  // of every `art:artifact`, in document order
  std::string coverage;  // trimmed text of the last `art:coverage`
  Path source_file;  // the spec file read; empty from collect_mappings
  std::vector<std::string> artifact_paths;  // `path` of every `art:artifact`, in order

  friend bool operator==(const ArtifactMapping&, const ArtifactMapping&) = default;
};

// The mappings of `files`, files in order and each in document order, with
// `source_file` set. Fails with Io or Xml at the first file that can't be read
// or parsed, returning no record.
Result<std::vector<ArtifactMapping>> collect_artifact_mappings(const std::vector<Path>& files);

// Appends a record for every `art:mapping` at or below `node`, in document
// order (a nested mapping after its container).
void collect_mappings(xmlNode* node, std::vector<ArtifactMapping>& list);

// The nearest directory at or above `path` (canonicalised) holding ".git".
std::optional<Path> find_repo_root(const Path& path);

// The first existing of: `repo_root`/`artifact_path`, `base`/`artifact_path`,
// and the same under each parent of `base`; else `base`/`artifact_path`.
Path resolve_artifact_path(std::string_view artifact_path, const Path& base, const std::optional<Path>& repo_root);

// Lines `start_line` to `end_line` (from 1, inclusive, clipped to the file)
// joined with "\n"; empty when the range starts past the end or is reversed.
// Fails with Io when the file can't be read or is not UTF-8.
Result<std::string> extract_line_range(const Path& file, std::uint64_t start_line, std::uint64_t end_line);

// SHA-256 of the SHA-256 digest of the file's bytes. Fails with Io.
Result<korvane_xml::hash::ContentHash> hash_file(const Path& file);

// The hash of a range of `file`: of its line text when both line numbers are
// present, else hash_file. Fails as those do.
Result<korvane_xml::hash::ContentHash> range_hash(const Path& file, const ArtifactRange& range);

// Parses a number attribute by the rule above.
std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace korvane_spec::artifact
