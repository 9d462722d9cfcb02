/*
 * Turns the text of an expression into a flat list of tokens in one pass from left to right. The
 * loop in run() skips white space and comments, then lex_one() picks a routine from the next one
 * or two characters. The routines share the offset i_ and leave it just past what they consumed.
 * Tokens own copies of their text, so the list can outlive the input, and it closes with an End
 * token.
 */
#include "xml/xpath/lexer.hpp"

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 character in a name is not
// split between tokens.
bool name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view t) : t_(t) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_space();
      Token tok;
      tok.pos = i_;
      if (i_ >= t_.size()) {
        out.push_back(tok);
        return out;
      }
      // Tested after the end check, so the End token does not count: exactly kMaxTokens tokens
      // still pass.
      if (out.size() == kMaxTokens)
        fail("XPDY0130", "expression longer than " + std::to_string(kMaxTokens) + " tokens at offset " +
                             std::to_string(i_));
      lex_one(tok);
      out.push_back(std::move(tok));
    }
  }

 private:
  [[noreturn]] void error(const std::string& what) {
    fail("XPST0003", what + " at offset " + std::to_string(i_));
  }

  // Gives '\0' past the end, which matches none of the characters looked for, so lookahead needs
  // no bounds test.
  char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }

  void skip_space() {
    for (;;) {
      while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
      if (at(i_) == '(' && at(i_ + 1) == ':') {
        // Comments nest: in `(: a (: b :) c :)` the depth goes 1, 2, 1, 0. Delimiters are consumed
        // two characters at a time, so the colon in `(:)` cannot also close the comment.
        int depth = 0;
        do {
          if (i_ >= t_.size()) error("unterminated comment");
          if (at(i_) == '(' && at(i_ + 1) == ':') {
            ++depth;
            i_ += 2;
          } else if (at(i_) == ':' && at(i_ + 1) == ')') {
            --depth;
            i_ += 2;
          } else {
            ++i_;
          }
        } while (depth > 0);
        // More white space or another comment may follow, so both are tried again.
        continue;
      }
      return;
    }
  }

  std::string ncname() {
    std::size_t start = i_;
    while (i_ < t_.size() && name_char(static_cast<unsigned char>(t_[i_]))) ++i_;
    return std::string(t_.substr(start, i_ - start));
  }

  void lex_one(Token& tok) {
    char c = t_[i_];
    // Comes before the symbols, so that `.5` is a number and not a "." followed by 5.
    if (digit(c) || (c == '.' && digit(at(i_ + 1)))) return number(tok);
    if (c == '"' || c == '\'') return string(tok, c);
    // Must precede the name test, which would take the Q as a name.
    if (c == 'Q' && at(i_ + 1) == '{') return braced(tok);
    if (name_start(static_cast<unsigned char>(c))) return name(tok);
    if (c == '*') {
      ++i_;
      if (at(i_) == ':' && name_start(static_cast<unsigned char>(at(i_ + 1)))) {
        ++i_;
        tok.kind = Tok::Wildcard;
        tok.any_ns = true;
        tok.text = ncname();
        return;
      }
      // A lone star stays a symbol; multiplication and wildcard are not told apart here.
      tok.kind = Tok::Symbol;
      tok.text = "*";
      return;
    }
    // Tried before the single characters, or `<=` would come out as "<" and "=".
    static constexpr std::string_view kTwo[] = {"!=", "<=", ">=", "<<", ">>", "=>", "||", "//", "::", ":=", ".."};
    for (auto two : kTwo) {
      if (t_.substr(i_, 2) == two) {
        tok.kind = Tok::Symbol;
        tok.text = std::string(two);
        i_ += 2;
        return;
      }
    }
    static constexpr std::string_view kOne = "()[]{},/@$=<>+-|!?#:.;%";
    if (kOne.find(c) != std::string_view::npos) {
      tok.kind = Tok::Symbol;
      tok.text = std::string(1, c);
      ++i_;
      return;
    }
    error("unexpected character '" + std::string(1, c) + "'");
  }

  void number(Token& tok) {
    std::size_t start = i_;
    while (digit(at(i_))) ++i_;
    tok.kind = Tok::Integer;
    // A second dot belongs to the ".." symbol, so `1..` gives the integer 1 and then "..", while
    // `1.` is a decimal.
    if (at(i_) == '.' && at(i_ + 1) != '.') {
      ++i_;
      while (digit(at(i_))) ++i_;
      tok.kind = Tok::Decimal;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      std::size_t save = i_;
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') ++i_;
      if (!digit(at(i_))) {
        // Goes back so that the reported offset is that of the exponent letter.
        i_ = save;
        error("malformed number");
      }
      while (digit(at(i_))) ++i_;
      tok.kind = Tok::Double;
    }
    // Rejects text such as `10div`, where a number and a name need a separator.
    if (name_start(static_cast<unsigned char>(at(i_)))) error("number followed by a name");
    tok.text = std::string(t_.substr(start, i_ - start));
  }

  void string(Token& tok, char quote) {
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= t_.size()) error("unterminated string literal");
      char c = t_[i_++];
      if (c == quote) {
        // A doubled quote stands for one quote character: 'it''s' yields it's. The other kind of
        // quote needs no doubling.
        if (at(i_) == quote) {
          out += quote;
          ++i_;
          continue;
        }
        break;
      }
      out += c;
    }
    tok.kind = Tok::String;
    tok.text = std::move(out);
  }

  void braced(Token& tok) {
    i_ += 2;
    std::size_t start = i_;
    while (i_ < t_.size() && t_[i_] != '}') {
      if (t_[i_] == '{') error("'{' inside a braced URI");
      ++i_;
    }
    if (i_ >= t_.size()) error("unterminated braced URI");
    // The URI's white space is collapsed, as in a namespace declaration.
    tok.uri = collapse_whitespace(t_.substr(start, i_ - start));
    if (tok.uri == "http://www.w3.org/2000/xmlns/") fail("XQST0070", "the xmlns namespace cannot be used in a name");
    // Set apart from `uri` because `Q{}a` has an empty URI, which would otherwise look like a name
    // written without one.
    tok.braced = true;
    ++i_;
    if (at(i_) == '*') {
      ++i_;
      tok.kind = Tok::Wildcard;
      tok.any_local = true;
      return;
    }
    if (!name_start(static_cast<unsigned char>(at(i_)))) error("missing local name after braced URI");
    tok.kind = Tok::Name;
    tok.text = ncname();
  }

  void name(Token& tok) {
    std::string first = ncname();
    tok.kind = Tok::Name;
    // A name followed by "::" ends before it, so `child::a` gives three tokens. In `x:=1` neither
    // case below applies, and the colon is left for the ":=" symbol.
    if (at(i_) == ':' && at(i_ + 1) != ':') {
      if (name_start(static_cast<unsigned char>(at(i_ + 1)))) {
        ++i_;
        tok.prefix = std::move(first);
        tok.text = ncname();
        return;
      }
      if (at(i_ + 1) == '*') {
        i_ += 2;
        tok.kind = Tok::Wildcard;
        tok.prefix = std::move(first);
        tok.any_local = true;
        return;
      }
    }
    tok.text = std::move(first);
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Lexer(text).run(); }

}  // namespace korvane_xml::xpath
