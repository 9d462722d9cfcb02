/*
 * Gives variables their frame slots and turns function names into expression nodes for the parser.
 * A lookup walks from the innermost frame outwards and records a capture in each function frame it
 * crosses, so a body reaches outer variables through its own slots. Calls to push_function and
 * pop_function must pair up around a body, since bind, pop and lookup start from the last frame.
 */
#include "xml/xpath/resolve.hpp"

#include <charconv>

#include "xml/xpath/error.hpp"
#include "xml/xpath/functions.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/types.hpp"

namespace korvane_xml::xpath {

Scopes::Scopes() { frames_.emplace_back(); }

int Scopes::bind(const QNameValue& name) {
  Frame& f = frames_.back();
  int slot = f.next_slot++;
  f.bindings.push_back({name, slot});
  return slot;
}

void Scopes::pop(std::size_t count) {
  auto& b = frames_.back().bindings;
  // Captured names sit at the front of the list, so cutting from the back removes the function's
  // own bindings first; count must not exceed their number. The slots are not given back.
  b.resize(b.size() - count);
}

int Scopes::lookup_in(std::size_t frame, const QNameValue& name) {
  Frame& f = frames_[frame];
  for (auto it = f.bindings.rbegin(); it != f.bindings.rend(); ++it)
    if (it->name == name) return it->slot;
  if (frame == 0) return -1;
  // A variable in slot 0 of frame 0 used two functions deep is captured twice: frame 1 records
  // outer slot 0 beside a new slot of its own, and frame 2 records that new slot as its outer one.
  int outer = lookup_in(frame - 1, name);
  if (outer < 0) return -1;
  int slot = f.next_slot++;
  f.captures.push_back({outer, slot});
  // Visible for the rest of the function body, below its own bindings.
  f.bindings.insert(f.bindings.begin(), {name, slot});
  return slot;
}

int Scopes::lookup(const QNameValue& name, std::size_t pos) {
  int slot = lookup_in(frames_.size() - 1, name);
  if (slot < 0) fail("XPST0008", "undeclared variable $" + name.lexical() + " at offset " + std::to_string(pos));
  return slot;
}

void Scopes::push_function() { frames_.emplace_back(); }

Scopes::FunctionFrame Scopes::pop_function() {
  // The slot count is read once the body is finished, since a capture met late in it also takes a
  // slot.
  FunctionFrame out{std::move(frames_.back().captures), frames_.back().next_slot};
  frames_.pop_back();
  return out;
}

int Scopes::frame_size() const { return frames_.front().next_slot; }

ExprPtr resolve_static_call(const QNameValue& name, std::vector<ExprPtr> args, std::size_t pos) {
  int arity = static_cast<int>(args.size());
  if (name.uri == ns::kXs && !builtin_name_exists(name.uri, name.local)) {
    auto t = type_from_name(name.local);
    if (!t || *t == Type::AnyAtomic || *t == Type::NOTATION)
      fail("XPST0017", "unknown constructor function xs:" + name.local);
    if (arity != 1) fail("XPST0017", "constructor function xs:" + name.local + " takes one argument");
    auto e = std::make_unique<Expr>();
    e->pos = pos;
    // A call xs:integer(?) becomes the same node as xs:integer#1: no fn is set, and literal
    // carries the type's local name.
    if (args[0]->kind == ExprKind::Placeholder) {
      e->kind = ExprKind::NamedRef;
      e->literal = Atomic::string(name.local);
      e->arity = 1;
      return e;
    }
    e->kind = ExprKind::Cast;
    e->type.item.kind = ItemType::Kind::Atomic;
    e->type.item.atomic = *t;
    e->type.occ = SequenceType::Occ::Optional;
    e->kids.push_back(std::move(args[0]));
    return e;
  }
  const Builtin* b = find_builtin(name.uri, name.local, arity);
  if (!b) {
    if (builtin_name_exists(name.uri, name.local))
      fail("XPST0017", "function " + name.lexical() + " has no form with " + std::to_string(arity) + " arguments");
    fail("XPST0017", "unknown function " + name.lexical() + "#" + std::to_string(arity));
  }
  auto e = std::make_unique<Expr>();
  e->kind = ExprKind::StaticCall;
  e->pos = pos;
  e->fn = b;
  e->kids = std::move(args);
  return e;
}

ExprPtr resolve_named_ref(const QNameValue& name, std::string_view digits, std::size_t pos) {
  auto e = std::make_unique<Expr>();
  e->kind = ExprKind::NamedRef;
  e->pos = pos;
  // Digits that overflow arity or are not consumed to the end are reported as an unknown function,
  // quoting the digits as written.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), e->arity);
  if (ec != std::errc() || end != digits.data() + digits.size())
    fail("XPST0017", "unknown function " + name.lexical() + "#" + std::string(digits));
  if (name.uri == ns::kXs && !builtin_name_exists(name.uri, name.local)) {
    auto t = type_from_name(name.local);
    if (!t || e->arity != 1 || *t == Type::AnyAtomic || *t == Type::NOTATION)
      fail("XPST0017", "unknown function " + name.lexical() + "#" + std::to_string(e->arity));
    e->literal = Atomic::string(name.local);
    return e;
  }
  e->fn = find_builtin(name.uri, name.local, e->arity);
  if (!e->fn) fail("XPST0017", "unknown function " + name.lexical() + "#" + std::to_string(e->arity));
  return e;
}

}  // namespace korvane_xml::xpath
