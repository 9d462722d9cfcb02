/*
 * Orders a tree's entries by path, looks one up, and names the object kinds for the debug and JSON
 * forms.
 */
#include "repo/model/object.hpp"

#include <algorithm>

namespace korvane_repo::object {

TreeObject TreeObject::new_(std::vector<TreeEntry> entries) {
  // std::string compares as unsigned bytes via char_traits<char>::compare.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return TreeObject{std::move(entries)};
}

const TreeEntry* TreeObject::get(std::string_view path) const {
  // A scan from the front, since a TreeObject can be built without new_ and its entries need not
  // be sorted.
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const TreeEntry& e) { return e.path == path; });
  return it == entries.end() ? nullptr : &*it;
}

std::string_view kind_name(ObjectKind kind) {
  // Indexed by the enum value, so the order must match ObjectKind.
  static constexpr std::string_view kNames[] = {"Element", "Text", "Comment", "PI",
                                                 "Document", "Tree", "Commit", "Tag"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace korvane_repo::object
