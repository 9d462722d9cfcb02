/*
 * Compares two XML texts and lists the changes from the old one to the new. Children are paired by
 * key rather than aligned as sequences: key_children derives the key from an `id` or from the
 * place among similar siblings. A stack of Level objects drives the walk, in which new children
 * are compared with their old partners or treated as added, and old children left without a
 * partner are handled when their level ends. One OpenPath serves the whole walk, so a push needs
 * its pop. Keyed children point into the parsed trees, which must outlive the comparison.
 */
#include "xml/diff.hpp"

#include <libxml/parser.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "xml/libxml.hpp"
#include "xml/libxml_tree.hpp"

namespace korvane_xml::diff {

namespace {

using libxml::view;

// The factor makes the hash depend on which string is the namespace; a plain sum would give a
// swapped pair the same hash.
struct ExpandedNameHash {
  std::size_t operator()(const ExpandedName& name) const {
    const std::hash<std::string_view> h;
    return h(name.ns) * 31 + h(name.local);
  }
};

// Mixes in the fields that key_children sets. Those that a kind does not use keep their defaults,
// so equal keys still hash alike.
struct ChildKeyHash {
  std::size_t operator()(const ChildKey& key) const {
    std::size_t seed = static_cast<std::size_t>(key.kind);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(ExpandedNameHash{}(key.name));
    mix(std::hash<std::string>{}(key.id));
    mix(key.ordinal);
    return seed;
  }
};

// The prefix plays no part: `a:x` and `b:x` are the same name when both prefixes are bound to one
// URI. An element in no namespace gets an empty `ns`.
ExpandedName expanded_name(const xmlNode* node) {
  return {node->ns ? view(node->ns->href) : std::string_view(), view(node->name)};
}

ExpandedName expanded_name(const xmlAttr* attr) {
  return {attr->ns ? view(attr->ns->href) : std::string_view(), view(attr->name)};
}

// A lone text node is copied directly. An attribute with no child or with several, as around an
// entity reference, goes through xmlNodeGetContent, whose buffer has to be freed.
std::string attribute_value(const xmlAttr* attr) {
  const xmlNode* text = attr->children;
  if (text != nullptr && text->next == nullptr && text->type == XML_TEXT_NODE) return std::string(view(text->content));
  const libxml::XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attr)));
  return std::string(view(value.get()));
}

// The unqualified `id` attribute (xml:id and other namespaced ids do not count).
const xmlAttr* find_id(const xmlNode* element) {
  for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns == nullptr && view(attr->name) == "id") return attr;
  }
  return nullptr;
}

using AttributeIndex = std::unordered_map<ExpandedName, const xmlAttr*, ExpandedNameHash>;

// The element's attributes by expanded name (the first of a repeated name).
AttributeIndex index_attributes(const xmlNode* element) {
  AttributeIndex index;
  for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
    index.try_emplace(expanded_name(attr), attr);
  return index;
}

const xmlAttr* find_attribute(const AttributeIndex& index, const ExpandedName& name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// An XPath string literal: the value in double quotes, each quote doubled, so
// that a path reads back unambiguously.
std::string xpath_literal(std::string_view value) {
  // For example, `a"b` becomes `"a""b"`.
  std::string out = "\"";
  for (const char c : value) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// "name[@id=\"v\"]" with an id; "name[position]" among two or more like-named
// siblings; "name" otherwise.
std::string segment(const xmlNode* element, std::size_t position, std::size_t like_named) {
  std::string out(view(element->name));
  // An id wins over the position, so this segment stays the same when siblings are added or
  // reordered.
  if (const xmlAttr* id = find_id(element)) return out + "[@id=" + xpath_literal(attribute_value(id)) + "]";
  if (like_named >= 2) out += "[" + std::to_string(position) + "]";
  return out;
}

// Segments of all element children of `parent`, in document order, in one pass
// over the siblings rather than one per child.
std::vector<std::string> element_child_segments(const xmlNode* parent) {
  std::unordered_map<ExpandedName, std::size_t, ExpandedNameHash> totals;
  // The totals must be complete before the first segment is made: for the children a, b, a the
  // result is `a[1]`, `b`, `a[2]`, and the first `a` needs its number because another one follows.
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) ++totals[expanded_name(c)];
  }
  std::unordered_map<ExpandedName, std::size_t, ExpandedNameHash> seen;
  std::vector<std::string> segments;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const ExpandedName name = expanded_name(c);
    segments.push_back(segment(c, ++seen[name], totals[name]));
  }
  return segments;
}

// The element as XML with the namespace declarations its names need, including
// those declared on ancestors; "" when it cannot be serialised.
std::string serialize_element(const xmlNode* element) {
  const libxml::DocPtr doc = libxml::standalone_copy(element);
  if (!doc) return {};
  // The document frees this string together with itself, so it must come from libxml2's allocator.
  doc->encoding = xmlStrdup(libxml::chars("UTF-8"));  // keeps non-ASCII text as is
  return libxml::save_utf8(xmlDocGetRootElement(doc.get())).value_or(std::string());
}

// Tests for the four white space characters of XML alone; U+00A0, for one, counts as content.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool is_text(const xmlNode* node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

// The path of the elements being compared, one segment per open element: it
// grows and shrinks as the walk goes down and up, and each change takes a copy.
using OpenPath = std::vector<std::string>;

// Names a child that the walk does not enter, and leaves `path` as it was.
XmlPath child_path(OpenPath& path, const std::string& segment) {
  path.push_back(segment);
  XmlPath out(path);
  path.pop_back();
  return out;
}

// The first pass reports removed and changed attributes in old order, the second the added ones in
// new order. Going from `a="1" b="2"` to `b="3" c="4"` gives `a` without a new value, `b` from 2
// to 3, and `c` without an old value. Matching by expanded name makes a mere change of order or
// prefix no change.
void diff_attributes(const xmlNode* old_element, const xmlNode* new_element, const OpenPath& path,
                     std::vector<XmlChange>& changes) {
  const auto at = [&path] { return XmlPath(path); };
  const AttributeIndex old_index = index_attributes(old_element);
  const AttributeIndex new_index = index_attributes(new_element);
  for (const xmlAttr* old_attr = old_element->properties; old_attr != nullptr; old_attr = old_attr->next) {
    const xmlAttr* new_attr = find_attribute(new_index, expanded_name(old_attr));
    std::string old_value = attribute_value(old_attr);
    if (new_attr == nullptr) {
      changes.push_back(AttributeChanged{at(), std::string(view(old_attr->name)), std::move(old_value), std::nullopt});
      continue;
    }
    std::string new_value = attribute_value(new_attr);
    if (old_value != new_value)
      changes.push_back(AttributeChanged{at(), std::string(view(old_attr->name)), std::move(old_value), std::move(new_value)});
  }
  for (const xmlAttr* new_attr = new_element->properties; new_attr != nullptr; new_attr = new_attr->next) {
    if (find_attribute(old_index, expanded_name(new_attr)) == nullptr)
      changes.push_back(AttributeChanged{at(), std::string(view(new_attr->name)), std::nullopt, attribute_value(new_attr)});
  }
}

// Compares two text or comment children under the same key.
void diff_leaves(const xmlNode* old_child, const xmlNode* new_child, const OpenPath& path,
                 std::vector<XmlChange>& changes) {
  const auto at = [&path] { return XmlPath(path); };
  // Text and CDATA count as one kind here. Processing instructions can be paired as well, but they
  // match neither branch and yield no change.
  if (is_text(old_child) && is_text(new_child)) {
    if (view(old_child->content) != view(new_child->content))
      changes.push_back(TextChanged{at(), std::string(view(old_child->content)), std::string(view(new_child->content))});
  } else if (old_child->type == XML_COMMENT_NODE && new_child->type == XML_COMMENT_NODE) {
    if (view(old_child->content) != view(new_child->content))
      changes.push_back(CommentChanged{at(), std::string(view(old_child->content)), std::string(view(new_child->content))});
  }
}

// A root has no sibling elements, so its segment is the name alone or the name with its id.
XmlPath root_path(const xmlNode* root) { return XmlPath({segment(root, 1, 1)}); }

}  // namespace

XmlPath XmlPath::child(std::string segment) const {
  XmlPath out = *this;
  out.segments_.push_back(std::move(segment));
  return out;
}

std::string XmlPath::to_string() const {
  // The segments "a" and "b[2]" give "/a/b[2]"; no segments give "/".
  if (segments_.empty()) return "/";
  std::string out;
  for (const std::string& s : segments_) (out += '/') += s;
  return out;
}

// Ordinals start at 0 and are counted per name for elements without an id, and per kind for the
// other nodes. The children `<a/>`, text, `<a id="x"/>`, `<a/>`, text get the keys Positional 0,
// Text 0, Id "x", Positional 1 and Text 1, so an element with an id does not shift the ordinals of
// its siblings.
std::vector<KeyedChild> key_children(const xmlNode* element) {
  std::unordered_map<ExpandedName, std::size_t, ExpandedNameHash> positional;
  std::size_t texts = 0;
  std::size_t comments = 0;
  std::size_t pis = 0;
  std::vector<KeyedChild> out;
  for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
    ChildKey key;
    if (c->type == XML_ELEMENT_NODE) {
      key.name = expanded_name(c);
      if (const xmlAttr* id = find_id(c)) {
        key.kind = ChildKey::Kind::Id;
        key.id = attribute_value(id);
      } else {
        key.kind = ChildKey::Kind::Positional;
        key.ordinal = positional[key.name]++;
      }
    } else if (is_text(c)) {
      key.kind = ChildKey::Kind::Text;
      key.ordinal = texts++;
    } else if (c->type == XML_COMMENT_NODE) {
      key.kind = ChildKey::Kind::Comment;
      key.ordinal = comments++;
    } else if (c->type == XML_PI_NODE) {
      key.kind = ChildKey::Kind::PI;
      key.ordinal = pis++;
    } else {
      // Other nodes, such as entity references, get no key and take no part in the comparison.
      continue;
    }
    out.push_back({c, std::move(key)});
  }
  return out;
}

// Gives the same segment as element_child_segments, but walks the siblings on every call, so it
// suits a single lookup. `child` must be an element child of `parent`, or the position stays 0.
std::string child_element_segment(const xmlNode* parent, const xmlNode* child) {
  const ExpandedName name = expanded_name(child);
  std::size_t position = 0;
  std::size_t like_named = 0;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || expanded_name(c) != name) continue;
    ++like_named;
    if (c == child) position = like_named;
  }
  return segment(child, position, like_named);
}

namespace {

// An old and a new element of the same key whose children are being compared.
struct Level {
  const xmlNode* old_element;
  std::vector<KeyedChild> old_children;
  std::vector<KeyedChild> new_children;
  std::unordered_map<ChildKey, const xmlNode*, ChildKeyHash> old_by_key;
  // Holds the old keys that a new child has claimed; diff_removed handles the rest.
  std::unordered_set<ChildKey, ChildKeyHash> matched;
  std::vector<std::string> new_segments;
  std::size_t next = 0;           // in new_children
  std::size_t element_index = 0;  // new_children[next] among the element children

  // `old_by_key` and `matched` take their initial bucket count from `old_children`, so that member
  // must stay declared before them.
  Level(const xmlNode* old_element, const xmlNode* new_element)
      : old_element(old_element),
        old_children(key_children(old_element)),
        new_children(key_children(new_element)),
        old_by_key(old_children.size()),
        matched(old_children.size()),
        new_segments(element_child_segments(new_element)) {
    // Where old siblings share an id, the last of them stands for the key.
    for (const KeyedChild& c : old_children) old_by_key.insert_or_assign(c.key, c.node);
  }
};

// The old children that no new child matched: removed.
void diff_removed(const Level& level, OpenPath& path, std::vector<XmlChange>& changes) {
  std::vector<std::string> old_segments;  // made when the first element is removed
  std::size_t element_index = 0;
  for (const KeyedChild& c : level.old_children) {
    const bool is_element = c.node->type == XML_ELEMENT_NODE;
    // Counted before the test for a match, since `old_segments` has an entry for matched elements
    // too.
    const std::size_t index = is_element ? element_index++ : 0;
    if (level.matched.contains(c.key)) continue;
    if (is_element) {
      // The element at hand guarantees at least one segment, so the list is filled only once. Its
      // numbers are those of the old siblings, while `path` above them names the new parent.
      if (old_segments.empty()) old_segments = element_child_segments(level.old_element);
      changes.push_back(ElementRemoved{child_path(path, old_segments[index]), serialize_element(c.node)});
    } else if (is_text(c.node) && !is_blank(view(c.node->content))) {
      // Text of white space alone is left out, so that removing an element does not also report
      // the indentation around it.
      changes.push_back(TextChanged{XmlPath(path), std::string(view(c.node->content)), ""});
    }
  }
}

// Depth first without recursion, so that deep nesting needs no stack; `path`
// locates the new element and ends as it began.
void compare_elements(const xmlNode* old_element, const xmlNode* new_element, OpenPath& path,
                      std::vector<XmlChange>& changes) {
  std::vector<Level> open;
  const auto enter = [&](const xmlNode* old_child, const xmlNode* new_child) {
    // `path` must already end with the segment of the element entered, because its attribute
    // changes are reported there.
    diff_attributes(old_child, new_child, path, changes);
    open.emplace_back(old_child, new_child);
  };
  enter(old_element, new_element);
  while (!open.empty()) {
    Level& level = open.back();
    // Only now have all new children had their chance to match, so what is missing from `matched`
    // is really gone.
    if (level.next == level.new_children.size()) {
      diff_removed(level, path, changes);
      open.pop_back();
      // Drops the segment pushed before this level was entered. The outermost one came from the
      // caller and stays.
      if (!open.empty()) path.pop_back();
      continue;
    }
    const KeyedChild& c = level.new_children[level.next++];
    const bool is_element = c.node->type == XML_ELEMENT_NODE;
    // Moves on for each element child, matched or not, to keep in step with `new_segments`.
    const std::string* seg = is_element ? &level.new_segments[level.element_index++] : nullptr;
    const auto old = level.old_by_key.find(c.key);
    if (old != level.old_by_key.end()) {
      level.matched.insert(c.key);
      if (!is_element) {
        diff_leaves(old->second, c.node, path, changes);
        continue;
      }
      // Copied before enter is called, because `seg` points into a level and the levels may move
      // when `open` grows.
      path.push_back(*seg);
      enter(old->second, c.node);  // `level` is not used past this
    } else if (is_element) {
      // The whole subtree goes into this one change, and nothing below it is visited.
      changes.push_back(ElementAdded{child_path(path, *seg), serialize_element(c.node)});
    } else if (is_text(c.node) && !is_blank(view(c.node->content))) {
      changes.push_back(TextChanged{XmlPath(path), "", std::string(view(c.node->content))});
    }
  }
}

}  // namespace

void diff_elements(const xmlNode* old_element, const xmlNode* new_element, const XmlPath& path,
                   std::vector<XmlChange>& changes) {
  // The walk changes its path as it goes, so it works on a copy of the caller's.
  OpenPath open = path.segments();
  compare_elements(old_element, new_element, open, changes);
}

error::Result<XmlDiff> diff_xml(std::string_view old_text, std::string_view new_text) {
  // CDATA sections become ordinary text, merged with the text around them.
  auto old_doc = libxml::parse_document(old_text, XML_PARSE_NOCDATA);
  if (!old_doc) return std::unexpected(std::move(old_doc.error()));
  auto new_doc = libxml::parse_document(new_text, XML_PARSE_NOCDATA);
  if (!new_doc) return std::unexpected(std::move(new_doc.error()));

  const xmlNode* old_root = xmlDocGetRootElement(old_doc->get());
  const xmlNode* new_root = xmlDocGetRootElement(new_doc->get());
  if (old_root == nullptr || new_root == nullptr) return std::unexpected(error::Error::xml_parse("no root element"));

  XmlDiff diff;
  const XmlPath path = root_path(new_root);
  // The name alone decides: roots with different ids are still compared, and the id then shows up
  // as a changed attribute.
  if (expanded_name(old_root) == expanded_name(new_root)) {
    diff_elements(old_root, new_root, path, diff.changes);
  } else {
    // Both changes carry the path of the new root: `<a/>` replaced by `<b/>` is reported as
    // removed and added at "/b".
    diff.changes.push_back(ElementRemoved{path, serialize_element(old_root)});
    diff.changes.push_back(ElementAdded{path, serialize_element(new_root)});
  }
  return diff;
}

}  // namespace korvane_xml::diff
