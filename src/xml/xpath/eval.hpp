// The tree-walking evaluator.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "xml/xpath/ast.hpp"
#include "xml/xpath/doc_order.hpp"
#include "xml/xpath/functions.hpp"
#include "xml/xpath/static_context.hpp"
#include "xml/xpath/value.hpp"
#include "xml/xpath/xpath.hpp"

namespace korvane_xml::xpath {

struct Focus {
  const Item* item = nullptr;
  std::size_t pos = 0;
  std::size_t size = 0;
};

using Frame = std::vector<Sequence>;

// Whether a predicate's value `r` keeps the item at position `pos`: a number
// keeps it at that position, anything else by its effective boolean value.
bool predicate_keeps(const Sequence& r, std::size_t pos);
// The one atomic value of an operand, null for none (XPTY0004, naming the
// operator `what`, for more).
const Atomic* single_atomic(const Atomics& v, std::string_view what);

// A callable on one node, held by reference for the length of a call.
class NodeSink {
 public:
  template <class F>
    requires(!std::is_same_v<F, NodeSink>)
  NodeSink(F& f) : target_(&f), call_([](void* t, xmlNode* n) { (*static_cast<F*>(t))(n); }) {}
  void operator()(xmlNode* n) const { call_(target_, n); }

 private:
  void* target_;
  void (*call_)(void*, xmlNode*);
};

// An inline function's closure.
class InlineFunction final : public Function {
 public:
  InlineFunction(const Expr* def, std::shared_ptr<const Expr> owner, std::vector<Sequence> captured)
      : def(def), owner(std::move(owner)), captured(std::move(captured)) {}
  InlineFunction(const InlineFunction&) = delete;
  InlineFunction& operator=(const InlineFunction&) = delete;
  ~InlineFunction() override { release_flat(captured); }
  Kind kind() const override { return Kind::Inline; }
  int arity() const override { return static_cast<int>(def->param_slots.size()); }
  const Expr* def;
  std::shared_ptr<const Expr> owner;
  std::vector<Sequence> captured;
};

// A named built-in function (or xs: constructor when `builtin` is null).
class BuiltinFunction final : public Function {
 public:
  BuiltinFunction(const Builtin* builtin, int arity, Type constructor = Type::AnyAtomic)
      : builtin(builtin), n(arity), constructor(constructor) {}
  Kind kind() const override { return Kind::Builtin; }
  int arity() const override { return n; }
  QNameValue name() const override;
  // A focus-dependent function keeps the focus of the place that made it.
  void bind_focus(const Focus& f);
  Focus focus() const { return focus_item ? Focus{&*focus_item, focus_pos, focus_size} : Focus{}; }
  const Builtin* builtin;
  int n;
  Type constructor;

 private:
  std::optional<Item> focus_item;
  std::size_t focus_pos = 0;
  std::size_t focus_size = 0;
};

// A function with some arguments fixed.
class PartialFunction final : public Function {
 public:
  PartialFunction() = default;
  PartialFunction(const PartialFunction&) = delete;
  PartialFunction& operator=(const PartialFunction&) = delete;
  ~PartialFunction() override { release_flat(base, bound); }
  Kind kind() const override { return Kind::Partial; }
  int arity() const override { return n; }
  FunctionPtr base;
  std::vector<std::optional<Sequence>> bound;  // nullopt: a placeholder
  int n = 0;
};

// A function item passed where a function test is required and not an
// instance of it: its arguments and result are converted to the test's types
// at each call.
class CoercedFunction final : public Function {
 public:
  CoercedFunction(FunctionPtr base, ItemType type) : base(std::move(base)), type(std::move(type)) {}
  CoercedFunction(const CoercedFunction&) = delete;
  CoercedFunction& operator=(const CoercedFunction&) = delete;
  ~CoercedFunction() override { release_flat(base); }
  Kind kind() const override { return Kind::Coerced; }
  int arity() const override { return base->arity(); }
  QNameValue name() const override { return base->name(); }
  FunctionPtr base;
  ItemType type;  // a function test of the base's arity
};

class Evaluator {
 public:
  Evaluator(const EvalOptions& options, std::shared_ptr<const Expr> owner, std::shared_ptr<const StaticContext> sc);

  Sequence eval(const Expr& e, Frame& frame, const Focus& focus);
  // Calls a function item with the given arguments (arity checked).
  Sequence call(const FunctionPtr& f, Args args);
  // Counts one step; throws when the step budget or the deadline is spent.
  void tick() {
    if (++steps_ > options_.max_steps || (steps_ & 0x3ff) == 0) check_budget();
  }
  // Counts `n` steps at once (bulk work such as building a range); reads the clock.
  void charge(std::uint64_t n);
  // As charge, reading the clock once per 1,024 steps as tick() does.
  void add_steps(std::uint64_t n);
  // Throws XPDY0130 when a sequence grows past the item limit.
  void check_size(std::size_t n) const;
  // Document order of nodes (by their places in the tree; nothing indexed ahead).
  void sort_nodes(Sequence& nodes) { order_.sort(nodes); }
  int document_order(const xmlNode* a, const xmlNode* b) { return order_.compare(a, b); }
  DocumentPool* documents() const { return options_.documents; }
  const StaticContext& static_context() const { return *sc_; }
  std::chrono::system_clock::time_point now() const { return now_; }
  // Hands each node of path or step `e` to `sink`, taking its steps node by node
  // (no sequence between them), in document order unless `ordered` is false;
  // false, having called nothing, when `e` cannot be taken so (evaluate it then).
  bool stream_path(const Expr& e, Frame& frame, const Focus& focus, NodeSink sink, bool ordered);

 private:
  void check_budget() const;
  [[gnu::noinline]] Sequence eval_on_new_stack(const Expr& e, Frame& frame, const Focus& focus);
  // The kinds eval does not take itself.
  [[gnu::noinline]] Sequence eval_other(const Expr& e, Frame& frame, const Focus& focus);
  Sequence eval_path(const Expr& e, Frame& frame, const Focus& focus);
  Sequence invariant_path(const Expr& e, Frame& frame, const Focus& focus);
  struct Stream {
    const Expr& path;
    std::size_t end;  // steps before it are streamed
    NodeSink sink;
    bool ordered;
    std::vector<std::vector<xmlNode*>>& held;  // per step: the results of a reverse axis
  };
  std::optional<xmlNode*> stream_start(const Expr& e, Frame& frame, const Focus& focus);
  void stream_steps(const Stream& s, std::size_t k, xmlNode* n, Frame& frame);
  bool predicates_keep(const Expr& step, xmlNode* n, std::size_t* positions, Frame& frame);
  void stream_below(const Stream& s, std::size_t k, xmlNode* top, Frame& frame);
  void keep_children(const Expr& step, xmlNode* parent, std::vector<xmlNode*>& kept, Frame& frame);
  // fn:count and fn:string-join over a path that streams; nullopt otherwise.
  std::optional<Sequence> call_on_path(const Expr& e, Frame& frame, const Focus& focus);
  const Sequence& namespace_nodes(xmlNode* element);
  void eval_step(const Expr& step, xmlNode* node, Frame& frame, Sequence& out);
  Sequence apply_steps(const Expr& step, Sequence cur, Frame& frame, bool& sorted, bool& flat);
  // Filters nodes from `first` on by the step's predicates from `from` on.
  void apply_predicates(const Expr& step, std::size_t first, Sequence& nodes, Frame& frame, bool reverse,
                        std::size_t from = 0);
  bool nth_sibling(const Expr& step, xmlNode* n, Frame& frame, Sequence& out);
  Sequence filter(Sequence input, const Expr& pred, Frame& frame);
  // `in ! body`: body's values with each item of `in` as the focus, in order.
  Sequence map_each(Sequence in, const Expr& body, Frame& frame);
  Sequence static_call(const Expr& e, Frame& frame, const Focus& focus);
  Sequence named_ref(const Expr& e, const Focus& focus);
  Sequence inline_function(const Expr& e, Frame& frame);
  Sequence dynamic_call(const Expr& e, Frame& frame, const Focus& focus);
  Sequence lookup(const Sequence& base, const Expr& e, Frame& frame, const Focus& focus);
  Sequence comparison(const Expr& e, Frame& frame, const Focus& focus);
  Sequence arith(const Expr& e, Frame& frame, const Focus& focus);
  Sequence set_op(const Expr& e, Frame& frame, const Focus& focus);
  Sequence cast_like(const Expr& e, Frame& frame, const Focus& focus);
  Sequence range(const Expr& e, Frame& frame, const Focus& focus);
  // The integers of a non-empty range: the first, the last and how many
  // (FOAR0002 past 2^63; the count stops at 2^64 - 1).
  struct RangeBounds {
    Atomic first;
    Atomic last;
    std::uint64_t count = 0;
    Atomic at(std::uint64_t k) const;  // the k-th integer, from 0
    // `n` > 0 integers from the k-th on.
    RangeBounds slice(std::uint64_t k, std::uint64_t n) const;
  };
  std::optional<RangeBounds> range_bounds(const Expr& e, Frame& frame, const Focus& focus);
  Sequence integers(const RangeBounds& run);
  // A value that may be held as a run of integers by its bounds: a range, and
  // the predicates, subsequence, head and tail taken of one.
  struct Lazy {
    std::optional<RangeBounds> run;  // non-empty
    Sequence items;                  // the value when there is no run
  };
  Lazy eval_lazy(const Expr& e, Frame& frame, const Focus& focus);
  Sequence materialise(Lazy v) { return v.run ? integers(*v.run) : std::move(v.items); }
  // Whether a function takes its first argument as a run (fn:count, sum, index-of and those below).
  static bool reads_runs(const Builtin& fn);
  // A static call, its first argument taken as a run by the functions that read one.
  Lazy call_lazy(const Expr& e, Frame& frame, const Focus& focus);
  // fn:count, head, tail, subsequence, sum and index-of of a run, from its bounds.
  Lazy call_on_run(const Builtin& fn, const RangeBounds& run, const Args& args);
  // A run filtered: by its bounds where the predicate allows, else item by item.
  Lazy filter_run(const RangeBounds& run, const Expr& pred, Frame& frame);
  // The positions [from, to) of a run a predicate keeps, when it says so
  // without reading the items; nullopt otherwise. `positional`: a number keeps
  // the item at its position (not so inside `and`).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> kept_span(const RangeBounds& run, const Expr& pred,
                                                                   Frame& frame, bool positional);
  // Calls body(item, position, size) for each item of e's value until it returns false.
  template <class Body>
  void for_each_item(const Expr& e, Frame& frame, const Focus& focus, Body&& body);
  // A dynamic call's function item (arity checked) and its arguments.
  FunctionPtr call_target(const Expr& e, Frame& frame, const Focus& focus);
  Args call_args(const Expr& e, Frame& frame, const Focus& focus);
  // A call of an inline function made in tail position of another's body, not yet made.
  struct TailCall {
    FunctionPtr target;
    Args args;
  };
  // A function body's value, or in `tail` the inline function call that gives it.
  Sequence tail_eval(const Expr& body, Frame& frame, std::optional<TailCall>& tail);
  // A call of a function item other than an inline one (arity checked).
  [[gnu::noinline]] Sequence call_other(const FunctionPtr& f, Args& args);
  // Calls an inline function; calls in tail position run in a loop, not nested.
  Sequence call_inline(FunctionPtr f, Args args);

  const EvalOptions& options_;
  std::shared_ptr<const Expr> owner_;
  std::shared_ptr<const StaticContext> sc_;
  std::uint64_t steps_ = 0;
  std::chrono::system_clock::time_point now_;
  DocumentOrder order_;
  // The namespace nodes of each element met on the namespace axis: one node
  // per element and prefix for the whole evaluation.
  std::unordered_map<const xmlNode*, Sequence> namespace_nodes_;
  // Values of invariant paths by expression and root node.
  std::map<std::pair<const Expr*, const xmlNode*>, Sequence> invariant_values_;
};

}  // namespace korvane_xml::xpath
