/*
 * Evaluates path expressions, their steps and predicates. stream_end finds the leading steps that
 * can be walked one node at a time and still give document order; stream_steps recurses through
 * them and passes each final node to a sink. eval_path collects those nodes and gives the
 * remaining steps to apply_steps, which builds a sequence per step and sorts it when order_after
 * cannot vouch for the order. stream_path accepts only paths that stream to their end, which lets
 * call_on_path count or join nodes without building a sequence.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "xml/xpath/axes.hpp"
#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/seqtype.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

// Pushes `n` when it passes the test.
struct Collector {
  const NodeTest& test;
  Axis axis;
  Sequence& out;
  Evaluator& ev;
  void operator()(xmlNode* n) {
    // Nodes that fail the test cost a step too, so a long scan with few matches still uses up the
    // budget.
    ev.tick();
    if (node_test_matches(n, test, axis)) out.emplace_back(n);
  }
};

bool numeric_literal_position(const Expr& pred, std::size_t& pos) {
  if (pred.kind != ExprKind::Literal || !is_integer_type(pred.literal->type())) return false;
  // Positions start at 1, so a literal below 1, such as [0] or [-3], becomes 0, which callers
  // treat as keeping nothing.
  std::int64_t v = pred.literal->i();
  pos = v < 1 ? 0 : static_cast<std::size_t>(v);
  return true;
}

// The one position a predicate keeps whatever the items: `[N]` or `[last()]`.
std::optional<std::size_t> picked_position(const Expr& pred, std::size_t size) {
  std::size_t want = 0;
  if (numeric_literal_position(pred, want)) return want;
  // For an empty input the size, and so the position, is 0, which again selects nothing.
  if (pred.kind == ExprKind::StaticCall && pred.kids.empty() && pred.fn->uri == ns::kFn && pred.fn->local == "last")
    return size;
  return std::nullopt;
}

}  // namespace

bool predicate_keeps(const Sequence& r, std::size_t pos) {
  // Only a single numeric value counts as a position: [2] and [2.0] keep the second item, and
  // [1.5] keeps none. Longer sequences fall through to the effective boolean value.
  if (r.size() == 1 && r[0].is_atomic() && is_numeric(r[0].atomic().type())) {
    const Atomic& a = r[0].atomic();
    return is_integer_type(a.type()) ? a.i() == static_cast<std::int64_t>(pos)
                                     : compare_values(a, Atomic::integer(static_cast<std::int64_t>(pos)), CmpOp::Eq);
  }
  return effective_boolean(r);
}

Sequence Evaluator::filter(Sequence input, const Expr& pred, Frame& frame) {
  // A fixed position needs no evaluation per item, only a bounds check.
  if (auto want = picked_position(pred, input.size())) {
    if (*want == 0 || *want > input.size()) return {};
    return {std::move(input[*want - 1])};
  }
  Sequence out;
  Focus f{nullptr, 0, input.size()};
  for (std::size_t i = 0; i < input.size(); ++i) {
    f.item = &input[i];
    f.pos = i + 1;
    // The item is moved out only after its predicate has run, because the focus points into
    // `input`. The size in the focus stays that of the unfiltered input.
    if (predicate_keeps(eval(pred, frame, f), f.pos)) out.push_back(std::move(input[i]));
  }
  return out;
}

void Evaluator::apply_predicates(const Expr& step, std::size_t first, Sequence& nodes, Frame& frame, bool reverse,
                                 std::size_t from) {
  // Entries before `first` come from earlier context nodes and must stay out of the position
  // count, so the new ones are taken out, filtered alone and put back. With no predicate left this
  // returns without reversing, so eval_step reverses by itself in that case.
  if (step.kids.size() <= from) return;
  Sequence mine(std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(nodes.end()));
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(first), nodes.end());
  for (std::size_t i = from; i < step.kids.size(); ++i) mine = filter(std::move(mine), *step.kids[i], frame);
  // The reversal comes after filtering because positions on a reverse axis count away from the
  // context node: preceding-sibling::a[1] is the nearest `a`.
  if (reverse) std::reverse(mine.begin(), mine.end());
  nodes.insert(nodes.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
}

namespace {

// The nodes after `n` on a child or sibling axis, in axis order.
xmlNode* sibling_after(Axis axis, xmlNode* n) { return axis == Axis::PrecedingSibling ? prev_sibling(n) : next_sibling(n); }

}  // namespace

// Returns true when the step has been dealt with, even if no node was found, and false when the
// caller must walk the axis itself.
bool Evaluator::nth_sibling(const Expr& step, xmlNode* n, Frame& frame, Sequence& out) {
  std::size_t want = 0;
  if ((step.axis != Axis::Child && step.axis != Axis::FollowingSibling && step.axis != Axis::PrecedingSibling) ||
      step.kids.empty() || !numeric_literal_position(*step.kids[0], want))
    return false;
  xmlNode* c = step.axis == Axis::Child ? first_child(n) : sibling_after(step.axis, n);
  // Leaving by `break` keeps `c` on the N-th match; running out of siblings leaves it null. For
  // child::a[2] over a, b, a, c, the walk stops at the third child.
  for (std::size_t seen = 0; c && want > 0; c = sibling_after(step.axis, c)) {
    tick();
    if (node_test_matches(c, step.test, step.axis) && ++seen == want) break;
  }
  if (!c || want == 0) return true;
  std::size_t first = out.size();
  out.emplace_back(c);
  // Predicate 0 was the position just used, so filtering goes on from 1. One node needs no
  // reversal.
  apply_predicates(step, first, out, frame, false, 1);
  return true;
}

void Evaluator::eval_step(const Expr& step, xmlNode* n, Frame& frame, Sequence& out) {
  // `axis::test[N]` along siblings stops at the N-th match.
  if (nth_sibling(step, n, frame, out)) return;
  std::size_t first = out.size();
  Collector add{step.test, step.axis, out, *this};
  bool reverse = is_reverse(step.axis);
  if (step.axis == Axis::Namespace) {
    if (is_element(n))
      for (const auto& ns : namespace_nodes(n)) add(ns.node());
  } else {
    walk_axis(step.axis, n, add);
  }
  if (step.kids.empty()) {
    // The axis was walked away from the context node; reversing only this node's part puts it in
    // document order.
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
  // An empty result tells the caller to sort, or, in stream_end, to stop streaming.
  if (!sorted) return std::nullopt;
  switch (axis) {
    case Axis::Self: return StepOrder{true, flat};
    case Axis::Attribute:
    case Axis::Namespace: return StepOrder{true, true};
    case Axis::Child:
      // With nested contexts order breaks: if x has children y and z, and y has child w, the
      // children of x and then y come out as y, z, w, while document order is y, w, z.
      if (flat) return StepOrder{true, true};
      break;
    case Axis::Descendant:
    case Axis::DescendantOrSelf:
      // Order holds, but a result may contain another one, so `flat` is lost for the steps after
      // it.
      if (flat) return StepOrder{true, false};
      break;
    default:
      // Two contexts can share a parent, ancestors or siblings and give the same node twice, so
      // these axes qualify only from one context. Ancestors nest, which is why `flat` is limited
      // to the three axes named.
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
  // An axis step depends only on its context node, so it goes node by node without a Focus;
  // another expression used as a step needs the item, position and size set below.
  if (step.kind == ExprKind::Step) {
    for (const auto& item : cur) eval_step(step, item.node(), frame, next);
    if (auto kept = order_after(step.axis, cur.size(), sorted, flat)) {
      sorted = kept->sorted;
      flat = kept->flat;
    } else {
      sort_nodes(next);
      sorted = true;
      // Sorting says nothing about nesting, so only an empty or single result counts as flat.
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
  // Atomic values alone are allowed and keep their order. If another step follows, the check at
  // the top of this method rejects them.
  if (nodes && atomics) fail("XPTY0018", "a path yields both nodes and other items");
  if (nodes) sort_nodes(next);
  sorted = nodes;
  flat = next.size() <= 1;
  return next;
}

const Sequence& Evaluator::namespace_nodes(xmlNode* element) {
  auto it = namespace_nodes_.find(element);
  // The nodes are made once per element, so repeated visits get the same ones. The returned
  // reference survives later insertions, which do not move the elements of an unordered_map.
  if (it == namespace_nodes_.end()) it = namespace_nodes_.emplace(element, make_namespace_nodes(element)).first;
  return it->second;
}

Sequence Evaluator::invariant_path(const Expr& e, Frame& frame, const Focus& focus) {
  if (!focus.item || !focus.item->is_node()) return eval_path(e, frame, focus);
  // The root is part of the key because the same expression gives different nodes in another tree.
  // Without a context node there is no root to key on, and the path is evaluated directly.
  std::pair<const Expr*, const xmlNode*> key{&e, root_of(focus.item->node())};
  auto it = invariant_values_.find(key);
  if (it == invariant_values_.end()) it = invariant_values_.emplace(key, eval_path(e, frame, focus)).first;
  // Charged on a stored value too, since returning it copies the whole sequence.
  charge(it->second.size());
  return it->second;
}

namespace {

// Predicates a streamed step evaluates with one position counter each.
constexpr std::size_t kStreamedPredicates = 8;

// Whether `e` may read the context size, which is unknown while a step's
// results are still coming.
bool may_read_size(const Expr& e) {
  check_stack();
  // function-lookup counts because it can return `last` at run time. The search covers nested
  // predicates as well, so a[b[last()]] is refused although that size belongs to the inner step.
  if ((e.kind == ExprKind::StaticCall || e.kind == ExprKind::NamedRef) && e.fn && e.fn->uri == ns::kFn &&
      (e.fn->local == "last" || e.fn->local == "function-lookup"))
    return true;
  for (const auto& k : e.kids)
    if (may_read_size(*k)) return true;
  return false;
}

bool step_streams(const Expr& step) {
  // The limit on predicates matches the counter array in stream_steps, which predicates_keep
  // indexes without a check.
  if (step.kind != ExprKind::Step || step.axis == Axis::Namespace || step.kids.size() > kStreamedPredicates)
    return false;
  for (const auto& p : step.kids)
    if (may_read_size(*p)) return false;
  return true;
}

// A step alone is a path of one step from the context node.
std::size_t step_count(const Expr& e) { return e.kind == ExprKind::Step ? 1 : e.kids.size(); }
const Expr& step_at(const Expr& e, std::size_t k) { return e.kind == ExprKind::Step ? e : *e.kids[k]; }
// Gives 0 when the first operand is itself a step taken from the context node, and 1 when it
// supplies the start node, as a root or a variable does.
std::size_t first_step(const Expr& e) {
  return e.kind == ExprKind::Step || e.kids[0]->kind == ExprKind::Step ? 0 : 1;
}

// Steps k and k+1 are `descendant-or-self::node()/child::…`: one walk takes
// them, filtering the children of each node together (predicates may read
// their positions and count) and passing them on as it reaches them.
bool children_of_each(const Expr& e, std::size_t k) {
  if (k + 1 >= step_count(e)) return false;
  const Expr& all = step_at(e, k);
  const Expr& child = step_at(e, k + 1);
  return all.kind == ExprKind::Step && all.axis == Axis::DescendantOrSelf && all.test.kind == NodeTest::Kind::AnyKind &&
         all.kids.empty() && child.kind == ExprKind::Step && child.axis == Axis::Child;
}

// The end of the steps from `first_step(e)` on that can be taken one node at a
// time from a single context node and still come out in document order
// without duplicates; `flat` tells whether those results never nest.
std::size_t stream_end(const Expr& e, bool& flat) {
  // `single` tells whether there is still at most one context node; order_after only compares the
  // count with 1, so 2 stands for several. In
  // child::a/descendant-or-self::node()/child::c/child::d, the first three steps stream, but the
  // `c` nodes may nest, so the result is 3 and child::d is left to apply_steps.
  bool single = true;
  flat = true;
  std::size_t k = first_step(e);
  for (; k < step_count(e); ++k) {
    if (children_of_each(e, k)) {
      // The pair together yields descendants of the context, so it is judged as that axis.
      // step_streams is not asked, because keep_children knows the size when it runs the
      // predicates.
      auto kept = order_after(Axis::Descendant, single ? 1 : 2, true, flat);
      if (!kept) break;
      flat = kept->flat;
      single = false;
      ++k;
      continue;
    }
    const Expr& step = step_at(e, k);
    if (!step_streams(step)) break;
    auto kept = order_after(step.axis, single ? 1 : 2, true, flat);
    if (!kept) break;
    flat = kept->flat;
    // From one node, only the self and parent axes are sure to give no more than one.
    single = single && (step.axis == Axis::Self || step.axis == Axis::Parent);
  }
  return k;
}

}  // namespace

std::optional<xmlNode*> Evaluator::stream_start(const Expr& e, Frame& frame, const Focus& focus) {
  const Expr& first = e.kind == ExprKind::Step ? e : *e.kids[0];
  switch (first.kind) {
    case ExprKind::Step:
    case ExprKind::ContextItem:
      if (focus.item && focus.item->is_node()) return focus.item->node();
      return std::nullopt;
    case ExprKind::Root: return eval(first, frame, focus)[0].node();
    case ExprKind::VarRef: {
      const Sequence& v = frame[static_cast<std::size_t>(first.slot)];
      // A variable with several nodes is refused, as they may be in any order or repeat.
      if (v.size() == 1 && v[0].is_node()) return v[0].node();
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

bool Evaluator::predicates_keep(const Expr& step, xmlNode* n, std::size_t* positions, Frame& frame) {
  Item item(n);
  for (std::size_t i = 0; i < step.kids.size(); ++i) {
    // Counter i advances only for nodes that passed the predicates before it, because the loop
    // returns at the first failure. In a[@x][2] the second counter thus numbers the nodes that
    // have @x. The size is passed as 0, which is harmless only because step_streams refuses
    // predicates that may read it.
    std::size_t pos = ++positions[i];
    const Expr& pred = *step.kids[i];
    std::size_t want = 0;
    bool keep = numeric_literal_position(pred, want) ? pos == want
                                                      : predicate_keeps(eval(pred, frame, Focus{&item, pos, 0}), pos);
    if (!keep) return false;
  }
  return true;
}

// Appends to `kept` and works only on the part from the old end on, since the entries before it
// belong to nodes still open in stream_below.
void Evaluator::keep_children(const Expr& step, xmlNode* parent, std::vector<xmlNode*>& kept, Frame& frame) {
  std::size_t first = kept.size();
  for (xmlNode* c = first_child(parent); c; c = next_sibling(c)) {
    tick();
    if (node_test_matches(c, step.test, Axis::Child)) kept.push_back(c);
  }
  for (const auto& pred : step.kids) {
    std::size_t size = kept.size() - first;
    if (size == 0) return;
    if (auto want = picked_position(*pred, size)) {
      // The node is read before the resize drops it.
      xmlNode* pick = *want >= 1 && *want <= size ? kept[first + *want - 1] : nullptr;
      kept.resize(first);
      if (pick) kept.push_back(pick);
      continue;
    }
    // Survivors are moved forward in place; `out` cannot pass the read index, so no unread entry
    // is overwritten. The next predicate sees the reduced size and new positions.
    std::size_t out = first;
    for (std::size_t i = 0; i < size; ++i) {
      Item item(kept[first + i]);
      if (predicate_keeps(eval(*pred, frame, Focus{&item, i + 1, size}), i + 1)) kept[out++] = kept[first + i];
    }
    kept.resize(out);
  }
}

void Evaluator::stream_below(const Stream& s, std::size_t k, xmlNode* top, Frame& frame) {
  const Expr& step = step_at(s.path, k + 1);
  // Per open node of the walk: its next child, and its kept children from `at` to `end`.
  struct Open {
    xmlNode* next;
    std::size_t start, at, end;
  };
  // Both vectors act as stacks: the top entry of `open` owns the tail of `kept`. The depth of the
  // tree therefore adds no recursion here.
  std::vector<xmlNode*> kept;
  std::vector<Open> open;
  auto enter = [&](xmlNode* parent) {
    std::size_t start = kept.size();
    keep_children(step, parent, kept, frame);
    open.push_back(Open{first_child(parent), start, start, kept.size()});
  };
  enter(top);
  while (!open.empty()) {
    Open& o = open.back();
    xmlNode* c = o.next;
    if (!c) {
      kept.resize(o.start);
      open.pop_back();
      continue;
    }
    // The next sibling is saved first, because enter() below may reallocate `open` and leave `o`
    // dangling.
    o.next = next_sibling(c);
    // Kept children are in sibling order, so comparing with the one at `at` is enough to tell
    // whether `c` was kept.
    bool pass = o.at < o.end && kept[o.at] == c;
    if (pass) {
      ++o.at;
      stream_steps(s, k + 2, c, frame);
    }
    // Descending after `c` was passed on puts a node before its own descendants. It happens
    // whether or not `c` was kept, as deeper children may match.
    if (first_child(c)) enter(c);
  }
}

void Evaluator::stream_steps(const Stream& s, std::size_t k, xmlNode* n, Frame& frame) {
  if (k == s.end) return s.sink(n);
  if (children_of_each(s.path, k)) return stream_below(s, k, n, frame);
  const Expr& step = step_at(s.path, k);
  // Counters start at zero for each context node, since positions are counted per context.
  std::array<std::size_t, kStreamedPredicates> positions{};
  auto passes = [&](xmlNode* m) {
    tick();
    return node_test_matches(m, step.test, step.axis) &&
           (step.kids.empty() || predicates_keep(step, m, positions.data(), frame));
  };
  if (!s.ordered || !is_reverse(step.axis)) {
    walk_axis(step.axis, n, [&](xmlNode* m) {
      if (passes(m)) stream_steps(s, k + 1, m, frame);
    });
    return;
  }
  // A reverse axis from one node: its results held, then taken in document order.
  if (s.held.size() <= k) s.held.resize(s.end);
  std::vector<xmlNode*>& mine = s.held[k];
  mine.clear();
  walk_axis(step.axis, n, [&](xmlNode* m) {
    if (passes(m)) mine.push_back(m);
  });
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) stream_steps(s, k + 1, *it, frame);
}

bool Evaluator::stream_path(const Expr& e, Frame& frame, const Focus& focus, NodeSink sink, bool ordered) {
  // An invariant path is refused here because invariant_path keeps its value for reuse.
  if (e.kind != ExprKind::Step && (e.kind != ExprKind::Path || e.invariant)) return false;
  bool flat = true;
  std::size_t end = stream_end(e, flat);
  // The whole path must stream; this and the start are settled before the sink is first called, so
  // after false the caller can evaluate from scratch.
  if (end != step_count(e)) return false;
  auto start = stream_start(e, frame, focus);
  if (!start) return false;
  std::vector<std::vector<xmlNode*>> held;
  stream_steps(Stream{e, end, sink, ordered, held}, first_step(e), *start, frame);
  return true;
}

Sequence Evaluator::eval_path(const Expr& e, Frame& frame, const Focus& focus) {
  Sequence cur;
  bool sorted = true, flat = true;
  std::size_t k = first_step(e);
  std::size_t end = stream_end(e, flat);
  std::optional<xmlNode*> start;
  if (end > k) start = stream_start(e, frame, focus);
  // Here `sorted` is still true and `flat` is what stream_end found, so apply_steps continues with
  // correct flags. The other branch has to reset both.
  if (start) {
    // The leading steps that keep order go node by node, with no sequence between them.
    auto add = [&](xmlNode* n) { cur.emplace_back(n); };
    std::vector<std::vector<xmlNode*>> held;
    stream_steps(Stream{e, end, add, true, held}, k, *start, frame);
    k = end;
  } else {
    cur = eval(*e.kids[0], frame, focus);
    // A single node is sorted and flat; a longer first operand is sorted on demand.
    sorted = flat = cur.size() <= 1;
    k = 1;
  }
  for (; k < e.kids.size(); ++k) cur = apply_steps(*e.kids[k], std::move(cur), frame, sorted, flat);
  return cur;
}

std::optional<Sequence> Evaluator::call_on_path(const Expr& e, Frame& frame, const Focus& focus) {
  if (e.fn->uri != ns::kFn || e.kids.empty()) return std::nullopt;
  const Expr& arg = *e.kids[0];
  if (e.fn->local == "count" && e.kids.size() == 1) {
    std::int64_t n = 0;
    // Counting needs no order, only that no node comes twice, which the rules of stream_end
    // ensure.
    auto one = [&](xmlNode*) { ++n; };
    if (stream_path(arg, frame, focus, one, false)) return Sequence{Item(Atomic::integer(n))};
    return std::nullopt;
  }
  // string-join of nodes appends their string values, with no atomic value between.
  if (e.fn->local == "string-join") {
    const Expr* sep = e.kids.size() > 1 ? e.kids[1].get() : nullptr;
    // A separator that is not a string literal would need evaluating, so the call takes the
    // ordinary way.
    if (sep && (sep->kind != ExprKind::Literal || sep->literal->type() != Type::String)) return std::nullopt;
    std::string out;
    bool first = true;
    auto join = [&](xmlNode* n) {
      // A flag is used rather than a test for empty `out`, because a first node with an empty
      // value still needs a separator after it: "" and "a" joined by "-" give "-a".
      if (!first && sep) out += sep->literal->s();
      first = false;
      append_string_value(n, out);
    };
    if (stream_path(arg, frame, focus, join, true)) return Sequence{Item(Atomic::string(std::move(out)))};
  }
  return std::nullopt;
}

}  // namespace korvane_xml::xpath
