// Object identities: the content hash under which every object is stored and
// referenced.
#pragma once

#include <optional>
#include <string_view>

#include "repo/model/error.hpp"
#include "repo/model/object.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::hash {

using korvane_xml::hash::ContentHash;

// SHA-256 of the exclusive canonical form (without comments) of `xml`. A
// canonicalisation failure comes back as Error::Xml, the toolkit error unchanged.
error::Result<ContentHash> hash_exclusive(std::string_view xml);

struct ElementHashes {
  ContentHash exclusive;  // the element's identity
  ContentHash inclusive;  // its `inclusive_hash`
};

// Both hashes of an element's standalone XML text, parsed once. The identity
// is the SHA-256 of the exclusive canonical form with comments in which every
// prefix declared on an element of the text (the default namespace included)
// is in the InclusiveNamespaces prefix list, so comments and every carried
// declaration count; the inclusive hash that of Canonical XML 1.0 without
// comments. The identity is computed first; the first failure ends the call
// with Error::Xml.
error::Result<ElementHashes> hash_element_xml(std::string_view xml);

// SHA-256 of the content as canonical XML writes it (& < > CR escaped), so a
// text never shares an identity with markup; plain text hashes its own bytes.
ContentHash hash_text(std::string_view content);

// SHA-256 of "<!--" content "-->", so a comment never shares a text's identity.
ContentHash hash_comment(std::string_view content);

// SHA-256 of "<?target data?>", or of "<?target?>" when data is absent or empty.
ContentHash hash_pi(std::string_view target, std::optional<std::string_view> data);

// The identity of an object of each kind but Element, whose identity comes
// from its XML text (hash_element_xml).
ContentHash object_id(const object::TextObject& text);
ContentHash object_id(const object::CommentObject& comment);
ContentHash object_id(const object::PIObject& pi);
error::Result<ContentHash> object_id(const object::DocumentObject& document);
error::Result<ContentHash> object_id(const object::TreeObject& tree);
error::Result<ContentHash> object_id(const object::CommitObject& commit);
error::Result<ContentHash> object_id(const object::TagObject& tag);

}  // namespace korvane_repo::hash
