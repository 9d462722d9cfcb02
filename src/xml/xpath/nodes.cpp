/*
 * Reads names, string values and typed values out of a libxml2 tree, and builds the namespace
 * nodes that the tree holds only as declarations. One walk over the declarations in scope feeds
 * both the plain namespace list and those nodes. String values in turn feed atomization, which
 * flattens nodes and arrays into one list of atomic values. Names come back as views of existing
 * strings, so they must not outlive the tree, while a namespace node is owned through a shared
 * pointer found from the node itself.
 */
#include "xml/xpath/nodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "xml/libxml_tree.hpp"
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/axes.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

// A namespace node: a libxml2 node of kind XML_NAMESPACE_DECL with no
// children, attributes or siblings, so that it passes wherever a node goes.
// Its name is the prefix (null for the default namespace), its content the
// URI, its parent the element; `_private` leads back here.
struct NamespaceNode : std::enable_shared_from_this<NamespaceNode> {
  xmlNode node{};
  std::uint32_t position = 0;
};

// Calls f(prefix, uri) for each in-scope namespace of `element` (see in_scope_namespaces).
template <typename F>
void for_each_in_scope(const xmlNode* element, F&& f) {
  // Static because callers keep this pointer, in a view or as a node's name, after the walk has
  // returned.
  static const xmlChar kXmlPrefix[] = "xml";
  f(kXmlPrefix, XML_XML_NAMESPACE);
  std::vector<const xmlChar*> seen{kXmlPrefix};  // null: the default namespace
  auto is_seen = [&](const xmlChar* p) {
    return std::any_of(seen.begin(), seen.end(), [&](const xmlChar* s) { return xmlStrEqual(s, p) || (!s && !p); });
  };
  for (const xmlNode* c = element; c && is_element(c); c = c->parent)
    for (const xmlNs* d = c->nsDef; d; d = d->next) {
      // A missing and an empty prefix both become null, so either form hides an outer default
      // namespace.
      const xmlChar* prefix = d->prefix && *d->prefix ? d->prefix : nullptr;
      if (is_seen(prefix)) continue;
      // Recorded before the URI is checked: for b in `<a xmlns="u"><b xmlns=""/></a>` the empty
      // declaration is not reported, yet it still hides the one on a.
      seen.push_back(prefix);
      if (d->href && *d->href) f(prefix, d->href);
    }
}

std::string_view view(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

}  // namespace

std::size_t node_bytes(const xmlNode* n) {
  constexpr std::size_t kBlock = 16;      // the allocator's own per block
  constexpr std::size_t kDict = 5 * 1024;  // a parsed document's dictionary of names
  auto text = [](const xmlChar* s) -> std::size_t { return s ? static_cast<std::size_t>(xmlStrlen(s)) + 1 + kBlock : 0; };
  // xmlDoc shares only its leading fields with xmlNode, so documents must leave before content,
  // properties or nsDef is read.
  if (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE) {
    const auto* doc = reinterpret_cast<const xmlDoc*>(n);
    return sizeof(xmlDoc) + kBlock + (doc->dict ? kDict : 0);
  }
  std::size_t bytes = sizeof(xmlNode) + kBlock + text(n->name);
  if (n->type != XML_ELEMENT_NODE) return bytes + text(n->content);
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    bytes += sizeof(xmlAttr) + kBlock + text(a->name);
    // libxml2 keeps an attribute's value in child nodes, so each piece costs a whole xmlNode
    // besides its text.
    for (const xmlNode* v = a->children; v; v = v->next) bytes += sizeof(xmlNode) + kBlock + text(v->content);
  }
  for (const xmlNs* d = n->nsDef; d; d = d->next) bytes += sizeof(xmlNs) + kBlock + text(d->href) + text(d->prefix);
  return bytes;
}

std::size_t tree_bytes(const xmlNode* top) {
  std::size_t bytes = 0;
  korvane_xml::libxml::walk(top, [&](const xmlNode* n) { bytes += node_bytes(n); });
  return bytes;
}

std::vector<InScopeNamespace> in_scope_namespaces(const xmlNode* element) {
  std::vector<InScopeNamespace> out;
  for_each_in_scope(element, [&](const xmlChar* prefix, const xmlChar* uri) { out.push_back({view(prefix), view(uri)}); });
  return out;
}

Sequence make_namespace_nodes(xmlNode* element) {
  Sequence out;
  for_each_in_scope(element, [&](const xmlChar* prefix, const xmlChar* uri) {
    auto ns = std::make_shared<NamespaceNode>();
    ns->node.type = XML_NAMESPACE_DECL;
    ns->node.name = prefix;
    ns->node.content = const_cast<xmlChar*>(uri);
    ns->node.parent = element;
    ns->node.doc = element->doc;
    // share_namespace_node and namespace_position cast this pointer back, so it must be set on
    // every node of this kind.
    ns->node._private = ns.get();
    // Taken before the append, so the xml prefix, reported first, gets 1.
    ns->position = static_cast<std::uint32_t>(out.size() + 1);
    out.emplace_back(&ns->node);
  });
  return out;
}

// Accepts only nodes made by make_namespace_nodes, since `_private` of another node does not point
// to a NamespaceNode. The result points at the inner xmlNode but shares ownership of the whole
// object around it, so holding it keeps the name, links and position together.
std::shared_ptr<xmlNode> share_namespace_node(xmlNode* n) {
  auto* ns = static_cast<NamespaceNode*>(n->_private);
  return std::shared_ptr<xmlNode>(ns->shared_from_this(), n);
}

std::uint32_t namespace_position(const xmlNode* n) {
  return is_namespace(n) ? static_cast<const NamespaceNode*>(n->_private)->position : 0;
}

// Climbs until there is no parent, so a tree without a document yields its topmost node rather
// than null.
xmlNode* root_of(xmlNode* n) {
  while (xmlNode* p = parent_of(n)) n = p;
  return n;
}

void append_string_value(const xmlNode* n, std::string& out) {
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_NAMESPACE_DECL:
      if (n->content) out += reinterpret_cast<const char*>(n->content);
      return;
    case XML_ATTRIBUTE_NODE:
      // An xmlAttr has no content field; its value is the concatenation of its child nodes' texts.
      for (const xmlNode* c = n->children; c; c = c->next)
        if (c->content) out += reinterpret_cast<const char*>(c->content);
      return;
    default: break;
  }
  // Elements and documents: descendant text in document order.
  for_each_descendant(const_cast<xmlNode*>(n), [&](const xmlNode* c) {
    if (is_text(c) && c->content) out += reinterpret_cast<const char*>(c->content);
  });
}

std::string collapsed_string_value(const xmlNode* n) {
  if (!is_element(n) && !is_document(n)) return collapse_whitespace(node_string_value(n));
  // One collapser takes all the pieces, because white space may straddle text nodes: collapsing "a
  // " and " b" apart and joining them would give "ab" instead of "a b".
  WhitespaceCollapser out;
  for_each_descendant(const_cast<xmlNode*>(n), [&](const xmlNode* c) {
    if (is_text(c) && c->content) out.add(reinterpret_cast<const char*>(c->content));
  });
  return out.take();
}

std::string node_string_value(const xmlNode* n) {
  // The usual attribute has a single text child, whose content is returned directly without going
  // through append_string_value.
  if (n->type == XML_ATTRIBUTE_NODE && n->children && !n->children->next && n->children->content)
    return reinterpret_cast<const char*>(n->children->content);
  std::string out;
  append_string_value(n, out);
  return out;
}

std::string_view local_name(const xmlNode* n) {
  if (is_element(n) || is_attribute(n) || n->type == XML_PI_NODE || is_namespace(n)) return view(n->name);
  return {};
}

std::string_view namespace_uri(const xmlNode* n) {
  // The kind is tested first because xmlNode and xmlAttr both have `ns` in the same place, while
  // other structures seen through an xmlNode pointer, such as xmlDoc, do not.
  if ((is_element(n) || is_attribute(n)) && n->ns && n->ns->href) return reinterpret_cast<const char*>(n->ns->href);
  return {};
}

std::string_view node_prefix(const xmlNode* n) {
  if ((is_element(n) || is_attribute(n)) && n->ns && n->ns->prefix) return reinterpret_cast<const char*>(n->ns->prefix);
  return {};
}

std::string node_kind_name(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE: return "element";
    case XML_ATTRIBUTE_NODE: return "attribute";
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: return "text";
    case XML_COMMENT_NODE: return "comment";
    case XML_PI_NODE: return "processing-instruction";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "document";
    case XML_NAMESPACE_DECL: return "namespace";
    default: return "node";
  }
}

Atomic atomize_node(const xmlNode* n) {
  if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE || is_namespace(n))
    return Atomic::string(node_string_value(n));
  return Atomic::untyped(node_string_value(n));
}

void atomize_into(const Item& item, Atomics& out) {
  // Arrays can nest to any depth and each level recurses here.
  check_stack();
  if (item.is_atomic()) {
    out.push_back(item.atomic());
  } else if (item.is_node()) {
    out.push_back(atomize_node(item.node()));
  } else if (item.function()->kind() == Function::Kind::Array) {
    // Members are sequences themselves: [1, (2, 3), [4]] appends 1, 2, 3, 4, and an empty member
    // appends nothing.
    for (const auto& member : static_cast<const ArrayItem&>(*item.function()).members)
      for (const auto& i : member) atomize_into(i, out);
  } else {
    fail("FOTY0013", "a function item has no typed value");
  }
}

Atomics atomize(const Sequence& s) {
  Atomics out;
  // Only an estimate, as an array may add more or fewer values than one.
  out.reserve(s.size());
  for (const auto& i : s) atomize_into(i, out);
  return out;
}

bool effective_boolean(const Sequence& s) {
  if (s.empty()) return false;
  const Item& first = s.front();
  // Tested before the length: a sequence that starts with a node is true whatever follows, whereas
  // (1, node) fails below.
  if (first.is_node()) return true;
  if (s.size() > 1) fail("FORG0006", "effective boolean value of a sequence of several atomic values");
  if (first.is_function()) fail("FORG0006", "effective boolean value of a function item");
  const Atomic& a = first.atomic();
  // Derived types are judged by their primitive type, but the error message names the original
  // one.
  Type p = primitive_type(a.type());
  switch (p) {
    case Type::Boolean: return a.b();
    case Type::String:
    case Type::UntypedAtomic:
    // Only the length counts, so the strings "false" and "0" are both true.
    case Type::AnyURI: return !a.s().empty();
    case Type::Integer: return a.i() != 0;
    case Type::Decimal: return !a.dec().is_zero();
    case Type::Double:
    case Type::Float: return !(a.d() == 0 || std::isnan(a.d()));
    default: fail("FORG0006", "no effective boolean value for xs:" + std::string(type_name(a.type())));
  }
}

}  // namespace korvane_xml::xpath
