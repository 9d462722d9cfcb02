// fn: higher-order functions and sorting.
#include <algorithm>
#include <cmath>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// The type is tested first so that d() is read only from a double or float, or a type derived from
// one.
bool is_nan(const Atomic& a) {
  Type p = primitive_type(a.type());
  return (p == Type::Double || p == Type::Float) && std::isnan(a.d());
}

// Three-way order of two atomized sort keys; NaN sorts first.
int compare_keys(const Sequence& x, const Sequence& y) {
  // The first differing pair decides. If one key is a prefix of the other, the lengths decide
  // below, so an empty key sorts before any other.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    Atomic a = x[i].atomic(), b = y[i].atomic();
    // Untyped values compare as strings, so untyped "10" sorts before untyped "9".
    if (a.type() == Type::UntypedAtomic) a = Atomic::string(a.s());
    if (b.type() == Type::UntypedAtomic) b = Atomic::string(b.s());
    bool na = is_nan(a), nb = is_nan(b);
    // NaN has no order of its own, and std::stable_sort needs a consistent one. Two NaNs therefore
    // tie, and one NaN comes before anything else.
    if (na || nb) {
      if (na && nb) continue;
      return na ? -1 : 1;
    }
    auto c = compare_order(a, b);
    if (c && *c != 0) return *c;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

Sequence fn_for_each(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[1]);
  Sequence out;
  for (auto& item : a[0]) {
    Sequence part = cx.ev.call(f, {{item}});
    out.insert(out.end(), part.begin(), part.end());
    // Checked after each append, so a runaway result stops during the loop and not once it is
    // complete.
    cx.ev.check_size(out.size());
  }
  return out;
}

Sequence fn_filter(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[1]);
  Sequence out;
  for (auto& item : a[0]) {
    Sequence r = cx.ev.call(f, {{item}});
    // No effective boolean value is taken: a number, a string or an empty result is an error, not
    // true or false.
    if (r.size() != 1 || !r[0].is_atomic() || r[0].atomic().type() != Type::Boolean)
      fail("XPTY0004", "fn:filter predicate must return one xs:boolean");
    if (r[0].atomic().b()) out.push_back(item);
  }
  return out;
}

// Over 1, 2, 3 with start z this computes f(f(f(z,1),2),3). An empty input returns z without
// calling f. The accumulator is moved into each call and replaced by its result.
Sequence fn_fold_left(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[2]);
  Sequence acc = std::move(a[1]);
  for (auto& item : a[0]) acc = cx.ev.call(f, two_args(std::move(acc), {item}));
  return acc;
}

// Walks backwards and passes the item first: f(1,f(2,f(3,z))).
Sequence fn_fold_right(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[2]);
  Sequence acc = std::move(a[1]);
  for (auto it = a[0].rbegin(); it != a[0].rend(); ++it) acc = cx.ev.call(f, two_args({*it}, std::move(acc)));
  return acc;
}

Sequence fn_for_each_pair(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[2]);
  Sequence out;
  // Stops at the shorter input; items left over in the longer one are ignored.
  for (std::size_t i = 0; i < a[0].size() && i < a[1].size(); ++i) {
    Sequence part = cx.ev.call(f, {{a[0][i]}, {a[1][i]}});
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Computes each key once, before sorting, so the key function runs once per item and not per
// comparison. The sort yields positions, which then pick the items from the untouched input.
Sequence fn_sort(CallContext& cx, Args& a) {
  const Collation& collation = a.size() > 1 && !a[1].empty() ? collation_arg(a[1]) : Collation::codepoint();
  FunctionPtr key = a.size() > 2 ? function_arg(a[2]) : nullptr;
  std::vector<Sequence> keys;
  for (const auto& item : a[0]) {
    // Without a key function the item is its own key and is atomized just below.
    Sequence k = key ? cx.ev.call(key, {{item}}) : Sequence{item};
    Sequence atoms;
    for (auto& v : atomize(k)) atoms.emplace_back(collation_key(collation, v));
    keys.push_back(std::move(atoms));
  }
  Sequence out;
  for (std::size_t i : sort_keys(cx, keys)) out.push_back(a[0][i]);
  return out;
}

Sequence fn_apply(CallContext& cx, Args& a) {
  FunctionPtr f = function_arg(a[0]);
  // The kind test has to come before the static_cast below, which is valid only for an array.
  if (a[1].size() != 1 || !a[1][0].is_function() || a[1][0].function()->kind() != Function::Kind::Array)
    fail("XPTY0004", "fn:apply expects an array of arguments");
  const auto& members = static_cast<const ArrayItem&>(*a[1][0].function()).members;
  // Each member becomes one argument, even if it is a sequence of several items or none, so the
  // member count must equal the arity.
  if (static_cast<int>(members.size()) != f->arity())
    fail("FOAP0001", "fn:apply: the array has " + std::to_string(members.size()) + " members, the function takes " +
                         std::to_string(f->arity()));
  return cx.ev.call(f, Args(members.begin(), members.end()));
}

// An unknown name or arity gives the empty sequence, not an error, so that a query can test
// whether a function exists.
Sequence fn_function_lookup(CallContext& cx, Args& a) {
  Atomic name = one_atomic(a[0]);
  if (name.type() != Type::QName) fail("XPTY0004", "fn:function-lookup expects an xs:QName");
  std::int64_t arity = integer(a[1]);
  const QNameValue& q = name.q();
  // Names in this namespace that are not in the builtin table are tried as type constructors.
  // These take exactly one argument, and the two abstract types have none.
  if (q.uri == ns::kXs && !builtin_name_exists(q.uri, q.local)) {
    auto t = type_from_name(q.local);
    if (!t || arity != 1 || *t == Type::AnyAtomic || *t == Type::NOTATION) return {};
    return {Item(FunctionPtr(std::make_shared<BuiltinFunction>(nullptr, 1, *t)))};
  }
  const Builtin* b = find_builtin(q.uri, q.local, static_cast<int>(arity));
  if (!b) return {};
  auto f = std::make_shared<BuiltinFunction>(b, static_cast<int>(arity));
  // Hands over the focus of the lookup itself, since the function may be called later, where the
  // focus is another.
  f->bind_focus(cx.focus);
  return {Item(FunctionPtr(std::move(f)))};
}

Sequence fn_function_name(CallContext&, Args& a) {
  FunctionPtr f = function_arg(a[0]);
  QNameValue q = f->name();
  // An empty local part marks a function without a name.
  if (q.local.empty()) return {};
  return one(Atomic(Type::QName, q));
}

Sequence fn_function_arity(CallContext&, Args& a) { return integer_seq(function_arg(a[0])->arity()); }

}  // namespace

// Returns positions and leaves the keys in place: for keys 30, 10, 20 the result is 1, 2, 0. The
// sort is stable, so items with equal keys keep their input order.
std::vector<std::size_t> sort_keys(CallContext& cx, const std::vector<Sequence>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    // Runs on every comparison, so the work of a long sort is counted as it goes.
    cx.ev.tick();
    return compare_keys(keys[x], keys[y]) < 0;
  });
  return order;
}

// Each row gives the least and greatest argument count, which the functions rely on when they
// index their arguments. Only sort has optional ones, and it tests for them by size.
void add_higher_order_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "for-each", 2, 2, fn_for_each},
      {fn, "filter", 2, 2, fn_filter},
      {fn, "fold-left", 3, 3, fn_fold_left},
      {fn, "fold-right", 3, 3, fn_fold_right},
      {fn, "for-each-pair", 3, 3, fn_for_each_pair},
      {fn, "sort", 1, 3, fn_sort},
      {fn, "apply", 2, 2, fn_apply},
      {fn, "function-lookup", 2, 2, fn_function_lookup, true},
      {fn, "function-name", 1, 1, fn_function_name},
      {fn, "function-arity", 1, 1, fn_function_arity},
  });
}

}  // namespace korvane_xml::xpath
