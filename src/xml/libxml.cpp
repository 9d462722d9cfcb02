#include "xml/libxml.hpp"
#include "xml/libxml_limits.hpp"
#include "xml/libxml_stream.hpp"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <new>
#include <string>

namespace korvane_xml::libxml {

namespace {

// Refuses every external resource: DTDs, external entities, XInclude.
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external);
  });
}

thread_local std::string first_error;
// The first message of the namespace checks, warnings included.
thread_local std::string first_namespace_error;
// Whether the parse under way fails on a reference to an external parsed entity.
thread_local bool refuse_external_references = false;
// Whether an allocation failed during the parse under way.
thread_local bool out_of_memory = false;
// The entity references of the parse under way, and whether any expanded.
thread_local limits::EntityExpansion expansion;
thread_local bool expanded = false;

std::string error_text(const xmlError& error) {
  std::string message = error.message ? error.message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return "line " + std::to_string(error.line) + ": " + message;
}

void record_error(void*, xmlErrorPtr error) {
  if (error == nullptr) return;
  if (error->code == XML_ERR_NO_MEMORY) out_of_memory = true;
  // A relative or unparsable namespace URI is left to canonicalisation, which refuses it.
  const bool uri_warning = error->code == XML_WAR_NS_URI || error->code == XML_WAR_NS_URI_RELATIVE;
  if (error->domain == XML_FROM_NAMESPACE && !uri_warning && first_namespace_error.empty())
    first_namespace_error = error_text(*error);
  if (!first_error.empty() || error->level < XML_ERR_ERROR) return;
  first_error = error_text(*error);
}

// From this many attributes on, an element gets them attached here: libxml2's
// tree builder walks the whole attribute list to append each one, which is
// quadratic in their number.
constexpr int kManyAttributes = 32;

// Attaches one attribute as the tree builder would (entities are already
// replaced by the parser), after `tail`.
bool attach_attribute(xmlNode* element, xmlAttr*& tail, const xmlChar** attribute) {
  const xmlChar* local = attribute[0];
  const xmlChar* prefix = attribute[1];
  const xmlChar* value = attribute[3];
  const auto length = static_cast<int>(attribute[4] - attribute[3]);
  xmlNs* ns = nullptr;
  std::string written;  // a prefix that is not declared stays part of the name
  if (prefix != nullptr && attribute[2] != nullptr)
    ns = xmlSearchNs(element->doc, element, prefix);
  else if (prefix != nullptr)
    written.append(view(prefix)).append(":").append(view(local));
  xmlAttr* attr = xmlNewNsProp(nullptr, ns, written.empty() ? local : chars(written.c_str()), nullptr);
  if (attr == nullptr) return false;
  attr->parent = element;
  attr->doc = element->doc;
  if (tail == nullptr)
    element->properties = attr;
  else
    tail->next = attr;
  attr->prev = tail;
  tail = attr;
  xmlNode* text = xmlNewDocTextLen(element->doc, value, length);
  if (text == nullptr) return false;
  text->parent = reinterpret_cast<xmlNode*>(attr);
  attr->children = attr->last = text;
  if (xmlIsID(element->doc, element, attr)) {
    const std::string id(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
    xmlAddID(nullptr, element->doc, chars(id.c_str()), attr);
  }
  return true;
}

std::string line_of(void* context) { return "line " + std::to_string(xmlSAX2GetLineNumber(context)) + ": "; }

// Ends the parse under way with `message` unless an earlier error stands.
void refuse(xmlParserCtxtPtr ctxt, const std::string& message) {
  if (first_error.empty()) first_error = message;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// Inside an entity's text the tree builder resolves attribute prefixes
// without the declarations around the reference and drops those it does not
// find, without a word: that is a namespace error like the one it reports for
// elements there.
void check_attribute_namespaces(void* context, const xmlNode* element, int count, const xmlChar** attributes) {
  for (int i = 0; i < count; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;
    if (attribute[1] == nullptr || attribute[2] == nullptr ||
        xmlSearchNs(element->doc, const_cast<xmlNode*>(element), attribute[1]) != nullptr)
      continue;
    if (first_namespace_error.empty())
      first_namespace_error = line_of(context) + "Namespace prefix " + std::string(view(attribute[1])) + " for " +
                              std::string(view(attribute[0])) + " on " + std::string(view(element->name)) +
                              " is not defined";
    return;
  }
}

void start_element(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
                   const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  // Within an entity's text the count starts afresh; the whole tree is checked after the parse.
  if (static_cast<std::size_t>(ctxt->nodeNr) >= kMaxDepth) {
    refuse(ctxt, line_of(context) + limits::too_deep());
    return;
  }
  const int count = (ctxt->loadsubset & XML_COMPLETE_ATTRS) != 0 ? nb_attributes : nb_attributes - nb_defaulted;
  if (nb_attributes < kManyAttributes || !ctxt->replaceEntities) {
    xmlSAX2StartElementNs(context, local, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
  } else {
    xmlSAX2StartElementNs(context, local, prefix, uri, nb_namespaces, namespaces, 0, 0, nullptr);
    xmlNode* element = ctxt->node;
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return;
    xmlAttr* tail = nullptr;
    for (int i = 0; i < count; ++i) {
      if (!attach_attribute(element, tail, attributes + 5 * i)) {
        xmlStopParser(ctxt);
        ctxt->wellFormed = 0;
        return;
      }
    }
  }
  xmlNode* element = ctxt->node;
  if (ctxt->depth > 0 && element != nullptr && element->type == XML_ELEMENT_NODE)
    check_attribute_namespaces(context, element, count, attributes);
}

// Each reference in the document counts its entity's replacement text
// against the allowance of the parse (the references inside that text count
// with it); the parser also looks up each entity it declares, which is no
// reference. libxml2 replaces a reference to an external entity that it may
// not read by nothing; with refuse_external_references that fails the parse
// instead.
xmlEntityPtr get_entity(void* context, const xmlChar* name) {
  xmlEntityPtr entity = xmlSAX2GetEntity(context, name);
  if (entity == nullptr) return entity;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
    expanded = true;
    if (ctxt->depth > 0 || ctxt->instate == XML_PARSER_ENTITY_VALUE || expansion.count(ctxt->myDoc, entity))
      return entity;
    refuse(ctxt, line_of(context) + limits::expands_too_far(expansion.allowance()));
    return nullptr;
  }
  if (entity->etype != XML_EXTERNAL_GENERAL_PARSED_ENTITY || !refuse_external_references) return entity;
  refuse(ctxt, line_of(context) + "external entity reference is not expanded: " + std::string(view(name)));
  return nullptr;
}

// The events of the streaming parse under way, or null.
thread_local ElementEvents* streaming = nullptr;

// Tells the events of `element`; an allocation that fails there stops the
// parse, since no exception may pass through the parser.
bool told(bool (ElementEvents::*event)(xmlNode*), xmlNode* element) {
  try {
    return (streaming->*event)(element);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
    return false;
  }
}

void stop(xmlParserCtxtPtr ctxt) { refuse(ctxt, "parse stopped"); }

void streaming_start(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
                     const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  start_element(context, local, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
  if (ctxt->disableSAX != 0) return;
  xmlNode* element = ctxt->node;
  if (element == nullptr || element->type != XML_ELEMENT_NODE || !told(&ElementEvents::started, element)) stop(ctxt);
}

void streaming_end(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  xmlNode* element = ctxt->node;
  xmlSAX2EndElementNs(context, local, prefix, uri);
  if (element == nullptr || element->type != XML_ELEMENT_NODE || !told(&ElementEvents::ended, element)) {
    stop(ctxt);
    return;
  }
  // The element is its parent's last child: it and everything before it are
  // told. The root element keeps its place in the document.
  xmlNode* parent = element->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) parent = element;
  xmlFreeNodeList(parent->children);
  parent->children = parent->last = nullptr;
}

// The text handed to the parser piece by piece, so that it keeps no copy of
// the whole.
struct Pieces {
  std::string_view rest;
};

int read_piece(void* context, char* buffer, int length) {
  auto& pieces = *static_cast<Pieces*>(context);
  const std::size_t count = std::min(pieces.rest.size(), static_cast<std::size_t>(length));
  std::memcpy(buffer, pieces.rest.data(), count);
  pieces.rest.remove_prefix(count);
  return static_cast<int>(count);
}

void say_nothing(void*, const char*, ...) {}

// Keeps the parser's own messages (a failed allocation in the tree builder)
// off standard error on this thread while it lives; they reach record_error too.
class QuietParser {
 public:
  QuietParser() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, say_nothing);
  }
  ~QuietParser() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietParser(const QuietParser&) = delete;
  QuietParser& operator=(const QuietParser&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string failure_message() { return first_error.empty() ? "document is not well-formed" : first_error; }

error::Result<DocPtr> parse(std::string_view text, int extra_options, bool namespaces, bool self_contained = false,
                            ElementEvents* events = nullptr) {
  init_once();
  out_of_memory = false;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(error::Error::xml_parse(limits::too_large()));
  std::optional<QuietParser> quiet;
  if (self_contained) quiet.emplace();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt && self_contained) throw std::bad_alloc();
  if (!ctxt) {
    out_of_memory = true;
    return std::unexpected(error::Error::xml_parse("out of memory"));
  }
  ctxt->sax->serror = record_error;
  ctxt->sax->startElementNs = start_element;
  ctxt->sax->getEntity = get_entity;
  if (events != nullptr) {
    ctxt->sax->startElementNs = streaming_start;
    ctxt->sax->endElementNs = streaming_end;
  }
  streaming = events;
  refuse_external_references = self_contained;
  ctxt->vctxt.error = nullptr;
  ctxt->vctxt.warning = nullptr;
  first_error.clear();
  first_namespace_error.clear();
  expansion.start(text.size());
  expanded = false;
  // libxml2's own limits would cut a long text short and report success;
  // limits::EntityExpansion keeps the entity check that XML_PARSE_HUGE drops.
  const int options =
      XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_HUGE | extra_options;
  Pieces pieces{text};
  DocPtr doc(events != nullptr
                 ? xmlCtxtReadIO(ctxt.get(), read_piece, nullptr, &pieces, nullptr, nullptr, options)
                 : xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  streaming = nullptr;
  // Import reports a failed allocation as the command's failure, not the document's.
  if (self_contained && out_of_memory) throw std::bad_alloc();
  // The parser stops at a failed allocation but may still call the document well-formed.
  if (!doc || !ctxt->wellFormed || out_of_memory || (namespaces && !ctxt->nsWellFormed))
    return std::unexpected(error::Error::xml_parse(failure_message()));
  if (expanded && events == nullptr) {
    if (const xmlNode* deep = limits::first_too_deep(doc->children)) {
      // A copy of an entity's text has no line: the element holding the reference has.
      while (deep->parent != nullptr && xmlGetLineNo(deep) <= 0) deep = deep->parent;
      first_error = "line " + std::to_string(xmlGetLineNo(deep)) + ": " + limits::too_deep();
      return std::unexpected(error::Error::xml_parse(first_error));
    }
  }
  // Names inside an entity's replacement text are resolved without the
  // declarations around its reference; the parser only warns of it.
  if (self_contained && !first_namespace_error.empty()) {
    first_error = first_namespace_error;
    return std::unexpected(error::Error::xml_parse(first_error));
  }
  return doc;
}

}  // namespace

std::string parse_failure_message() { return failure_message(); }

bool parse_ran_out_of_memory() { return out_of_memory; }

error::Result<NodeListPtr> parse_content(xmlDoc* doc, std::string_view text) {
  init_once();
  out_of_memory = false;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(error::Error::xml_parse(limits::too_large()));
  if (text.empty()) return nullptr;
  // The parser reports to the thread's error handler; silenced while it runs.
  const xmlStructuredErrorFunc previous = xmlStructuredError;
  void* const previous_context = xmlStructuredErrorContext;
  first_error.clear();
  xmlSetStructuredErrorFunc(nullptr, record_error);
  // Parsed as the content of an element of its own, which goes afterwards;
  // without a DTD no entity can expand, which XML_PARSE_HUGE leaves unchecked.
  const NodePtr parent(xmlNewDocNode(doc, nullptr, chars("content"), nullptr));
  xmlNode* list = nullptr;
  const xmlParserErrors failed =
      parent ? xmlParseInNodeContext(parent.get(), text.data(), static_cast<int>(text.size()),
                                     XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_HUGE, &list)
             : XML_ERR_NO_MEMORY;
  xmlSetStructuredErrorFunc(previous_context, previous);
  out_of_memory = out_of_memory || failed == XML_ERR_NO_MEMORY;
  NodeListPtr nodes(list);
  if (failed != XML_ERR_OK) return std::unexpected(error::Error::xml_parse(failure_message()));
  if (const xmlNode* deep = limits::first_too_deep(nodes.get()))
    return std::unexpected(error::Error::xml_parse("line " + std::to_string(xmlGetLineNo(deep)) + ": " + limits::too_deep()));
  return nodes;
}

error::Result<DocPtr> parse_document(std::string_view text, int extra_options) {
  return parse(text, extra_options, false);
}

error::Result<DocPtr> parse_namespaced_document(std::string_view text, int extra_options) {
  return parse(text, extra_options, true);
}

error::Result<DocPtr> parse_self_contained_document(std::string_view text, int extra_options) {
  return parse(text, extra_options, true, true);
}

error::Result<DocPtr> parse_self_contained_streaming(std::string_view text, int extra_options, ElementEvents& events) {
  return parse(text, extra_options, true, true, &events);
}

}  // namespace korvane_xml::libxml
