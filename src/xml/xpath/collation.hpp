// Collations by URI: the Unicode codepoint collation, the HTML ASCII
// case-insensitive collation and the UCA collation with its parameters
// (through ICU).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane_xml::xpath {

class Collation {
 public:
  virtual ~Collation() = default;
  // The collation `uri` names; throws FOCH0002 for one this engine lacks.
  static std::shared_ptr<const Collation> find(const std::string& uri);
  static const Collation& codepoint();

  // Negative, zero or positive as `a` sorts before, with or after `b`.
  virtual int compare(std::string_view a, std::string_view b) const = 0;
  // Bytes that sort, compared bytewise, as the strings do.
  virtual std::string key(std::string_view s) const = 0;
  // Byte offsets [begin, end) in `text` of the first (or last) part that
  // equals `part` under the collation.
  virtual std::optional<std::pair<std::size_t, std::size_t>> search(std::string_view text, std::string_view part,
                                                                     bool last) const = 0;
};

}  // namespace korvane_xml::xpath
