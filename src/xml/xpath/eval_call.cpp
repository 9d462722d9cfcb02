/*
 * Evaluates function calls, creates function items and performs map and array lookups. A static
 * call first tries call_on_path and otherwise goes to call_lazy, which can carry its first
 * argument as a run of integers. Dynamic calls go through `call`, which checks the arity and sends
 * inline functions to call_inline and other kinds to call_other. Partial and coerced functions
 * rebuild their arguments there and re-enter `call` with their base. call_inline and tail_eval
 * work as a pair: the second hands a tail call back so that the first can loop instead of nesting.
 */
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/seqtype.hpp"

namespace korvane_xml::xpath {

// A null `builtin` marks an xs: constructor, named after its target type. A namespace URI outside
// the four compared here gives an empty prefix, though the URI itself is still returned.
QNameValue BuiltinFunction::name() const {
  if (!builtin) return {"xs", std::string(ns::kXs), std::string(type_name(constructor))};
  std::string prefix = builtin->uri == ns::kFn ? "fn" : builtin->uri == ns::kMath ? "math"
                     : builtin->uri == ns::kMap ? "map" : builtin->uri == ns::kArray ? "array" : "";
  return {prefix, std::string(builtin->uri), std::string(builtin->local)};
}

// Stores a copy of the item rather than its address, because the function item can outlive the
// focus it was made in. If nothing is stored, focus() returns an empty Focus.
void BuiltinFunction::bind_focus(const Focus& f) {
  if (!builtin || !builtin->focus || !f.item) return;
  focus_item = *f.item;
  focus_pos = f.pos;
  focus_size = f.size;
}

namespace {

[[noreturn, gnu::noinline]] void arity_mismatch(int arity, std::size_t args) {
  fail("XPTY0004",
       "function of arity " + std::to_string(arity) + " called with " + std::to_string(args) + " arguments");
}

bool has_placeholder(const Expr& e) {
  for (const auto& k : e.kids)
    if (k->kind == ExprKind::Placeholder) return true;
  return false;
}

// Entries of `bound` follow the argument order, and `n`, the new arity, counts the placeholders:
// f(1, ?, ?) gives {1, nullopt, nullopt} and arity 2. Fixed arguments are evaluated once, now, in
// the current focus. `first_arg` is 1 for a dynamic call, whose kids[0] is the function itself,
// and 0 for a static one.
FunctionPtr partial(FunctionPtr base, const Expr& e, Evaluator& ev, Frame& frame, const Focus& focus,
                    std::size_t first_arg) {
  auto p = std::make_shared<PartialFunction>();
  p->base = std::move(base);
  for (std::size_t i = first_arg; i < e.kids.size(); ++i) {
    if (e.kids[i]->kind == ExprKind::Placeholder) {
      p->bound.emplace_back(std::nullopt);
      ++p->n;
    } else {
      p->bound.emplace_back(ev.eval(*e.kids[i], frame, focus));
    }
  }
  return p;
}

// The one check of an argument's occurrence that no built-in makes itself:
// the empty sequence where its signature requires an item.
void check_required(const Builtin& b, const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].empty() && builtin_param_required(b, static_cast<int>(args.size()), i))
      fail("XPTY0004", std::string(b.local) + "#" + std::to_string(args.size()) + ": argument " +
                           std::to_string(i + 1) + " is the empty sequence, where an item is required");
}

}  // namespace

Sequence Evaluator::static_call(const Expr& e, Frame& frame, const Focus& focus) {
  // With a placeholder nothing is called yet. The base function takes the full argument count,
  // placeholders included, as its arity, and binds the focus now because the later call may happen
  // under another one.
  if (has_placeholder(e)) {
    auto f = std::make_shared<BuiltinFunction>(e.fn, static_cast<int>(e.kids.size()));
    f->bind_focus(focus);
    return {Item(partial(std::move(f), e, *this, frame, focus, 0))};
  }
  // An empty optional means that no node was consumed, so the ordinary call can still start from
  // the beginning.
  if (auto streamed = call_on_path(e, frame, focus)) return std::move(*streamed);
  return materialise(call_lazy(e, frame, focus));
}

Evaluator::Lazy Evaluator::call_lazy(const Expr& e, Frame& frame, const Focus& focus) {
  Args args;
  args.reserve(e.kids.size());
  std::optional<RangeBounds> run;
  for (const auto& k : e.kids) {
    // Each pass pushes one entry, so `args` is empty only for the first argument, the one place
    // where a run is accepted. A run still pushes its empty `items`, which keeps the later
    // arguments at their own indexes.
    if (!args.empty() || !reads_runs(*e.fn)) {
      args.push_back(eval(*k, frame, focus));
      continue;
    }
    Lazy first = eval_lazy(*k, frame, focus);
    run = std::move(first.run);
    args.push_back(std::move(first.items));
  }
  // A run stands as an empty first argument here: no function that reads one requires it.
  check_required(*e.fn, args);
  if (run) return call_on_run(*e.fn, *run, args);
  CallContext cx{*this, focus};
  return {.items = e.fn->impl(cx, args)};
}

Sequence Evaluator::named_ref(const Expr& e, const Focus& focus) {
  // Without a built-in entry the reference is to an xs: constructor, which takes one argument.
  if (!e.fn) {
    auto t = type_from_name(e.literal->s());
    return {Item(FunctionPtr(std::make_shared<BuiltinFunction>(nullptr, 1, *t)))};
  }
  auto f = std::make_shared<BuiltinFunction>(e.fn, e.arity);
  f->bind_focus(focus);
  return {Item(FunctionPtr(std::move(f)))};
}

Sequence Evaluator::inline_function(const Expr& e, Frame& frame) {
  // Values are copied in the order of `e.captures`; call_inline depends on it to pair captured[i]
  // with captures[i].to. The closure holds `e` by bare address, hence the shared owner stored
  // beside it.
  std::vector<Sequence> captured;
  captured.reserve(e.captures.size());
  for (const auto& c : e.captures) captured.push_back(frame[static_cast<std::size_t>(c.from)]);
  return {Item(FunctionPtr(std::make_shared<InlineFunction>(&e, owner_, std::move(captured))))};
}

FunctionPtr Evaluator::call_target(const Expr& e, Frame& frame, const Focus& focus) {
  Sequence target = eval(*e.kids[0], frame, focus);
  if (target.size() != 1 || !target[0].is_function())
    fail("XPTY0004", "a dynamic call needs exactly one function item");
  FunctionPtr f = target[0].function();
  // kids[0] is the function expression, so the rest are arguments, placeholders included. The
  // count is checked before call_args evaluates them, so a mismatched call fails without that
  // work.
  std::size_t nargs = e.kids.size() - 1;
  if (static_cast<int>(nargs) != f->arity()) arity_mismatch(f->arity(), nargs);
  return f;
}

Args Evaluator::call_args(const Expr& e, Frame& frame, const Focus& focus) {
  Args args;
  args.reserve(e.kids.size() - 1);
  for (std::size_t i = 1; i < e.kids.size(); ++i) args.push_back(eval(*e.kids[i], frame, focus));
  return args;
}

Sequence Evaluator::dynamic_call(const Expr& e, Frame& frame, const Focus& focus) {
  FunctionPtr f = call_target(e, frame, focus);
  if (has_placeholder(e)) return {Item(partial(std::move(f), e, *this, frame, focus, 1))};
  return call(f, call_args(e, frame, focus));
}

Sequence Evaluator::call(const FunctionPtr& f, Args args) {
  // Partial and coerced functions come back through here with their base, so each layer costs a
  // step and has its own arity checked.
  tick();
  if (static_cast<int>(args.size()) != f->arity()) arity_mismatch(f->arity(), args.size());
  if (f->kind() == Function::Kind::Inline) return call_inline(f, std::move(args));
  return call_other(f, args);
}

Sequence Evaluator::call_other(const FunctionPtr& f, Args& args) {
  switch (f->kind()) {
    case Function::Kind::Builtin: {
      const auto& b = static_cast<const BuiltinFunction&>(*f);
      if (!b.builtin) {
        // Constructor case: an empty argument gives an empty result, not an error. The resolver
        // lets the cast look up namespace prefixes in the static context.
        auto v = atomize(args[0]);
        if (v.empty()) return {};
        if (v.size() > 1) fail("XPTY0004", "constructor function applied to several items");
        PrefixResolver resolver = [this](std::string_view prefix) { return sc_->qname_namespace(prefix); };
        return {Item(cast(v[0], b.constructor, &resolver))};
      }
      check_required(*b.builtin, args);
      // The focus is the one bind_focus stored when the item was made, not that of the caller.
      Focus focus = b.focus();
      CallContext cx{*this, focus};
      return b.builtin->impl(cx, args);
    }
    case Function::Kind::Inline: break;  // taken by call
    case Function::Kind::Partial: {
      const auto& p = static_cast<const PartialFunction&>(*f);
      Args full;
      // Bound {1, nullopt, 3} called with {2} becomes {1, 2, 3}. Fixed values are copied because
      // the function may be called again. `next` stays within `args`, since `call` has checked its
      // size against the number of placeholders.
      std::size_t next = 0;
      for (const auto& b : p.bound) full.push_back(b ? *b : std::move(args[next++]));
      return call(p.base, std::move(full));
    }
    case Function::Kind::Coerced: {
      const auto& c = static_cast<const CoercedFunction&>(*f);
      for (std::size_t i = 0; i < args.size(); ++i)
        args[i] = coerce(std::move(args[i]), c.type.params[i], "function argument");
      return coerce(call(c.base, std::move(args)), *c.type.result, "function result");
    }
    case Function::Kind::Map: {
      auto keys = atomize(args[0]);
      if (keys.size() != 1) fail("XPTY0004", "a map lookup needs one key");
      // An absent key gives the empty sequence, unlike an array index out of bounds, which fails.
      const Sequence* v = static_cast<const MapItem&>(*f).get(keys[0]);
      return v ? *v : Sequence{};
    }
    case Function::Kind::Array: {
      auto keys = atomize(args[0]);
      if (keys.size() != 1 || !is_integer_type(keys[0].type())) fail("XPTY0004", "an array index must be an integer");
      const auto& members = static_cast<const ArrayItem&>(*f).members;
      std::int64_t i = keys[0].i();
      // Indexes count from 1: with three members, 3 reads members[2], while 0 and 4 fail. The sign
      // is tested before the cast, which would turn a negative index into a huge one.
      if (i < 1 || static_cast<std::size_t>(i) > members.size())
        fail("FOAY0001", "array index " + std::to_string(i) + " out of bounds");
      return members[static_cast<std::size_t>(i - 1)];
    }
  }
  return {};
}

// Descends through expressions whose value is that of one operand, until it meets an ordinary
// expression or a dynamic call. When `tail` is set, the returned sequence is empty and means
// nothing. A function body has no context item, hence the empty Focus throughout.
Sequence Evaluator::tail_eval(const Expr& body, Frame& frame, std::optional<TailCall>& tail) {
  const Expr* e = &body;
  for (;;) {
    switch (e->kind) {
      case ExprKind::If:
        tick();
        e = e->kids[effective_boolean(eval(*e->kids[0], frame, Focus{})) ? 1 : 2].get();
        continue;
      case ExprKind::Let:
        tick();
        // The binding is not undone afterwards, as call_inline builds a separate frame for each
        // body.
        frame[static_cast<std::size_t>(e->slot)] = eval(*e->kids[0], frame, Focus{});
        e = e->kids[1].get();
        continue;
      case ExprKind::Comma:
        // Several operands have to be joined after evaluation, so none of them is in tail
        // position.
        if (e->kids.size() != 1) break;
        tick();
        e = e->kids[0].get();
        continue;
      case ExprKind::DynamicCall: {
        if (has_placeholder(*e)) break;
        tick();
        FunctionPtr f = call_target(*e, frame, Focus{});
        Args args = call_args(*e, frame, Focus{});
        // Other kinds are called at once and leave `tail` empty, which tells call_inline that the
        // result is final.
        if (f->kind() != Function::Kind::Inline) return call(f, std::move(args));
        tail = TailCall{std::move(f), std::move(args)};
        return {};
      }
      default: break;
    }
    return eval(*e, frame, Focus{});
  }
}

Sequence Evaluator::call_inline(FunctionPtr f, Args args) {
  // Result types still to apply, the innermost call's last; the owner keeps each type alive.
  std::vector<std::pair<const SequenceType*, std::shared_ptr<const Expr>>> result_types;
  Sequence result;
  for (;;) {
    const auto& inline_fn = static_cast<const InlineFunction&>(*f);
    const Expr& def = *inline_fn.def;
    // Captures and parameters go to the slots recorded in the definition; slots not filled here
    // start as empty sequences.
    Frame frame(static_cast<std::size_t>(def.frame_size));
    for (std::size_t i = 0; i < def.captures.size(); ++i)
      frame[static_cast<std::size_t>(def.captures[i].to)] = inline_fn.captured[i];
    for (std::size_t i = 0; i < def.param_slots.size(); ++i)
      frame[static_cast<std::size_t>(def.param_slots[i])] =
          coerce(std::move(args[i]), def.param_types[i], "function argument");
    // A type applied twice in a row changes nothing the first did not.
    if (def.has_result_type && (result_types.empty() || result_types.back().first != &def.type))
      result_types.emplace_back(&def.type, inline_fn.owner);
    std::optional<TailCall> tail;
    result = tail_eval(*def.kids[0], frame, tail);
    if (!tail) break;
    // A call in tail position takes this one's place instead of nesting in it.
    tick();
    // Replacing `f` may free the function that `inline_fn` and `def` refer to, so neither may be
    // used from here until the next pass binds them again.
    f = std::move(tail->target);
    args = std::move(tail->args);
  }
  // Types apply in the order nested calls would return: if g ends by calling h, the type of h
  // comes first, then that of g.
  for (auto it = result_types.rbegin(); it != result_types.rend(); ++it)
    result = coerce(std::move(result), *it->first, "function result");
  return result;
}

Sequence Evaluator::lookup(const Sequence& base, const Expr& e, Frame& frame, const Focus& focus) {
  // Keys are evaluated once and applied to each base item, results following item order and then
  // key order: [10, 20, 30]?(3, 1) gives 30, 10.
  Atomics keys;
  bool wildcard = e.op == 1;
  if (!wildcard) keys = atomize(eval(*e.kids.back(), frame, focus));
  Sequence out;
  for (const auto& item : base) {
    if (!item.is_function()) fail("XPTY0004", "lookup on an item that is not a map or array");
    const Function& f = *item.function();
    if (f.kind() == Function::Kind::Map) {
      const auto& m = static_cast<const MapItem&>(f);
      if (wildcard) {
        for (const auto& entry : m.entries()) out.insert(out.end(), entry.value.begin(), entry.value.end());
      } else {
        // A key missing from a map adds nothing.
        for (const auto& k : keys)
          if (const Sequence* v = m.get(k)) out.insert(out.end(), v->begin(), v->end());
      }
    } else if (f.kind() == Function::Kind::Array) {
      const auto& a = static_cast<const ArrayItem&>(f);
      if (wildcard) {
        for (const auto& m : a.members) out.insert(out.end(), m.begin(), m.end());
      } else {
        for (const auto& k : keys) {
          if (!is_integer_type(k.type())) fail("XPTY0004", "an array lookup key must be an integer");
          std::int64_t i = k.i();
          if (i < 1 || static_cast<std::size_t>(i) > a.members.size())
            fail("FOAY0001", "array index " + std::to_string(i) + " out of bounds");
          const auto& m = a.members[static_cast<std::size_t>(i - 1)];
          out.insert(out.end(), m.begin(), m.end());
        }
      }
    } else {
      fail("XPTY0004", "lookup on a function that is not a map or array");
    }
    check_size(out.size());
  }
  return out;
}

}  // namespace korvane_xml::xpath
