// JSON values for command output and their pretty text: two-space
// indentation, one member or element per line, ": " after each key, "[]" and
// "{}" for empty containers.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvane::cli::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in the order written

// Compact JSON text made elsewhere, written re-indented in place.
struct Raw {
  std::string compact;
};
struct Value {
  std::variant<std::string, std::uint64_t, Array, Object, Raw> value;
};
struct Member {
  std::string key;
  Value value;
};

// The pretty text of `value`, without a trailing newline.
std::string pretty(const Value& value);

}  // namespace korvane::cli::json
