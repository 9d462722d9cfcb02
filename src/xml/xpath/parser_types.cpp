/*
 * Implements the half of Parser that deals with names and types: it resolves prefixes through the
 * static context and parses node tests, item types and sequence types. sequence_type() reads an
 * item type and its occurrence mark, item_type() branches into kind tests, function, map and array
 * types or an atomic name, and these call sequence_type() again for their parts. All of it works
 * on the same token cursor as the expression methods. Unknown prefixes and types raise errors
 * during parsing.
 */
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/parser_impl.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

// A braced name brings its own URI and a prefix is looked up. A bare name gets the default element
// namespace only if element_default is set; otherwise its uri stays empty, as for variables.
QNameValue Parser::resolve_name(const Token& t, bool element_default) const {
  QNameValue q;
  q.local = t.text;
  q.prefix = t.prefix;
  if (t.braced) {
    q.uri = t.uri;
  } else if (!t.prefix.empty()) {
    auto uri = sc_.lookup(t.prefix);
    if (!uri) fail("XPST0081", "no namespace bound to prefix \"" + t.prefix + "\"");
    q.uri = *uri;
  } else if (element_default) {
    q.uri = sc_.default_element_namespace();
  }
  return q;
}

QNameValue Parser::function_name(const Token& t) const {
  if (t.kind != Tok::Name) error("expected a function name");
  QNameValue q = resolve_name(t, false);
  // A bare function name belongs to the fn namespace, not to the default element namespace.
  if (!t.braced && t.prefix.empty()) q.uri = std::string(ns::kFn);
  return q;
}

NodeTest Parser::name_test(const Token& t, bool attribute) const {
  NodeTest n;
  n.kind = NodeTest::Kind::Name;
  // A NodeTest starts out matching any namespace and any local name; the branches below switch off
  // what the test fixes. "*:a" clears any_local, "p:*" clears any_ns, and "p:a" clears both.
  if (t.kind == Tok::Symbol) return n;  // '*'
  if (t.kind == Tok::Wildcard) {
    if (t.any_ns) {
      n.local = t.text;
      n.any_local = false;
      return n;
    }
    n.any_ns = false;
    if (t.braced) {
      n.uri = t.uri;
    } else {
      auto uri = sc_.lookup(t.prefix);
      if (!uri) fail("XPST0081", "no namespace bound to prefix \"" + t.prefix + "\"");
      n.uri = *uri;
    }
    return n;
  }
  QNameValue q = resolve_name(t, !attribute);
  n.any_ns = false;
  n.any_local = false;
  n.uri = q.uri;
  n.local = q.local;
  return n;
}

bool Parser::is_kind_test_name(std::size_t k) const {
  static constexpr std::string_view kKinds[] = {"node", "text", "comment", "processing-instruction", "element",
                                                "attribute", "document-node", "schema-element",
                                                "schema-attribute", "namespace-node"};
  // The parenthesis is required, so an element called "text" or "node" can still be named in a
  // path.
  if (!is_symbol("(", k + 1)) return false;
  for (auto name : kKinds)
    if (is_name(name, k)) return true;
  return false;
}

NodeTest Parser::kind_test() {
  std::string name = next().text;
  expect_symbol("(");
  NodeTest n;
  auto element_or_attribute = [&](bool attribute) {
    n.kind = attribute ? NodeTest::Kind::Attribute : NodeTest::Kind::Element;
    if (accept_symbol(")")) return;
    // "element(*)" leaves both wildcards on, just like "element()", but may still be followed by a
    // type.
    if (!accept_symbol("*")) {
      Token t = next();
      if (t.kind != Tok::Name) error("expected a name in a kind test");
      QNameValue q = resolve_name(t, !attribute);
      n.any_ns = n.any_local = false;
      n.uri = q.uri;
      n.local = q.local;
    }
    if (accept_symbol(",")) {
      Token t = next();
      if (t.kind != Tok::Name) error("expected a type name");
      QNameValue q = resolve_name(t, true);
      bool known = q.uri == ns::kXs && (q.local == "anyType" || q.local == "untyped" || q.local == "anySimpleType" ||
                                         q.local == "untypedAtomic" || type_from_name(q.local));
      // A known type is accepted even if nothing can match it: "element(a, xs:integer)" parses and
      // is marked impossible, while "element(a, xs:nosuch)" is an error.
      if (!known) fail("XPST0008", "unknown type " + q.lexical());
      // Untyped data: only the most general annotations match.
      if (q.local != "anyType" && q.local != "untyped" && q.local != "untypedAtomic" && q.local != "anySimpleType")
        n.impossible = true;
      accept_symbol("?");
    }
    expect_symbol(")");
  };
  if (name == "node") {
    n.kind = NodeTest::Kind::AnyKind;
    expect_symbol(")");
  } else if (name == "text") {
    n.kind = NodeTest::Kind::Text;
    expect_symbol(")");
  } else if (name == "comment") {
    n.kind = NodeTest::Kind::Comment;
    expect_symbol(")");
  } else if (name == "namespace-node") {
    n.kind = NodeTest::Kind::NamespaceNode;
    expect_symbol(")");
  } else if (name == "processing-instruction") {
    n.kind = NodeTest::Kind::PI;
    if (!accept_symbol(")")) {
      Token t = next();
      if (t.kind == Tok::String) {
        // The target may be a string or a bare name. Whitespace round the string is trimmed, so
        // both spellings compare alike.
        std::string target(trim_whitespace(t.text));
        n.local = target;
      } else if (t.kind == Tok::Name && t.prefix.empty() && !t.braced) {
        n.local = t.text;
      } else {
        error("expected a target name");
      }
      n.any_local = false;
      expect_symbol(")");
    }
  } else if (name == "element") {
    element_or_attribute(false);
  } else if (name == "attribute") {
    element_or_attribute(true);
  } else if (name == "document-node") {
    n.kind = NodeTest::Kind::Document;
    if (!accept_symbol(")")) {
      if (!is_name("element") && !is_name("schema-element")) error("expected element() in document-node()");
      // The nested test is parsed by this same method. Recursion ends there, because only the
      // element forms are let through and they contain no further kind test.
      n.inner = std::make_shared<NodeTest>(kind_test());
      expect_symbol(")");
    }
  } else {
    // schema-element(Name) and schema-attribute(Name): the name must parse and
    // its prefix resolve; no schema declares it.
    Token t = next();
    if (t.kind != Tok::Name) error("expected a name in " + name + "()");
    // Called only for its error: an unbound prefix is reported as XPST0081 before the XPST0008
    // below.
    resolve_name(t, name == "schema-element");
    expect_symbol(")");
    fail("XPST0008", name + "() needs a schema");
  }
  return n;
}

Type Parser::atomic_type_name(const Token& t, bool for_cast) const {
  if (t.kind != Tok::Name) error("expected a type name");
  // Type names follow the default element namespace, so a bare "integer" is found only if that
  // default is the xs namespace.
  QNameValue q = resolve_name(t, true);
  std::optional<Type> type;
  if (q.uri == ns::kXs) type = type_from_name(q.local);
  if (!type) {
    if (q.uri == ns::kXs && (q.local == "anySimpleType" || q.local == "anyType" || q.local == "untyped"))
      fail(for_cast ? "XPST0080" : "XPST0051", "xs:" + q.local + " is not an atomic type");
    fail(for_cast ? "XPST0051" : "XPST0051", "unknown atomic type " + q.lexical());
  }
  return *type;
}

Type Parser::single_type(bool& optional) {
  Token t = next();
  Type type = atomic_type_name(t, true);
  // Both names are found as types, so atomic_type_name() lets them pass; they are ruled out here
  // as cast targets.
  if (type == Type::AnyAtomic || type == Type::NOTATION) fail("XPST0080", "cannot cast to xs:" + t.text);
  optional = accept_symbol("?");
  return type;
}

SequenceType Parser::sequence_type() {
  SequenceType st;
  // Returns before the occurrence marks are tried: "empty-sequence()" takes none.
  if (is_name("empty-sequence") && is_symbol("(", 1)) {
    next();
    next();
    expect_symbol(")");
    st.empty = true;
    return st;
  }
  st.item = item_type();
  // A mark directly after the type is always taken as its occurrence. In "$x instance of
  // xs:integer * 2" the "*" belongs to the type, and the 2 is left over as an error.
  if (accept_symbol("?")) {
    st.occ = SequenceType::Occ::Optional;
  } else if (accept_symbol("*")) {
    st.occ = SequenceType::Occ::Star;
  } else if (accept_symbol("+")) {
    st.occ = SequenceType::Occ::Plus;
  }
  return st;
}

ItemType Parser::item_type() {
  check_stack();
  ItemType it;
  // Parentheses decide where a mark goes. In "function() as item()*" the star belongs to the
  // result; in "(function() as item())*" it is left for the caller and applies to the function
  // type.
  if (is_symbol("(")) {
    next();
    it = item_type();
    expect_symbol(")");
    return it;
  }
  if (is_kind_test_name()) {
    it.kind = ItemType::Kind::Node;
    it.node = kind_test();
    return it;
  }
  if (is_name("item") && is_symbol("(", 1)) {
    next();
    next();
    expect_symbol(")");
    return it;
  }
  if ((is_name("function") || is_name("map") || is_name("array")) && is_symbol("(", 1)) {
    std::string which = next().text;
    next();
    // The "(*)" form accepts any function, map or array, so params, key and result are left unset.
    if (accept_symbol("*")) {
      expect_symbol(")");
      it.kind = which == "function" ? ItemType::Kind::AnyFunction
                : which == "map"    ? ItemType::Kind::AnyMap
                                    : ItemType::Kind::AnyArray;
      return it;
    }
    if (which == "function") {
      it.kind = ItemType::Kind::Function;
      if (!accept_symbol(")")) {
        do it.params.push_back(sequence_type());
        while (accept_symbol(","));
        expect_symbol(")");
      }
      // The typed form must state its result: "function(xs:string) as item()" has one entry in
      // params and a result, while "function(xs:string)" alone is an error.
      expect_name("as");
      it.result = std::make_shared<SequenceType>(sequence_type());
    } else if (which == "map") {
      it.kind = ItemType::Kind::Map;
      // A map key is a plain atomic type without an occurrence mark; the value is a full sequence
      // type, stored in result.
      it.key = atomic_type_name(next(), false);
      expect_symbol(",");
      it.result = std::make_shared<SequenceType>(sequence_type());
      expect_symbol(")");
    } else {
      it.kind = ItemType::Kind::Array;
      it.result = std::make_shared<SequenceType>(sequence_type());
      expect_symbol(")");
    }
    return it;
  }
  it.kind = ItemType::Kind::Atomic;
  // Checked before the token is taken, so that "foo()" is reported as an unknown item type and not
  // as an unknown atomic type followed by a stray parenthesis.
  if (peek().kind == Tok::Name && is_symbol("(", 1)) error("unknown item type " + peek().text + "()");
  it.atomic = atomic_type_name(next(), false);
  return it;
}

}  // namespace korvane_xml::xpath
