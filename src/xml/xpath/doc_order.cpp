/*
 * Orders nodes by writing out each one's path from the root and finding where two paths part.
 * place() appends paths to one shared vector, and a Place holds offsets, not pointers, so it stays
 * valid while the vector grows. Tree numbers and sibling ranks are kept by address for the life of
 * the object, so the trees must not change while it is in use.
 */
#include "xml/xpath/doc_order.hpp"

#include <algorithm>

#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

namespace {

// Siblings further apart than this are compared by their ranks.
constexpr int kSiblingWalk = 16;
// High enough to put attributes after the namespace nodes, whose slots count from 1: the third
// attribute gets 2^31 + 2.
constexpr std::uint32_t kFirstAttributeSlot = std::uint32_t{1} << 31;

}  // namespace

// An attribute or namespace node without a parent is its own anchor, so a chain has at least one
// entry for any non-null node.
DocumentOrder::Place DocumentOrder::place(const xmlNode* n, Chains& chains) {
  std::uint32_t slot = 0;
  const xmlNode* anchor = n;
  if (is_namespace(n)) {
    slot = namespace_position(n);
    if (n->parent) anchor = n->parent;
  } else if (is_attribute(n) && n->parent) {
    slot = kFirstAttributeSlot;
    for (const xmlNode* a = first_attribute(n->parent); a && a != n; a = a->next) ++slot;
    anchor = n->parent;
  }
  std::size_t start = chains.size();
  for (const xmlNode* p = anchor; p; p = parent_of(p)) chains.push_back(p);
  // The walk went upward; only the part just added is turned root first, leaving earlier chains
  // alone.
  std::reverse(chains.begin() + static_cast<std::ptrdiff_t>(start), chains.end());
  return Place{start, static_cast<std::uint32_t>(chains.size() - start), slot};
}

int DocumentOrder::compare(const Place& a, const Place& b, const Chains& chains) {
  const xmlNode* const* ca = chains.data() + a.chain;
  const xmlNode* const* cb = chains.data() + b.chain;
  if (ca[0] != cb[0]) return tree_number(ca[0]) < tree_number(cb[0]) ? -1 : 1;
  std::uint32_t common = std::min(a.depth, b.depth);
  std::uint32_t i = 1;
  while (i < common && ca[i] == cb[i]) ++i;
  // i is the first level where the chains part, so ca[i - 1] is the shared parent. For root/a/b
  // and root/a/c, i is 2 and the parent is a.
  if (i < common) return sibling_order(ca[i - 1], ca[i], cb[i]);
  // One element is the other or its ancestor: it, its namespace nodes and attributes come first.
  if (a.depth != b.depth) return a.depth < b.depth ? -1 : 1;
  return a.slot < b.slot ? -1 : a.slot > b.slot ? 1 : 0;
}

// Walks forward from both nodes at once: the one that meets the other comes first, and the one
// that runs off the end comes last. Up to 16 places apart is settled here, without a rank table.
int DocumentOrder::sibling_order(const xmlNode* parent, const xmlNode* a, const xmlNode* b) {
  const xmlNode* from_a = a->next;
  const xmlNode* from_b = b->next;
  for (int k = 0; k < kSiblingWalk; ++k) {
    if (from_a == b || !from_b) return -1;
    if (from_b == a || !from_a) return 1;
    // The tests above have returned if either pointer was null, so both can be followed.
    from_a = from_a->next;
    from_b = from_b->next;
  }
  return rank(parent, a) < rank(parent, b) ? -1 : 1;
}

// The first call for a parent numbers its children and sorts them by address; later calls only
// search that table.
std::uint32_t DocumentOrder::rank(const xmlNode* parent, const xmlNode* child) {
  auto [it, added] = ranks_.try_emplace(parent);
  auto& children = it->second;
  if (added) {
    std::uint32_t next = 0;
    for (const xmlNode* c = parent->children; c; c = c->next) children.emplace_back(c, next++);
    std::sort(children.begin(), children.end());
    charge_(children.size());
  }
  // 0 is the lowest rank, so the search lands on the child's entry whatever its rank.
  auto at = std::lower_bound(children.begin(), children.end(), std::pair<const xmlNode*, std::uint32_t>{child, 0});
  return at != children.end() && at->first == child ? at->second : 0;
}

std::uint64_t DocumentOrder::tree_number(const xmlNode* root) {
  // The size is read before the insertion, so roots get 0, 1, 2 and so on; a known root keeps its
  // number.
  return trees_.try_emplace(root, trees_.size()).first->second;
}

int DocumentOrder::compare(const xmlNode* a, const xmlNode* b) {
  if (a == b) return 0;
  scratch_.clear();
  Place pa = place(a, scratch_);
  Place pb = place(b, scratch_);
  charge_(pa.depth + pb.depth);
  return compare(pa, pb, scratch_);
}

void DocumentOrder::sort(Sequence& nodes) {
  if (nodes.size() < 2) return;
  Chains chains;
  std::vector<std::pair<Place, xmlNode*>> placed;
  placed.reserve(nodes.size());
  bool ordered = true, saw_namespace = false;
  for (const auto& item : nodes) {
    xmlNode* n = item.node();
    saw_namespace = saw_namespace || is_namespace(n);
    placed.emplace_back(place(n, chains), n);
    // `>=` also catches a node repeated next to itself, so only strictly ascending input takes the
    // early return.
    if (placed.size() > 1 && compare(placed[placed.size() - 2].first, placed.back().first, chains) >= 0)
      ordered = false;
  }
  charge_(chains.size());
  if (ordered) return;
  charge_(placed.size());
  auto before = [&](const std::pair<Place, xmlNode*>& x, const std::pair<Place, xmlNode*>& y) {
    return compare(x.first, y.first, chains) < 0;
  };
  std::stable_sort(placed.begin(), placed.end(), before);
  auto same = [](const std::pair<Place, xmlNode*>& x, const std::pair<Place, xmlNode*>& y) {
    return x.second == y.second;
  };
  // Repeats of a node compare as equal and are adjacent after the sort, as std::unique needs.
  placed.erase(std::unique(placed.begin(), placed.end(), same), placed.end());
  // Namespace nodes live as long as items hold them: keep them while the sequence is rebuilt.
  Sequence alive;
  if (saw_namespace) alive = nodes;
  nodes.clear();
  for (const auto& p : placed) nodes.emplace_back(p.second);
}

}  // namespace korvane_xml::xpath
