// fn: sequence, aggregate, context and error functions.
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/deep_equal.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Each handler here takes its evaluated arguments in Args and returns a new Sequence, and
// add_sequence_functions enters it in the function table with its name and arity range. Several
// handlers edit or move an argument in place and return it, so that argument must not be read
// afterwards. Functions that compare or add values atomize first and then treat untyped values as
// strings (index-of, distinct-values) or as doubles (sum, avg, min, max). fn_avg builds on fn_sum,
// and fn_min and fn_max share min_max. Failures leave through fail with an error code, and no
// handler keeps state between calls.
Sequence fn_count(CallContext&, Args& a) { return integer_seq(static_cast<std::int64_t>(a[0].size())); }
Sequence fn_empty(CallContext&, Args& a) { return boolean(a[0].empty()); }
Sequence fn_exists(CallContext&, Args& a) { return boolean(!a[0].empty()); }

Sequence fn_head(CallContext&, Args& a) {
  if (a[0].empty()) return {};
  return {a[0].front()};
}

// The empty case has to return early, because begin() + 1 is not a valid iterator on an empty
// sequence.
Sequence fn_tail(CallContext&, Args& a) {
  if (a[0].empty()) return {};
  return Sequence(a[0].begin() + 1, a[0].end());
}

Sequence fn_reverse(CallContext&, Args& a) { return Sequence(a[0].rbegin(), a[0].rend()); }

// The span is a half-open range of zero-based indexes. The back is erased before the front, since
// erasing the front first would shift the items that `to` refers to. With from 1 and to 3 over
// five items, the last two go, then the first, leaving items 2 and 3.
Sequence fn_subsequence(CallContext&, Args& a) {
  auto [from, to] = subsequence_span(a, a[0].size());
  Sequence& s = a[0];
  if (to < s.size()) s.erase(s.begin() + static_cast<std::ptrdiff_t>(to), s.end());
  s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(from));
  return std::move(s);
}

Sequence fn_insert_before(CallContext& cx, Args& a) {
  std::int64_t pos = integer(a[1]);
  Sequence& s = a[0];
  // Positions count from 1 and are clamped: anything below 1 inserts at the front, anything beyond
  // the end appends. Position 2 in a three-item sequence gives index 1. Testing pos < 1 first
  // keeps a negative number out of the unsigned cast.
  std::size_t at = pos < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(pos - 1), s.size());
  // The size check comes before the insert, so an oversized result is refused before it is built.
  cx.ev.check_size(s.size() + a[2].size());
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), a[2].begin(), a[2].end());
  return std::move(s);
}

Sequence fn_remove(CallContext&, Args& a) {
  std::int64_t pos = integer(a[1]);
  Sequence& s = a[0];
  // A position outside 1..size removes nothing and the sequence comes back unchanged.
  if (pos >= 1 && static_cast<std::size_t>(pos) <= s.size()) s.erase(s.begin() + (pos - 1));
  return std::move(s);
}

// Positions returned are those in the atomized sequence, counted from 1. Two string-like values
// are compared by the collation, all others by eq.
Sequence fn_index_of(CallContext&, Args& a) {
  const Collation& collation = optional_collation(a, 2);
  Atomic key = one_atomic(a[1]);
  if (key.type() == Type::UntypedAtomic) key = Atomic::string(key.s());
  Sequence out;
  auto items = atomize(a[0]);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Atomic v = items[i].type() == Type::UntypedAtomic ? Atomic::string(items[i].s()) : items[i];
    bool eq = false;
    // Values that cannot be compared, such as a number and a string, count as unequal, so the
    // error is swallowed. Atomizing happens outside this block, and its errors still reach the
    // caller.
    try {
      eq = is_string_like(v.type()) && is_string_like(key.type()) ? collation.compare(v.s(), key.s()) == 0
                                                                 : compare_values(v, key, CmpOp::Eq);
    } catch (const XPathError&) {
    }
    if (eq) out.emplace_back(Atomic::integer(static_cast<std::int64_t>(i + 1)));
  }
  return out;
}

// Like map_key, except that a double or float is keyed by its shortest
// round-trip decimal, as eq compares it with a decimal: 1.2 and 1.2e0 are one
// value here (two keys in a map, where the double's exact binary value counts).
std::string distinct_key(const Atomic& a) {
  Type p = primitive_type(a.type());
  double d = p == Type::Double || p == Type::Float ? a.d() : 0;
  // Infinities and NaN have no decimal form, so they keep the key map_key gives them, as do values
  // that are neither double nor float.
  if ((p != Type::Double && p != Type::Float) || !std::isfinite(d)) return map_key(a);
  // Fixed notation of a double can need over 300 characters, for example 309 digits for the
  // largest or a long run of zeros after the point for the smallest; 400 leaves room.
  char buf[400];
  // A float is narrowed back before printing so that its own shortest form is used: 0.1 as a float
  // prints as 0.1, while the same value printed as a double would show extra digits and get a
  // different key.
  auto res = p == Type::Float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::fixed)
                              : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  auto near = res.ec == std::errc() ? Decimal::parse(std::string_view(buf, res.ptr)) : std::nullopt;
  return near ? "n:" + near->to_string() : map_key(a);
}

// Keeps the first of each group of equal values, in input order. The key is built from the string
// form of an untyped value, but the value put out is the original with its own type. The "s:"
// prefix keeps the string "1" apart from the number 1.0e0, whose key starts with "n:".
Sequence fn_distinct_values(CallContext& cx, Args& a) {
  const Collation& collation = optional_collation(a, 1);
  Sequence out;
  std::unordered_set<std::string> seen;
  for (auto& v : atomize(a[0])) {
    cx.ev.tick();
    Atomic k = v.type() == Type::UntypedAtomic ? Atomic::string(v.s()) : v;
    std::string key = is_string_like(k.type()) ? "s:" + collation.key(k.s()) : distinct_key(k);
    if (seen.insert(key).second) out.emplace_back(std::move(v));
  }
  return out;
}

Sequence fn_deep_equal(CallContext&, Args& a) {
  return boolean(deep_equal(a[0], a[1], optional_collation(a, 2)));
}

Sequence fn_zero_or_one(CallContext&, Args& a) {
  if (a[0].size() > 1) fail("FORG0003", "fn:zero-or-one called with more than one item");
  return std::move(a[0]);
}

Sequence fn_one_or_more(CallContext&, Args& a) {
  if (a[0].empty()) fail("FORG0004", "fn:one-or-more called with an empty sequence");
  return std::move(a[0]);
}

Sequence fn_exactly_one(CallContext&, Args& a) {
  if (a[0].size() != 1) fail("FORG0005", "fn:exactly-one called with " + std::to_string(a[0].size()) + " items");
  return std::move(a[0]);
}

Sequence fn_identity(CallContext&, Args& a) { return std::move(a[0]); }

// Only untyped values are converted; strings, dates and the like pass through for the callers to
// accept or reject. Text that is no number makes the cast raise its error here.
Atomics numeric_values(const Sequence& s) {
  auto v = atomize(s);
  for (auto& x : v)
    if (x.type() == Type::UntypedAtomic) x = cast(x, Type::Double);
  return v;
}

Sequence fn_sum(CallContext& cx, Args& a) {
  auto v = numeric_values(a[0]);
  if (v.empty()) return a.size() > 1 ? std::move(a[1]) : integer_seq(0);
  // The total starts from the first value rather than from zero, because a duration cannot be
  // added to a number. With a single value the loop below never runs, so these two type checks are
  // the only ones it gets.
  Atomic total = v[0];
  if (!is_numeric(total.type()) && primitive_type(total.type()) != Type::Duration)
    fail("FORG0006", "fn:sum of non-numeric values");
  if (total.type() == Type::Duration) fail("FORG0006", "fn:sum of xs:duration values");
  for (std::size_t i = 1; i < v.size(); ++i) {
    cx.ev.tick();
    try {
      total = arithmetic(total, v[i], ArithOp::Add);
    } catch (const XPathError& e) {
      // Only the type error is renamed; other arithmetic errors keep their code.
      if (e.code == "XPTY0004") fail("FORG0006", "fn:sum of values of mixed types");
      throw;
    }
  }
  return one(total);
}

Sequence fn_avg(CallContext& cx, Args& a) {
  // The values are needed for their count, and must be read before a[0] is moved into the call to
  // fn_sum. Since they are not empty, total[0] exists. For (1, 2, 6) the sum 9 is divided by 3.
  auto v = numeric_values(a[0]);
  if (v.empty()) return {};
  Args sum_args{std::move(a[0])};
  Sequence total = fn_sum(cx, sum_args);
  try {
    return one(arithmetic(total[0].atomic(), Atomic::integer(static_cast<std::int64_t>(v.size())), ArithOp::Div));
  } catch (const XPathError& e) {
    if (e.code == "XPTY0004") fail("FORG0006", "fn:avg of values of mixed types");
    throw;
  }
}

// One pass keeps the best value so far, widening its numeric type as it goes. A NaN is only noted
// at first, so the remaining values are still compared and incomparable types still raise an
// error.
Sequence min_max(Args& a, bool want_max) {
  const Collation& collation = optional_collation(a, 1);
  auto v = numeric_values(a[0]);
  if (v.empty()) return {};
  Atomic best = v[0];
  bool nan = false;
  auto promote = [](const Atomic& x, const Atomic& y) {
    // Result type is the least common numeric type of all values.
    Type px = primitive_type(x.type()), py = primitive_type(y.type());
    if (!is_numeric(px) || !is_numeric(py)) return x;
    if (px == Type::Double || py == Type::Double) return cast(x, Type::Double);
    if (px == Type::Float || py == Type::Float) return cast(x, Type::Float);
    if (px == Type::Decimal || py == Type::Decimal) return cast(x, Type::Decimal);
    return x;
  };
  for (auto& x : v) {
    if (x.type() == Type::AnyURI) x = Atomic::string(x.s());
    Type p = primitive_type(x.type());
    if ((p == Type::Double || p == Type::Float) && std::isnan(x.d())) nan = true;
  }
  // `best` was copied before the loop above turned URIs into strings, so it needs the same
  // conversion.
  if (best.type() == Type::AnyURI) best = Atomic::string(best.s());
  for (std::size_t i = 1; i < v.size(); ++i) {
    std::optional<int> c;
    try {
      c = is_string_like(v[i].type()) && is_string_like(best.type())
              ? std::optional<int>(collation.compare(v[i].s(), best.s()))
              : compare_order(v[i], best);
    } catch (const XPathError&) {
      fail("FORG0006", "fn:min/max of incomparable values");
    }
    // Both promotions are computed before `best` changes, since each depends on the other's type.
    // For the max of (3, 2.5e0), 3 stays the best but becomes a double. A tie or an absent
    // ordering also keeps the earlier value.
    Atomic nb = promote(best, v[i]);
    Atomic nv = promote(v[i], best);
    if (c && (want_max ? *c > 0 : *c < 0)) {
      best = nv;
    } else {
      best = nb;
    }
  }
  Type bp = primitive_type(best.type());
  if (bp == Type::QName || bp == Type::NOTATION) fail("FORG0006", "fn:min/max of xs:QName values");
  if (bp == Type::Duration && best.type() == Type::Duration) fail("FORG0006", "fn:min/max of xs:duration values");
  // A lone value was never compared in the loop, so it is compared with itself to let
  // compare_order raise its error; the result is dropped.
  if (v.size() == 1) compare_order(best, best);
  // The type of the NaN follows the promoted type: a float NaN next to a double gives a double
  // NaN.
  if (nan) return one(bp == Type::Float ? Atomic::flt(NAN) : Atomic::dbl(NAN));
  return one(best);
}

Sequence fn_min(CallContext&, Args& a) { return min_max(a, false); }
Sequence fn_max(CallContext&, Args& a) { return min_max(a, true); }

Sequence fn_data(CallContext& cx, Args& a) {
  Sequence in = a.empty() ? Sequence{context_item(cx)} : std::move(a[0]);
  Sequence out;
  for (auto& v : atomize(in)) out.emplace_back(std::move(v));
  return out;
}

Sequence fn_position(CallContext& cx, Args&) {
  context_item(cx);
  return integer_seq(static_cast<std::int64_t>(cx.focus.pos));
}

Sequence fn_last(CallContext& cx, Args&) {
  context_item(cx);
  return integer_seq(static_cast<std::int64_t>(cx.focus.size));
}

Sequence fn_error(CallContext&, Args& a) {
  std::string code = "FOER0000";
  std::string message = "fn:error called";
  if (!a.empty() && !a[0].empty()) {
    Atomic q = one_atomic(a[0]);
    if (q.type() != Type::QName) fail("XPTY0004", "fn:error expects an xs:QName");
    // Codes in the standard error namespace are reduced to the local name, the form the built-in
    // errors use; other codes keep their namespace in Clark notation.
    code = q.q().uri == ns::kErr ? q.q().local : q.q().clark();
  }
  if (a.size() > 1) message = str(a[1]);
  fail(code, message);
}

Sequence fn_trace(CallContext&, Args& a) { return std::move(a[0]); }

}  // namespace

// The two numbers are the least and greatest argument counts. Handlers index required arguments
// without checking a.size(), so a minimum must not drop below what its handler reads. The trailing
// true marks the three functions that use the context item or focus.
void add_sequence_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "count", 1, 1, fn_count},
      {fn, "empty", 1, 1, fn_empty},
      {fn, "exists", 1, 1, fn_exists},
      {fn, "head", 1, 1, fn_head},
      {fn, "tail", 1, 1, fn_tail},
      {fn, "reverse", 1, 1, fn_reverse},
      {fn, "subsequence", 2, 3, fn_subsequence},
      {fn, "insert-before", 3, 3, fn_insert_before},
      {fn, "remove", 2, 2, fn_remove},
      {fn, "index-of", 2, 3, fn_index_of},
      {fn, "distinct-values", 1, 2, fn_distinct_values},
      {fn, "deep-equal", 2, 3, fn_deep_equal},
      {fn, "zero-or-one", 1, 1, fn_zero_or_one},
      {fn, "one-or-more", 1, 1, fn_one_or_more},
      {fn, "exactly-one", 1, 1, fn_exactly_one},
      {fn, "unordered", 1, 1, fn_identity},
      {fn, "sum", 1, 2, fn_sum},
      {fn, "avg", 1, 1, fn_avg},
      {fn, "min", 1, 2, fn_min},
      {fn, "max", 1, 2, fn_max},
      {fn, "data", 0, 1, fn_data, true},
      {fn, "position", 0, 0, fn_position, true},
      {fn, "last", 0, 0, fn_last, true},
      {fn, "error", 0, 3, fn_error},
      {fn, "trace", 1, 2, fn_trace},
  });
}

}  // namespace korvane_xml::xpath
