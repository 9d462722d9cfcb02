// A vector with room before its first element as well as after its last: it
// grows at the back as std::vector does, and at the front by a room that
// doubles as it is used up, so either end takes an element in amortised
// constant time. The room holds blank elements, T(nullptr), which must be
// cheap to make; copies carry no room.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvane_xml::xpath {

template <class T, class Alloc>
class TwoEndedVector {
  using Buffer = std::vector<T, Alloc>;

 public:
  using value_type = T;
  using allocator_type = Alloc;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = typename Buffer::iterator;
  using const_iterator = typename Buffer::const_iterator;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TwoEndedVector() = default;
  TwoEndedVector(std::initializer_list<T> items) : buf_(items) {}
  template <std::input_iterator It>
  TwoEndedVector(It first, It last) : buf_(first, last) {}
  TwoEndedVector(const TwoEndedVector& other) : buf_(other.begin(), other.end()) {}
  TwoEndedVector(TwoEndedVector&& other) noexcept : buf_(std::move(other.buf_)), room_(std::exchange(other.room_, 0)) {
    other.buf_.clear();
  }
  TwoEndedVector& operator=(const TwoEndedVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  TwoEndedVector& operator=(TwoEndedVector&& other) noexcept {
    buf_ = std::move(other.buf_);
    room_ = std::exchange(other.room_, 0);
    other.buf_.clear();
    return *this;
  }

  iterator begin() { return buf_.begin() + offset(); }
  iterator end() { return buf_.end(); }
  const_iterator begin() const { return buf_.begin() + offset(); }
  const_iterator end() const { return buf_.end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  size_type size() const { return buf_.size() - room_; }
  bool empty() const { return buf_.size() == room_; }
  size_type capacity() const { return buf_.capacity() - room_; }
  void reserve(size_type n) { buf_.reserve(room_ + n); }

  T& operator[](size_type i) { return buf_[room_ + i]; }
  const T& operator[](size_type i) const { return buf_[room_ + i]; }
  T& at(size_type i) { return i < size() ? (*this)[i] : throw std::out_of_range("TwoEndedVector::at"); }
  const T& at(size_type i) const { return i < size() ? (*this)[i] : throw std::out_of_range("TwoEndedVector::at"); }
  T& front() { return buf_[room_]; }
  const T& front() const { return buf_[room_]; }
  T& back() { return buf_.back(); }
  const T& back() const { return buf_.back(); }
  T* data() { return buf_.data() + room_; }
  const T* data() const { return buf_.data() + room_; }

  void clear() {
    buf_.clear();
    room_ = 0;
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    buf_.assign(first, last);
    room_ = 0;
  }
  void resize(size_type n) { buf_.resize(room_ + n, T(nullptr)); }
  void push_back(const T& v) { buf_.push_back(v); }
  void push_back(T&& v) { buf_.push_back(std::move(v)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return buf_.emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() { buf_.pop_back(); }

  iterator insert(const_iterator pos, const T& v) { return insert(pos, &v, &v + 1); }
  iterator insert(const_iterator pos, T&& v) {
    return insert(pos, std::make_move_iterator(&v), std::make_move_iterator(&v + 1));
  }
  iterator insert(const_iterator pos, std::initializer_list<T> items) { return insert(pos, items.begin(), items.end()); }
  template <class It>
    requires std::derived_from<typename std::iterator_traits<It>::iterator_category, std::forward_iterator_tag>
  iterator insert(const_iterator pos, It first, It last) {
    if (pos != cbegin() || empty()) return buf_.insert(pos, first, last);
    auto n = static_cast<size_type>(std::distance(first, last));
    if (n > room_) make_room(n);
    room_ -= n;
    std::move(first, last, begin());
    return begin();
  }
  template <class... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    return insert(pos, T(std::forward<Args>(args)...));
  }
  // Erasing a front part leaves its places as room; elsewhere as std::vector.
  iterator erase(const_iterator first, const_iterator last) {
    if (first != cbegin() || first == last) return buf_.erase(first, last);
    auto n = static_cast<size_type>(last - first);
    std::fill_n(begin(), n, T(nullptr));
    room_ += n;
    if (empty()) clear();
    return begin();
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  void swap(TwoEndedVector& other) noexcept {
    buf_.swap(other.buf_);
    std::swap(room_, other.room_);
  }

 private:
  difference_type offset() const { return static_cast<difference_type>(room_); }

  // Moves the elements to a buffer with room for `n` more at the front and
  // as many again as there are elements, so that the room outlasts the move's cost.
  void make_room(size_type n) {
    size_type room = n + size();
    Buffer moved;
    moved.reserve(room + size() + (buf_.capacity() - buf_.size()));
    moved.resize(room, T(nullptr));
    moved.insert(moved.end(), std::make_move_iterator(begin()), std::make_move_iterator(end()));
    buf_ = std::move(moved);
    room_ = room;
  }

  Buffer buf_;
  size_type room_ = 0;  // blank elements before the first
};

}  // namespace korvane_xml::xpath
