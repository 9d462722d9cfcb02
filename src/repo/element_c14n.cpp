#include "repo/element_c14n.hpp"

#include <libxml/uri.h>

#include <algorithm>

#include "xml/hash.hpp"

#include "repo/xml_escape.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::element_c14n {

using korvane_xml::hash::ContentHash;
using korvane_xml::libxml::view;

struct ElementHasher::ElementInfo {
  std::string open;                // "<" qname
  std::string attributes;          // the canonical attributes, sorted
  std::string close;               // "</" qname ">"
  std::vector<Binding> visible;    // bindings its name and attributes use, the name's first
  std::vector<Binding> own;        // its namespace declarations, in document order
  std::vector<const xmlNs*> free;  // inherited declarations that its subtree uses
};

struct ElementHasher::NodeInfo {
  xmlNode* node = nullptr;
  std::string text;  // canonical form of a text or processing-instruction node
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

// A declared URI that the canonicaliser refuses: unparsable or relative.
bool refused_namespace(const xmlNs* ns) {
  if (ns->href == nullptr || *ns->href == 0) return false;
  xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char*>(ns->href));
  const bool refused = uri == nullptr || uri->scheme == nullptr || *uri->scheme == 0;
  xmlFreeURI(uri);
  return refused;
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

}  // namespace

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
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) refused_ = refused_ || refused_namespace(ns);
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
  if (node->ns == nullptr) {
    element->visible.push_back({"", ""});
  } else if (!is_xml_namespace(node->ns)) {
    element->visible.push_back(binding(node->ns));
    uses.push_back(node->ns);
  }
  std::vector<const xmlAttr*> attributes;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    attributes.push_back(a);
    if (a->ns == nullptr || is_xml_namespace(a->ns)) continue;
    element->visible.push_back(binding(a->ns));
    uses.push_back(a->ns);
  }
  std::sort(attributes.begin(), attributes.end(), attribute_before);
  for (const xmlAttr* a : attributes) {
    element->attributes.append(" ").append(qname(a->ns, a->name)).append("=\"");
    xml_escape::append_attribute(element->attributes, attribute_value(a));
    element->attributes.push_back('"');
  }

  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) element->own.push_back(binding(ns));
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) {
      const auto& free = info(child).element->free;
      uses.insert(uses.end(), free.begin(), free.end());
    }
  for (const xmlNs* ns : uses) {
    bool declared_here = false;
    for (const xmlNs* own = node->nsDef; own != nullptr && !declared_here; own = own->next) declared_here = own == ns;
    if (!declared_here && std::find(element->free.begin(), element->free.end(), ns) == element->free.end())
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

void ElementHasher::write_content(const xmlNode* element, bool exclusive) {
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      if (exclusive)
        write_exclusive(child);
      else
        write_inclusive(child, false);
    } else {
      buffer_.append(info(child).text);
    }
  }
}

// Exclusive form: a binding is written where a name or attribute first uses
// it, unless the output already binds its prefix to the same URI.
void ElementHasher::write_exclusive(const xmlNode* node) {
  const ElementInfo& e = *info(node).element;
  const std::size_t mark = scope_.size();
  buffer_.append(e.open);
  for (const Binding& b : e.visible) {
    if (needs_writing(find(scope_, b.prefix), b)) pending_.push_back(b);
    scope_.push_back(b);
  }
  write_namespaces(pending_);
  buffer_.append(e.attributes).push_back('>');
  write_content(node, true);
  buffer_.append(e.close);
  scope_.resize(mark);
}

// Inclusive form of the standalone text: the top element writes all its
// declarations (its own and the inherited ones in use); an element below it
// writes those of its own that change what is in scope.
void ElementHasher::write_inclusive(const xmlNode* node, bool top) {
  const ElementInfo& e = *info(node).element;
  const std::size_t mark = scope_.size();
  buffer_.append(e.open);
  for (const Binding& b : e.own) {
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
  write_content(node, false);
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
  write_exclusive(element);
  out.exclusive = ContentHash::from_canonical(buffer_);
  buffer_.clear();
  write_inclusive(element, true);
  out.inclusive = ContentHash::from_canonical(buffer_);
  return out;
}

std::vector<Binding> ElementHasher::standalone_declarations(const xmlNode* element) {
  const ElementInfo& e = *info(element).element;
  std::vector<Binding> out = e.own;
  for (const xmlNs* ns : e.free) out.push_back(binding(ns));
  return out;
}

error::Result<std::string> standalone_text(const xmlNode* element) {
  korvane_xml::libxml::DocPtr doc(xmlNewDoc(korvane_xml::libxml::chars("1.0")));
  xmlNode* copy = doc ? xmlDocCopyNode(const_cast<xmlNode*>(element), doc.get(), 1) : nullptr;
  if (copy == nullptr) return std::unexpected(error::Error::xml_parse("cannot copy element"));
  xmlDocSetRootElement(doc.get(), copy);
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer || xmlNodeDump(buffer.get(), doc.get(), copy, 0, 0) < 0)
    return std::unexpected(error::Error::xml_parse("cannot serialize element"));
  return std::string(view(xmlBufferContent(buffer.get())));
}

}  // namespace korvane_repo::element_c14n
