// Path semantics of the spec tooling. They differ from std::filesystem's in
// places: "proj/" names "proj", "." and ".." have no file name, ".xml" has no
// extension, the root has no parent, and paths order component by component.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane_spec::path {

using Path = std::filesystem::path;

// Declared in sort order: the root sorts before ".", "..", then any name.
enum class ComponentKind { Root, Current, Parent, Normal };

struct Component {
  ComponentKind kind;
  std::string name;  // the text of a Normal component, empty otherwise

  friend bool operator==(const Component&, const Component&) = default;
};

// Components in order. Repeated separators and trailing separators are
// ignored; "." counts only as the first component of a relative path.
std::vector<Component> components(const Path& path);

// The final component when it is a name; none for the root, "." and "..".
std::optional<std::string> file_name(const Path& path);

// The path without its final component ("" for a single relative name);
// none for the root and the empty path.
std::optional<Path> parent(const Path& path);

// The text after the last dot of the file name; none when the name has no dot
// or its only dot is the first character (".xml").
std::optional<std::string> extension(const Path& path);

// `tail` appended to `base`; an absolute `tail` replaces `base`.
Path join(const Path& base, const Path& tail);

// Component-by-component order; a path whose components prefix another's comes first.
std::strong_ordering compare(const Path& a, const Path& b);
bool equal(const Path& a, const Path& b);

struct Less {
  bool operator()(const Path& a, const Path& b) const { return compare(a, b) < 0; }
};

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string display(const Path& path);

// The file name as displayed text, or "unknown" when there is none.
std::string name_or_unknown(const Path& path);

// Absolute path with every link, "." and ".." resolved; none when it does not exist.
std::optional<Path> canonical(const Path& path);

// File-system tests with symbolic links followed; false when nothing is there.
bool exists(const Path& path);
bool is_directory(const Path& path);
bool is_regular_file(const Path& path);

}  // namespace korvane_spec::path
