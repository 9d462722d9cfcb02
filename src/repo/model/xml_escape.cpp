/*
 * Replaces special bytes through 256-entry tables built at compile time, one table for each output
 * context. The three public functions differ only in the table they hand to append_escaped, and
 * they append to `out` without clearing it.
 */
#include "repo/model/xml_escape.hpp"

#include <array>

namespace korvane_repo::xml_escape {

namespace {

using Table = std::array<std::string_view, 256>;

constexpr Table make_table(std::string_view specials) {
  Table table{};
  for (const char c : specials) {
    switch (c) {
      case '&': table['&'] = "&amp;"; break;
      case '<': table['<'] = "&lt;"; break;
      case '>': table['>'] = "&gt;"; break;
      case '"': table['"'] = "&quot;"; break;
      case '\t': table['\t'] = "&#x9;"; break;
      case '\n': table['\n'] = "&#xA;"; break;
      case '\r': table['\r'] = "&#xD;"; break;
      default: break;
    }
  }
  return table;
}

constexpr Table kText = make_table("&<>\r");
constexpr Table kAttribute = make_table("&<\"\t\n\r");
constexpr Table kPiData = make_table("\r");

// Copies unescaped runs whole and replaces each special byte.
void append_escaped(std::string& out, std::string_view in, const Table& table) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
    // Their entries are empty, so UTF-8 sequences pass through unchanged.
    const std::string_view replacement = table[static_cast<unsigned char>(in[i])];
    if (replacement.empty()) continue;
    out.append(in.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  // The tail after the last special byte, or the whole input when there was none.
  out.append(in.data() + run, in.size() - run);
}

}  // namespace

void append_text(std::string& out, std::string_view text) { append_escaped(out, text, kText); }
void append_attribute(std::string& out, std::string_view value) { append_escaped(out, value, kAttribute); }
void append_pi_data(std::string& out, std::string_view data) { append_escaped(out, data, kPiData); }

}  // namespace korvane_repo::xml_escape
