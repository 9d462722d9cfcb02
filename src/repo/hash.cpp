/*
 * Computes content hashes from canonical XML text. Whole XML documents are parsed and
 * canonicalised, whereas text, comment and processing-instruction forms are assembled directly as
 * strings. That is why the object_id overloads for those three return a plain hash, while the ones
 * that serialise with to_xml return a Result that carries parse or canonicalisation errors.
 */
#include "repo/hash.hpp"

#include <string>

#include "repo/xml_escape.hpp"
#include "xml/c14n.hpp"

namespace korvane_repo::hash {

namespace {

using korvane_xml::c14n::C14nMode;

// Borrows the document; the caller's owner must outlive the call.
error::Result<ContentHash> hash_canonical(xmlDoc* doc, C14nMode mode) {
  auto text = korvane_xml::c14n::canonicalize_document(doc, mode);
  if (!text) return std::unexpected(error::Error::xml(std::move(text.error())));
  return ContentHash::from_canonical(*text);
}

}  // namespace

error::Result<ContentHash> hash_exclusive(std::string_view xml) {
  auto doc = korvane_xml::c14n::parse_for_canonicalization(xml);
  if (!doc) return std::unexpected(error::Error::xml(std::move(doc.error())));
  return hash_canonical(doc->get(), C14nMode::Exclusive);
}

error::Result<ElementHashes> hash_element_xml(std::string_view xml) {
  auto doc = korvane_xml::c14n::parse_for_canonicalization(xml);
  if (!doc) return std::unexpected(error::Error::xml(std::move(doc.error())));
  // Both forms come from one parse, and a failure of either gives an error with no partial result.
  auto exclusive = hash_canonical(doc->get(), C14nMode::Exclusive);
  if (!exclusive) return std::unexpected(std::move(exclusive.error()));
  auto inclusive = hash_canonical(doc->get(), C14nMode::Inclusive);
  if (!inclusive) return std::unexpected(std::move(inclusive.error()));
  return ElementHashes{*exclusive, *inclusive};
}

ContentHash hash_text(std::string_view content) {
  std::string form;
  // A lower bound: escaping can lengthen the text, and the string then grows.
  form.reserve(content.size());
  xml_escape::append_text(form, content);
  return ContentHash::from_canonical(form);
}

ContentHash hash_comment(std::string_view content) {
  std::string form;
  // 7 is the four characters of the opening delimiter plus the three of the closing one.
  form.reserve(content.size() + 7);
  form.append("<!--").append(content).append("-->");
  return ContentHash::from_canonical(form);
}

ContentHash hash_pi(std::string_view target, std::optional<std::string_view> data) {
  std::string form = "<?";
  form.append(target);
  // Absent and empty data give the same form, with no space after the target, and so the same
  // hash.
  if (data && !data->empty()) form.append(" ").append(*data);
  form.append("?>");
  return ContentHash::from_canonical(form);
}

ContentHash object_id(const object::TextObject& text) { return hash_text(text.content); }
ContentHash object_id(const object::CommentObject& comment) { return hash_comment(comment.content); }
ContentHash object_id(const object::PIObject& pi) { return hash_pi(pi.target, pi.data); }
error::Result<ContentHash> object_id(const object::DocumentObject& document) { return hash_exclusive(document.to_xml()); }
error::Result<ContentHash> object_id(const object::TreeObject& tree) { return hash_exclusive(tree.to_xml()); }
error::Result<ContentHash> object_id(const object::CommitObject& commit) { return hash_exclusive(commit.to_xml()); }
error::Result<ContentHash> object_id(const object::TagObject& tag) { return hash_exclusive(tag.to_xml()); }

}  // namespace korvane_repo::hash
