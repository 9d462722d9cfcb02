// A JSON text read into a small tree for parse-json and json-to-xml: strict
// RFC 7159 syntax (FOJS0001), strings unescaped or kept escaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::xpath::json {

struct Text {
  std::string value;
  bool escaped = false;  // holds JSON escape sequences (escape option)
};

struct Member;

struct Value {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string number;  // lexical form
  Text string;
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
};

struct Member {
  Text key;
  Value value;
};

struct ReadOptions {
  // Keep special characters (controls, non-XML characters, backslash) as
  // JSON escapes instead of unescaping them.
  bool escape = false;
  // Replaces a character XML cannot hold; gets its escape as written
  // ("\uFFFF"). Without it such characters become U+FFFD.
  std::function<std::string(const std::string&)> fallback;
};

// Parses one JSON text; throws FOJS0001 on a syntax error.
Value read(std::string_view text, const ReadOptions& options);

// `s` written as the body of a JSON string (quotes not included).
std::string escape(std::string_view s);

}  // namespace korvane_xml::xpath::json
