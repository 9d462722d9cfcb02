/*
 * Splits paths into components by their text and rests the name, parent and ordering rules on that
 * one split, so that they agree on how stray slashes and dots are read. That part never touches
 * the disk. canonical and the three tests at the end do, and they turn a file-system error into
 * none or false instead of throwing.
 */
#include "spec/path.hpp"

#include "xml/utf8.hpp"

namespace korvane_spec::path {

std::vector<Component> components(const Path& path) {
  const std::string& text = path.native();
  const bool rooted = !text.empty() && text[0] == '/';
  std::vector<Component> out;
  if (rooted) out.push_back({ComponentKind::Root, {}});
  bool at_start = true;
  // The bound is inclusive and `end` is capped at the text size, so the last part is handled like
  // the others: "a//b/" yields "a", "", "b" and "", and the empty ones are dropped.
  for (std::size_t i = 0; i <= text.size();) {
    const std::size_t end = std::min(text.find('/', i), text.size());
    const std::string_view part(text.data() + i, end - i);
    if (part == "..") {
      out.push_back({ComponentKind::Parent, {}});
    } else if (part == ".") {
      // A leading "." is kept, so "./a" and "a" are different paths, while "a/./b" equals "a/b".
      if (at_start && !rooted) out.push_back({ComponentKind::Current, {}});
    } else if (!part.empty()) {
      out.push_back({ComponentKind::Normal, std::string(part)});
    }
    at_start = false;
    i = end + 1;
  }
  return out;
}

std::optional<std::string> file_name(const Path& path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return std::nullopt;
  return parts.back().name;
}

std::optional<Path> parent(const Path& path) {
  auto parts = components(path);
  if (parts.empty() || parts.back().kind == ComponentKind::Root) return std::nullopt;
  parts.pop_back();
  std::string out;
  for (const Component& part : parts) {
    switch (part.kind) {
      case ComponentKind::Root: out += '/'; continue;
      case ComponentKind::Current: out += '.'; break;
      case ComponentKind::Parent: out += ".."; break;
      case ComponentKind::Normal: out += part.name; break;
    }
    out += '/';
  }
  // Each name was followed by a slash, so the parent of "a/b/c" is "a/b/" until here. The size
  // test keeps the lone "/" that is the parent of "/a".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return Path(out);
}

std::optional<std::string> extension(const Path& path) {
  const auto name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

Path join(const Path& base, const Path& tail) {
  const std::string& b = base.native();
  const std::string& t = tail.native();
  if (b.empty() || (!t.empty() && t[0] == '/')) return tail;
  return Path(b.back() == '/' ? b + t : b + '/' + t);
}

std::strong_ordering compare(const Path& a, const Path& b) {
  const auto left = components(a);
  const auto right = components(b);
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (left[i].kind != right[i].kind) return left[i].kind <=> right[i].kind;
    // Names compare by bytes within one component, so "a/b" sorts before "a.b", although '.' is a
    // smaller byte than '/'.
    if (const auto order = left[i].name.compare(right[i].name); order != 0) return order <=> 0;
  }
  return left.size() <=> right.size();
}

bool equal(const Path& a, const Path& b) { return compare(a, b) == 0; }

std::string display(const Path& path) { return korvane_xml::utf8::decode_lossy(path.native()); }

std::string name_or_unknown(const Path& path) {
  const auto name = file_name(path);
  return name ? korvane_xml::utf8::decode_lossy(*name) : std::string("unknown");
}

std::optional<Path> canonical(const Path& path) {
  std::error_code ec;
  Path out = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool exists(const Path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_directory(const Path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_regular_file(const Path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace korvane_spec::path
