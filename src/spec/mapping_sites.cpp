/*
 * Locates mapping attributes in one forward pass over the scanned elements and decodes the value
 * at a span on request. The pass looks up what the parent was recorded as, so it relies on parents
 * standing before their children in the list. Spans are offsets, so value_at needs the same text
 * that was scanned.
 */
#include "spec/mapping_sites.hpp"

#include "spec/namespaces.hpp"

namespace korvane_spec::sites {

Result<std::vector<MappingSite>> find_mapping_sites(std::string_view text) {
  auto elements = scan::scan_elements(text);
  if (!elements) return std::unexpected(std::move(elements.error()));
  const auto is_art = [](const scan::Element& e, std::string_view local) { return e.is(namespaces::kArtifact, local); };
  std::vector<MappingSite> out;
  // For each element: the site it is a mapping of, or the site whose
  // `art:artifact` it is.
  std::vector<std::optional<std::size_t>> mapping_of(elements->size()), artifact_of(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const scan::Element& e = (*elements)[i];
    if (is_art(e, "mapping")) {
      mapping_of[i] = out.size();
      out.push_back({.id = e.attribute("id"), .node_hash = std::nullopt, .node = std::nullopt, .ranges = {}});
    }
    if (!e.parent) continue;
    if (const auto mapping = mapping_of[*e.parent]) {
      if (is_art(e, "spec-ref")) {
        // A later `art:spec-ref` overwrites both fields, even with absent spans, so the hash and
        // the node never come from different elements.
        out[*mapping].node_hash = e.attribute("node-hash");
        out[*mapping].node = e.attribute("node");
      }
      if (is_art(e, "artifact")) artifact_of[i] = mapping;
    } else if (const auto owner = artifact_of[*e.parent]; owner && is_art(e, "range")) {
      // Reached only for a range directly under an artifact that is itself directly under a
      // mapping.
      out[*owner].ranges.push_back({.hash = e.attribute("hash"),
                                    .start_line = e.attribute("start-line"),
                                    .end_line = e.attribute("end-line"),
                                    .artifact_path = (*elements)[*e.parent].attribute("path")});
    }
  }
  return out;
}

std::optional<std::string> value_at(std::string_view text, const std::optional<Span>& span) {
  if (!span) return std::nullopt;
  // The end is exclusive: a span from 10 to 14 covers 4 bytes.
  return scan::decode_value(text.substr(span->begin, span->end - span->begin));
}

}  // namespace korvane_spec::sites
