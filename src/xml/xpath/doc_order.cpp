#include "xml/xpath/doc_order.hpp"

#include <algorithm>

#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

namespace {

constexpr int kTreeShift = 40;  // a tree's nodes are numbered below 2^40

}  // namespace

void DocumentOrder::index_tree(const xmlNode* root) {
  std::uint64_t next = ++trees_ << kTreeShift;
  std::uint64_t counted = 0;
  auto number = [&](const xmlNode* n) {
    keys_.emplace(n, next++);
    for (const xmlNode* a = first_attribute(n); a; a = a->next) keys_.emplace(a, next++);
    if ((++counted & 0xfff) == 0) charge_(0x1000);
  };
  // Pre-order without recursion; an element's attributes follow it.
  const xmlNode* n = root;
  number(n);
  const xmlNode* c = first_child(n);
  while (c) {
    number(c);
    if (const xmlNode* down = first_child(c)) {
      c = down;
      continue;
    }
    while (c && c != root) {
      if (const xmlNode* s = next_sibling(c)) {
        c = s;
        break;
      }
      c = parent_of(c);
      if (c == root) c = nullptr;
    }
  }
}

std::uint64_t DocumentOrder::key(const xmlNode* n) {
  auto it = keys_.find(n);
  if (it != keys_.end()) return it->second;
  // A namespace node shares its element's key and follows it (namespace_position).
  if (is_namespace(n)) {
    saw_namespace_ = true;
    return key(n->parent);
  }
  const xmlNode* element = is_attribute(n) ? n->parent : n;
  const xmlNode* root = element ? root_of(const_cast<xmlNode*>(element)) : n;
  index_tree(root);
  it = keys_.find(n);
  // A node the walk cannot reach (libxml2 kinds outside the data model) sorts after its tree.
  if (it == keys_.end()) it = keys_.emplace(n, (trees_ << kTreeShift) | ((std::uint64_t{1} << kTreeShift) - 1)).first;
  return it->second;
}

int DocumentOrder::compare(const xmlNode* a, const xmlNode* b) {
  if (a == b) return 0;
  std::uint64_t ka = key(a), kb = key(b);
  if (ka == kb) {
    std::uint32_t pa = namespace_position(a), pb = namespace_position(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }
  return ka < kb ? -1 : 1;
}

void DocumentOrder::sort(Sequence& nodes) {
  if (nodes.size() < 2) return;
  // Equal keys: one node twice, or an element and its namespace nodes.
  auto before = [](const std::pair<std::uint64_t, xmlNode*>& x, const std::pair<std::uint64_t, xmlNode*>& y) {
    if (x.first != y.first) return x.first < y.first;
    std::uint32_t px = namespace_position(x.second), py = namespace_position(y.second);
    return px != py ? px < py : x.second < y.second;
  };
  std::vector<std::pair<std::uint64_t, xmlNode*>> keyed;
  keyed.reserve(nodes.size());
  bool ordered = true;
  saw_namespace_ = false;
  for (const auto& item : nodes) {
    keyed.emplace_back(key(item.node()), item.node());
    if (keyed.size() > 1 && !before(keyed[keyed.size() - 2], keyed.back())) ordered = false;
  }
  if (ordered) return;
  charge_(keyed.size());
  std::sort(keyed.begin(), keyed.end(), before);
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  // Namespace nodes live as long as items hold them: keep them while the sequence is rebuilt.
  Sequence alive;
  if (saw_namespace_) alive = nodes;
  nodes.clear();
  for (const auto& [k, n] : keyed) nodes.emplace_back(n);
}

}  // namespace korvane_xml::xpath
