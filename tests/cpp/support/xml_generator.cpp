/*
 * Writes a document by recursive descent, with pick making every random choice, so adding or
 * reordering a pick changes what a given seed produces. `scopes_` is a stack with the prefixes
 * declared by each open element; element pushes its own, consults the whole stack when naming
 * things, and pops on the way out.
 */
#include "support/xml_generator.hpp"

#include <algorithm>

namespace korvane_test {

// Resets the scopes but not the random engine, so successive calls continue the sequence.
std::string XmlGenerator::document() {
  std::string out;
  scopes_.assign(1, {});
  element(out, 0);
  return out;
}

int XmlGenerator::pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

// Joins zero to three pieces that are already escaped. Attribute values are written in double
// quotes, so a raw double quote is replaced there.
std::string XmlGenerator::text(bool in_attribute) {
  static const char* pieces[] = {"a", " ", "&amp;", "&lt;", "&gt;", "&#13;", "\n", "\t", "é", "\"", "'", "]]&gt;"};
  std::string out;
  for (int i = pick(4); i > 0; --i) {
    const std::string piece = pieces[pick(12)];
    out += in_attribute && piece == "\"" ? "&quot;" : piece;
  }
  return out;
}

// Searching every open scope is enough because only the default namespace is ever undeclared; a
// named prefix stays bound until its element closes.
bool XmlGenerator::declared(const std::string& prefix) const {
  for (const auto& scope : scopes_)
    for (const auto& p : scope)
      if (p == prefix) return true;
  return false;
}

void XmlGenerator::element(std::string& out, int depth) {
  static const char* prefixes[] = {"", "p", "q", "r"};
  static const char* uris[] = {"urn:a", "urn:b", "http://example.org/c", "urn:a"};
  std::vector<std::string> mine;
  std::string decls;
  for (int i = pick(3); i > 0; --i) {
    const std::string prefix = prefixes[pick(4)];
    // Declaring a prefix twice on one element would be a duplicate attribute, so the repeat is
    // dropped.
    if (std::find(mine.begin(), mine.end(), prefix) != mine.end()) continue;
    const bool undeclare = prefix.empty() && pick(3) == 0;
    decls += (prefix.empty() ? " xmlns='" : " xmlns:" + prefix + "='") + (undeclare ? "" : uris[pick(4)]) + "'";
    mine.push_back(prefix);
  }
  // Pushed before the names are chosen, since an element and its attributes may use prefixes
  // declared on their own start tag.
  scopes_.push_back(mine);
  std::string prefix = prefixes[1 + pick(3)];
  if (pick(2) == 0 || !declared(prefix)) prefix.clear();
  // Erases the nine characters of the empty default declaration. The empty prefix stays in the
  // scope entry, which is harmless because declared is asked only about named prefixes.
  if (!prefix.empty() && !options_.undeclare_default_on_prefixed)
    for (std::size_t at = decls.find(" xmlns=''"); at != std::string::npos; at = decls.find(" xmlns=''"))
      decls.erase(at, 9);
  const std::string name = (prefix.empty() ? "" : prefix + ":") + "e" + std::to_string(pick(3));
  out += "<" + name + decls;
  std::vector<std::string> attributes;
  // Distinct local names: two prefixes bound to one URI must not make a
  // repeated expanded name, which is not namespace-well-formed.
  for (int i = pick(4); i > 0; --i) {
    std::string attr_prefix = prefixes[1 + pick(3)];
    if (!declared(attr_prefix) || pick(2) == 0) attr_prefix.clear();
    std::string attr = (attr_prefix.empty() ? "" : attr_prefix + ":") + "a" + std::to_string(i);
    // The xml prefix needs no declaration, but this name can come up twice, hence the check that
    // follows.
    if (pick(6) == 0) attr = "xml:lang";
    if (std::find(attributes.begin(), attributes.end(), attr) != attributes.end()) continue;
    attributes.push_back(attr);
    out += " " + attr + "=\"" + text(true) + "\"";
  }
  // The root has depth 0, so nesting stops at six levels.
  if (depth >= 5 || pick(4) == 0) {
    out += "/>";
  } else {
    out += ">";
    // Counting down to zero inclusive gives one to four children.
    for (int i = pick(4); i >= 0; --i) {
      switch (pick(6)) {
        case 0: out += text(); break;
        case 1: out += "<?pi " + std::string(pick(2) ? "data" : "") + "?>"; break;
        case 2: out += "<!--note-->"; break;
        case 3: out += "<![CDATA[x<&]]>"; break;
        default: element(out, depth + 1);
      }
    }
    out += "</" + name + ">";
  }
  scopes_.pop_back();
}


}  // namespace korvane_test
