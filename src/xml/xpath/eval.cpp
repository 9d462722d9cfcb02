/*
 * Evaluates an expression tree by recursion. eval picks the handler for the expression kind, and
 * operators get their operands through eval, or through eval_lazy where a run of integers can stay
 * unbuilt. Variables live in the Frame by slot, the context item travels in Focus, and results
 * return as sequences. Work is added to steps_, and exceeding the step, time or size limits throws
 * XPDY0130 through the whole recursion.
 */
#include "xml/xpath/eval.hpp"

#include <algorithm>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/seqtype.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

// XPath numbers the nodes of these axes away from the context node: preceding-sibling::*[1] is the
// nearest one, not the first in the document.
bool is_reverse(Axis a) {
  return a == Axis::Parent || a == Axis::Ancestor || a == Axis::AncestorOrSelf || a == Axis::Preceding ||
         a == Axis::PrecedingSibling;
}

// now_ is read once, so it stays the same however long the evaluation runs. order_ calls charge
// through `this`, so the evaluator must stay at one address.
Evaluator::Evaluator(const EvalOptions& options, std::shared_ptr<const Expr> owner,
                     std::shared_ptr<const StaticContext> sc)
    : options_(options),
      owner_(std::move(owner)),
      sc_(std::move(sc)),
      now_(std::chrono::system_clock::now()),
      order_([this](std::uint64_t n) { charge(n); }) {}

// Reaching max_steps exactly is still allowed. The deadline is on the steady clock, so a change of
// the system time does not move it.
void Evaluator::check_budget() const {
  if (steps_ > options_.max_steps) fail("XPDY0130", "evaluation step limit exceeded");
  if (options_.deadline && std::chrono::steady_clock::now() > *options_.deadline)
    fail("XPDY0130", "evaluation time limit exceeded");
  if (options_.stop && options_.stop()) fail("XPDY0130", "evaluation stopped");
}

// Checks the whole budget on each call, unlike add_steps, and so suits work reported in bulk, as
// order_ does.
void Evaluator::charge(std::uint64_t n) {
  steps_ += n;
  check_budget();
}

void Evaluator::add_steps(std::uint64_t n) {
  std::uint64_t before = steps_;
  steps_ += n;
  // Reads the clock and calls `stop` only when the count enters another block of 1024 or passes
  // the limit. Going from 1000 to 1030 checks, since the shifted values are 0 and 1; going from
  // 1030 to 1130 does not.
  if (steps_ > options_.max_steps || (before >> 10) != (steps_ >> 10)) check_budget();
}

// Callers pass the combined size before joining, so an oversized sequence is refused before it is
// built.
void Evaluator::check_size(std::size_t n) const {
  if (n > options_.max_items) fail("XPDY0130", "sequence of " + std::to_string(n) + " items exceeds the limit");
}

namespace {

// `part` joined to the end of `out`, the shorter moved into the longer, so
// that a sequence growing at either end costs amortised constant time per
// item. Returns the items moved (all of the longer when it had to move too).
[[nodiscard]] std::size_t append(Sequence& out, Sequence&& part) {
  if (out.empty()) {
    out = std::move(part);
    return 0;
  }
  if (part.size() <= out.size()) {
    const Item* kept = out.data();
    std::size_t had = out.size();
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    // A changed buffer address means the items already there were moved as well. Adding 1 item to
    // 4 returns 1 if there was room and 5 if the buffer was replaced.
    return part.size() + (out.data() == kept ? 0 : had);
  }
  const Item* kept = part.data();
  std::size_t had = part.size();
  part.insert(part.begin(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  // If the old first item is still at `kept`, now out.size() places in, the new items went into
  // room before it and nothing else moved. `out` keeps its length although its items have been
  // moved from, so it can still be counted.
  std::size_t moved = out.size() + (part.data() + out.size() == kept ? 0 : had);
  out = std::move(part);
  return moved;
}

}  // namespace

// The pointer refers into `v`, which must outlive it. Null stands for the empty sequence, which
// most operators pass on as an empty result, while more than one item is a type error.
const Atomic* single_atomic(const Atomics& v, std::string_view what) {
  if (v.empty()) return nullptr;
  if (v.size() > 1) fail("XPTY0004", std::string(what) + ": more than one item");
  return &v.front();
}

Sequence Evaluator::eval(const Expr& e, Frame& frame, const Focus& focus) {
  // Near the end of the stack, the evaluation goes on on a segment of its own.
  if (stack_low()) return eval_on_new_stack(e, frame, focus);
  // Counted after the stack test, so an expression that moves to a new segment and enters eval
  // again is counted once.
  tick();
  // The kinds a recursion mostly passes through, in this small frame; the
  // others in eval_other's larger one.
  switch (e.kind) {
    case ExprKind::Range: return range(e, frame, focus);
    case ExprKind::GeneralComp:
    case ExprKind::ValueComp:
    case ExprKind::NodeComp: return comparison(e, frame, focus);
    case ExprKind::Arith: return arith(e, frame, focus);
    case ExprKind::Union:
    case ExprKind::Intersect:
    case ExprKind::Except: return set_op(e, frame, focus);
    case ExprKind::Castable:
    case ExprKind::Cast: return cast_like(e, frame, focus);
    case ExprKind::Path: return e.invariant ? invariant_path(e, frame, focus) : eval_path(e, frame, focus);
    case ExprKind::StaticCall: return static_call(e, frame, focus);
    case ExprKind::DynamicCall: return dynamic_call(e, frame, focus);
    case ExprKind::If:
      // Child 0 is the condition, 1 the "then" branch and 2 the "else" branch. Only the chosen
      // branch is evaluated, so errors in the other do not surface.
      return eval(*e.kids[effective_boolean(eval(*e.kids[0], frame, focus)) ? 1 : 2], frame, focus);
    case ExprKind::Let:
      // The slot must be filled before the body runs, because the body reads the variable from the
      // frame.
      frame[static_cast<std::size_t>(e.slot)] = eval(*e.kids[0], frame, focus);
      return eval(*e.kids[1], frame, focus);
    default: return eval_other(e, frame, focus);
  }
}

Sequence Evaluator::eval_on_new_stack(const Expr& e, Frame& frame, const Focus& focus) {
  return on_new_stack([&] { return eval(e, frame, focus); });
}

Sequence Evaluator::eval_other(const Expr& e, Frame& frame, const Focus& focus) {
  switch (e.kind) {
    case ExprKind::Literal: return {e.literal_item ? *e.literal_item : Item(*e.literal)};
    case ExprKind::VarRef: {
      Sequence& value = frame[static_cast<std::size_t>(e.slot)];
      // Moving avoids the copy but leaves the slot without its value, so last_use may be set only
      // where no later read of the slot can follow, including another turn of a loop.
      if (e.last_use) return std::move(value);
      if (value.size() > 1) add_steps(value.size());  // a copy is work in proportion to its length
      return value;
    }
    case ExprKind::ContextItem:
      if (!focus.item) fail("XPDY0002", "the context item is absent");
      return {*focus.item};
    case ExprKind::Root: {
      if (!focus.item) fail("XPDY0002", "the context item is absent");
      if (!focus.item->is_node()) fail("XPTY0020", "the context item is not a node");
      xmlNode* root = root_of(focus.item->node());
      // A tree may be topped by something other than a document, such as a detached element, and
      // the root expression is an error there.
      if (!is_document(root)) fail("XPDY0050", "the root of the context node is not a document node");
      return {Item(root)};
    }
    case ExprKind::Comma: {
      if (e.kids.size() == 1) return eval(*e.kids[0], frame, focus);
      Sequence out;
      for (const auto& k : e.kids) {
        Sequence part = eval(*k, frame, focus);
        check_size(out.size() + part.size());
        // Charging what append really moved keeps the step count in line with the work, even when
        // a buffer is replaced.
        add_steps(append(out, std::move(part)));
      }
      return out;
    }
    case ExprKind::Or:
    case ExprKind::And: {
      // The first operand whose truth is the operator's own decides.
      bool decisive = e.kind == ExprKind::Or;
      // Later operands are not evaluated once the result is known, so an error in X does not
      // surface in `true() or X`.
      for (const auto& k : e.kids)
        if (effective_boolean(eval(*k, frame, focus)) == decisive) return {Item(Atomic::boolean(decisive))};
      return {Item(Atomic::boolean(!decisive))};
    }
    case ExprKind::Concat: {
      fnutil::TextJoin text;
      for (const auto& k : e.kids) text.add(eval(*k, frame, focus), "||");
      return {Item(Atomic::string(text.join()))};
    }
    case ExprKind::Negate: {
      auto v = atomize(eval(*e.kids[0], frame, focus));
      const Atomic* a = single_atomic(v, "unary operator");
      if (!a) return {};
      // op 1 is unary plus, which still has to check its operand: untyped "5" becomes the double
      // 5, while a string is a type error. Other values of op negate.
      if (e.op == 1) {
        Atomic x = a->type() == Type::UntypedAtomic ? cast(*a, Type::Double) : *a;
        if (!is_numeric(x.type())) fail("XPTY0004", "unary plus on a non-numeric value");
        return {Item(x)};
      }
      return {Item(negate(*a))};
    }
    case ExprKind::InstanceOf:
      return {Item(Atomic::boolean(sequence_matches(eval(*e.kids[0], frame, focus), e.type)))};
    case ExprKind::Treat: {
      Sequence v = eval(*e.kids[0], frame, focus);
      if (!sequence_matches(v, e.type)) fail("XPDY0050", "treat as: value does not match the type");
      return v;
    }
    case ExprKind::SimpleMap: {
      Sequence out;
      // The first operand goes through for_each_item so that a run of integers is not built.
      // Further operands work on the sequence collected so far, through map_each.
      for_each_item(*e.kids[0], frame, focus, [&](const Item& item, std::size_t pos, std::size_t size) {
        Sequence part = eval(*e.kids[1], frame, Focus{&item, pos, size});
        check_size(out.size() + part.size());
        add_steps(append(out, std::move(part)));
        return true;
      });
      for (std::size_t k = 2; k < e.kids.size(); ++k) out = map_each(std::move(out), *e.kids[k], frame);
      return out;
    }
    case ExprKind::Step: {
      if (!focus.item) fail("XPDY0002", "the context item is absent");
      if (!focus.item->is_node()) fail("XPTY0020", "the context item is not a node");
      Sequence out;
      eval_step(e, focus.item->node(), frame, out);
      return out;
    }
    case ExprKind::Filter: return materialise(eval_lazy(e, frame, focus));
    case ExprKind::NamedRef: return named_ref(e, focus);
    case ExprKind::InlineFunction: return inline_function(e, frame);
    case ExprKind::MapCtor: {
      auto m = std::make_shared<MapItem>();
      // Children alternate between key and value, hence the step of 2. A repeated key fails before
      // its value is evaluated.
      for (std::size_t i = 0; i < e.kids.size(); i += 2) {
        auto keys = atomize(eval(*e.kids[i], frame, focus));
        if (keys.size() != 1) fail("XPTY0004", "a map key must be a single atomic value");
        if (m->get(keys[0])) fail("XQDY0137", "duplicate key in map constructor: " + to_string(keys[0]));
        m->put(keys[0], eval(*e.kids[i + 1], frame, focus));
      }
      return {Item(FunctionPtr(std::move(m)))};
    }
    case ExprKind::SquareArray: {
      auto a = std::make_shared<ArrayItem>();
      // Each child makes one member, whatever its length: [(1, 2), 3] has two members.
      for (const auto& k : e.kids) a->members.push_back(eval(*k, frame, focus));
      return {Item(FunctionPtr(std::move(a)))};
    }
    case ExprKind::CurlyArray: {
      auto a = std::make_shared<ArrayItem>();
      if (!e.kids.empty())
        for (auto& i : eval(*e.kids[0], frame, focus)) a->members.push_back({std::move(i)});
      return {Item(FunctionPtr(std::move(a)))};
    }
    case ExprKind::Lookup: {
      Sequence base = eval(*e.kids[0], frame, focus);
      return lookup(base, e, frame, focus);
    }
    case ExprKind::UnaryLookup: {
      if (!focus.item) fail("XPDY0002", "the context item is absent");
      return lookup({*focus.item}, e, frame, focus);
    }
    case ExprKind::For: {
      Sequence out;
      auto slot = static_cast<std::size_t>(e.slot);
      for_each_item(*e.kids[0], frame, focus, [&](const Item& item, std::size_t, std::size_t) {
        // The item is bound to the slot and the body keeps the outer focus, unlike the simple map
        // operator, which makes the item the context item.
        frame[slot] = {item};
        Sequence part = eval(*e.kids[1], frame, focus);
        check_size(out.size() + part.size());
        add_steps(append(out, std::move(part)));
        return true;
      });
      return out;
    }
    case ExprKind::Some:
    case ExprKind::Every: {
      bool some = e.kind == ExprKind::Some;
      bool found = false;
      for_each_item(*e.kids[0], frame, focus, [&](const Item& item, std::size_t, std::size_t) {
        frame[static_cast<std::size_t>(e.slot)] = {item};
        // `found` marks the deciding item: a true one for "some", a false one for "every". For
        // `every $x in (1, 2, 3) satisfies $x < 2` the item 2 decides, the walk stops and the
        // result is false. With no items "some" is false and "every" true.
        found = effective_boolean(eval(*e.kids[1], frame, focus)) == some;
        return !found;
      });
      return {Item(Atomic::boolean(found ? some : !some))};
    }
    case ExprKind::Placeholder: fail("XPST0003", "'?' outside an argument list");
    default: break;
  }
  fail("XPST0003", "unknown expression");
}

// A run is walked without being built: each integer exists while its turn lasts.
template <class Body>
void Evaluator::for_each_item(const Expr& e, Frame& frame, const Focus& focus, Body&& body) {
  // `body` gets the item, its position from 1 and the total count, and returns false to end the
  // walk. The item belongs to this call, so the body must not keep its address.
  Lazy value = eval_lazy(e, frame, focus);
  if (const auto& run = value.run) {
    auto size = static_cast<std::size_t>(run->count);
    for (std::uint64_t k = 0; k < run->count; ++k) {
      // Items of a run are made here without an eval call, so each is counted here to keep a long
      // run within the budget.
      tick();
      Item item(run->at(k));
      if (!body(item, static_cast<std::size_t>(k + 1), size)) return;
    }
    return;
  }
  Sequence& in = value.items;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (!body(in[i], i + 1, in.size())) return;
}

namespace {

// `x op i` for some integer i of the range lo..hi (x an xs:integer or xs:decimal).
bool compare_with_range(const Atomic& x, const Atomic& lo, const Atomic& hi, CmpOp op) {
  // The answers come from the bounds alone, so the range must not be empty: lo <= hi is a
  // precondition.
  switch (op) {
    case CmpOp::Eq:
      // The bounds are not enough for equality: 2.5 lies within 1 to 5 but equals none of its
      // integers, while 3.0 does.
      return (is_integer_type(x.type()) || x.dec().is_integer()) && compare_values(x, lo, CmpOp::Ge) &&
             compare_values(x, hi, CmpOp::Le);
    // A range of two or more integers has at least one that differs from x, so x matters only when
    // lo equals hi.
    case CmpOp::Ne: return !compare_values(lo, hi, CmpOp::Eq) || compare_values(x, lo, CmpOp::Ne);
    case CmpOp::Lt:
    // Some integer of the range is above x exactly when the largest is; for Gt and Ge the smallest
    // decides in the same way.
    case CmpOp::Le: return compare_values(x, hi, op);
    case CmpOp::Gt:
    case CmpOp::Ge: return compare_values(x, lo, op);
  }
  return false;
}

}  // namespace

Sequence Evaluator::comparison(const Expr& e, Frame& frame, const Focus& focus) {
  Sequence left = eval(*e.kids[0], frame, focus);
  // Only a general comparison accepts an operand of many items, so only there can an unbuilt run
  // pay off.
  Lazy right_value = e.kind == ExprKind::GeneralComp ? eval_lazy(*e.kids[1], frame, focus)
                                                     : Lazy{.items = eval(*e.kids[1], frame, focus)};
  if (const auto& run = right_value.run) {
    // Integers and decimals against a run: by its bounds, without building it.
    auto a = atomize(left);
    bool exact = std::all_of(a.begin(), a.end(), [](const Atomic& x) {
      Type p = primitive_type(x.type());
      return p == Type::Integer || p == Type::Decimal;
    });
    // Other types, such as doubles and untyped values, take the pairwise route below with its
    // conversions. An empty left side passes this test and gives false, as it would there.
    if (exact) {
      for (const auto& x : a) {
        tick();
        // One step for each left item instead of one for each pair: 5 = 1 to 1000000 is settled by
        // the two bounds.
        if (compare_with_range(x, run->first, run->last, static_cast<CmpOp>(e.op)))
          return {Item(Atomic::boolean(true))};
      }
      return {Item(Atomic::boolean(false))};
    }
  }
  Sequence right = materialise(std::move(right_value));
  if (e.kind == ExprKind::NodeComp) {
    // An empty operand gives the empty sequence, not false.
    if (left.empty() || right.empty()) return {};
    if (left.size() > 1 || right.size() > 1 || !left[0].is_node() || !right[0].is_node())
      fail("XPTY0004", "node comparison needs single nodes");
    int c = document_order(left[0].node(), right[0].node());
    // op 0 is identity, 1 is "before" and anything else is "after" in document order.
    bool r = e.op == 0 ? c == 0 : e.op == 1 ? c < 0 : c > 0;
    return {Item(Atomic::boolean(r))};
  }
  auto op = static_cast<CmpOp>(e.op);
  if (e.kind == ExprKind::ValueComp) {
    auto a = atomize(left);
    auto b = atomize(right);
    const Atomic* x = single_atomic(a, "value comparison");
    const Atomic* y = single_atomic(b, "value comparison");
    if (!x || !y) return {};
    // A value comparison reads untyped operands as strings; the general one below leaves them to
    // general_compare.
    Atomic xs = x->type() == Type::UntypedAtomic ? Atomic::string(x->s()) : *x;
    Atomic ys = y->type() == Type::UntypedAtomic ? Atomic::string(y->s()) : *y;
    return {Item(Atomic::boolean(compare_values(xs, ys, op)))};
  }
  auto a = atomize(left);
  auto b = atomize(right);
  // One matching pair is enough, so (1, 2) = (2, 3) is true, and so is (1, 2) != (2, 3). The pairs
  // can number a.size() times b.size(), hence a tick for each.
  for (const auto& x : a)
    for (const auto& y : b) {
      tick();
      if (general_compare(x, y, op)) return {Item(Atomic::boolean(true))};
    }
  return {Item(Atomic::boolean(false))};
}

// `in` is held by value, so the Focus pointers to its items stay valid while the body runs.
Sequence Evaluator::map_each(Sequence in, const Expr& body, Frame& frame) {
  Sequence out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    Sequence part = eval(body, frame, Focus{&in[i], i + 1, in.size()});
    check_size(out.size() + part.size());
    add_steps(append(out, std::move(part)));
  }
  return out;
}

Sequence Evaluator::arith(const Expr& e, Frame& frame, const Focus& focus) {
  // Left to right: each result is the left operand of the next operator.
  auto acc = atomize(eval(*e.kids[0], frame, focus));
  for (std::size_t k = 1; k < e.kids.size(); ++k) {
    auto b = atomize(eval(*e.kids[k], frame, focus));
    const Atomic* x = single_atomic(acc, "arithmetic");
    const Atomic* y = single_atomic(b, "arithmetic");
    if (!x || !y) {
      // An empty operand makes the result empty, but the loop goes on, so later operands are still
      // evaluated and checked: 1 + () + (2, 3) fails on the two-item operand.
      acc.clear();
      continue;
    }
    // ops[k - 1] stands before child k: 10 - 3 - 2 gives 7, then 5. The result is built apart
    // because x points into `acc`, which is overwritten next.
    Atomic r = arithmetic(*x, *y, static_cast<ArithOp>(e.ops[k - 1]));
    acc.assign(1, std::move(r));
  }
  if (acc.empty()) return {};
  return {Item(std::move(acc.front()))};
}

namespace {

void require_nodes(const Sequence& s) {
  for (const auto& i : s)
    if (!i.is_node()) fail("XPTY0004", "union, intersect and except need nodes");
}

}  // namespace

Sequence Evaluator::set_op(const Expr& e, Frame& frame, const Focus& focus) {
  Sequence a = eval(*e.kids[0], frame, focus);
  for (std::size_t k = 1; k < e.kids.size(); ++k) {
    Sequence b = eval(*e.kids[k], frame, focus);
    // Needed once only: in later rounds `a` holds nothing but nodes already checked. It must
    // precede sorting, which reads each item as a node.
    if (k == 1) require_nodes(a);
    require_nodes(b);
    if (e.kind == ExprKind::Union) {
      check_size(a.size() + b.size());
      // A union only gathers here; the single sort after the loop orders the nodes and removes
      // duplicates.
      add_steps(append(a, std::move(b)));
      continue;
    }
    // Sorting `a` once is enough, because dropping items keeps the rest in order. `b` must be
    // sorted in each round for the binary search.
    if (k == 1) sort_nodes(a);
    sort_nodes(b);
    bool keep_common = e.kind == ExprKind::Intersect;
    auto dropped = std::remove_if(a.begin(), a.end(), [&](const Item& i) {
      bool in_b = std::binary_search(b.begin(), b.end(), i, [this](const Item& x, const Item& y) {
        return document_order(x.node(), y.node()) < 0;
      });
      // True means drop: intersect drops what `b` lacks, except drops what `b` has. For (x, y) and
      // (y, z), intersect leaves y and except leaves x.
      return in_b != keep_common;
    });
    a.erase(dropped, a.end());
  }
  if (e.kind == ExprKind::Union) sort_nodes(a);
  return a;
}

Sequence Evaluator::cast_like(const Expr& e, Frame& frame, const Focus& focus) {
  auto v = atomize(eval(*e.kids[0], frame, focus));
  bool optional = e.type.occ == SequenceType::Occ::Optional;
  Type target = e.type.item.atomic;
  // Prefixes in QName text are looked up in the static context. The resolver is a local, so its
  // address is good only during this call.
  PrefixResolver resolver = [this](std::string_view prefix) { return sc_->qname_namespace(prefix); };
  if (e.kind == ExprKind::Castable) {
    // castable answers false where cast would fail on the number of items; an empty operand is
    // true only for a target type marked optional.
    if (v.empty()) return {Item(Atomic::boolean(optional))};
    if (v.size() > 1) return {Item(Atomic::boolean(false))};
    // Only string-like values and QNames are candidates for a QName; others are answered here,
    // before castable is asked.
    if (target == Type::QName && !is_string_like(v[0].type()) && v[0].type() != Type::QName)
      return {Item(Atomic::boolean(false))};
    return {Item(Atomic::boolean(castable(v[0], target, &resolver)))};
  }
  if (v.empty()) {
    if (optional) return {};
    fail("XPTY0004", "cast of an empty sequence");
  }
  if (v.size() > 1) fail("XPTY0004", "cast of more than one item");
  return {Item(cast(v[0], target, &resolver))};
}

}  // namespace korvane_xml::xpath
