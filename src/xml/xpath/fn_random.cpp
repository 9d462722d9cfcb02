// fn:random-number-generator: a deterministic generator (splitmix64) whose
// `next` and `permute` are the state bound into two internal functions.
#include <functional>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

using ns::kInternal;

// Advances the caller's state by a fixed step and returns a mixed copy, so repeated calls on one
// variable walk the stream. Unsigned wraparound is part of the arithmetic.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

FunctionPtr bind_state(std::string_view local, int arity, std::uint64_t state) {
  auto p = std::make_shared<PartialFunction>();
  p->base = std::make_shared<BuiltinFunction>(find_builtin(kInternal, local, arity), arity);
  // The state travels as a signed integer; state_arg casts it back, and the 64 bits survive the
  // round trip.
  p->bound.emplace_back(Sequence{Item(Atomic::integer(static_cast<std::int64_t>(state)))});
  for (int i = 1; i < arity; ++i) p->bound.emplace_back(std::nullopt), ++p->n;
  return p;
}

Sequence generator(std::uint64_t state) {
  std::uint64_t s = state;
  // Dropping 11 bits leaves 53, as many as a double holds exactly, so the result lies in [0, 1):
  // the largest is (2^53 - 1) / 2^53.
  double number = static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53;
  auto m = std::make_shared<MapItem>();
  m->put(Atomic::string("number"), one(Atomic::dbl(number)));
  m->put(Atomic::string("next"), {Item(bind_state("rng-next", 1, s))});
  m->put(Atomic::string("permute"), {Item(bind_state("rng-permute", 2, s))});
  return {Item(FunctionPtr(std::move(m)))};
}

std::uint64_t state_arg(const Args& a) { return static_cast<std::uint64_t>(one_atomic(a[0]).i()); }

Sequence fn_random_number_generator(CallContext& cx, Args& a) {
  auto seed = a.empty() ? std::nullopt : opt_atomic(a[0]);
  // Without a seed the evaluation's clock reading is used. Equal seed keys give equal generators.
  std::string text = seed ? map_key(*seed) : std::to_string(cx.ev.now().time_since_epoch().count());
  return generator(std::hash<std::string>{}(text));
}

Sequence rng_next(CallContext&, Args& a) { return generator(state_arg(a)); }

// Fisher-Yates with the generator's stream.
Sequence rng_permute(CallContext& cx, Args& a) {
  // "next" is bound to the same state as "permute", so the XOR keeps the shuffle from reusing the
  // numbers that "next" goes on to produce.
  std::uint64_t s = state_arg(a) ^ 0x5DEECE66Dull;
  Sequence items = std::move(a[1]);
  for (std::size_t i = items.size(); i > 1; --i) {
    cx.ev.tick();
    // The index falls in 0 to i - 1, so an item may stay in place. Three items take two swaps, and
    // shorter sequences than two take none.
    std::swap(items[i - 1], items[splitmix(s) % i]);
  }
  return items;
}

}  // namespace

// The internal names and arities must match those bind_state looks up.
void add_random_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "random-number-generator", 0, 1, fn_random_number_generator});
  out.push_back({kInternal, "rng-next", 1, 1, rng_next});
  out.push_back({kInternal, "rng-permute", 2, 2, rng_permute});
}

}  // namespace korvane_xml::xpath
