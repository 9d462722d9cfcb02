// Structural diff of two versions of one XML document.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xml/error.hpp"

namespace korvane_xml::diff {

// Where a change is: segments from the root element down, each "name",
// "name[position]" or "name[@id=\"value\"]" (local names, no prefixes; a
// quote inside the value is doubled, as in an XPath string literal).
class XmlPath {
 public:
  XmlPath() = default;
  explicit XmlPath(std::vector<std::string> segments) : segments_(std::move(segments)) {}

  // A new path with `segment` appended; this one is unchanged.
  XmlPath child(std::string segment) const;
  const std::vector<std::string>& segments() const { return segments_; }
  // "/" when empty, otherwise "/" before each segment: "/a/b[2]".
  std::string to_string() const;

  friend bool operator==(const XmlPath&, const XmlPath&) = default;

 private:
  std::vector<std::string> segments_;
};

// The five kinds of change. `content` is the element serialised as XML with the
// namespace declarations it needs (empty if it cannot be serialised).
struct ElementAdded {
  XmlPath path;
  std::string content;
  friend bool operator==(const ElementAdded&, const ElementAdded&) = default;
};
struct ElementRemoved {
  XmlPath path;
  std::string content;
  friend bool operator==(const ElementRemoved&, const ElementRemoved&) = default;
};
// `path` is the element holding the attribute; `name` its local name. The old
// value is absent for an added attribute, the new one for a removed attribute.
struct AttributeChanged {
  XmlPath path;
  std::string name;
  std::optional<std::string> old_value;
  std::optional<std::string> new_value;
  friend bool operator==(const AttributeChanged&, const AttributeChanged&) = default;
};
// `path` is the element holding the text; an added text has "" as old value,
// a removed one "" as new value.
struct TextChanged {
  XmlPath path;
  std::string old_value;
  std::string new_value;
  friend bool operator==(const TextChanged&, const TextChanged&) = default;
};
struct CommentChanged {
  XmlPath path;
  std::string old_value;
  std::string new_value;
  friend bool operator==(const CommentChanged&, const CommentChanged&) = default;
};

using XmlChange = std::variant<ElementAdded, ElementRemoved, AttributeChanged, TextChanged, CommentChanged>;

struct XmlDiff {
  std::vector<XmlChange> changes;
  friend bool operator==(const XmlDiff&, const XmlDiff&) = default;
};

// Compares the root elements of two XML texts. Fails with XmlParse when either
// text is not well-formed (the old text is checked first). Nothing outside the
// root elements is compared.
error::Result<XmlDiff> diff_xml(std::string_view old_text, std::string_view new_text);

// Display forms: one change as its line(s), e.g. "  ~ /a/@x: \"1\" -> \"2\"";
// a diff as each change followed by "\n".
std::string display(const XmlChange& change);
std::string display(const XmlDiff& diff);

// JSON forms (compact): {"type":"attribute_changed","path":"/a","name":"x",
// "old":"1","new":null} and {"changes":[...]}.
std::string to_json(const XmlChange& change);
std::string to_json(const XmlDiff& diff);

// ---- The matching underneath diff_xml, on parsed trees ----

// A namespace name (empty for none) and a local name.
struct ExpandedName {
  std::string_view ns;
  std::string_view local;
  friend bool operator==(const ExpandedName&, const ExpandedName&) = default;
};

// The key under which a child is matched between two versions: an element by its
// name and unqualified `id` attribute, else by its name and ordinal among the
// like-named siblings without `id`; text, comment and processing-instruction
// nodes by their ordinal among the children of their kind. Views point into
// the tree.
struct ChildKey {
  enum class Kind { Id, Positional, Text, Comment, PI };
  Kind kind = Kind::Text;
  ExpandedName name;        // Id, Positional
  std::string id;           // Id
  std::size_t ordinal = 0;  // Positional, Text, Comment, PI

  friend bool operator==(const ChildKey&, const ChildKey&) = default;
};

struct KeyedChild {
  const xmlNode* node;
  ChildKey key;
};

// The element, text, comment and processing-instruction children of `element`
// in document order, with their keys.
std::vector<KeyedChild> key_children(const xmlNode* element);

// The path segment of `child` among the element children of `parent`.
std::string child_element_segment(const xmlNode* parent, const xmlNode* child);

// Appends to `changes` the differences between two elements of the same name
// and, recursively, their matched descendants; `path` locates the new element.
void diff_elements(const xmlNode* old_element, const xmlNode* new_element, const XmlPath& path,
                   std::vector<XmlChange>& changes);

}  // namespace korvane_xml::diff
