// Splits an expression into tokens. Names are not classified: whether "div"
// is an operator or a name is the parser's decision.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::xpath {

enum class Tok {
  End,
  Name,      // NCName, prefix:local or Q{uri}local
  Wildcard,  // *, prefix:*, *:local, Q{uri}*
  Integer,
  Decimal,
  Double,
  String,
  Symbol,  // punctuation and operators, in `text`
};

struct Token {
  Tok kind = Tok::End;
  std::string text;    // symbol, literal text (unescaped string), or local name
  std::string prefix;  // Name/Wildcard with a prefix
  std::string uri;     // Q{uri} form
  bool braced = false; // Q{uri} form used
  bool any_local = false;  // Wildcard: local part is *
  bool any_ns = false;     // Wildcard: namespace part is *
  std::size_t pos = 0;
};

// Tokens an expression may have; one more ends the reading with XPDY0130.
inline constexpr std::size_t kMaxTokens = 250'000;

// Throws XPST0003 on a malformed token or an unterminated comment or string,
// XPDY0130 as soon as the tokens pass kMaxTokens.
std::vector<Token> tokenize(std::string_view text);

}  // namespace korvane_xml::xpath
