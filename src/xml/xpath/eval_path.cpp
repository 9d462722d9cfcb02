#include <algorithm>
#include <optional>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/seqtype.hpp"

namespace korvane_xml::xpath {

namespace {

// Pushes `n` when it passes the test.
struct Collector {
  const NodeTest& test;
  bool attribute_axis;
  Sequence& out;
  Evaluator& ev;
  void operator()(xmlNode* n) {
    ev.tick();
    if (node_test_matches(n, test, attribute_axis)) out.emplace_back(n);
  }
};

// Pre-order walk of the descendants of `n`.
template <typename F>
void descendants(xmlNode* n, F&& visit) {
  xmlNode* c = first_child(n);
  while (c) {
    visit(c);
    if (xmlNode* down = first_child(c)) {
      c = down;
      continue;
    }
    while (c && c != n) {
      if (xmlNode* s = next_sibling(c)) {
        c = s;
        break;
      }
      c = parent_of(c);
      if (c == n) c = nullptr;
    }
  }
}

// Reverse document order of the subtree of `n` (n last).
template <typename F>
void subtree_reversed(xmlNode* n, F&& visit) {
  std::vector<xmlNode*> nodes{n};
  descendants(n, [&](xmlNode* c) { nodes.push_back(c); });
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) visit(*it);
}

bool numeric_literal_position(const Expr& pred, std::size_t& pos) {
  if (pred.kind != ExprKind::Literal || !is_integer_type(pred.literal->type())) return false;
  std::int64_t v = pred.literal->i();
  pos = v < 1 ? 0 : static_cast<std::size_t>(v);
  return true;
}

}  // namespace

Sequence Evaluator::filter(Sequence input, const Expr& pred, Frame& frame) {
  std::size_t want = 0;
  if (numeric_literal_position(pred, want)) {
    if (want == 0 || want > input.size()) return {};
    return {std::move(input[want - 1])};
  }
  Sequence out;
  Focus f{nullptr, 0, input.size()};
  for (std::size_t i = 0; i < input.size(); ++i) {
    f.item = &input[i];
    f.pos = i + 1;
    Sequence r = eval(pred, frame, f);
    bool keep;
    if (r.size() == 1 && r[0].is_atomic() && is_numeric(r[0].atomic().type())) {
      const Atomic& a = r[0].atomic();
      keep = is_integer_type(a.type()) ? a.i() == static_cast<std::int64_t>(f.pos)
                                       : compare_values(a, Atomic::integer(static_cast<std::int64_t>(f.pos)), CmpOp::Eq);
    } else {
      keep = effective_boolean(r);
    }
    if (keep) out.push_back(std::move(input[i]));
  }
  return out;
}

void Evaluator::apply_predicates(const Expr& step, std::size_t first, Sequence& nodes, Frame& frame, bool reverse) {
  if (step.kids.empty()) return;
  Sequence mine(std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(nodes.end()));
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(first), nodes.end());
  for (const auto& pred : step.kids) mine = filter(std::move(mine), *pred, frame);
  if (reverse) std::reverse(mine.begin(), mine.end());
  nodes.insert(nodes.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
}

void Evaluator::eval_step(const Expr& step, xmlNode* n, Frame& frame, Sequence& out) {
  std::size_t first = out.size();
  Collector add{step.test, step.axis == Axis::Attribute, out, *this};
  bool reverse = is_reverse(step.axis);
  switch (step.axis) {
    case Axis::Child:
      for (xmlNode* c = first_child(n); c; c = next_sibling(c)) add(c);
      break;
    case Axis::Descendant: descendants(n, add); break;
    case Axis::DescendantOrSelf:
      add(n);
      descendants(n, add);
      break;
    case Axis::Attribute:
      for (xmlNode* a = first_attribute(n); a; a = a->next) add(a);
      break;
    case Axis::Self: add(n); break;
    case Axis::Parent:
      if (xmlNode* p = parent_of(n)) add(p);
      break;
    case Axis::Ancestor:
    case Axis::AncestorOrSelf:
      if (step.axis == Axis::AncestorOrSelf) add(n);
      for (xmlNode* p = parent_of(n); p; p = parent_of(p)) add(p);
      break;
    case Axis::FollowingSibling:
      for (xmlNode* s = next_sibling(n); s; s = next_sibling(s)) add(s);
      break;
    case Axis::PrecedingSibling:
      for (xmlNode* s = prev_sibling(n); s; s = prev_sibling(s)) add(s);
      break;
    case Axis::Following: {
      xmlNode* start = n;
      if (is_attribute(n)) {
        start = parent_of(n);
        descendants(start, add);
      }
      for (xmlNode* a = start; a; a = parent_of(a))
        for (xmlNode* s = next_sibling(a); s; s = next_sibling(s)) {
          add(s);
          descendants(s, add);
        }
      break;
    }
    case Axis::Preceding: {
      xmlNode* start = is_attribute(n) ? parent_of(n) : n;
      for (xmlNode* a = start; a; a = parent_of(a))
        for (xmlNode* s = prev_sibling(a); s; s = prev_sibling(s)) subtree_reversed(s, add);
      break;
    }
    case Axis::Namespace: fail("XPST0010", "the namespace axis is not supported");
  }
  if (step.kids.empty()) {
    if (reverse) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    return;
  }
  apply_predicates(step, first, out, frame, reverse);
}

namespace {

// Whether a step keeps its results in document order without sorting, given
// that its context nodes are in document order (`sorted`) and none is an
// ancestor of another (`flat`). Attributes and the node itself come before
// any descendant, so the attribute and self axes keep order from any sorted
// context; children keep it only when the contexts do not nest.
struct StepOrder {
  bool sorted;
  bool flat;
};

std::optional<StepOrder> order_after(Axis axis, std::size_t contexts, bool sorted, bool flat) {
  if (!sorted) return std::nullopt;
  switch (axis) {
    case Axis::Self: return StepOrder{true, flat};
    case Axis::Attribute: return StepOrder{true, true};
    case Axis::Child:
      if (flat) return StepOrder{true, true};
      break;
    case Axis::Descendant:
    case Axis::DescendantOrSelf:
      if (flat) return StepOrder{true, false};
      break;
    default:
      if (contexts == 1)
        return StepOrder{true, axis == Axis::Parent || axis == Axis::FollowingSibling || axis == Axis::PrecedingSibling};
      break;
  }
  return std::nullopt;
}

}  // namespace

Sequence Evaluator::apply_steps(const Expr& step, Sequence cur, Frame& frame, bool& sorted, bool& flat) {
  Sequence next;
  for (const auto& item : cur)
    if (!item.is_node()) fail("XPTY0019", "a path step applied to a value that is not a node");
  if (step.kind == ExprKind::Step) {
    for (const auto& item : cur) eval_step(step, item.node(), frame, next);
    if (auto kept = order_after(step.axis, cur.size(), sorted, flat)) {
      sorted = kept->sorted;
      flat = kept->flat;
    } else {
      sort_nodes(next);
      sorted = true;
      flat = next.size() <= 1;
    }
    return next;
  }
  Focus f{nullptr, 0, cur.size()};
  bool nodes = false, atomics = false;
  for (std::size_t i = 0; i < cur.size(); ++i) {
    f.item = &cur[i];
    f.pos = i + 1;
    Sequence part = eval(step, frame, f);
    for (const auto& p : part) (p.is_node() ? nodes : atomics) = true;
    check_size(next.size() + part.size());
    next.insert(next.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  if (nodes && atomics) fail("XPTY0018", "a path yields both nodes and other items");
  if (nodes) sort_nodes(next);
  sorted = nodes;
  flat = next.size() <= 1;
  return next;
}

Sequence Evaluator::invariant_path(const Expr& e, Frame& frame, const Focus& focus) {
  if (!focus.item || !focus.item->is_node()) return eval_path(e, frame, focus);
  std::pair<const Expr*, const xmlNode*> key{&e, root_of(focus.item->node())};
  auto it = invariant_values_.find(key);
  if (it == invariant_values_.end()) it = invariant_values_.emplace(key, eval_path(e, frame, focus)).first;
  charge(it->second.size());
  return it->second;
}

Sequence Evaluator::eval_path(const Expr& e, Frame& frame, const Focus& focus) {
  Sequence cur = eval(*e.kids[0], frame, focus);
  // A single node is sorted and flat; a longer first operand is sorted on demand.
  bool sorted = cur.size() <= 1, flat = cur.size() <= 1;
  for (std::size_t k = 1; k < e.kids.size(); ++k) cur = apply_steps(*e.kids[k], std::move(cur), frame, sorted, flat);
  return cur;
}

}  // namespace korvane_xml::xpath
