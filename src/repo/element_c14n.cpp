#include "repo/element_c14n.hpp"

#include <algorithm>

#include "xml/c14n.hpp"
#include "xml/hash.hpp"

#include "repo/xml_escape.hpp"
#include "xml/libxml.hpp"
#include "xml/libxml_tree.hpp"

namespace korvane_repo::element_c14n {

using korvane_xml::hash::ContentHash;
using korvane_xml::libxml::view;

struct ElementHasher::ElementInfo {
  std::string open;                // "<" qname
  std::string attributes;          // the canonical attributes, sorted
  std::string close;               // "</" qname ">"
  std::vector<Binding> own;        // its namespace declarations, in document order
  std::vector<bool> own_dropped;   // per declaration: left out where the element is the top
  std::vector<const xmlNs*> free;  // inherited declarations that its subtree uses
};

struct ElementHasher::NodeInfo {
  xmlNode* node = nullptr;
  std::string text;  // canonical form of a text, comment or processing-instruction node
  std::unique_ptr<ElementInfo> element;
};

namespace {

const std::string_view kXmlNamespace = view(XML_XML_NAMESPACE);

bool is_xml_namespace(const xmlNs* ns) { return ns != nullptr && view(ns->href) == kXmlNamespace; }

Binding binding(const xmlNs* ns) { return {view(ns->prefix), view(ns->href)}; }

std::string qname(const xmlNs* ns, const xmlChar* name) {
  std::string out;
  if (ns != nullptr && ns->prefix != nullptr && *ns->prefix != 0) out.append(view(ns->prefix)).push_back(':');
  return out.append(view(name));
}

// Attribute order of canonical XML: no namespace first, then by namespace URI,
// then by local name.
bool attribute_before(const xmlAttr* a, const xmlAttr* b) {
  if (a->ns != b->ns) {
    if (a->ns == nullptr) return true;
    if (b->ns == nullptr) return false;
    const int by_uri = view(a->ns->href).compare(view(b->ns->href));
    if (by_uri != 0) return by_uri < 0;
  }
  return view(a->name) < view(b->name);
}

const Binding* find(const std::vector<Binding>& scope, std::string_view prefix) {
  for (auto it = scope.rbegin(); it != scope.rend(); ++it)
    if (it->prefix == prefix) return &*it;
  return nullptr;
}

// Whether a binding must be written where `in_scope` is what the output
// already binds its prefix to (null: nothing). An absent default namespace
// equals no namespace.
bool needs_writing(const Binding* in_scope, const Binding& binding) {
  return in_scope ? in_scope->uri != binding.uri : !(binding.prefix.empty() && binding.uri.empty());
}

bool ns_declared_on(const xmlNode* element, const xmlNs* ns) {
  for (const xmlNs* own = element->nsDef; own != nullptr; own = own->next)
    if (own == ns) return true;
  return false;
}

// The declaration that binds `prefix` where the element's parent stands, or null.
const xmlNs* in_scope_at_parent(const xmlNode* element, const xmlChar* prefix) {
  xmlNode* parent = element->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return nullptr;
  return xmlSearchNs(parent->doc, parent, prefix);
}

}  // namespace

bool repeats_binding_in_scope(const xmlNode* element, const xmlNs* declaration) {
  const xmlNs* outer = in_scope_at_parent(element, declaration->prefix);
  if (outer == nullptr) return declaration->prefix == nullptr && view(declaration->href).empty();
  return view(outer->href) == view(declaration->href);
}

std::string attribute_value(const xmlAttr* attribute) {
  const xmlNode* value = attribute->children;
  if (value != nullptr && value->next == nullptr && value->type == XML_TEXT_NODE) return std::string(view(value->content));
  korvane_xml::libxml::XmlCharPtr joined(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
  return std::string(view(joined.get()));
}

ElementHasher::ElementHasher(const xmlDoc* doc) {
  std::vector<const xmlNode*> stack = {xmlDocGetRootElement(doc)};
  while (!stack.empty() && !refused_) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) refused_ = refused_ || korvane_xml::c14n::refuses_namespace_uri(view(ns->href));
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
}

ElementHasher::~ElementHasher() {
  for (NodeInfo& info : nodes_) info.node->_private = nullptr;
}

ElementHasher::NodeInfo& ElementHasher::info(const xmlNode* node) {
  if (node->_private != nullptr) return *static_cast<NodeInfo*>(node->_private);
  NodeInfo& out = nodes_.emplace_back();
  out.node = const_cast<xmlNode*>(node);
  out.node->_private = &out;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      xml_escape::append_text(out.text, view(node->content));
      break;
    case XML_PI_NODE:
      out.text.append("<?").append(view(node->name));
      if (node->content != nullptr && *node->content != 0) {
        out.text.push_back(' ');
        xml_escape::append_pi_data(out.text, view(node->content));
      }
      out.text.append("?>");
      break;
    case XML_COMMENT_NODE:
      out.text.append("<!--").append(view(node->content)).append("-->");
      break;
    case XML_ELEMENT_NODE:
      prepare_element(node, out);
      break;
    default:
      break;
  }
  return out;
}

void ElementHasher::prepare_element(const xmlNode* node, NodeInfo& out) {
  auto element = std::make_unique<ElementInfo>();
  const std::string name = qname(node->ns, node->name);
  element->open = "<" + name;
  element->close = "</" + name + ">";

  std::vector<const xmlNs*> uses;
  if (node->ns != nullptr && !is_xml_namespace(node->ns)) uses.push_back(node->ns);
  std::vector<const xmlAttr*> attributes;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    attributes.push_back(a);
    if (a->ns != nullptr && !is_xml_namespace(a->ns)) uses.push_back(a->ns);
  }
  std::sort(attributes.begin(), attributes.end(), attribute_before);
  for (const xmlAttr* a : attributes) {
    element->attributes.append(" ").append(qname(a->ns, a->name)).append("=\"");
    xml_escape::append_attribute(element->attributes, attribute_value(a));
    element->attributes.push_back('"');
  }

  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) {
      const auto& free = info(child).element->free;
      uses.insert(uses.end(), free.begin(), free.end());
    }
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    element->own.push_back(binding(ns));
    // Left out at the top of its standalone text: it repeats the binding in
    // scope and nothing below uses it.
    element->own_dropped.push_back(repeats_binding_in_scope(node, ns) &&
                                   std::find(uses.begin(), uses.end(), ns) == uses.end());
  }
  for (const xmlNs* ns : uses) {
    if (!ns_declared_on(node, ns) && std::find(element->free.begin(), element->free.end(), ns) == element->free.end())
      element->free.push_back(ns);
  }
  out.element = std::move(element);
}

void ElementHasher::write_namespaces(std::vector<Binding>& rendered) {
  std::sort(rendered.begin(), rendered.end(), [](const Binding& a, const Binding& b) { return a.prefix < b.prefix; });
  for (const Binding& b : rendered) {
    buffer_.append(b.prefix.empty() ? " xmlns" : " xmlns:").append(b.prefix).append("=\"").append(b.uri);
    buffer_.push_back('"');
  }
  rendered.clear();
}

void ElementHasher::write_content(const xmlNode* element, bool with_comments) {
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE)
      write_element(child, false, with_comments);
    else if (with_comments || child->type != XML_COMMENT_NODE)
      buffer_.append(info(child).text);
  }
}

// The top element writes all the declarations of the standalone text (its own
// but the dropped ones, and the inherited ones in use); an element below it writes those of its own
// that change what is in scope. This is Canonical XML's rendering, and so
// that of the exclusive form when every declared prefix is in the
// InclusiveNamespaces prefix list.
void ElementHasher::write_element(const xmlNode* node, bool top, bool with_comments) {
  const ElementInfo& e = *info(node).element;
  const std::size_t mark = scope_.size();
  buffer_.append(e.open);
  for (std::size_t i = 0; i < e.own.size(); ++i) {
    const Binding& b = e.own[i];
    if (top && e.own_dropped[i]) continue;
    if (needs_writing(top ? nullptr : find(scope_, b.prefix), b)) pending_.push_back(b);
    scope_.push_back(b);
  }
  if (top) {
    for (const xmlNs* ns : e.free) {
      pending_.push_back(binding(ns));
      scope_.push_back(binding(ns));
    }
  }
  write_namespaces(pending_);
  buffer_.append(e.attributes).push_back('>');
  write_content(node, with_comments);
  buffer_.append(e.close);
  scope_.resize(mark);
}

error::Result<hash::ElementHashes> ElementHasher::hash(const xmlNode* element) {
  if (refused_) {
    auto text = standalone_text(element);
    if (!text) return std::unexpected(std::move(text.error()));
    return hash::hash_element_xml(*text);
  }
  info(element);
  hash::ElementHashes out;
  buffer_.clear();
  write_element(element, true, true);
  out.exclusive = ContentHash::from_canonical(buffer_);
  buffer_.clear();
  write_element(element, true, false);
  out.inclusive = ContentHash::from_canonical(buffer_);
  return out;
}

std::vector<Binding> ElementHasher::standalone_declarations(const xmlNode* element) {
  const ElementInfo& e = *info(element).element;
  std::vector<Binding> out;
  for (std::size_t i = 0; i < e.own.size(); ++i)
    if (!e.own_dropped[i]) out.push_back(e.own[i]);
  for (const xmlNs* ns : e.free) out.push_back(binding(ns));
  return out;
}

namespace {

// The namespaces that names in the subtree of `top` point to.
std::vector<const xmlNs*> referenced_namespaces(const xmlNode* top) {
  std::vector<const xmlNs*> out;
  std::vector<const xmlNode*> stack = {top};
  while (!stack.empty()) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    if (node->ns != nullptr) out.push_back(node->ns);
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next)
      if (a->ns != nullptr) out.push_back(a->ns);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
  return out;
}

// Unlinks from the copy's top the declarations that repeat a binding in scope
// at the original and that nothing in the copy uses. The copy's declarations
// begin with those of the original, in order.
void drop_repeated_declarations(const xmlNode* original, xmlNode* copy) {
  const auto referenced = referenced_namespaces(copy);
  xmlNs** link = &copy->nsDef;
  for (const xmlNs* ns = original->nsDef; ns != nullptr && *link != nullptr; ns = ns->next) {
    xmlNs* copied = *link;
    if (!repeats_binding_in_scope(original, ns) ||
        std::find(referenced.begin(), referenced.end(), copied) != referenced.end()) {
      link = &copied->next;
      continue;
    }
    *link = copied->next;
    copied->next = nullptr;
    xmlFreeNs(copied);
  }
}

}  // namespace

error::Result<std::string> standalone_text(const xmlNode* element) {
  const korvane_xml::libxml::DocPtr doc = korvane_xml::libxml::standalone_copy(element);
  if (!doc) return std::unexpected(error::Error::xml_parse("cannot copy element"));
  xmlNode* copy = xmlDocGetRootElement(doc.get());
  drop_repeated_declarations(element, copy);
  auto text = korvane_xml::libxml::dump(doc.get(), copy);
  if (!text) return std::unexpected(error::Error::xml_parse("cannot serialize element"));
  return std::move(*text);
}

}  // namespace korvane_repo::element_c14n
