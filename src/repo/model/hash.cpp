/*
 * Computes content hashes by bringing each object to a canonical form and hashing those bytes.
 * Text, comments and processing instructions have their form assembled directly and cannot report
 * an error. Documents, trees, commits and tags are written as XML, parsed and canonicalised, and a
 * failure in parsing or canonicalising comes back as an Xml error.
 */
#include "repo/model/hash.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "repo/model/xml_escape.hpp"
#include "xml/c14n.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::hash {

namespace {

using korvane_xml::c14n::C14nMode;

error::Result<ContentHash> hash_canonical(xmlDoc* doc, C14nMode mode, const std::vector<std::string>& prefixes = {}) {
  auto text = korvane_xml::c14n::canonicalize_document(doc, mode, prefixes);
  if (!text) return std::unexpected(error::Error::xml(std::move(text.error())));
  return ContentHash::from_canonical(*text);
}

// Every prefix declared on an element of the document, "" for the default.
std::vector<std::string> declared_prefixes(const xmlDoc* doc) {
  std::vector<std::string> out;
  // An explicit stack instead of recursion, so deep nesting does not use up the call stack.
  std::vector<const xmlNode*> stack = {xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
      const std::string prefix(korvane_xml::libxml::view(ns->prefix));
      // Keeps each prefix once, however many elements declare it.
      if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(prefix);
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
  return out;
}

}  // namespace

// Passes no prefix list, so a declaration that no element or attribute name uses does not affect
// the hash.
error::Result<ContentHash> hash_exclusive(std::string_view xml) {
  auto doc = korvane_xml::c14n::parse_for_canonicalization(xml);
  if (!doc) return std::unexpected(error::Error::xml(std::move(doc.error())));
  return hash_canonical(doc->get(), C14nMode::Exclusive);
}

error::Result<ElementHashes> hash_element_xml(std::string_view xml) {
  auto doc = korvane_xml::c14n::parse_for_canonicalization(xml);
  if (!doc) return std::unexpected(error::Error::xml(std::move(doc.error())));
  // Plain exclusive form would drop p from <a xmlns:p="u"/>, as no name uses it; listing every
  // declared prefix makes such declarations count in the identity.
  auto exclusive = hash_canonical(doc->get(), C14nMode::ExclusiveWithComments, declared_prefixes(doc->get()));
  if (!exclusive) return std::unexpected(std::move(exclusive.error()));
  // Needs no prefix list, since inclusive form writes unused declarations too. Both hashes come
  // from the same parsed document.
  auto inclusive = hash_canonical(doc->get(), C14nMode::Inclusive);
  if (!inclusive) return std::unexpected(std::move(inclusive.error()));
  return ElementHashes{*exclusive, *inclusive};
}

ContentHash hash_text(std::string_view content) {
  std::string form;
  // Only a starting size: escaping can make the form longer than the content.
  form.reserve(content.size());
  xml_escape::append_text(form, content);
  return ContentHash::from_canonical(form);
}

ContentHash hash_comment(std::string_view content) {
  std::string form;
  // The 7 extra bytes are the four of the opening mark and the three of the closing one.
  form.reserve(content.size() + 7);
  form.append("<!--").append(content).append("-->");
  return ContentHash::from_canonical(form);
}

ContentHash hash_pi(std::string_view target, std::optional<std::string_view> data) {
  std::string form = "<?";
  form.append(target);
  // Absent and empty data give the same hash: target t yields <?t?> either way, while data x
  // yields <?t x?>.
  if (data && !data->empty()) form.append(" ").append(*data);
  form.append("?>");
  return ContentHash::from_canonical(form);
}

ContentHash object_id(const object::TextObject& text) { return hash_text(text.content); }
ContentHash object_id(const object::CommentObject& comment) { return hash_comment(comment.content); }
ContentHash object_id(const object::PIObject& pi) { return hash_pi(pi.target, pi.data); }
// From here on the identity is that of the object's XML, so what to_xml() writes decides the id,
// and changing it can change the ids of existing objects.
error::Result<ContentHash> object_id(const object::DocumentObject& document) { return hash_exclusive(document.to_xml()); }
error::Result<ContentHash> object_id(const object::TreeObject& tree) { return hash_exclusive(tree.to_xml()); }
error::Result<ContentHash> object_id(const object::CommitObject& commit) { return hash_exclusive(commit.to_xml()); }
error::Result<ContentHash> object_id(const object::TagObject& tag) { return hash_exclusive(tag.to_xml()); }

}  // namespace korvane_repo::hash
