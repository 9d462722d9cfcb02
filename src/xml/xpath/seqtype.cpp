/*
 * Decides whether values fit sequence types, whether one type lies within another, and converts
 * values to a declared type. Matching goes from the sequence to its items and, for maps and
 * arrays, back to the sequences they hold; other functions are judged by their declared signature
 * through subtype. The conversion in coerce first atomizes and casts or wraps functions, then runs
 * the ordinary match on the result, so count and type errors that remain are found there.
 */
#include "xml/xpath/seqtype.hpp"

#include <cstring>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

namespace {

// Whether a name of the tree (null for none) is `want`; no length is taken first.
bool same_name(const xmlChar* name, const std::string& want) {
  // A missing name or namespace counts as the empty string, so it passes only a test for the empty
  // one.
  if (!name) return want.empty();
  return name[0] == static_cast<unsigned char>(want.c_str()[0]) &&
         std::strcmp(reinterpret_cast<const char*>(name), want.c_str()) == 0;
}

bool name_matches(const xmlNode* n, const NodeTest& t) {
  // Text and comment nodes carry fixed names in libxml2, such as "text", which must not satisfy a
  // name test; they are treated as having none.
  bool named = is_element(n) || is_attribute(n) || n->type == XML_PI_NODE || is_namespace(n);
  if (!t.any_local && !same_name(named ? n->name : nullptr, t.local)) return false;
  // The ns field is read for elements and attributes alone. Other kinds count as being in no
  // namespace, so a test with a non-empty URI refuses them.
  if (!t.any_ns && !same_name((is_element(n) || is_attribute(n)) && n->ns ? n->ns->href : nullptr, t.uri))
    return false;
  return true;
}

bool occurrence_ok(std::size_t n, SequenceType::Occ occ) {
  switch (occ) {
    case SequenceType::Occ::One: return n == 1;
    case SequenceType::Occ::Optional: return n <= 1;
    case SequenceType::Occ::Star: return true;
    case SequenceType::Occ::Plus: return n >= 1;
  }
  return false;
}

// The empty flag is looked at first because it stands for empty-sequence(), whatever occ holds.
bool allows_empty(const SequenceType& t) {
  return t.empty || t.occ == SequenceType::Occ::Optional || t.occ == SequenceType::Occ::Star;
}

// One fits within all four, Optional and Plus within themselves and Star, and Star within Star
// alone. Plus is not within Optional, as two items would show.
bool occurrence_within(SequenceType::Occ a, SequenceType::Occ b) {
  using O = SequenceType::Occ;
  return a == b || b == O::Star || (a == O::One && (b == O::Optional || b == O::Plus));
}

SequenceType one_atomic_type(Type t) {
  SequenceType s;
  s.item.kind = ItemType::Kind::Atomic;
  s.item.atomic = t;
  return s;
}

SequenceType any_items() {
  SequenceType s;
  s.occ = SequenceType::Occ::Star;
  return s;
}

bool is_function_kind(ItemType::Kind k) {
  using K = ItemType::Kind;
  return k == K::AnyFunction || k == K::Function || k == K::AnyMap || k == K::Map || k == K::AnyArray ||
         k == K::Array;
}

// Each restriction in b must be met by an equal one in a: element(x) is within element(*), but not
// the other way round. A document test with an inner element test likewise asks for an inner test
// in a that is within it.
bool node_test_within(const NodeTest& a, const NodeTest& b) {
  if (b.kind == NodeTest::Kind::AnyKind) return true;
  if (a.kind != b.kind) return false;
  if (!b.any_local && (a.any_local || a.local != b.local)) return false;
  if (!b.any_ns && (a.any_ns || a.uri != b.uri)) return false;
  if (b.inner) return a.inner && node_test_within(*a.inner, *b.inner);
  return true;
}

SequenceType optional_atomic(Type t) {
  SequenceType s = one_atomic_type(t);
  s.occ = SequenceType::Occ::Optional;
  return s;
}

// The declared type of a function item other than a map or array.
std::optional<FunctionSignature> signature(const Function& f) {
  switch (f.kind()) {
    case Function::Kind::Inline: {
      const Expr& def = *static_cast<const InlineFunction&>(f).def;
      // An inline function without a declared result type may return anything, so its result is
      // taken as item()*.
      return FunctionSignature{def.param_types, def.has_result_type ? def.type : any_items()};
    }
    case Function::Kind::Builtin: {
      const auto& b = static_cast<const BuiltinFunction&>(f);
      if (b.builtin) return builtin_signature(*b.builtin, b.n);
      // Without a builtin entry the function is a constructor: it takes xs:anyAtomicType? and
      // returns its own type, also optional.
      return FunctionSignature{{optional_atomic(Type::AnyAtomic)}, optional_atomic(b.constructor)};
    }
    case Function::Kind::Partial: {
      const auto& p = static_cast<const PartialFunction&>(f);
      auto base = signature(*p.base);
      if (!base || base->params.size() != p.bound.size()) return std::nullopt;
      FunctionSignature out{{}, base->result, base->none};
      // Bound positions drop out and the others keep their order: binding the second of three
      // parameters leaves the first and third.
      for (std::size_t i = 0; i < p.bound.size(); ++i)
        if (!p.bound[i]) out.params.push_back(base->params[i]);
      return out;
    }
    case Function::Kind::Coerced: {
      const auto& c = static_cast<const CoercedFunction&>(f);
      return FunctionSignature{c.type.params, *c.type.result};
    }
    default: return std::nullopt;
  }
}

// A map is a function(xs:anyAtomicType) as V?, an array a function(xs:integer) as T.
bool collection_matches(const Function& f, const ItemType& type) {
  bool is_map = f.kind() == Function::Kind::Map;
  // Reading params[0] relies on the caller having compared arities. Arguments are contravariant,
  // so function(xs:string) is satisfied by a map, which accepts every atomic key.
  if (!subtype(type.params[0], one_atomic_type(is_map ? Type::AnyAtomic : Type::Integer))) return false;
  const SequenceType& r = *type.result;
  if (is_map) {
    // A key that is absent yields the empty sequence, so a map with one integer value is a
    // function returning xs:integer? but not one returning xs:integer. An array raises an error
    // for a bad index instead and needs no such test.
    if (!allows_empty(r)) return false;
    for (const auto& e : static_cast<const MapItem&>(f).entries())
      if (!sequence_matches(e.value, r)) return false;
    return true;
  }
  for (const auto& m : static_cast<const ArrayItem&>(f).members)
    if (!sequence_matches(m, r)) return false;
  return true;
}

// Function coercion: a function item of the test's arity that is not an
// instance of it is wrapped so that calls convert to the test's types.
void coerce_functions(Sequence& s, const ItemType& test) {
  for (auto& item : s) {
    // Items left alone here, being no function or of another arity, are refused by the match that
    // coerce runs afterwards.
    if (!item.is_function() || item.function()->arity() != static_cast<int>(test.params.size())) continue;
    // A wrapped item reports the test's own parameter and result types as its signature, so it
    // passes that later match.
    if (!item_matches(item, test)) item = Item(FunctionPtr(std::make_shared<CoercedFunction>(item.function(), test)));
  }
}

}  // namespace

bool item_subtype(const ItemType& a, const ItemType& b) {
  using K = ItemType::Kind;
  switch (b.kind) {
    case K::AnyItem: return true;
    // xs:error, the empty union, lies below every atomic type.
    case K::Atomic: return a.kind == K::Atomic && (a.atomic == Type::Error || derives_from(a.atomic, b.atomic));
    case K::Node: return a.kind == K::Node && node_test_within(a.node, b.node);
    case K::AnyFunction: return is_function_kind(a.kind);
    case K::Function: {
      // Maps and arrays take exactly one argument. Checking this first also makes the params[0]
      // reads below valid.
      if (b.params.size() != 1 && (a.kind == K::AnyMap || a.kind == K::Map || a.kind == K::AnyArray || a.kind == K::Array))
        return false;
      if (a.kind == K::AnyMap || a.kind == K::Map) {
        SequenceType value = a.kind == K::Map ? *a.result : any_items();
        // The result is widened for absent keys: map(xs:string, xs:integer) counts as returning
        // xs:integer?, and a value type with Plus becomes Star.
        if (!value.empty && value.occ == SequenceType::Occ::One) value.occ = SequenceType::Occ::Optional;
        if (value.occ == SequenceType::Occ::Plus) value.occ = SequenceType::Occ::Star;
        return subtype(b.params[0], one_atomic_type(Type::AnyAtomic)) &&
               subtype(value, *b.result);
      }
      if (a.kind == K::AnyArray || a.kind == K::Array)
        return subtype(b.params[0], one_atomic_type(Type::Integer)) &&
               subtype(a.kind == K::Array ? *a.result : any_items(), *b.result);
      // This also refuses function(*), which promises nothing about its parameters or result and
      // so lies within no specific function type.
      if (a.kind != K::Function || a.params.size() != b.params.size()) return false;
      // Parameters are compared in reverse: a must accept at least what callers of b may pass.
      for (std::size_t i = 0; i < a.params.size(); ++i)
        if (!subtype(b.params[i], a.params[i])) return false;
      return subtype(*a.result, *b.result);
    }
    case K::AnyMap: return a.kind == K::AnyMap || a.kind == K::Map;
    case K::Map: return a.kind == K::Map && derives_from(a.key, b.key) && subtype(*a.result, *b.result);
    case K::AnyArray: return a.kind == K::AnyArray || a.kind == K::Array;
    case K::Array: return a.kind == K::Array && subtype(*a.result, *b.result);
  }
  return false;
}

bool subtype(const SequenceType& a, const SequenceType& b) {
  if (a.empty) return allows_empty(b);
  // xs:error has no values: xs:error? and xs:error* hold only the empty
  // sequence, xs:error and xs:error+ nothing at all.
  if (a.item.kind == ItemType::Kind::Atomic && a.item.atomic == Type::Error)
    return !allows_empty(a) || allows_empty(b);
  // Must come after the xs:error case, because xs:error? holds just the empty sequence and
  // therefore does lie within empty-sequence().
  if (b.empty) return false;
  return occurrence_within(a.occ, b.occ) && item_subtype(a.item, b.item);
}

bool match_node_test(const xmlNode* n, const NodeTest& t, Axis axis) {
  if (t.impossible) return false;
  switch (t.kind) {
    case NodeTest::Kind::Name:
      // A name test selects the kind of node its axis is made for, so * on the child axis passes
      // elements but not text.
      if (axis == Axis::Attribute ? !is_attribute(n) : axis == Axis::Namespace ? !is_namespace(n) : !is_element(n))
        return false;
      return name_matches(n, t);
    case NodeTest::Kind::AnyKind: return true;
    case NodeTest::Kind::Text: return is_text(n);
    case NodeTest::Kind::Comment: return n->type == XML_COMMENT_NODE;
    // Processing instructions have no namespace, so the local name alone decides.
    case NodeTest::Kind::PI: return n->type == XML_PI_NODE && (t.any_local || local_name(n) == t.local);
    case NodeTest::Kind::Element: return is_element(n) && name_matches(n, t);
    case NodeTest::Kind::Attribute: return is_attribute(n) && name_matches(n, t);
    case NodeTest::Kind::Document: {
      if (!is_document(n)) return false;
      if (!t.inner) return true;
      const xmlNode* element = nullptr;
      // The document must have exactly one element child and no text child, not even white space;
      // comments and processing instructions are passed over.
      for (const xmlNode* c = first_child(n); c; c = next_sibling(c)) {
        if (is_element(c)) {
          if (element) return false;
          element = c;
        } else if (is_text(c)) {
          return false;
        }
      }
      return element && node_test_matches(element, *t.inner, Axis::Child);
    }
    case NodeTest::Kind::NamespaceNode: return is_namespace(n);
  }
  return false;
}

bool item_matches(const Item& item, const ItemType& type) {
  switch (type.kind) {
    case ItemType::Kind::AnyItem: return true;
    case ItemType::Kind::Atomic: return item.is_atomic() && derives_from(item.atomic().type(), type.atomic);
    case ItemType::Kind::Node: return item.is_node() && node_test_matches(item.node(), type.node, Axis::Child);
    case ItemType::Kind::AnyFunction: return item.is_function();
    case ItemType::Kind::Function: {
      if (!item.is_function()) return false;
      const Function& f = *item.function();
      if (f.arity() != static_cast<int>(type.params.size())) return false;
      if (f.kind() == Function::Kind::Map || f.kind() == Function::Kind::Array) return collection_matches(f, type);
      // Arguments are contravariant, the result covariant.
      auto sig = signature(f);
      // No signature can be derived, for example when a partial application does not bind the same
      // number of positions as its base has, and the item is then not a match.
      if (!sig) return false;
      for (std::size_t i = 0; i < type.params.size(); ++i)
        if (!subtype(type.params[i], sig->params[i])) return false;
      // With none set the declared result is not compared at all, and any required result type is
      // accepted.
      return sig->none || subtype(sig->result, *type.result);
    }
    case ItemType::Kind::AnyMap: return item.is_function() && item.function()->kind() == Function::Kind::Map;
    case ItemType::Kind::Map: {
      if (!item.is_function() || item.function()->kind() != Function::Kind::Map) return false;
      // The entries themselves are tested, not a declared type, so an empty map matches every
      // map(K, V).
      for (const auto& e : static_cast<const MapItem&>(*item.function()).entries()) {
        if (!derives_from(e.key.atomic().type(), type.key)) return false;
        if (!sequence_matches(e.value, *type.result)) return false;
      }
      return true;
    }
    case ItemType::Kind::AnyArray: return item.is_function() && item.function()->kind() == Function::Kind::Array;
    case ItemType::Kind::Array: {
      if (!item.is_function() || item.function()->kind() != Function::Kind::Array) return false;
      for (const auto& m : static_cast<const ArrayItem&>(*item.function()).members)
        if (!sequence_matches(m, *type.result)) return false;
      return true;
    }
  }
  return false;
}

bool sequence_matches(const Sequence& s, const SequenceType& type) {
  // For empty-sequence() neither occ nor the item type may be consulted.
  if (type.empty) return s.empty();
  if (!occurrence_ok(s.size(), type.occ)) return false;
  if (type.item.kind == ItemType::Kind::AnyItem) return true;  // item(): every item, without looking
  for (const auto& i : s)
    if (!item_matches(i, type.item)) return false;
  return true;
}

Sequence coerce(Sequence s, const SequenceType& type, std::string_view what) {
  if (type.item.kind == ItemType::Kind::Atomic && !type.empty) {
    Type target = type.item.atomic;
    Sequence out;
    // Atomizing can change the number of items, as an array may give several or none. The count is
    // therefore left to the final match.
    for (auto& a : atomize(s)) {
      Type t = a.type();
      if (t == Type::UntypedAtomic && target != Type::UntypedAtomic && target != Type::AnyAtomic) {
        // Numeric is a union and no type to cast to, so an untyped "12" becomes the xs:double 12.
        if (target == Type::Numeric) {
          out.emplace_back(cast(a, Type::Double));
        } else {
          out.emplace_back(cast(a, target));
        }
        continue;
      }
      // A derived type passes unchanged: an xs:integer given for xs:decimal stays an xs:integer.
      if (!derives_from(t, target)) {
        // Promotion goes one way: integers and decimals may become float or double and a float may
        // become double, but a double given for xs:float ends in XPTY0004.
        if ((target == Type::Double && (is_numeric(t))) ||
            (target == Type::Float && (derives_from(t, Type::Decimal) || t == Type::Float))) {
          out.emplace_back(cast(a, target));
          continue;
        }
        if (target == Type::String && t == Type::AnyURI) {
          out.emplace_back(Atomic::string(a.s()));
          continue;
        }
        fail("XPTY0004", std::string(what) + ": expected xs:" + std::string(type_name(target)) + ", got xs:" +
                             std::string(type_name(t)));
      }
      out.emplace_back(std::move(a));
    }
    s = std::move(out);
  }
  if (type.item.kind == ItemType::Kind::Function) coerce_functions(s, type.item);
  // Catches what conversion cannot mend, such as two items for a type that allows one, or a
  // function with the wrong arity.
  if (!sequence_matches(s, type))
    fail("XPTY0004", std::string(what) + ": value does not match the required type");
  return s;
}

}  // namespace korvane_xml::xpath
