// Document order by a key per node, computed by one walk per tree the first
// time a node of that tree is ordered; sorting n nodes is O(n log n).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

class DocumentOrder {
 public:
  // `charge(n)` is told of n units of work (it may throw to stop a runaway query).
  explicit DocumentOrder(std::function<void(std::uint64_t)> charge) : charge_(std::move(charge)) {}

  // Negative, zero or positive; nodes of different trees get a stable, arbitrary order.
  // Namespace nodes come after their element and before its attributes.
  int compare(const xmlNode* a, const xmlNode* b);
  // Sorts nodes into document order and removes duplicates.
  void sort(Sequence& nodes);

 private:
  std::uint64_t key(const xmlNode* n);
  void index_tree(const xmlNode* root);

  std::function<void(std::uint64_t)> charge_;
  std::unordered_map<const xmlNode*, std::uint64_t> keys_;
  std::uint64_t trees_ = 0;
  bool saw_namespace_ = false;  // key() met a namespace node
};

}  // namespace korvane_xml::xpath
