/*
 * Renders a Value tree as indented text by appending to one string. write picks the form from the
 * variant and recurses through write_container; text that is already JSON goes through reindent,
 * which produces the same layout without parsing it into values. The depth passed along is that of
 * the line where a value begins.
 */
#include "cli/json.hpp"

#include <fmt/format.h>

#include "repo/model/json.hpp"

namespace korvane::cli::json {

namespace {

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write(std::string& out, const Value& value, int depth);

// `[...]` or `{...}`: one item per line, one level deeper; empty as "[]" or "{}".
template <typename Items, typename WriteItem>
void write_container(std::string& out, const Items& items, std::string_view brackets, int depth, WriteItem write_item) {
  out += brackets[0];
  if (!items.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      newline(out, depth + 1);
      write_item(items[i]);
    }
    newline(out, depth);
  }
  out += brackets[1];
}

// Compact JSON (no white space outside strings) in the pretty layout.
void reindent(std::string& out, std::string_view compact, int depth) {
  // For {"a":[1,{}]} at depth 0, the outer brackets raise the depth to 1 and 2, the comma starts a
  // line at depth 2, and {} stays together.
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // An escape is copied with the character after it, so that the quote in \" does not end the
      // string.
      if (c == '\\' && i + 1 < compact.size())
        out += compact[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty container is recognised by the next character alone, which is why the input
        // must have no white space here. Its closing bracket is consumed at once, so the depth
        // stays unchanged.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          newline(out, ++depth);
        }
        break;
      case '}':
      case ']':
        newline(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
}

void write(std::string& out, const Value& value, int depth) {
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    korvane_repo::json::write_string(out, *text);
  } else if (const auto* number = std::get_if<std::uint64_t>(&value.value)) {
    out += fmt::format("{}", *number);
  } else if (const auto* raw = std::get_if<Raw>(&value.value)) {
    reindent(out, raw->compact, depth);
  } else if (const auto* array = std::get_if<Array>(&value.value)) {
    write_container(out, *array, "[]", depth, [&](const Value& item) { write(out, item, depth + 1); });
  } else {
    write_container(out, std::get<Object>(value.value), "{}", depth, [&](const auto& member) {
      korvane_repo::json::write_string(out, member.key);
      out += ": ";
      write(out, member.value, depth + 1);
    });
  }
}

}  // namespace

std::string pretty(const Value& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace korvane::cli::json
