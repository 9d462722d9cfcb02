// Argument handling shared by the function families.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/collation.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/functions.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/utf8.hpp"

namespace korvane_xml::xpath::fnutil {

// Zero or one atomic value (XPTY0004 for more).
std::optional<Atomic> opt_atomic(const Sequence& s);
Atomic one_atomic(const Sequence& s);
// An xs:string? argument: empty sequence gives "". untypedAtomic and anyURI
// are accepted; other types are a type error.
std::string str(const Sequence& s);
std::optional<std::string> opt_str(const Sequence& s);
// str(s) read in place where it can be: a string the argument holds, a text
// node's content; valid while the argument lives.
class StringArg {
 public:
  explicit StringArg(const Sequence& s);
  StringArg(const StringArg&) = delete;
  StringArg& operator=(const StringArg&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};
// An xs:integer argument.
std::int64_t integer(const Sequence& s);
// A numeric? argument (untypedAtomic cast to xs:double).
std::optional<Atomic> opt_numeric(const Sequence& s);
// A numeric argument (untypedAtomic cast to xs:double); XPTY0004 for the empty sequence.
Atomic one_numeric(const Sequence& s);
bool boolean_arg(const Sequence& s);
// The items fn:subsequence keeps of `size` by its start and length (arguments
// 2 and 3): indexes [from, to), from 0.
std::pair<std::uint64_t, std::uint64_t> subsequence_span(const Args& a, std::uint64_t size);
// A node? argument.
xmlNode* opt_node(const Sequence& s);
// The context item, which must be present.
const Item& context_item(const CallContext& cx);
xmlNode* context_node(const CallContext& cx);
// A function item argument.
FunctionPtr function_arg(const Sequence& s);
// The collation an argument names (FOCH0002 when unknown).
const Collation& collation_arg(const Sequence& s);
// Argument `i` (an xs:string) as a collation; the codepoint collation when
// the call has no such argument.
const Collation& optional_collation(const Args& a, std::size_t i);
// A string-like value as its sort key under `c` (an xs:string whose bytes
// order as the collation orders); other values unchanged.
Atomic collation_key(const Collation& c, const Atomic& a);

// The texts of values of at most one atomic item each joined (nothing for an
// empty one): one string-like item is read in place, and the whole must fit
// the memory budget before it is built.
class TextJoin {
 public:
  // XPTY0004, naming `what`, for more than one item.
  void add(Sequence value, std::string_view what);
  std::string join() const;

 private:
  std::vector<Sequence> held_;
  std::deque<std::string> converted_;
  std::vector<std::string_view> parts_;
  std::size_t size_ = 0;
};

inline Sequence one(Atomic a) { return {Item(std::move(a))}; }
// The arguments of a call of two, moved in (a braced list would copy them).
inline Args two_args(Sequence a, Sequence b) {
  Args args;
  args.reserve(2);
  args.push_back(std::move(a));
  args.push_back(std::move(b));
  return args;
}
inline Sequence boolean(bool b) { return {Item(Atomic::boolean(b))}; }
inline Sequence string(std::string s) { return {Item(Atomic::string(std::move(s)))}; }
inline Sequence integer_seq(std::int64_t i) { return {Item(Atomic::integer(i))}; }

// UTF-8 <-> code points.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
using korvane_xml::utf8::append_utf8;

}  // namespace korvane_xml::xpath::fnutil

namespace korvane_xml::xpath {

// Stable order of items by their atomized sort keys (fn:sort, array:sort).
std::vector<std::size_t> sort_keys(CallContext& cx, const std::vector<Sequence>& keys);

}  // namespace korvane_xml::xpath
