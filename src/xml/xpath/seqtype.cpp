#include "xml/xpath/seqtype.hpp"

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

namespace {

bool name_matches(const xmlNode* n, const NodeTest& t) {
  if (!t.any_local && local_name(n) != t.local) return false;
  if (!t.any_ns && namespace_uri(n) != t.uri) return false;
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

}  // namespace

bool node_test_matches(const xmlNode* n, const NodeTest& t, bool attribute_axis) {
  if (t.impossible) return false;
  switch (t.kind) {
    case NodeTest::Kind::Name:
      if (attribute_axis ? !is_attribute(n) : !is_element(n)) return false;
      return name_matches(n, t);
    case NodeTest::Kind::AnyKind: return true;
    case NodeTest::Kind::Text: return is_text(n);
    case NodeTest::Kind::Comment: return n->type == XML_COMMENT_NODE;
    case NodeTest::Kind::PI: return n->type == XML_PI_NODE && (t.any_local || local_name(n) == t.local);
    case NodeTest::Kind::Element: return is_element(n) && name_matches(n, t);
    case NodeTest::Kind::Attribute: return is_attribute(n) && name_matches(n, t);
    case NodeTest::Kind::Document: {
      if (!is_document(n)) return false;
      if (!t.inner) return true;
      const xmlNode* element = nullptr;
      for (const xmlNode* c = first_child(n); c; c = next_sibling(c)) {
        if (is_element(c)) {
          if (element) return false;
          element = c;
        } else if (is_text(c)) {
          return false;
        }
      }
      return element && node_test_matches(element, *t.inner, false);
    }
    case NodeTest::Kind::NamespaceNode: return false;
  }
  return false;
}

bool item_matches(const Item& item, const ItemType& type) {
  switch (type.kind) {
    case ItemType::Kind::AnyItem: return true;
    case ItemType::Kind::Atomic: return item.is_atomic() && derives_from(item.atomic().type(), type.atomic);
    case ItemType::Kind::Node: return item.is_node() && node_test_matches(item.node(), type.node, false);
    case ItemType::Kind::AnyFunction: return item.is_function();
    case ItemType::Kind::Function: {
      if (!item.is_function()) return false;
      const Function& f = *item.function();
      if (f.arity() != static_cast<int>(type.params.size())) return false;
      if (f.kind() == Function::Kind::Map || f.kind() == Function::Kind::Array) {
        // A map or array is function(xs:anyAtomicType) as item()*.
        const ItemType& p = type.params[0].item;
        bool key_ok = p.kind == ItemType::Kind::AnyItem ||
                      (p.kind == ItemType::Kind::Atomic &&
                       (p.atomic == Type::AnyAtomic || (f.kind() == Function::Kind::Array && p.atomic == Type::Integer)));
        const SequenceType& r = *type.result;
        bool result_ok = r.item.kind == ItemType::Kind::AnyItem && r.occ == SequenceType::Occ::Star;
        if (!key_ok) return false;
        if (result_ok) return true;
        if (f.kind() == Function::Kind::Array) {
          for (const auto& m : static_cast<const ArrayItem&>(f).members)
            if (!sequence_matches(m, r)) return false;
          return true;
        }
        for (const auto& e : static_cast<const MapItem&>(f).entries())
          if (!sequence_matches(e.value, r)) return false;
        return true;
      }
      return true;
    }
    case ItemType::Kind::AnyMap: return item.is_function() && item.function()->kind() == Function::Kind::Map;
    case ItemType::Kind::Map: {
      if (!item.is_function() || item.function()->kind() != Function::Kind::Map) return false;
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
  if (type.empty) return s.empty();
  if (!occurrence_ok(s.size(), type.occ)) return false;
  for (const auto& i : s)
    if (!item_matches(i, type.item)) return false;
  return true;
}

Sequence coerce(Sequence s, const SequenceType& type, std::string_view what) {
  if (type.item.kind == ItemType::Kind::Atomic && !type.empty) {
    Type target = type.item.atomic;
    Sequence out;
    for (auto& a : atomize(s)) {
      Type t = a.type();
      if (t == Type::UntypedAtomic && target != Type::UntypedAtomic && target != Type::AnyAtomic) {
        if (target == Type::Numeric) {
          out.emplace_back(cast(a, Type::Double));
        } else {
          out.emplace_back(cast(a, target));
        }
        continue;
      }
      if (!derives_from(t, target)) {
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
  if (!sequence_matches(s, type))
    fail("XPTY0004", std::string(what) + ": value does not match the required type");
  return s;
}

}  // namespace korvane_xml::xpath
