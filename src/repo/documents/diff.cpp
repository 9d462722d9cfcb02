/*
 * Two passes build the change list: old entries are looked up in the new tree, then new entries
 * are checked against a set of old paths.
 */
#include "repo/documents/diff.hpp"

#include <string_view>
#include <unordered_set>

namespace korvane_repo::diff {

std::vector<FileChange> diff_trees(const object::TreeObject& old_tree, const object::TreeObject& new_tree) {
  std::vector<FileChange> changes;
  std::unordered_set<std::string_view> old_paths;
  // The set holds views, not copies, so it relies on old_tree's paths staying alive and unchanged
  // until the last loop ends.
  for (const auto& entry : old_tree.entries) old_paths.insert(entry.path);

  for (const auto& entry : old_tree.entries) {
    const auto* counterpart = new_tree.get(entry.path);
    if (counterpart == nullptr)
      changes.emplace_back(Removed{entry.path, entry.document});
    else if (counterpart->document != entry.document)
      changes.emplace_back(Modified{entry.path, entry.document, counterpart->document});
  }
  // Repeats are kept: old {a} and new {a, b, b} give Added for b twice.
  for (const auto& entry : new_tree.entries)
    if (!old_paths.contains(entry.path)) changes.emplace_back(Added{entry.path, entry.document});
  return changes;
}

}  // namespace korvane_repo::diff
