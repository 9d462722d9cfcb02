#include "xml/c14n.hpp"

#include <libxml/c14n.h>

#include "xml/libxml.hpp"

namespace korvane_xml::c14n {

namespace {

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
  return {XML_C14N_1_0, 0};
}

}  // namespace

error::Result<std::string> canonicalize_document(xmlDoc* doc, C14nMode mode) {
  const LibMode m = lib_mode(mode);
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(doc, nullptr, m.mode, nullptr, m.with_comments, &out);
  libxml::XmlCharPtr owned(out);
  if (size < 0 || out == nullptr) return std::unexpected(error::Error::canonicalization("canonicalization failed"));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

error::Result<libxml::DocPtr> parse_for_canonicalization(std::string_view xml) {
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
