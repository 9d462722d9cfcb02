/*
 * Parses a JSON text by recursive descent into a tree of values, and writes strings as JSON string
 * bodies. The reader keeps one cursor, pos_, which its methods move past what they consume.
 * value() chooses a routine from the next character, and object() and array() call it again for
 * their contents. A syntax error throws at once with the current offset, so a partial tree is not
 * returned.
 */
#include "xml/xpath/json.hpp"

#include <fmt/format.h>

#include "xml/utf8.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath::json {

namespace {

// These stay escaped under the escape option. A quote or slash is not among them, so `\"` still
// becomes a plain quote.
bool is_special(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || !utf8::is_xml_char(c); }

std::string escape_char(char32_t c) {
  switch (c) {
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return fmt::format("\\u{:04X}", static_cast<unsigned>(c));
  }
}

class Reader {
 public:
  Reader(std::string_view text, const ReadOptions& options) : s_(text), options_(options) {}

  Value document() {
    Value v = value();
    skip_space();
    // value() stops right after its own last character, so `1 2` parses the 1 and is rejected
    // here.
    if (pos_ != s_.size()) error("text after the JSON value");
    return v;
  }

 private:
  [[noreturn]] void error(const std::string& what) const {
    fail("FOJS0001", fmt::format("invalid JSON at offset {}: {}", pos_, what));
  }

  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves the cursor only on a match, so value() can try one word after another. substr shortens
  // at the end of the text, which makes a cut-off word simply unequal.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Value value() {
    // Nested arrays and objects recurse through this method, so the stack is checked here at each
    // level.
    check_stack();
    skip_space();
    if (pos_ >= s_.size()) error("a value is missing");
    Value v;
    char c = s_[pos_];
    if (c == '{') {
      object(v);
    } else if (c == '[') {
      array(v);
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      v.string = string();
    } else if (literal("true")) {
      v.kind = Value::Kind::Boolean, v.boolean = true;
    } else if (literal("false")) {
      v.kind = Value::Kind::Boolean;
    } else if (literal("null")) {
      v.kind = Value::Kind::Null;
    } else {
      // Whatever starts no other value is tried as a number; number() then reports "not a value"
      // if no digit is found.
      v.kind = Value::Kind::Number;
      v.number = number();
    }
    return v;
  }

  // Expects the cursor on '{'. The empty object is handled before the loop because the loop
  // demands a key each time round, which also makes `{"a":1,}` fail after its comma.
  void object(Value& v) {
    v.kind = Value::Kind::Object;
    ++pos_;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return;
    }
    while (true) {
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '"') error("a key is missing");
      Text key = string();
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') error("':' is missing");
      ++pos_;
      // Members are appended without looking for an equal key, so duplicates reach the user of the
      // tree.
      v.members.push_back({std::move(key), value()});
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return;
      }
      error("',' or '}' is missing");
    }
  }

  // Expects the cursor on '['. After a comma a value must follow, so `[1,]` ends in the error from
  // number().
  void array(Value& v) {
    v.kind = Value::Kind::Array;
    ++pos_;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return;
    }
    while (true) {
      v.items.push_back(value());
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return;
      }
      error("',' or ']' is missing");
    }
  }

  // Checks the syntax but converts nothing: `-0.50e+3` is returned exactly as written, so no
  // precision is lost here.
  std::string number() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading zero stands alone. In `01` the number ends after the 0, and the caller rejects the
    // 1 as neither separator nor end.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      error("not a value");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) error("digits are missing after '.'");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) error("digits are missing in the exponent");
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  // Expects the cursor just past the 'u' and leaves it after the fourth digit. The length is
  // tested first so that the loop can read without bounds checks.
  unsigned hex4() {
    if (pos_ + 4 > s_.size()) error("a \\u escape needs four hex digits");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) error("a \\u escape needs four hex digits");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  // One character of a string: its code point and, for escapes, the text as written.
  char32_t next_char(std::string& written) {
    // The caller has made sure that a character is left and that it is not the closing quote.
    // `written` stays empty for an unescaped character, which string() relies on.
    char c = s_[pos_];
    if (c != '\\') {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20) error("a control character in a string");
      // The lead byte gives the number of bytes that follow, and the mask drops its length bits.
      // For C3 A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 gives U+00E9.
      int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : 3;
      char32_t cp = extra == 0 ? b : b & (0x3f >> extra);
      ++pos_;
      for (int k = 0; k < extra && pos_ < s_.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s_[pos_++]) & 0x3f);
      return cp;
    }
    std::size_t start = pos_++;
    if (pos_ >= s_.size()) error("an unfinished escape");
    char e = s_[pos_++];
    char32_t cp = 0;
    switch (e) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u': {
        cp = hex4();
        // A high surrogate followed by a low one makes a single character: D83D and DE00 give
        // 10000 + F400 + 200 = 1F600. If the second escape is no low surrogate, the cursor goes
        // back so that it is read as a character of its own, and the high surrogate is returned
        // alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
          std::size_t back = pos_;
          pos_ += 2;
          unsigned low = hex4();
          if (low >= 0xDC00 && low <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          else pos_ = back;
        }
        break;
      }
      default: error(std::string("an unknown escape \\") + e);
    }
    written = std::string(s_.substr(start, pos_ - start));
    return cp;
  }

  Text string() {
    ++pos_;
    Text out;
    while (true) {
      if (pos_ >= s_.size()) error("an unterminated string");
      if (s_[pos_] == '"') {
        ++pos_;
        return out;
      }
      std::string written;
      char32_t c = next_char(written);
      // This test comes first and covers all non-XML characters, so the fallback is not called
      // when the escape option is set.
      if (options_.escape && is_special(c)) {
        out.value += escape_char(c);
        out.escaped = true;
      } else if (!utf8::is_xml_char(c)) {
        // An unescaped character has no escape as written, so the fallback gets the character
        // itself.
        if (written.empty()) utf8::append_utf8(written, c);
        if (options_.fallback) out.value += options_.fallback(written);
        else utf8::append_utf8(out.value, 0xFFFD);
      } else {
        utf8::append_utf8(out.value, c);
      }
    }
  }

  std::string_view s_;
  const ReadOptions& options_;
  std::size_t pos_ = 0;
};

}  // namespace

Value read(std::string_view text, const ReadOptions& options) { return Reader(text, options).document(); }

std::string escape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that bytes of multi-byte UTF-8 characters compare as 0x80 and above. They are
    // copied unchanged instead of being taken for control characters.
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace korvane_xml::xpath::json
