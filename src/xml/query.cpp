#include "xml/query.hpp"

#include <libxml/entities.h>

#include "xml/libxml.hpp"
#include "xml/libxml_tree.hpp"
#include "xml/stop.hpp"
#include "xml/utf8.hpp"
#include "xml/xpath/xpath.hpp"

namespace korvane_xml::query {

namespace {

// The messages of this module, in one place.
namespace msg {
std::string parse(std::string_view detail) { return "XML parse error: " + std::string(detail); }
constexpr std::string_view kMissingDocument = "missing document node";
std::string compile(std::string_view detail) { return "XPath compile error: " + std::string(detail); }
std::string execution(std::string_view detail) { return "XPath execution error: " + std::string(detail); }
std::string string_value(std::string_view detail) { return "string value error: " + std::string(detail); }
}  // namespace msg

// The engine's codes this module decides by: a prefix nothing binds, a syntax error.
constexpr std::string_view kUnboundPrefix = "XPST0081";
constexpr std::string_view kSyntaxError = "XPST0003";

error::Error fail(std::string message) { return error::Error::query(std::move(message)); }

// The engine's error under this module's text, its code kept beside it.
error::Error fail(std::string (*text)(std::string_view), const xpath::XPathError& cause) {
  return error::Error::query(text(cause.text()), cause);
}

bool has_code(const error::Error& error, std::string_view code) {
  return error.kind() == error::ErrorKind::Query && error.xpath_error() && error.xpath_error()->code == code;
}

void bind_all(xpath::StaticContext& context, const NamespaceBindings& bindings) {
  for (const auto& [prefix, uri] : bindings) context.bind_namespace(prefix, uri);
}

error::Result<xpath::Query> compile_in(std::string_view expression, const xpath::StaticContext& context) {
  auto compiled = xpath::compile(expression, context);
  if (!compiled) return std::unexpected(fail(msg::compile, compiled.error()));
  return std::move(*compiled);
}

// Children in the tree's model: attributes and namespace declarations are not children.
bool is_child_kind(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
         n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE;
}

// The element copied into a document of its own, so that every namespace its
// names use is declared on the copy.
std::string serialize_element(xmlNode* node) {
  const libxml::DocPtr doc = libxml::standalone_copy(node);
  if (!doc) return {};
  return libxml::dump(doc.get(), xmlDocGetRootElement(doc.get())).value_or(std::string());
}

// A namespace node of the XPath engine (its name the prefix, its content the
// URI) printed as the declaration it stands for, the way attributes print.
std::string serialize_namespace(const xmlNode* node) {
  std::string out = node->name ? "xmlns:" + std::string(libxml::view(node->name)) : "xmlns";
  const libxml::XmlCharPtr uri(xmlEncodeSpecialChars(nullptr, node->content));
  return out + "=\"" + std::string(libxml::view(uri.get())) + "\"";
}

std::string serialize_node(xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: return serialize_element(node);
    case XML_NAMESPACE_DECL: return serialize_namespace(node);
    case XML_DOCUMENT_NODE: {
      std::string out;
      for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
          out += serialize_element(c);
        } else if (is_child_kind(c)) {
          out += libxml::dump(node->doc, c).value_or(std::string());
        }
      return out;
    }
    default: {
      auto dumped = libxml::dump(node->doc, node);
      if (!dumped) return {};
      std::string s = std::move(*dumped);
      if (node->type == XML_ATTRIBUTE_NODE && !s.empty() && s.front() == ' ') s.erase(0, 1);
      return s;
    }
  }
}

}  // namespace

void collect_namespace_declarations(const xmlDoc*, const xmlNode* node, DeclarationMap& map) {
  libxml::walk(node, [&](const xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    for (const xmlNs* d = n->nsDef; d; d = d->next)
      map.try_emplace(std::string(libxml::view(d->prefix)), std::string(libxml::view(d->href)));
  });
}

void collect_text_recursive(const xmlDoc*, const xmlNode* node, std::string& out) {
  libxml::walk(node, [&](const xmlNode* n) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      out += libxml::view(n->content);
  });
}

std::string collect_all_text(const xmlDoc* tree, const xmlNode* node) {
  std::string buffer;
  collect_text_recursive(tree, node, buffer);
  return std::string(utf8::trim_white_space(buffer));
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
  if (!rest && has_code(rest.error(), kSyntaxError)) return std::unexpected(std::move(rest.error()));
  return std::unexpected(std::move(compiled.error()));
}

bool is_unbound_prefix(const error::Error& error) {
  return has_code(error, kUnboundPrefix);
}

error::Result<QueryOutput> evaluate_xpath(std::string_view xml, std::string_view expression, QueryMode mode,
                                          const NamespaceBindings& bindings) {
  // CDATA content arrives as text, so that it and the text around it are one text node.
  auto parsed = libxml::parse_document(xml, XML_PARSE_NOCDATA);
  if (!parsed) return std::unexpected(fail(msg::parse(parsed.error().message())));
  return evaluate_xpath_in(parsed->get(), expression, mode, bindings);
}

error::Result<QueryOutput> evaluate_xpath_in(xmlDoc* doc, std::string_view expression, QueryMode mode,
                                             const NamespaceBindings& bindings) {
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
  options.stop = &stop::requested;
  auto result = compiled->evaluate(options);
  if (!result) return std::unexpected(fail(msg::execution, result.error()));

  if (mode == QueryMode::Count) return QueryOutput{QueryOutput::Count{result->size()}};
  std::vector<std::string> out;
  out.reserve(result->size());
  for (const auto& item : *result) {
    if (item.is_node()) {
      out.push_back(mode == QueryMode::Text ? collect_all_text(doc, item.node()) : serialize_node(item.node()));
      continue;
    }
    auto text = xpath::string_value(item);
    if (!text) return std::unexpected(fail(msg::string_value, text.error()));
    out.push_back(std::move(*text));
  }
  if (mode == QueryMode::Text) return QueryOutput{QueryOutput::Text{std::move(out)}};
  return QueryOutput{QueryOutput::Xml{std::move(out)}};
}

}  // namespace korvane_xml::query
