// Comparison of two trees of documents, path by path.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "repo/model/object.hpp"

namespace korvane_repo::diff {

using korvane_xml::hash::ContentHash;

struct Added {
  std::string path;
  ContentHash document;  // in the new tree
  friend bool operator==(const Added&, const Added&) = default;
};

struct Removed {
  std::string path;
  ContentHash document;  // in the old tree
  friend bool operator==(const Removed&, const Removed&) = default;
};

struct Modified {
  std::string path;
  ContentHash old_document;
  ContentHash new_document;
  friend bool operator==(const Modified&, const Modified&) = default;
};

using FileChange = std::variant<Added, Removed, Modified>;

// For each old entry in stored order, compared with the first new entry of
// its path (byte for byte): Modified when the hashes differ, Removed when
// there is none; then Added for each new entry whose path the old tree lacks,
// in the new tree's order. Compares hashes only; never fails.
std::vector<FileChange> diff_trees(const object::TreeObject& old_tree, const object::TreeObject& new_tree);

}  // namespace korvane_repo::diff
