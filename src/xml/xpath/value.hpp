// Items and sequences: nodes of a libxml2 tree, typed atomic values and
// function items (maps and arrays among them).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "xml/xpath/datetime.hpp"
#include "xml/xpath/decimal.hpp"
#include "xml/xpath/hash_trie.hpp"
#include "xml/xpath/memory_budget.hpp"
#include "xml/xpath/persistent_vector.hpp"
#include "xml/xpath/release.hpp"
#include "xml/xpath/two_ended_vector.hpp"
#include "xml/xpath/types.hpp"

namespace korvane_xml::xpath {

struct QNameValue {
  std::string prefix;
  std::string uri;
  std::string local;
  std::string lexical() const { return prefix.empty() ? local : prefix + ":" + local; }
  std::string clark() const { return "Q{" + uri + "}" + local; }
  friend bool operator==(const QNameValue& a, const QNameValue& b) { return a.uri == b.uri && a.local == b.local; }
};

class Atomic {
 public:
  using Payload = std::variant<bool, std::int64_t, double, Decimal, std::string, std::shared_ptr<const QNameValue>,
                               DateTimeValue, DurationValue>;

  Atomic() : type_(Type::String), v_(std::string()) {}
  Atomic(Type type, Payload v) : type_(type), v_(std::move(v)) {}
  Atomic(Type type, QNameValue q) : type_(type), v_(std::make_shared<const QNameValue>(std::move(q))) {}
  static Atomic string(std::string s) { return {Type::String, std::move(s)}; }
  static Atomic untyped(std::string s) { return {Type::UntypedAtomic, std::move(s)}; }
  static Atomic boolean(bool b) { return {Type::Boolean, b}; }
  static Atomic integer(std::int64_t i) { return {Type::Integer, i}; }
  // An integral value of integer type `t` (no range check): 64-bit when it fits, else held as a Decimal.
  static Atomic integer(const Decimal& d, Type t = Type::Integer) {
    if (auto small = d.to_int64(false)) return {t, *small};
    return {t, d};
  }
  static Atomic decimal(Decimal d) { return {Type::Decimal, d}; }
  static Atomic dbl(double d) { return {Type::Double, d}; }
  static Atomic flt(double d) { return {Type::Float, static_cast<double>(static_cast<float>(d))}; }

  Type type() const { return type_; }
  const Payload& payload() const { return v_; }
  bool b() const { return std::get<bool>(v_); }
  // An integer's value, clamped to 64 bits (enough for positions, sizes and code points).
  std::int64_t i() const {
    if (auto small = std::get_if<std::int64_t>(&v_)) return *small;
    return std::get<Decimal>(v_).is_negative() ? INT64_MIN : INT64_MAX;
  }
  // An integer beyond 64 bits; integer_value() is exact for any integer.
  bool big_integer() const { return std::holds_alternative<Decimal>(v_); }
  Decimal integer_value() const {
    if (auto small = std::get_if<std::int64_t>(&v_)) return Decimal::from_int(*small);
    return std::get<Decimal>(v_);
  }
  double d() const { return std::get<double>(v_); }
  const Decimal& dec() const { return std::get<Decimal>(v_); }
  const std::string& s() const { return std::get<std::string>(v_); }
  const QNameValue& q() const { return *std::get<std::shared_ptr<const QNameValue>>(v_); }
  const DateTimeValue& dt() const { return std::get<DateTimeValue>(v_); }
  const DurationValue& dur() const { return std::get<DurationValue>(v_); }

 private:
  Type type_;
  Payload v_;
};

class Function;
using FunctionPtr = std::shared_ptr<const Function>;

// A node of a tree is held without ownership (the tree outlives it). A
// namespace node has no node in libxml2's tree: the engine makes its own
// (nodes.cpp), shared by the items that hold it.
std::shared_ptr<xmlNode> share_namespace_node(xmlNode* n);
inline std::shared_ptr<xmlNode> node_handle(xmlNode* n) {
  if (n && n->type == XML_NAMESPACE_DECL) return share_namespace_node(n);
  return std::shared_ptr<xmlNode>(std::shared_ptr<xmlNode>(), n);
}

// A node is an xmlNode*; attributes are xmlAttr* viewed through the common
// header fields (type, name, children, parent, next, prev, doc).
// Atomic values are shared, immutable and held by pointer, so that an item
// stays small: long node sequences cost a few words per node.
class Item {
 public:
  Item(xmlNode* node) : v_(node_handle(node)) {}
  Item(Atomic a) : v_(hold(std::move(a))) {}
  Item(FunctionPtr f) : v_(std::move(f)) {}

  bool is_node() const { return v_.index() == 0; }
  bool is_atomic() const { return v_.index() == 1; }
  bool is_function() const { return v_.index() == 2; }
  xmlNode* node() const { return std::get<0>(v_).get(); }
  const Atomic& atomic() const { return *std::get<1>(v_); }
  const FunctionPtr& function() const { return std::get<2>(v_); }

 private:
  // The value, counted against the memory budget with what its string holds outside it.
  static std::shared_ptr<const Atomic> hold(Atomic a);

  std::variant<std::shared_ptr<xmlNode>, std::shared_ptr<const Atomic>, FunctionPtr> v_;
};

// Sequences and atomic values count against the evaluation's memory budget.
// A sequence keeps room at both ends: items join it at the front as cheaply
// as at the back.
using Sequence = TwoEndedVector<Item, Counted<Item>>;
using Atomics = std::vector<Atomic, Counted<Atomic>>;

class Function {
 public:
  enum class Kind { Builtin, Inline, Partial, Coerced, Map, Array };
  virtual ~Function() = default;
  virtual Kind kind() const = 0;
  virtual int arity() const = 0;
  // Name of a named function; empty local name for anonymous ones.
  virtual QNameValue name() const { return {}; }
};

// Maps and arrays are persistent: copying one is cheap and shares structure,
// so map:put or array:append on a copy costs a path, not the whole collection.
class MapItem final : public Function {
  struct Slot;
  using Slots = PersistentVector<std::shared_ptr<const Slot>>;

 public:
  struct Entry {
    Item key;  // an atomic value
    Sequence value;
  };

  // Entries in the order their keys were first put (a removed key's place is gone).
  class Entries {
   public:
    class iterator {
     public:
      iterator(const Slots* slots, std::size_t i) : slots_(slots), i_(i) { skip(); }
      const Entry& operator*() const { return (*slots_)[i_]->entry; }
      const Entry* operator->() const { return &(*slots_)[i_]->entry; }
      iterator& operator++() { return ++i_, skip(), *this; }
      friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

     private:
      void skip() {
        while (i_ < slots_->size() && !(*slots_)[i_]) ++i_;
      }
      const Slots* slots_;
      std::size_t i_;
    };
    explicit Entries(const Slots& slots) : slots_(slots) {}
    iterator begin() const { return {&slots_, 0}; }
    iterator end() const { return {&slots_, slots_.size()}; }

   private:
    const Slots& slots_;
  };

  MapItem() = default;
  MapItem(const MapItem&) = default;
  MapItem(MapItem&&) = default;
  MapItem& operator=(const MapItem&) = default;
  MapItem& operator=(MapItem&&) = default;
  ~MapItem() override { release_flat(slots_); }

  Kind kind() const override { return Kind::Map; }
  int arity() const override { return 1; }

  const Sequence* get(const Atomic& key) const;
  void put(Item key, Sequence value);  // an atomic key; replaces an existing entry in its place
  void remove(const Atomic& key);
  std::size_t size() const { return size_; }
  Entries entries() const { return Entries(slots_); }

 private:
  struct Slot {
    CountedString id;  // map_key of the entry's key
    Entry entry;
  };
  // Up to this many places a lookup scans them; past it, an index finds them.
  static constexpr std::size_t kSmall = 8;

  std::optional<std::size_t> find(const std::string& id) const;
  void reindex();

  Slots slots_;                 // insertion order; null where removed
  HashTrie<std::size_t> index_;  // id -> place in slots_, once there are more than kSmall places
  std::size_t size_ = 0;
};

class ArrayItem final : public Function {
 public:
  ArrayItem() = default;
  explicit ArrayItem(PersistentVector<Sequence> members) : members(std::move(members)) {}
  ArrayItem(const ArrayItem&) = default;
  ArrayItem(ArrayItem&&) = default;
  ArrayItem& operator=(const ArrayItem&) = default;
  ArrayItem& operator=(ArrayItem&&) = default;
  ~ArrayItem() override { release_flat(members); }
  Kind kind() const override { return Kind::Array; }
  int arity() const override { return 1; }
  PersistentVector<Sequence> members;
};

// The map key under which op:same-key equal atomics coincide.
std::string map_key(const Atomic& a);

}  // namespace korvane_xml::xpath
