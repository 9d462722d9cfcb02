#include "xml/libxml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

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

void record_error(void*, xmlErrorPtr error) {
  if (!first_error.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  first_error = "line " + std::to_string(error->line) + ": " + message;
}

struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string failure_message() { return first_error.empty() ? "document is not well-formed" : first_error; }

error::Result<DocPtr> parse(std::string_view text, int extra_options, bool namespaces) {
  init_once();
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(error::Error::xml_parse("document too large"));
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return std::unexpected(error::Error::xml_parse("out of memory"));
  ctxt->sax->serror = record_error;
  ctxt->vctxt.error = nullptr;
  ctxt->vctxt.warning = nullptr;
  first_error.clear();
  const int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | extra_options;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  if (!doc || !ctxt->wellFormed || (namespaces && !ctxt->nsWellFormed))
    return std::unexpected(error::Error::xml_parse(failure_message()));
  return doc;
}

}  // namespace

std::string parse_failure_message() { return failure_message(); }

error::Result<DocPtr> parse_document(std::string_view text, int extra_options) {
  return parse(text, extra_options, false);
}

error::Result<DocPtr> parse_namespaced_document(std::string_view text, int extra_options) {
  return parse(text, extra_options, true);
}

}  // namespace korvane_xml::libxml
