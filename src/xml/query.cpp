#include "xml/query.hpp"

#include <libxml/xmlsave.h>

#include "xml/libxml.hpp"
#include "xml/xpath/xpath.hpp"

namespace korvane_xml::query {

namespace {

// The messages of this module, in one place.
namespace msg {
std::string parse(std::string_view detail) { return "XML parse error: " + std::string(detail); }
constexpr std::string_view kMissingDocument = "missing document node";
std::string compile(std::string_view detail) { return "XPath compile error: " + std::string(detail); }
constexpr std::string_view kUnboundPrefix = "XPath compile error: err:XPST0081:";
constexpr std::string_view kSyntaxError = "XPath compile error: err:XPST0003:";
std::string execution(std::string_view detail) { return "XPath execution error: " + std::string(detail); }
std::string string_value(std::string_view detail) { return "string value error: " + std::string(detail); }
}  // namespace msg

error::Error fail(std::string message) { return error::Error::query(std::move(message)); }

void bind_all(xpath::StaticContext& context, const NamespaceBindings& bindings) {
  for (const auto& [prefix, uri] : bindings) context.bind_namespace(prefix, uri);
}

error::Result<xpath::Query> compile_in(std::string_view expression, const xpath::StaticContext& context) {
  auto compiled = xpath::compile(expression, context);
  if (!compiled) return std::unexpected(fail(msg::compile(compiled.error())));
  return std::move(*compiled);
}

// Children in the tree's model: attributes and namespace declarations are not children.
bool is_child_kind(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
         n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE;
}

bool has_children(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

// Visits `node` and its descendants in document order without recursion.
template <typename F>
void walk(const xmlNode* node, F&& visit) {
  visit(node);
  if (!has_children(node)) return;
  const xmlNode* c = node->children;
  while (c) {
    if (is_child_kind(c)) {
      visit(c);
      if (has_children(c) && c->children) {
        c = c->children;
        continue;
      }
    }
    while (c && c != node) {
      if (c->next) {
        c = c->next;
        break;
      }
      c = c->parent;
      if (c == node) c = nullptr;
    }
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at s[i]; sets `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
  len = 1;
  for (int k = 0; k < extra && i + len < s.size(); ++k, ++len) cp = (cp << 6) | (static_cast<unsigned char>(s[i + len]) & 0x3f);
  return cp;
}

std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    std::size_t len;
    bool space = is_unicode_space(decode_at(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return std::string(s.substr(start, end - start));
}

struct BufferFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

// The element copied into a document of its own, so that every namespace its
// names use is declared on the copy.
std::string serialize_element(xmlNode* node) {
  libxml::DocPtr doc(xmlNewDoc(libxml::chars("1.0")));
  if (!doc) return {};
  xmlNode* copy = xmlDocCopyNode(node, doc.get(), 1);
  if (!copy) return {};
  xmlDocSetRootElement(doc.get(), copy);
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  if (!buf || xmlNodeDump(buf.get(), doc.get(), copy, 0, 0) < 0) return {};
  return std::string(libxml::view(xmlBufferContent(buf.get())));
}

std::string serialize_node(xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: return serialize_element(node);
    case XML_DOCUMENT_NODE: {
      std::string out;
      for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
          out += serialize_element(c);
        } else if (is_child_kind(c)) {
          std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
          if (buf && xmlNodeDump(buf.get(), node->doc, c, 0, 0) >= 0) out += libxml::view(xmlBufferContent(buf.get()));
        }
      return out;
    }
    default: {
      std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
      if (!buf || xmlNodeDump(buf.get(), node->doc, node, 0, 0) < 0) return {};
      std::string s(libxml::view(xmlBufferContent(buf.get())));
      if (node->type == XML_ATTRIBUTE_NODE && !s.empty() && s.front() == ' ') s.erase(0, 1);
      return s;
    }
  }
}

}  // namespace

void collect_namespace_declarations(const xmlDoc*, const xmlNode* node, DeclarationMap& map) {
  walk(node, [&](const xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    for (const xmlNs* d = n->nsDef; d; d = d->next)
      map.try_emplace(std::string(libxml::view(d->prefix)), std::string(libxml::view(d->href)));
  });
}

void collect_text_recursive(const xmlDoc*, const xmlNode* node, std::string& out) {
  walk(node, [&](const xmlNode* n) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      out += libxml::view(n->content);
  });
}

std::string collect_all_text(const xmlDoc* tree, const xmlNode* node) {
  std::string buffer;
  collect_text_recursive(tree, node, buffer);
  return trim_unicode(buffer);
}

error::Result<void> compile_xpath(std::string_view expression, const NamespaceBindings& bindings) {
  xpath::StaticContext context;
  bind_all(context, bindings);
  auto compiled = compile_in(expression, context);
  if (compiled) return {};
  if (!is_unbound_prefix(compiled.error())) return std::unexpected(std::move(compiled.error()));
  // The parse stopped at the prefix: a syntax error later in the text
  // outranks it. Other faults may depend on what the prefix names.
  context.accept_unbound_prefixes();
  auto rest = compile_in(expression, context);
  if (!rest && rest.error().message().starts_with(msg::kSyntaxError)) return std::unexpected(std::move(rest.error()));
  return std::unexpected(std::move(compiled.error()));
}

bool is_unbound_prefix(const error::Error& error) {
  return error.kind() == error::ErrorKind::Query && error.message().starts_with(msg::kUnboundPrefix);
}

error::Result<QueryOutput> evaluate_xpath(std::string_view xml, std::string_view expression, QueryMode mode,
                                          const NamespaceBindings& bindings) {
  auto parsed = libxml::parse_document(xml);
  if (!parsed) return std::unexpected(fail(msg::parse(parsed.error().message())));
  xmlDoc* doc = parsed->get();
  auto* document_node = reinterpret_cast<xmlNode*>(doc);
  if (!document_node) return std::unexpected(fail(std::string(msg::kMissingDocument)));

  DeclarationMap declarations;
  collect_namespace_declarations(doc, document_node, declarations);
  xpath::StaticContext context;
  for (const auto& [prefix, uri] : declarations)
    if (!prefix.empty() && !uri.empty()) context.bind_namespace(prefix, uri);
  bind_all(context, bindings);

  auto compiled = compile_in(expression, context);
  if (!compiled) return std::unexpected(std::move(compiled.error()));

  xpath::DocumentPool pool;
  xpath::EvalOptions options;
  options.context = xpath::Item(document_node);
  options.documents = &pool;
  auto result = compiled->evaluate(options);
  if (!result) return std::unexpected(fail(msg::execution(result.error())));

  if (mode == QueryMode::Count) return QueryOutput{QueryOutput::Count{result->size()}};
  std::vector<std::string> out;
  out.reserve(result->size());
  for (const auto& item : *result) {
    if (item.is_node()) {
      out.push_back(mode == QueryMode::Text ? collect_all_text(doc, item.node()) : serialize_node(item.node()));
      continue;
    }
    auto text = xpath::string_value(item);
    if (!text) return std::unexpected(fail(msg::string_value(text.error())));
    out.push_back(std::move(*text));
  }
  if (mode == QueryMode::Text) return QueryOutput{QueryOutput::Text{std::move(out)}};
  return QueryOutput{QueryOutput::Xml{std::move(out)}};
}

}  // namespace korvane_xml::query
