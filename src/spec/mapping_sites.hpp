// Where the artifact mappings of a spec file stand in its text: for each
// `art:mapping`, the byte spans of the attribute values that hash fixing
// reads and rewrites. The mappings come in the order collect_mappings reads
// them from the parsed file, so the n-th site is the n-th record.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "spec/error.hpp"
#include "spec/scan.hpp"

namespace korvane_spec::sites {

using scan::Span;

// One `art:range` of a mapping; spans are absent when the attribute is.
struct RangeSite {
  std::optional<Span> hash;
  std::optional<Span> start_line;
  std::optional<Span> end_line;
  std::optional<Span> artifact_path;  // `path` of the `art:artifact` holding it
};

struct MappingSite {
  std::optional<Span> id;
  std::optional<Span> node_hash;  // of the last `art:spec-ref` child, as read
  std::optional<Span> node;       // `node` of that same `art:spec-ref`
  std::vector<RangeSite> ranges;  // of every `art:artifact` child, in order
};

// The mappings of `text` in document order, a nested mapping after its
// container. Fails with Xml as scan::scan_elements does.
Result<std::vector<MappingSite>> find_mapping_sites(std::string_view text);

// The decoded value at `span` of `text`; none for an absent span or a value
// holding an entity reference the scan can't resolve.
std::optional<std::string> value_at(std::string_view text, const std::optional<Span>& span);

}  // namespace korvane_spec::sites
