// Ranges (`a to b`): their bounds, and the uses that need no sequence of
// their integers: counting, walking, head, sum, index-of and picking one.
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

namespace {

const Atomic* single_atomic(const Atomics& v) {
  if (v.empty()) return nullptr;
  if (v.size() > 1) fail("XPTY0004", "to: more than one item");
  return &v.front();
}

bool is_fn(const Expr& e, std::string_view local) {
  return e.kind == ExprKind::StaticCall && e.fn->uri == ns::kFn && e.fn->local == local;
}

}  // namespace

Atomic Evaluator::RangeBounds::at(std::uint64_t k) const {
  if (!first.big_integer()) {
    std::int64_t v;
    if (!__builtin_add_overflow(first.i(), static_cast<std::int64_t>(k), &v)) return Atomic::integer(v);
  }
  return Atomic::integer(*Decimal::add(first.integer_value(), Decimal::from_int(static_cast<std::int64_t>(k))));
}

std::optional<Evaluator::RangeBounds> Evaluator::range_bounds(const Expr& e, Frame& frame, const Focus& focus) {
  auto a = atomize(eval(*e.kids[0], frame, focus));
  auto b = atomize(eval(*e.kids[1], frame, focus));
  const Atomic* x = single_atomic(a);
  const Atomic* y = single_atomic(b);
  if (!x || !y) return std::nullopt;
  auto as_int = [](const Atomic& v) {
    Atomic c = v.type() == Type::UntypedAtomic ? cast(v, Type::Integer) : v;
    if (!is_integer_type(c.type())) fail("XPTY0004", "range bounds must be integers");
    return c;
  };
  Atomic lo = as_int(*x), hi = as_int(*y);
  if (!lo.big_integer() && !hi.big_integer()) {
    if (lo.i() > hi.i()) return std::nullopt;
    auto n = static_cast<unsigned __int128>(static_cast<__int128>(hi.i()) - lo.i() + 1);
    return RangeBounds{lo, hi, n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n)};
  }
  Decimal span = *Decimal::sub(hi.integer_value(), lo.integer_value());
  if (span.is_negative()) return std::nullopt;
  auto n = span.to_int64();
  if (!n || *n == INT64_MAX) fail("FOAR0002", "range of more than 2^63 integers");
  return RangeBounds{lo, hi, static_cast<std::uint64_t>(*n) + 1};
}

Atomic Evaluator::range_count(const Expr& e, Frame& frame, const Focus& focus) {
  auto bounds = range_bounds(e, frame, focus);
  if (!bounds) return Atomic::integer(0);
  Decimal span = *Decimal::sub(bounds->last.integer_value(), bounds->first.integer_value());
  return Atomic::integer(*Decimal::add(span, Decimal::from_int(1)));
}

Sequence Evaluator::range(const Expr& e, Frame& frame, const Focus& focus) {
  auto bounds = range_bounds(e, frame, focus);
  if (!bounds) return {};
  std::uint64_t n = bounds->count;
  if (n > options_.max_items) check_size(options_.max_items + 1);
  charge(n);
  Sequence out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t k = 0; k < n; ++k) out.emplace_back(bounds->at(k));
  return out;
}

std::optional<Sequence> Evaluator::call_on_range(const Expr& e, Frame& frame, const Focus& focus) {
  if (e.kids.empty() || e.kids[0]->kind != ExprKind::Range) return std::nullopt;
  const Expr& range_expr = *e.kids[0];
  if (is_fn(e, "count") && e.kids.size() == 1) return Sequence{Item(range_count(range_expr, frame, focus))};
  if (is_fn(e, "head")) {
    auto bounds = range_bounds(range_expr, frame, focus);
    if (!bounds) return Sequence{};
    return Sequence{Item(bounds->first)};
  }
  if (is_fn(e, "sum")) {
    auto bounds = range_bounds(range_expr, frame, focus);
    Sequence zero = e.kids.size() > 1 ? eval(*e.kids[1], frame, focus) : Sequence{};
    if (!bounds) return e.kids.size() > 1 ? std::move(zero) : Sequence{Item(Atomic::integer(0))};
    // count * (first + last) / 2, exact at any size.
    Atomic ends = arithmetic(bounds->first, bounds->last, ArithOp::Add);
    Atomic twice = arithmetic(range_count(range_expr, frame, focus), ends, ArithOp::Mul);
    return Sequence{Item(arithmetic(twice, Atomic::integer(2), ArithOp::IDiv))};
  }
  if (is_fn(e, "index-of")) return index_in_range(e, frame, focus);
  return std::nullopt;
}

std::optional<Sequence> Evaluator::index_in_range(const Expr& e, Frame& frame, const Focus& focus) {
  auto bounds = range_bounds(*e.kids[0], frame, focus);
  Args args(e.kids.size());
  for (std::size_t i = 1; i < e.kids.size(); ++i) args[i] = eval(*e.kids[i], frame, focus);
  fnutil::optional_collation(args, 2);
  Atomic key = fnutil::one_atomic(args[1]);
  if (!bounds || !is_numeric(key.type())) return Sequence{};  // no integer equals a value of another type
  if (is_integer_type(key.type()) || primitive_type(key.type()) == Type::Decimal) {
    bool integral = is_integer_type(key.type()) || key.dec().is_integer();
    if (!integral || !compare_values(key, bounds->first, CmpOp::Ge) || !compare_values(key, bounds->last, CmpOp::Le))
      return Sequence{};
    Atomic offset = arithmetic(key, bounds->first, ArithOp::Sub);
    return Sequence{Item(cast(arithmetic(offset, Atomic::integer(1), ArithOp::Add), Type::Integer))};
  }
  // A float or double equals integers as they convert to it: each is compared in turn.
  Sequence out;
  for (std::uint64_t k = 0; k < bounds->count; ++k) {
    tick();
    if (compare_values(bounds->at(k), key, CmpOp::Eq)) out.emplace_back(Atomic::integer(static_cast<std::int64_t>(k + 1)));
  }
  return out;
}

std::optional<Sequence> Evaluator::pick_from_range(const Expr& e, Frame& frame, const Focus& focus) {
  const Expr& pred = *e.kids[1];
  bool last = is_fn(pred, "last") && pred.kids.empty();
  bool literal = pred.kind == ExprKind::Literal && is_integer_type(pred.literal->type());
  if (e.kids[0]->kind != ExprKind::Range || (!last && !literal)) return std::nullopt;
  auto bounds = range_bounds(*e.kids[0], frame, focus);
  if (!bounds) return Sequence{};
  if (last) return Sequence{Item(bounds->last)};
  std::int64_t want = pred.literal->i();
  if (want < 1 || static_cast<std::uint64_t>(want) > bounds->count) return Sequence{};
  return Sequence{Item(bounds->at(static_cast<std::uint64_t>(want - 1)))};
}

}  // namespace korvane_xml::xpath
