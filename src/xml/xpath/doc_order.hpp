// Document order by tree position: two nodes are compared through their
// chains of ancestors, siblings by walking from one to the other (or, among
// many siblings, by their ranks, numbered once per parent and evaluation).
// Nothing is indexed ahead, so ordering a few nodes of a large tree costs a
// few steps; sorting n nodes is O(n log n) comparisons of their chains.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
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
  // A node's place: its element's chain of ancestors (root first, in `chains`
  // from `chain`, `depth` long; the node itself for other kinds), then its slot
  // on that element: 0 for the node itself, namespace nodes from 1, attributes after.
  struct Place {
    std::size_t chain;
    std::uint32_t depth;
    std::uint32_t slot;
  };
  using Chains = std::vector<const xmlNode*>;
  Place place(const xmlNode* n, Chains& chains);
  int compare(const Place& a, const Place& b, const Chains& chains);
  // Order of two distinct children of `parent`.
  int sibling_order(const xmlNode* parent, const xmlNode* a, const xmlNode* b);
  std::uint32_t rank(const xmlNode* parent, const xmlNode* child);
  std::uint64_t tree_number(const xmlNode* root);

  std::function<void(std::uint64_t)> charge_;
  std::unordered_map<const xmlNode*, std::uint64_t> trees_;  // roots in the order first met
  // Children of parents with many children, by address, with their places.
  std::unordered_map<const xmlNode*, std::vector<std::pair<const xmlNode*, std::uint32_t>>> ranks_;
  Chains scratch_;
};

}  // namespace korvane_xml::xpath
