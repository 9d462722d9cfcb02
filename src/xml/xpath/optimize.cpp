#include "xml/xpath/optimize.hpp"

#include <algorithm>
#include <map>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/functions.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

bool uses_position(const Expr& e) {
  check_stack();
  if (e.kind == ExprKind::StaticCall && e.fn->uri == ns::kFn && (e.fn->local == "position" || e.fn->local == "last"))
    return true;
  for (const auto& k : e.kids)
    if (uses_position(*k)) return true;
  return false;
}

// A call of a built-in function declared to return one xs:boolean.
bool boolean_call(const Expr& call) {
  for (const auto& k : call.kids)
    if (k->kind == ExprKind::Placeholder) return false;
  auto signature = builtin_signature(*call.fn, static_cast<int>(call.kids.size()));
  return signature && !signature->none && !signature->result.empty &&
         signature->result.item.kind == ItemType::Kind::Atomic && signature->result.item.atomic == Type::Boolean;
}

// A predicate whose value is never a number, so it filters by truth only.
bool boolean_predicate(const Expr& p) {
  switch (p.kind) {
    case ExprKind::StaticCall: return boolean_call(p) && !uses_position(p);
    case ExprKind::Some:
    case ExprKind::Every:
    case ExprKind::GeneralComp:
    case ExprKind::ValueComp:
    case ExprKind::NodeComp:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Step:
    case ExprKind::Path:
    case ExprKind::InstanceOf:
    case ExprKind::Castable: return !uses_position(p);
    default: return false;
  }
}

bool is_any_descendant_or_self(const Expr& e) {
  return e.kind == ExprKind::Step && e.axis == Axis::DescendantOrSelf && e.test.kind == NodeTest::Kind::AnyKind &&
         e.kids.empty();
}

bool free_of_variables(const Expr& e) {
  check_stack();
  if (e.kind == ExprKind::VarRef || e.kind == ExprKind::InlineFunction) return false;
  for (const auto& k : e.kids)
    if (!free_of_variables(*k)) return false;
  return true;
}

// Kids from this index on run once per item of the first kids (predicates, steps, bodies).
std::size_t first_repeated_kid(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Step: return 0;
    case ExprKind::Filter:
    case ExprKind::Path:
    case ExprKind::SimpleMap:
    case ExprKind::For:
    case ExprKind::Some:
    case ExprKind::Every: return 1;
    case ExprKind::InlineFunction: return 0;
    default: return e.kids.size();
  }
}

// Marks absolute paths that read no variable and sit inside a loop: their
// value depends only on the root of the context node, so one evaluation per
// root serves every iteration (`//m[@type = //m/@offset]`). Paths inside an
// invariant one are marked too: its own evaluation is a loop over its nodes.
void mark_invariant_paths(Expr& e, bool in_loop) {
  check_stack();
  if (in_loop && e.kind == ExprKind::Path && !e.kids.empty() && e.kids[0]->kind == ExprKind::Root &&
      free_of_variables(e))
    e.invariant = true;
  std::size_t repeated = first_repeated_kid(e);
  for (std::size_t i = 0; i < e.kids.size(); ++i) mark_invariant_paths(*e.kids[i], in_loop || i >= repeated);
}

// Reads of variables within one frame (the query's or a function body's):
// a variable read once per binding hands its value over instead of copying it,
// so that `fold-left(…, (), function($a, $b) { ($a, $b) })` appends in place.
class LastUses {
 public:
  // Reads per slot, 2 standing for "more than one".
  using Reads = std::map<int, int>;

  void mark(Expr& body) {
    Reads reads;
    walk(body, 0, reads);
    for (Expr* r : once_)
      if (reads[r->slot] == 1) r->last_use = true;
  }

 private:
  void walk(Expr& e, int depth, Reads& reads) {
    check_stack();
    switch (e.kind) {
      case ExprKind::VarRef: {
        auto bound = bound_at_.find(e.slot);
        bool repeated = depth > (bound == bound_at_.end() ? 0 : bound->second);
        int& n = reads[e.slot];
        n = repeated ? 2 : std::min(n + 1, 2);
        if (!repeated) once_.push_back(&e);
        return;
      }
      case ExprKind::InlineFunction:
        for (const auto& c : e.captures) reads[c.from] = 2;
        for (auto& body : e.kids) LastUses().mark(*body);
        return;
      case ExprKind::If: {
        walk(*e.kids[0], depth, reads);
        Reads branches, other;
        walk(*e.kids[1], depth, branches);
        walk(*e.kids[2], depth, other);
        for (auto [slot, n] : other) branches[slot] = std::max(branches[slot], n);
        for (auto [slot, n] : branches) reads[slot] = std::min(reads[slot] + n, 2);
        return;
      }
      case ExprKind::Let: bound_at_[e.slot] = depth; break;
      case ExprKind::For:
      case ExprKind::Some:
      case ExprKind::Every: bound_at_[e.slot] = depth + 1; break;
      default: break;
    }
    // Every step of a path is treated as repeated: a path may start streaming and read its first operand again.
    std::size_t repeated = e.kind == ExprKind::Path ? 0 : first_repeated_kid(e);
    for (std::size_t i = 0; i < e.kids.size(); ++i) walk(*e.kids[i], i >= repeated ? depth + 1 : depth, reads);
  }

  std::map<int, int> bound_at_;  // slot -> loop depth of its binding
  std::vector<Expr*> once_;      // reads not repeated within their binding
};

// `[position() = N]` (either side, `=` or `eq`) for an integer literal N becomes `[N]`.
void position_literal(ExprPtr& pred) {
  Expr& p = *pred;
  if ((p.kind != ExprKind::GeneralComp && p.kind != ExprKind::ValueComp) || p.op != static_cast<int>(CmpOp::Eq))
    return;
  for (std::size_t side = 0; side < 2; ++side) {
    const Expr& call = *p.kids[side];
    const Expr& n = *p.kids[1 - side];
    if (call.kind == ExprKind::StaticCall && call.fn->uri == ns::kFn && call.fn->local == "position" &&
        call.kids.empty() && n.kind == ExprKind::Literal && is_integer_type(n.literal->type()) &&
        !n.literal->big_integer()) {
      ExprPtr literal = std::move(p.kids[1 - side]);
      pred = std::move(literal);
      return;
    }
  }
}

void simplify(Expr& e) {
  check_stack();
  for (auto& k : e.kids) simplify(*k);
  if (e.kind == ExprKind::Literal && e.literal) e.literal_item = Item(*e.literal);
  if (e.kind == ExprKind::Step || e.kind == ExprKind::Filter)
    for (std::size_t i = e.kind == ExprKind::Filter ? 1 : 0; i < e.kids.size(); ++i) position_literal(e.kids[i]);
  if (e.kind != ExprKind::Path) return;
  // One pass that keeps the steps it does not fold, however many there are.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.kids.size(); ++i) {
    if (i + 1 < e.kids.size() && is_any_descendant_or_self(*e.kids[i])) {
      Expr& next = *e.kids[i + 1];
      if (next.kind == ExprKind::Step && next.axis == Axis::Child &&
          std::all_of(next.kids.begin(), next.kids.end(), [](const ExprPtr& p) { return boolean_predicate(*p); })) {
        next.axis = Axis::Descendant;
        continue;
      }
    }
    if (kept != i) e.kids[kept] = std::move(e.kids[i]);
    ++kept;
  }
  e.kids.resize(kept);
}

}  // namespace

void optimize(Expr& e) {
  simplify(e);
  mark_invariant_paths(e, false);
  LastUses().mark(e);
}

}  // namespace korvane_xml::xpath
