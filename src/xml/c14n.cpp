/*
 * Turns XML into canonical text through libxml2 and, on request, into a hash of that text. A text
 * is parsed first, then its tree is dumped in the chosen mode while an ErrorCapture collects what
 * libxml2 reports. When the dump fails, the error message comes from that capture or from a search
 * of the tree for the namespace URI at fault.
 */
#include "xml/c14n.hpp"

#include <libxml/c14n.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>

#include <optional>

#include <fmt/format.h>

#include "xml/libxml.hpp"

namespace korvane_xml::c14n {

namespace {

constexpr std::string_view kRelativeNamespace = "relative namespace URI: {}";
constexpr std::string_view kInvalidNamespace = "namespace URI that does not parse: {}";
constexpr std::string_view kFailed = "canonicalization failed";

// libxml2 takes the algorithm and the choice about comments as two arguments, which a single
// C14nMode covers.
struct LibMode {
  int mode;
  int with_comments;
};

LibMode lib_mode(C14nMode mode) {
  switch (mode) {
    case C14nMode::Inclusive: return {XML_C14N_1_0, 0};
    case C14nMode::InclusiveWithComments: return {XML_C14N_1_0, 1};
    case C14nMode::Inclusive11: return {XML_C14N_1_1, 0};
    case C14nMode::Inclusive11WithComments: return {XML_C14N_1_1, 1};
    case C14nMode::Exclusive: return {XML_C14N_EXCLUSIVE_1_0, 0};
    case C14nMode::ExclusiveWithComments: return {XML_C14N_EXCLUSIVE_1_0, 1};
  }
  // Reached only by a value that is no enumerator. Without a default case, compilers can warn
  // about a mode that the switch lacks.
  return {XML_C14N_1_0, 0};
}

// Collects the first message libxml2 raises on this thread while it lives,
// instead of letting libxml2 print it; the previous handler comes back after.
class ErrorCapture {
 public:
  // Members are initialised before the body runs, so the old handler and its context are saved
  // before they are replaced.
  ErrorCapture() : previous_(xmlStructuredError), previous_context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(this, &ErrorCapture::record);
  }
  ~ErrorCapture() { xmlSetStructuredErrorFunc(previous_context_, previous_); }
  // libxml2 holds the address of this very object, and a copy would restore the old handler a
  // second time.
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::string& message() const { return message_; }
  int code() const { return code_; }

 private:
  static void record(void* self, xmlErrorPtr error) {
    auto* capture = static_cast<ErrorCapture*>(self);
    // Keeps the first error and drops the later ones. An error with an empty text leaves the place
    // open for the next.
    if (error == nullptr || !capture->message_.empty()) return;
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    capture->message_ = std::move(message);
    capture->code_ = error->code;
  }

  xmlStructuredErrorFunc previous_;
  void* previous_context_;
  std::string message_;
  int code_ = 0;
};

// The first declared namespace URI of the document that canonical XML refuses.
std::optional<std::string> refused_uri(const xmlDoc* doc) {
  std::vector<const xmlNode*> stack = {xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    // Only the first entry can be null, when the document has no root element.
    if (node == nullptr) continue;
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next)
      if (refuses_namespace_uri(libxml::view(ns->href))) return std::string(libxml::view(ns->href));
    // Pushed last to first, so that the first child is popped next and the search keeps document
    // order.
    for (const xmlNode* child = node->last; child != nullptr; child = child->prev)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
  return std::nullopt;
}

// The canonicaliser's message for a failure: a refused namespace URI named
// with its URI (libxml2's own text leaves it out), else its first message.
std::string failure_message(const xmlDoc* doc, const ErrorCapture& capture) {
  // The second code is a general one, so the tree search decides: if it finds no refused URI, the
  // captured message is used.
  const bool namespace_failure = capture.code() == XML_C14N_RELATIVE_NAMESPACE || capture.code() == XML_ERR_INTERNAL_ERROR;
  if (auto uri = namespace_failure ? refused_uri(doc) : std::nullopt) {
    // refused_uri does not say which reason applied, so the URI is parsed again: `a/b` parses but
    // has no scheme, and is reported as relative.
    xmlURIPtr parsed = xmlParseURI(uri->c_str());
    const bool parses = parsed != nullptr;
    xmlFreeURI(parsed);
    return parses ? fmt::format(kRelativeNamespace, *uri) : fmt::format(kInvalidNamespace, *uri);
  }
  return capture.message().empty() ? std::string(kFailed) : capture.message();
}

}  // namespace

bool refuses_namespace_uri(std::string_view uri) {
  // An empty URI is how `xmlns=""` takes the default namespace away, so it is not refused as
  // relative.
  if (uri.empty()) return false;
  const std::string text(uri);
  xmlURIPtr parsed = xmlParseURI(text.c_str());
  // A failed parse gives null, which is tested before `scheme` is read and which xmlFreeURI
  // accepts.
  const bool refused = parsed == nullptr || parsed->scheme == nullptr || *parsed->scheme == 0;
  xmlFreeURI(parsed);
  return refused;
}

error::Result<std::string> canonicalize_document(xmlDoc* doc, C14nMode mode,
                                                 const std::vector<std::string>& inclusive_prefixes) {
  const LibMode m = lib_mode(mode);
  std::vector<xmlChar*> prefixes;
  for (const std::string& prefix : inclusive_prefixes)
    prefixes.push_back(const_cast<xmlChar*>(libxml::chars(prefix.empty() ? "#default" : prefix.c_str())));
  // libxml2 reads the list up to a null pointer. The other entries point to strings that live
  // through the call.
  prefixes.push_back(nullptr);
  xmlChar* out = nullptr;
  int size = -1;
  std::string failure;
  {
    const ErrorCapture capture;
    size = xmlC14NDocDumpMemory(doc, nullptr, m.mode, inclusive_prefixes.empty() ? nullptr : prefixes.data(),
                                m.with_comments, &out);
    // Runs inside the block because the message is read from `capture`.
    if (size < 0 || out == nullptr) failure = failure_message(doc, capture);
  }
  // Takes ownership before either return, so that the buffer is freed on failure too.
  libxml::XmlCharPtr owned(out);
  // failure_message falls back to a fixed text, so an empty `failure` means that the dump
  // succeeded.
  if (!failure.empty()) return std::unexpected(error::Error::canonicalization(std::move(failure)));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

error::Result<libxml::DocPtr> parse_for_canonicalization(std::string_view xml) {
  // Adds the default attributes declared in the DTD, which canonical XML includes in its output.
  auto doc = libxml::parse_document(xml, XML_PARSE_DTDATTR);
  if (!doc) return std::unexpected(error::Error::canonicalization("XML parsing error: " + doc.error().message()));
  return doc;
}

error::Result<std::string> canonicalize(std::string_view xml, C14nMode mode) {
  auto doc = parse_for_canonicalization(xml);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return canonicalize_document(doc->get(), mode);
}

error::Result<hash::ContentHash> canonicalize_and_hash(std::string_view xml, C14nMode mode) {
  auto text = canonicalize(xml, mode);
  if (!text) return std::unexpected(std::move(text.error()));
  return hash::ContentHash::from_canonical(*text);
}

}  // namespace korvane_xml::c14n
