// Generated spec-like documents shared by the benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace korvane_bench {

// Sections nested four deep under the root, each with paragraphs of mixed
// content in a second namespace and relation elements in a third: depth 6.
// Grows section by section until it reaches `target_bytes`.
inline std::string spec_like(std::size_t target_bytes) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<spec:spec xmlns:spec=\"urn:korvane:spec\" xmlns:prose=\"urn:korvane:prose\" "
      "xmlns:rel=\"urn:korvane:relation\" id=\"bench\">\n";
  for (int s = 0; out.size() < target_bytes; ++s) {
    out += "  <spec:section id=\"s" + std::to_string(s) + "\" status=\"draft\">\n";
    for (int t = 0; t < 3; ++t) {
      out += "    <spec:subsection id=\"s" + std::to_string(s) + "." + std::to_string(t) + "\">\n";
      out += "      <spec:title>Subsection " + std::to_string(t) + " of section " + std::to_string(s) + "</spec:title>\n";
      for (int p = 0; p < 3; ++p) {
        out += "      <spec:item kind=\"rule\"><prose:p xml:lang=\"en\">Objects are addressed by <prose:em>content</prose:em>"
               " and kept in a store &amp; compared by hash; see <rel:ref target=\"s" +
               std::to_string(s) + "\" rel:kind=\"depends\"/> for more.</prose:p></spec:item>\n";
      }
      out += "    </spec:subsection>\n";
    }
    out += "  </spec:section>\n";
  }
  return out + "</spec:spec>\n";
}

}  // namespace korvane_bench
