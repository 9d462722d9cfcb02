// map: and array: functions.
#include "xml/xpath/deep_equal.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Builds, queries and transforms maps and arrays, leaving the input maps and arrays as they were.
// Arguments are checked for their kind and the map or array inside is borrowed; operations that
// change something work on a copy or collect new members, then wrap the result in a new item. An
// array member is a whole sequence, not one item, so new arrays are gathered as a vector of
// sequences. Positions count from 1 in arguments and from 0 in the code.
const MapItem& map_arg(const Sequence& s) {
  if (s.size() != 1 || !s[0].is_function() || s[0].function()->kind() != Function::Kind::Map)
    fail("XPTY0004", "expected a map");
  return static_cast<const MapItem&>(*s[0].function());
}

// The reference points into the array held by the argument, so something must keep that array
// alive while it is used. An empty sequence, several items or another kind of item fails with
// XPTY0004.
const ArrayItem& array_arg(const Sequence& s) {
  if (s.size() != 1 || !s[0].is_function() || s[0].function()->kind() != Function::Kind::Array)
    fail("XPTY0004", "expected an array");
  return static_cast<const ArrayItem&>(*s[0].function());
}

Sequence make_map(MapItem m) { return {Item(FunctionPtr(std::make_shared<MapItem>(std::move(m))))}; }
Sequence make_array(PersistentVector<Sequence> members) {
  return {Item(FunctionPtr(std::make_shared<ArrayItem>(std::move(members))))};
}

Sequence map_merge(CallContext& cx, Args& a) {
  std::string duplicates = "use-first";
  if (a.size() > 1) {
    const MapItem& options = map_arg(a[1]);
    if (const Sequence* d = options.get(Atomic::string("duplicates"))) {
      auto v = opt_atomic(*d);
      if (!v || !is_string_like(v->type())) fail("XPTY0004", "duplicates option must be a string");
      duplicates = v->s();
      if (duplicates != "use-first" && duplicates != "use-last" && duplicates != "combine" &&
          duplicates != "reject" && duplicates != "use-any")
        fail("FOJS0005", "invalid duplicates option \"" + duplicates + "\"");
    }
  }
  MapItem out;
  for (const auto& item : a[0]) {
    if (!item.is_function() || item.function()->kind() != Function::Kind::Map) fail("XPTY0004", "expected maps");
    for (const auto& e : static_cast<const MapItem&>(*item.function()).entries()) {
      cx.ev.tick();
      const Sequence* existing = out.get(e.key.atomic());
      // "use-first" and "use-any" have no branch below, so a key already present keeps its first
      // value.
      if (!existing) {
        out.put(e.key, e.value);
      } else if (duplicates == "use-last") {
        out.put(e.key, e.value);
      } else if (duplicates == "combine") {
        // Copied before put, since existing points into out and put changes out. Merging a:1 with
        // a:(2, 3) gives a:(1, 2, 3).
        Sequence both = *existing;
        both.insert(both.end(), e.value.begin(), e.value.end());
        out.put(e.key, std::move(both));
      } else if (duplicates == "reject") {
        fail("FOJS0003", "duplicate key " + to_string(e.key.atomic()));
      }
    }
  }
  return make_map(std::move(out));
}

Sequence map_size(CallContext&, Args& a) { return integer_seq(static_cast<std::int64_t>(map_arg(a[0]).size())); }

Sequence map_keys(CallContext&, Args& a) {
  Sequence out;
  for (const auto& e : map_arg(a[0]).entries()) out.emplace_back(e.key);
  return out;
}

Sequence map_contains(CallContext&, Args& a) { return boolean(map_arg(a[0]).get(one_atomic(a[1])) != nullptr); }

Sequence map_get(CallContext&, Args& a) {
  // An absent key and a key bound to the empty sequence give the same result here; map_contains
  // tells them apart.
  const Sequence* v = map_arg(a[0]).get(one_atomic(a[1]));
  return v ? *v : Sequence{};
}

Sequence map_put(CallContext&, Args& a) {
  // Works on a copy, so other holders of the map do not see the new entry.
  MapItem m = map_arg(a[0]);
  m.put(one_atomic(a[1]), std::move(a[2]));
  return make_map(std::move(m));
}

Sequence map_remove(CallContext&, Args& a) {
  MapItem m = map_arg(a[0]);
  for (const auto& k : atomize(a[1])) m.remove(k);
  return make_map(std::move(m));
}

Sequence map_entry(CallContext&, Args& a) {
  MapItem m;
  m.put(one_atomic(a[0]), std::move(a[1]));
  return make_map(std::move(m));
}

void find_in(const Sequence& s, const Atomic& key, std::vector<Sequence>& out, Evaluator& ev) {
  // Nesting depth is set by the data, so each level checks the stack before going deeper.
  check_stack();
  for (const auto& item : s) {
    ev.tick();
    if (!item.is_function()) continue;
    const Function& f = *item.function();
    if (f.kind() == Function::Kind::Map) {
      const auto& m = static_cast<const MapItem&>(f);
      // A hit is recorded before the values of its map are searched, and the hit itself is
      // searched too: looking for a in {a:{a:1}} gives the inner map first, then 1.
      if (const Sequence* v = m.get(key)) out.push_back(*v);
      for (const auto& e : m.entries()) find_in(e.value, key, out, ev);
    } else if (f.kind() == Function::Kind::Array) {
      for (const auto& member : static_cast<const ArrayItem&>(f).members) find_in(member, key, out, ev);
    }
  }
}

Sequence map_find(CallContext& cx, Args& a) {
  std::vector<Sequence> out;
  find_in(a[0], one_atomic(a[1]), out, cx.ev);
  return make_array(std::move(out));
}

Sequence map_for_each(CallContext& cx, Args& a) {
  const MapItem& m = map_arg(a[0]);
  FunctionPtr f = function_arg(a[1]);
  Sequence out;
  for (const auto& e : m.entries()) {
    // Key and value are passed as two sequences, the key wrapped as one item. The results are
    // joined flat, in the order of entries().
    Sequence part = cx.ev.call(f, {{e.key}, e.value});
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Turns a position counted from 1 into an index counted from 0. For three members, 1 to 3 give 0
// to 2; with allow_end, 4 gives 3, the place behind the last member. Testing i < 1 first keeps
// negative numbers out of the unsigned cast.
std::size_t index_arg(const Sequence& s, std::size_t size, bool allow_end = false) {
  std::int64_t i = integer(s);
  std::size_t limit = allow_end ? size + 1 : size;
  if (i < 1 || static_cast<std::size_t>(i) > limit) fail("FOAY0001", "array index " + std::to_string(i) + " out of bounds");
  return static_cast<std::size_t>(i - 1);
}

Sequence array_size(CallContext&, Args& a) { return integer_seq(static_cast<std::int64_t>(array_arg(a[0]).members.size())); }

Sequence array_get(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  return m[index_arg(a[1], m.size())];
}

Sequence array_put(CallContext&, Args& a) {
  auto m = array_arg(a[0]).members;
  m.set(index_arg(a[1], m.size()), std::move(a[2]));
  return make_array(std::move(m));
}

Sequence array_append(CallContext&, Args& a) {
  auto m = array_arg(a[0]).members;
  m.push_back(std::move(a[1]));
  return make_array(std::move(m));
}

Sequence array_subarray(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  std::int64_t start = integer(a[1]);
  // One past the last member is a valid start and gives an empty array when the length is 0 or
  // left out.
  if (start < 1 || static_cast<std::size_t>(start) > m.size() + 1) fail("FOAY0001", "subarray start out of bounds");
  // Without a length the rest is taken: five members from start 3 give 5 - 3 + 1 = 3, so positions
  // 3 to 5.
  std::int64_t len = a.size() > 2 ? integer(a[2]) : static_cast<std::int64_t>(m.size()) - start + 1;
  if (len < 0) fail("FOAY0002", "negative subarray length");
  if (static_cast<std::size_t>(start - 1 + len) > m.size()) fail("FOAY0001", "subarray end out of bounds");
  return make_array({m.begin() + (start - 1), m.begin() + (start - 1 + len)});
}

Sequence array_remove(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  // Positions are marked first and removed in one pass, so their order and repeats do not matter
  // and no index shifts: removing (3, 1, 1) from [a, b, c] leaves [b].
  std::vector<bool> drop(m.size(), false);
  for (const auto& v : atomize(a[1])) {
    if (!is_integer_type(v.type())) fail("XPTY0004", "array positions must be integers");
    if (v.i() < 1 || static_cast<std::size_t>(v.i()) > m.size()) fail("FOAY0001", "array index out of bounds");
    drop[static_cast<std::size_t>(v.i() - 1)] = true;
  }
  std::vector<Sequence> out;
  for (std::size_t i = 0; i < m.size(); ++i)
    if (!drop[i]) out.push_back(m[i]);
  return make_array(std::move(out));
}

Sequence array_insert_before(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  // allow_end lets size + 1 through; split is then end() and the new member is appended.
  std::size_t at = index_arg(a[1], m.size(), true);
  auto split = m.begin() + static_cast<std::ptrdiff_t>(at);
  PersistentVector<Sequence> out(m.begin(), split);
  out.push_back(std::move(a[2]));
  for (auto it = split; it != m.end(); ++it) out.push_back(*it);
  return make_array(std::move(out));
}

Sequence array_head(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  if (m.empty()) fail("FOAY0001", "array:head of an empty array");
  return m.front();
}

Sequence array_tail(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  // Without this check, begin() + 1 would lie beyond end().
  if (m.empty()) fail("FOAY0001", "array:tail of an empty array");
  return make_array({m.begin() + 1, m.end()});
}

Sequence array_reverse(CallContext&, Args& a) {
  const auto& m = array_arg(a[0]).members;
  return make_array({m.rbegin(), m.rend()});
}

Sequence array_join(CallContext&, Args& a) {
  std::vector<Sequence> out;
  for (const auto& item : a[0]) {
    // The temporary sequence is gone after this line, but a[0] still holds the same array, so the
    // reference stays valid.
    const auto& m = array_arg({item}).members;
    out.insert(out.end(), m.begin(), m.end());
  }
  return make_array(std::move(out));
}

void flatten_into(const Sequence& s, Sequence& out) {
  check_stack();
  for (const auto& item : s) {
    // Only arrays are opened; maps go out as items. ([1, [2, 3]], 4) gives 1, 2, 3, 4, and an
    // empty array adds nothing.
    if (item.is_function() && item.function()->kind() == Function::Kind::Array) {
      for (const auto& m : static_cast<const ArrayItem&>(*item.function()).members) flatten_into(m, out);
    } else {
      out.push_back(item);
    }
  }
}

Sequence array_flatten(CallContext&, Args& a) {
  Sequence out;
  flatten_into(a[0], out);
  return out;
}

Sequence array_for_each(CallContext& cx, Args& a) {
  const auto& m = array_arg(a[0]).members;
  FunctionPtr f = function_arg(a[1]);
  std::vector<Sequence> out;
  for (const auto& member : m) out.push_back(cx.ev.call(f, {member}));
  return make_array(std::move(out));
}

Sequence array_filter(CallContext& cx, Args& a) {
  const auto& m = array_arg(a[0]).members;
  FunctionPtr f = function_arg(a[1]);
  std::vector<Sequence> out;
  for (const auto& member : m) {
    Sequence r = cx.ev.call(f, {member});
    // No effective boolean value is taken: a number, a string or an empty result is an error.
    if (r.size() != 1 || !r[0].is_atomic() || r[0].atomic().type() != Type::Boolean)
      fail("XPTY0004", "array:filter predicate must return one xs:boolean");
    if (r[0].atomic().b()) out.push_back(member);
  }
  return make_array(std::move(out));
}

Sequence array_fold_left(CallContext& cx, Args& a) {
  const auto& m = array_arg(a[0]).members;
  FunctionPtr f = function_arg(a[2]);
  Sequence acc = std::move(a[1]);
  // The accumulator is the first argument: with subtraction and start 0, [1, 2, 3] gives ((0 - 1)
  // - 2) - 3 = -6.
  for (const auto& member : m) acc = cx.ev.call(f, two_args(std::move(acc), member));
  return acc;
}

Sequence array_fold_right(CallContext& cx, Args& a) {
  const auto& m = array_arg(a[0]).members;
  FunctionPtr f = function_arg(a[2]);
  Sequence acc = std::move(a[1]);
  // Runs from the last member, with the accumulator as second argument: subtraction over [1, 2, 3]
  // from 0 gives 1 - (2 - (3 - 0)) = 2.
  for (auto it = m.rbegin(); it != m.rend(); ++it) acc = cx.ev.call(f, two_args(*it, std::move(acc)));
  return acc;
}

Sequence array_for_each_pair(CallContext& cx, Args& a) {
  const auto& x = array_arg(a[0]).members;
  const auto& y = array_arg(a[1]).members;
  FunctionPtr f = function_arg(a[2]);
  std::vector<Sequence> out;
  // Stops at the end of the shorter array; the extra members of the longer one are not used.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) out.push_back(cx.ev.call(f, {x[i], y[i]}));
  return make_array(std::move(out));
}

Sequence array_sort(CallContext& cx, Args& a) {
  const auto& m = array_arg(a[0]).members;
  // An omitted collation and an empty one both mean codepoint order, so () can be passed to reach
  // the key argument.
  const Collation& collation = a.size() > 1 && !a[1].empty() ? collation_arg(a[1]) : Collation::codepoint();
  std::vector<Sequence> keys;
  FunctionPtr key = a.size() > 2 ? function_arg(a[2]) : nullptr;
  // Builds one key per member in member order, because sort_keys returns positions that are then
  // applied to m. Without a key function the member itself is atomized. The collation keys serve
  // for comparing only; the members are returned unchanged.
  for (const auto& member : m) {
    Sequence k = key ? cx.ev.call(key, {member}) : member;
    Sequence atoms;
    for (auto& v : atomize(k)) atoms.emplace_back(collation_key(collation, v));
    keys.push_back(std::move(atoms));
  }
  std::vector<Sequence> out;
  for (std::size_t i : sort_keys(cx, keys)) out.push_back(m[i]);
  return make_array(std::move(out));
}


}  // namespace

void add_map_array_functions(std::vector<Builtin>& out) {
  const auto mp = ns::kMap;
  const auto ar = ns::kArray;
  // The two numbers are the least and greatest argument counts. The functions read required
  // arguments such as a[1] without a size check and test a.size() for optional ones, so both sides
  // must be changed together.
  out.insert(out.end(), {
      {mp, "merge", 1, 2, map_merge},
      {mp, "size", 1, 1, map_size},
      {mp, "keys", 1, 1, map_keys},
      {mp, "contains", 2, 2, map_contains},
      {mp, "get", 2, 2, map_get},
      {mp, "put", 3, 3, map_put},
      {mp, "remove", 2, 2, map_remove},
      {mp, "entry", 2, 2, map_entry},
      {mp, "find", 2, 2, map_find},
      {mp, "for-each", 2, 2, map_for_each},
      {ar, "size", 1, 1, array_size},
      {ar, "get", 2, 2, array_get},
      {ar, "put", 3, 3, array_put},
      {ar, "append", 2, 2, array_append},
      {ar, "subarray", 2, 3, array_subarray},
      {ar, "remove", 2, 2, array_remove},
      {ar, "insert-before", 3, 3, array_insert_before},
      {ar, "head", 1, 1, array_head},
      {ar, "tail", 1, 1, array_tail},
      {ar, "reverse", 1, 1, array_reverse},
      {ar, "join", 1, 1, array_join},
      {ar, "flatten", 1, 1, array_flatten},
      {ar, "for-each", 2, 2, array_for_each},
      {ar, "filter", 2, 2, array_filter},
      {ar, "fold-left", 3, 3, array_fold_left},
      {ar, "fold-right", 3, 3, array_fold_right},
      {ar, "for-each-pair", 3, 3, array_for_each_pair},
      {ar, "sort", 1, 3, array_sort},
  });
}

}  // namespace korvane_xml::xpath
