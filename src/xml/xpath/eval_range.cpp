// Ranges (`a to b`) held by their bounds: the predicates, subsequence, head
// and tail taken of one keep it so, and count, sum, index-of, loops and
// comparisons read it without building it.
#include <algorithm>
#include <array>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

// Keeps a range as two bounds and a count, and puts off building its integers for as long as it
// can. eval_lazy returns a Lazy holding either such a run or plain items; range_bounds makes the
// run, and filter_run and call_on_run cut it down or read a result off it. kept_span turns a
// predicate into a span of zero-based offsets by binary search; where it can't, filter_run tests
// the integers in turn. A run holds at least one integer, since empty results become nullopt or an
// empty Lazy.
bool is_fn(const Expr& e, std::string_view local) {
  return e.kind == ExprKind::StaticCall && e.fn->uri == ns::kFn && e.fn->local == local;
}

bool is_position(const Expr& e) { return is_fn(e, "position") && e.kids.empty(); }

// The functions that take a run as their first argument; the first three give one.
const std::array<const Builtin*, 6>& run_readers() {
  // Looked up once, on the first call, and matched by address afterwards. A function added here
  // needs its own branch in call_on_run, which treats whatever is left over as index-of.
  static const std::array<const Builtin*, 6> fns = {
      find_builtin(ns::kFn, "subsequence", 2), find_builtin(ns::kFn, "head", 1),
      find_builtin(ns::kFn, "tail", 1),        find_builtin(ns::kFn, "count", 1),
      find_builtin(ns::kFn, "sum", 1),         find_builtin(ns::kFn, "index-of", 2)};
  return fns;
}

bool slices_runs(const Builtin& fn) {
  const auto& fns = run_readers();
  return std::find(fns.begin(), fns.begin() + 3, &fn) != fns.begin() + 3;
}

// Whether an expression's value is the same at every item of a predicate's
// focus: literals and variables, and arithmetic on them.
bool focus_free(const Expr& e) {
  check_stack();
  switch (e.kind) {
    case ExprKind::Literal:
    case ExprKind::VarRef: return true;
    case ExprKind::Negate:
    case ExprKind::Arith:
      return std::ranges::all_of(e.kids, [](const ExprPtr& k) { return focus_free(*k); });
    default: return false;
  }
}

const Atomic* single_number(const Atomics& v) {
  return v.size() == 1 && is_numeric(v[0].type()) ? &v[0] : nullptr;
}

// For a comparison whose tested value stands on the right: `3 < .` is read as `. > 3`.
CmpOp mirrored(CmpOp op) {
  switch (op) {
    case CmpOp::Lt: return CmpOp::Gt;
    case CmpOp::Le: return CmpOp::Ge;
    case CmpOp::Gt: return CmpOp::Lt;
    case CmpOp::Ge: return CmpOp::Le;
    default: return op;
  }
}

// The least k in [0, n] for which `test` holds, `test` being false then true as k grows.
template <class Test>
std::uint64_t first_where(std::uint64_t n, Test test) {
  // A result of n means the test held nowhere. With n = 10 and a test true from 7 on, the
  // midpoints tried are 5, 8, 7 and 6, and 7 comes back.
  std::uint64_t lo = 0, hi = n;
  while (lo < hi) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

using Span = std::pair<std::uint64_t, std::uint64_t>;

Decimal unsigned_decimal(std::uint64_t k) {
  if (k <= INT64_MAX) return Decimal::from_int(static_cast<std::int64_t>(k));
  return *Decimal::add(Decimal::from_int(INT64_MAX), Decimal::from_int(static_cast<std::int64_t>(k - INT64_MAX)));
}

// The k in [0, n) for which `value(k) op x` holds, value growing with k.
template <class Value>
Span where(std::uint64_t n, Value value, CmpOp op, const Atomic& x) {
  auto holds = [&](CmpOp o) { return [&, o](std::uint64_t k) { return compare_values(value(k), x, o); }; };
  switch (op) {
    case CmpOp::Lt:
    // These hold for a leading stretch, so the search is for the first failure: over 1 to 10, `le
    // 3` first fails at offset 3 and gives [0, 3).
    case CmpOp::Le: return {0, first_where(n, [&](std::uint64_t k) { return !holds(op)(k); })};
    case CmpOp::Gt:
    case CmpOp::Ge: return {first_where(n, holds(op)), n};
    // Equality runs from the first value not below x to the first above it: over 1 to 10, 3 gives
    // [2, 3) and 2.5 the empty [2, 2). Ne would land here too, so kept_span has to turn it away
    // beforehand.
    default: return {first_where(n, holds(CmpOp::Ge)), first_where(n, holds(CmpOp::Gt))};
  }
}

// Integers from `lo` to `hi` (not below it), at most 2^64 - 1; bounds beyond
// 64 bits are at most 2^63 apart (range_bounds refuses more).
std::uint64_t count_between(const Atomic& lo, const Atomic& hi) {
  // The difference needs 128 bits: the full signed 64-bit range holds 2^64 integers, one more than
  // the result can store, and is cut to 2^64 - 1.
  if (!lo.big_integer() && !hi.big_integer()) {
    auto n = static_cast<unsigned __int128>(static_cast<__int128>(hi.i()) - lo.i() + 1);
    return n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n);
  }
  return static_cast<std::uint64_t>(*Decimal::sub(hi.integer_value(), lo.integer_value())->to_int64()) + 1;
}

}  // namespace

Atomic Evaluator::RangeBounds::at(std::uint64_t k) const {
  if (!first.big_integer() && k <= INT64_MAX) {
    std::int64_t v;
    if (!__builtin_add_overflow(first.i(), static_cast<std::int64_t>(k), &v)) return Atomic::integer(v);
  }
  return Atomic::integer(*Decimal::add(first.integer_value(), unsigned_decimal(k)));
}

// n must be at least 1, or the last offset would wrap. From 1 to 10, slice(2, 3) is 3 to 5, while
// slice(1, 9) reaches the end and so keeps the old last bound.
Evaluator::RangeBounds Evaluator::RangeBounds::slice(std::uint64_t k, std::uint64_t n) const {
  if (k + n < count) return {at(k), at(k + n - 1), n};
  Atomic from = at(k);
  return {from, last, count_between(from, last)};  // the whole rest, where count stopped at 2^64 - 1
}

std::optional<Evaluator::RangeBounds> Evaluator::range_bounds(const Expr& e, Frame& frame, const Focus& focus) {
  auto a = atomize(eval(*e.kids[0], frame, focus));
  auto b = atomize(eval(*e.kids[1], frame, focus));
  const Atomic* x = single_atomic(a, "to");
  const Atomic* y = single_atomic(b, "to");
  if (!x || !y) return std::nullopt;
  auto as_int = [](const Atomic& v) {
    // Untyped values are cast, but other types aren't converted: `1.0 to 3` fails because 1.0 is a
    // decimal.
    Atomic c = v.type() == Type::UntypedAtomic ? cast(v, Type::Integer) : v;
    if (!is_integer_type(c.type())) fail("XPTY0004", "range bounds must be integers");
    return c;
  };
  Atomic lo = as_int(*x), hi = as_int(*y);
  if (!lo.big_integer() && !hi.big_integer()) {
    if (lo.i() > hi.i()) return std::nullopt;
  } else {
    Decimal span = *Decimal::sub(hi.integer_value(), lo.integer_value());
    if (span.is_negative()) return std::nullopt;
    auto n = span.to_int64();
    if (!n || *n == INT64_MAX) fail("FOAR0002", "range of more than 2^63 integers");
  }
  return RangeBounds{lo, hi, count_between(lo, hi)};
}

Sequence Evaluator::integers(const RangeBounds& run) {
  std::uint64_t n = run.count;
  if (n > options_.max_items) check_size(options_.max_items + 1);
  charge(n);
  Sequence out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t k = 0; k < n; ++k) out.emplace_back(run.at(k));
  return out;
}

Sequence Evaluator::range(const Expr& e, Frame& frame, const Focus& focus) {
  auto bounds = range_bounds(e, frame, focus);
  return bounds ? integers(*bounds) : Sequence{};
}

Evaluator::Lazy Evaluator::eval_lazy(const Expr& e, Frame& frame, const Focus& focus) {
  check_stack();
  switch (e.kind) {
    case ExprKind::Range: return {.run = range_bounds(e, frame, focus)};
    case ExprKind::Filter: {
      Lazy value = eval_lazy(*e.kids[0], frame, focus);
      // Predicates apply in order, each to what the one before left, so positions start again at
      // 1. In (1 to 10)[. > 3][2] the first leaves the run 4 to 10 and the second gives 5.
      for (std::size_t k = 1; k < e.kids.size(); ++k) {
        if (value.run) value = filter_run(*value.run, *e.kids[k], frame);
        else value.items = filter(std::move(value.items), *e.kids[k], frame);
      }
      return value;
    }
    case ExprKind::StaticCall:
      // A placeholder argument makes this a partial application, which yields a function, so it is
      // left to eval.
      if (slices_runs(*e.fn) && std::ranges::none_of(e.kids, [](const ExprPtr& k) {
            return k->kind == ExprKind::Placeholder;
          }))
        return call_lazy(e, frame, focus);
      break;
    default: break;
  }
  return {.items = eval(e, frame, focus)};
}

bool Evaluator::reads_runs(const Builtin& fn) { return std::ranges::find(run_readers(), &fn) != run_readers().end(); }

Evaluator::Lazy Evaluator::call_on_run(const Builtin& fn, const RangeBounds& run, const Args& args) {
  if (fn.local == "head") return {.items = {Item(run.first)}};
  if (fn.local == "tail") return run.count == 1 ? Lazy{} : Lazy{.run = run.slice(1, run.count - 1)};
  if (fn.local == "subsequence") {
    auto [from, to] = fnutil::subsequence_span(args, run.count);
    return from < to ? Lazy{.run = run.slice(from, to - from)} : Lazy{};
  }
  // Taken from the bounds and not from run.count, which stops at 2^64 - 1.
  Decimal span = *Decimal::sub(run.last.integer_value(), run.first.integer_value());
  Atomic count = Atomic::integer(*Decimal::add(span, Decimal::from_int(1)));
  if (fn.local == "count") return {.items = {Item(count)}};
  if (fn.local == "sum") {
    // count * (first + last) / 2, exact at any size.
    Atomic twice = arithmetic(count, arithmetic(run.first, run.last, ArithOp::Add), ArithOp::Mul);
    // The division leaves no remainder: with an odd count the bounds are both odd or both even, so
    // their sum is even. For 1 to 10 it is 10 * 11 / 2 = 55.
    return {.items = {Item(arithmetic(twice, Atomic::integer(2), ArithOp::IDiv))}};
  }
  // index-of
  fnutil::optional_collation(args, 2);
  Atomic key = fnutil::one_atomic(args[1]);
  if (!is_numeric(key.type())) return {};  // no integer equals a value of another type
  if (is_integer_type(key.type()) || primitive_type(key.type()) == Type::Decimal) {
    bool integral = is_integer_type(key.type()) || key.dec().is_integer();
    if (!integral || !compare_values(key, run.first, CmpOp::Ge) || !compare_values(key, run.last, CmpOp::Le))
      return {};
    // The position follows by subtraction: 7 in 5 to 9 is at 7 - 5 + 1 = 3. A decimal key would
    // give a decimal, hence the cast.
    Atomic offset = arithmetic(key, run.first, ArithOp::Sub);
    return {.items = {Item(cast(arithmetic(offset, Atomic::integer(1), ArithOp::Add), Type::Integer))}};
  }
  // A float or double equals integers as they convert to it: each is compared in turn.
  Lazy out;
  for (std::uint64_t k = 0; k < run.count; ++k) {
    tick();
    if (compare_values(run.at(k), key, CmpOp::Eq))
      out.items.emplace_back(Atomic::integer(static_cast<std::int64_t>(k + 1)));
  }
  return out;
}

Evaluator::Lazy Evaluator::filter_run(const RangeBounds& run, const Expr& pred, Frame& frame) {
  if (auto span = kept_span(run, pred, frame, true)) {
    auto [from, to] = *span;
    return from < to ? Lazy{.run = run.slice(from, to - from)} : Lazy{};
  }
  Lazy out;
  Focus f{nullptr, 0, static_cast<std::size_t>(run.count)};
  for (std::uint64_t k = 0; k < run.count; ++k) {
    tick();
    Item item(run.at(k));
    f.item = &item;
    f.pos = static_cast<std::size_t>(k + 1);
    if (predicate_keeps(eval(pred, frame, f), f.pos)) {
      out.items.push_back(std::move(item));
      check_size(out.items.size());
    }
  }
  return out;
}

// Returns nullopt when it can't express the predicate as one unbroken span. `positional` is false
// for the operands of `and`, where a number counts as a boolean: [2 and . > 3] doesn't pick the
// second item.
std::optional<Span> Evaluator::kept_span(const RangeBounds& run, const Expr& pred, Frame& frame, bool positional) {
  const RangeBounds positions{Atomic::integer(1), Atomic::integer(unsigned_decimal(run.count)), run.count};
  auto position_at = [&](std::uint64_t k) { return positions.at(k); };
  if (positional && is_fn(pred, "last") && pred.kids.empty()) return Span{run.count - 1, run.count};
  if (focus_free(pred)) {
    // One evaluation serves the whole run, and an empty focus is enough because focus_free has
    // ruled out any use of it. A number is a position, so 2.5 keeps nothing.
    Sequence v = eval(pred, frame, Focus{});
    if (positional && v.size() == 1 && v[0].is_atomic() && is_numeric(v[0].atomic().type()))
      return where(run.count, position_at, CmpOp::Eq, v[0].atomic());
    return effective_boolean(v) ? Span{0, run.count} : Span{0, 0};
  }
  if (pred.kind == ExprKind::And) {
    Span all{0, run.count};
    // Intersects the operands' spans: over 1 to 10, `. > 3 and . < 8` is [3, 10) with [0, 7), so
    // [3, 7), the integers 4 to 7. One operand without a span leaves the whole without one.
    for (const auto& k : pred.kids) {
      auto kept = kept_span(run, *k, frame, false);
      if (!kept) return std::nullopt;
      all = {std::max(all.first, kept->first), std::min(all.second, kept->second)};
    }
    return all.first < all.second ? all : Span{0, 0};
  }
  auto op = static_cast<CmpOp>(pred.op);
  // Ne can keep integers on both sides of a value, which one span can't hold.
  if ((pred.kind != ExprKind::GeneralComp && pred.kind != ExprKind::ValueComp) || op == CmpOp::Ne) return std::nullopt;
  for (std::size_t side = 0; side < 2; ++side) {
    const Expr& self = *pred.kids[side];
    const Expr& other = *pred.kids[1 - side];
    bool position = is_position(self);
    if ((!position && self.kind != ExprKind::ContextItem) || !focus_free(other)) continue;
    auto value = atomize(eval(other, frame, Focus{}));
    const Atomic* x = single_number(value);
    if (!x) return std::nullopt;
    CmpOp o = side == 0 ? op : mirrored(op);
    // Positions and values are searched alike but differ: on 5 to 9, `position() < 3` keeps 5 and
    // 6, while `. < 3` keeps nothing.
    if (position) return where(run.count, position_at, o, *x);
    return where(run.count, [&](std::uint64_t k) { return run.at(k); }, o, *x);
  }
  return std::nullopt;
}

}  // namespace korvane_xml::xpath
