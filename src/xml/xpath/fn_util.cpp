/*
 * Turns the argument sequences of built-in functions into the C++ values their handlers work on,
 * raising XPTY0004 for a wrong count or type. Most conversions to atomic values build on
 * opt_atomic, which atomizes and enforces at most one value; the string and number helpers add
 * type checks and casts. StringArg and TextJoin avoid copies by keeping views, so they depend on
 * the lifetime of what they read.
 */
#include "xml/xpath/fn_util.hpp"

#include <algorithm>
#include <cmath>

#include "xml/utf8.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath::fnutil {

std::optional<Atomic> opt_atomic(const Sequence& s) {
  if (s.empty()) return std::nullopt;
  auto v = atomize(s);
  // The count is taken after atomization, since one item can yield several values or none.
  if (v.size() > 1) fail("XPTY0004", "expected at most one item, got " + std::to_string(v.size()));
  if (v.empty()) return std::nullopt;
  return std::move(v[0]);
}

Atomic one_atomic(const Sequence& s) {
  auto a = opt_atomic(s);
  if (!a) fail("XPTY0004", "expected one item, got an empty sequence");
  return std::move(*a);
}

std::optional<std::string> opt_str(const Sequence& s) {
  auto a = opt_atomic(s);
  if (!a) return std::nullopt;
  if (!is_string_like(a->type()))
    fail("XPTY0004", "expected xs:string, got xs:" + std::string(type_name(a->type())));
  return a->s();
}

// Makes an empty sequence and an empty string look the same; callers that must tell them apart use
// opt_str.
std::string str(const Sequence& s) { return opt_str(s).value_or(std::string()); }

StringArg::StringArg(const Sequence& s) {
  // A node's typed value is one string-like value: its string value.
  if (s.size() == 1 && s[0].is_node()) {
    const xmlNode* n = s[0].node();
    if (is_text(n) || n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) {
      // Null content leaves the view empty. Otherwise the view points into the tree, so the node
      // must not be changed while this object is in use.
      if (n->content) view_ = reinterpret_cast<const char*>(n->content);
      return;
    }
    append_string_value(n, own_);
  } else if (s.size() == 1 && s[0].is_atomic() && is_string_like(s[0].atomic().type())) {
    view_ = s[0].atomic().s();
    return;
  } else {
    own_ = str(s);
  }
  // Set only once own_ is complete, because appending could move its buffer. A view into own_ is
  // also why the class cannot be copied.
  view_ = own_;
}

void TextJoin::add(Sequence value, std::string_view what) {
  if (value.size() == 1 && value[0].is_atomic() && is_string_like(value[0].atomic().type())) {
    parts_.push_back(value[0].atomic().s());
    // The view taken above points into a string of this sequence, so the sequence is held as long
    // as the view.
    held_.push_back(std::move(value));
  } else {
    auto v = atomize(value);
    if (v.size() > 1) fail("XPTY0004", std::string(what) + ": more than one item");
    if (v.empty()) return;
    // converted_ is a deque because adding to it leaves earlier strings in place; in a growing
    // vector short strings would move and their views would dangle.
    parts_.push_back(converted_.emplace_back(to_string(v[0])));
  }
  size_ += parts_.back().size();
}

std::string TextJoin::join() const {
  memory_budget::ensure_room(size_);
  std::string out;
  out.reserve(size_);
  for (auto part : parts_) out += part;
  return out;
}

std::int64_t integer(const Sequence& s) {
  Atomic a = one_atomic(s);
  // Only untyped values are cast, so untyped "12" is accepted while an xs:double 12 is a type
  // error.
  if (a.type() == Type::UntypedAtomic) a = cast(a, Type::Integer);
  if (!is_integer_type(a.type())) fail("XPTY0004", "expected xs:integer, got xs:" + std::string(type_name(a.type())));
  return a.i();
}

std::optional<Atomic> opt_numeric(const Sequence& s) {
  auto a = opt_atomic(s);
  if (!a) return std::nullopt;
  if (a->type() == Type::UntypedAtomic) return cast(*a, Type::Double);
  if (!is_numeric(a->type())) fail("XPTY0004", "expected a number, got xs:" + std::string(type_name(a->type())));
  return a;
}

Atomic one_numeric(const Sequence& s) {
  auto a = opt_numeric(s);
  if (!a) fail("XPTY0004", "expected a number, got the empty sequence");
  return *a;
}

// Rounds like fn_substring. With size 5, start 2 and length 3, start is 2 and end is 5, so the
// span is [1, 4).
std::pair<std::uint64_t, std::uint64_t> subsequence_span(const Args& a, std::uint64_t size) {
  double start = std::floor(to_double(one_numeric(a[1])) + 0.5);
  double end = a.size() > 2 ? start + std::floor(to_double(one_numeric(a[2])) + 0.5) : INFINITY;
  if (std::isnan(start) || std::isnan(end)) return {0, 0};
  // Positions before p (from 1): p - 1, within 0..size.
  auto before = [size](double p) -> std::uint64_t {
    if (!(p > 1)) return 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so it is handled before the
    // cast.
    if (p >= 0x1p64) return size;
    return std::min(static_cast<std::uint64_t>(p) - 1, size);
  };
  std::uint64_t from = before(start), to = before(end);
  // A negative length puts the end before the start; the max turns that into an empty span.
  return {from, std::max(from, to)};
}

bool boolean_arg(const Sequence& s) {
  Atomic a = one_atomic(s);
  if (a.type() == Type::UntypedAtomic) a = cast(a, Type::Boolean);
  if (a.type() != Type::Boolean) fail("XPTY0004", "expected xs:boolean");
  return a.b();
}

xmlNode* opt_node(const Sequence& s) {
  if (s.empty()) return nullptr;
  if (s.size() > 1 || !s[0].is_node()) fail("XPTY0004", "expected a node");
  return s[0].node();
}

const Item& context_item(const CallContext& cx) {
  if (!cx.focus.item) fail("XPDY0002", "the context item is absent");
  return *cx.focus.item;
}

xmlNode* context_node(const CallContext& cx) {
  const Item& i = context_item(cx);
  if (!i.is_node()) fail("XPTY0004", "the context item is not a node");
  return i.node();
}

FunctionPtr function_arg(const Sequence& s) {
  if (s.size() != 1 || !s[0].is_function()) fail("XPTY0004", "expected a function item");
  return s[0].function();
}

const Collation& collation_arg(const Sequence& s) { return *Collation::find(str(s)); }

// Insists on exactly one item, because str in collation_arg would read an empty sequence as an
// empty name.
const Collation& optional_collation(const Args& a, std::size_t i) {
  if (a.size() <= i) return Collation::codepoint();
  if (a[i].size() != 1) fail("XPTY0004", "a collation must be one xs:string");
  return collation_arg(a[i]);
}

Atomic collation_key(const Collation& c, const Atomic& a) {
  return is_string_like(a.type()) ? Atomic::string(c.key(a.s())) : a;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // decode reports in `length` the bytes it used, and the loop advances by that amount. Reserving
  // s.size() suffices since a code point takes at least one byte.
  for (std::size_t i = 0, length = 0; i < s.size(); i += length) out.push_back(utf8::decode(s, i, length));
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

}  // namespace korvane_xml::xpath::fnutil
