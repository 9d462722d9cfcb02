// A persistent vector: a 32-way trie whose copies share structure. A change
// copies only the path from the root to the changed leaf, and only the nodes
// that another copy still holds (a node owned by one vector alone is changed
// in place, so building a vector is not slower than copying paths).
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "xml/xpath/memory_budget.hpp"

namespace korvane_xml::xpath {

// The node behind `p` for a change: copied first when another owner shares it,
// made when there is none. Nodes count against the memory budget.
template <class Node>
Node& own_node(std::shared_ptr<Node>& p) {
  if (!p) {
    p = std::allocate_shared<Node>(Counted<Node>());
  } else if (p.use_count() != 1) {
    p = std::allocate_shared<Node>(Counted<Node>(), *p);
  }
  return *p;
}

template <class T>
class PersistentVector {
  static constexpr unsigned kBits = 5;
  static constexpr std::size_t kWidth = std::size_t{1} << kBits;
  static constexpr std::size_t kMask = kWidth - 1;

  struct Node {
    std::vector<std::shared_ptr<Node>, Counted<std::shared_ptr<Node>>> kids;  // inner node
    std::vector<T, Counted<T>> items;                                         // leaf
  };
  using NodePtr = std::shared_ptr<Node>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const PersistentVector* v, std::size_t i) : v_(v), i_(i) {}
    const T& operator*() const { return (*v_)[i_]; }
    const T* operator->() const { return &(*v_)[i_]; }
    const T& operator[](difference_type n) const { return (*v_)[i_ + static_cast<std::size_t>(n)]; }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) { auto t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type n) { return i_ += static_cast<std::size_t>(n), *this; }
    const_iterator& operator-=(difference_type n) { return i_ -= static_cast<std::size_t>(n), *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const PersistentVector* v_ = nullptr;
    std::size_t i_ = 0;
  };

  PersistentVector() = default;
  PersistentVector(std::vector<T> items) {
    for (auto& v : items) push_back(std::move(v));
  }
  template <class It>
  PersistentVector(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const {
    const Node* n = root_.get();
    for (unsigned s = shift_; s > 0; s -= kBits) n = n->kids[(i >> s) & kMask].get();
    return n->items[i & kMask];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  auto rbegin() const { return std::reverse_iterator(end()); }
  auto rend() const { return std::reverse_iterator(begin()); }

  void push_back(T v) {
    if (!root_) {
      shift_ = 0;
    } else if (size_ == kWidth << shift_) {
      auto top = std::allocate_shared<Node>(Counted<Node>());
      top->kids.push_back(std::move(root_));
      root_ = std::move(top);
      shift_ += kBits;
    }
    Node* n = &own_node(root_);
    for (unsigned s = shift_; s > 0; s -= kBits) {
      std::size_t k = (size_ >> s) & kMask;
      if (k == n->kids.size()) n->kids.emplace_back();
      n = &own_node(n->kids[k]);
    }
    n->items.push_back(std::move(v));
    ++size_;
  }

  void set(std::size_t i, T v) {
    Node* n = &own_node(root_);
    for (unsigned s = shift_; s > 0; s -= kBits) n = &own_node(n->kids[(i >> s) & kMask]);
    n->items[i & kMask] = std::move(v);
  }

 private:
  NodePtr root_;
  std::size_t size_ = 0;
  unsigned shift_ = 0;  // bits below the root's index; 0 when the root is a leaf
};

}  // namespace korvane_xml::xpath
