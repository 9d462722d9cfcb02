// A persistent hash map from strings: a hash array mapped trie (32 ways per
// level, five bits of the hash each) whose copies share structure. A change
// copies the path from the root to the changed entry, and only the nodes that
// another copy still holds. Keys whose 64-bit hashes are equal share a list
// at the bottom.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xml/xpath/persistent_vector.hpp"

namespace korvane_xml::xpath {

template <class V, class Hash = std::hash<std::string_view>>
class HashTrie {
  static constexpr unsigned kBits = 5;
  static constexpr unsigned kHashBits = 64;

  struct Leaf {
    std::uint64_t hash;
    CountedString key;
    V value;
  };
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Node {
    std::uint32_t bitmap = 0;                    // which of the 32 ways are taken
    std::vector<std::variant<Leaf, NodePtr>, Counted<std::variant<Leaf, NodePtr>>> slots;  // one per set bit, in bit order
    std::vector<Leaf, Counted<Leaf>> equal_hashes;  // below the last level
  };

 public:
  std::size_t size() const { return size_; }

  const V* find(std::string_view key) const {
    std::uint64_t h = hash(key);
    const Node* n = root_.get();
    for (unsigned shift = 0; n; shift += kBits) {
      if (shift >= kHashBits) {
        for (const auto& leaf : n->equal_hashes)
          if (leaf.key == key) return &leaf.value;
        return nullptr;
      }
      std::uint32_t bit = way(h, shift);
      if (!(n->bitmap & bit)) return nullptr;
      const auto& slot = n->slots[index(*n, bit)];
      if (const Leaf* leaf = std::get_if<Leaf>(&slot)) return leaf->key == key ? &leaf->value : nullptr;
      n = std::get<NodePtr>(slot).get();
    }
    return nullptr;
  }

  // Adds or replaces; true when the key is new.
  bool insert_or_assign(std::string_view key, V value) {
    std::uint64_t h = hash(key);
    bool added = insert(root_, 0, Leaf{h, CountedString(key), std::move(value)});
    size_ += added;
    return added;
  }

  // Removes the key; false when it is absent.
  bool erase(std::string_view key) {
    if (!find(key)) return false;
    erase(root_, 0, hash(key), key);
    --size_;
    return true;
  }

 private:
  static std::uint64_t hash(std::string_view key) { return Hash{}(key); }
  static std::uint32_t way(std::uint64_t h, unsigned shift) { return std::uint32_t{1} << ((h >> shift) & 31); }
  static std::size_t index(const Node& n, std::uint32_t bit) {
    return static_cast<std::size_t>(std::popcount(n.bitmap & (bit - 1)));
  }

  static bool insert(NodePtr& p, unsigned shift, Leaf leaf) {
    Node& n = own_node(p);
    if (shift >= kHashBits) {
      for (auto& old : n.equal_hashes)
        if (old.key == leaf.key) return old.value = std::move(leaf.value), false;
      n.equal_hashes.push_back(std::move(leaf));
      return true;
    }
    std::uint32_t bit = way(leaf.hash, shift);
    auto at = index(n, bit);
    if (!(n.bitmap & bit)) {
      n.slots.insert(n.slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(leaf));
      n.bitmap |= bit;
      return true;
    }
    auto& slot = n.slots[at];
    if (Leaf* old = std::get_if<Leaf>(&slot)) {
      if (old->key == leaf.key) return old->value = std::move(leaf.value), false;
      NodePtr child;
      insert(child, shift + kBits, std::move(*old));
      insert(child, shift + kBits, std::move(leaf));
      slot = std::move(child);
      return true;
    }
    return insert(std::get<NodePtr>(slot), shift + kBits, std::move(leaf));
  }

  // The key is present.
  static void erase(NodePtr& p, unsigned shift, std::uint64_t h, std::string_view key) {
    Node& n = own_node(p);
    if (shift >= kHashBits) {
      std::erase_if(n.equal_hashes, [&](const Leaf& l) { return l.key == key; });
      return;
    }
    std::uint32_t bit = way(h, shift);
    auto at = index(n, bit);
    auto& slot = n.slots[at];
    if (auto* child = std::get_if<NodePtr>(&slot)) {
      erase(*child, shift + kBits, h, key);
      if ((*child)->bitmap != 0 || !(*child)->equal_hashes.empty()) return;
    }
    n.slots.erase(n.slots.begin() + static_cast<std::ptrdiff_t>(at));
    n.bitmap &= ~bit;
  }

  NodePtr root_;
  std::size_t size_ = 0;
};

}  // namespace korvane_xml::xpath
