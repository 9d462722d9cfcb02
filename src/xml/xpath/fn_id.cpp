// fn:id, fn:element-with-id and fn:idref over the attributes a document
// declares as IDs (its DTD, xml:id) and as IDREF/IDREFS (its DTD).
#include <libxml/parser.h>
#include <libxml/valid.h>

#include <set>
#include <string>
#include <vector>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Finds the elements whose ID attributes, or the attributes whose IDREF tokens, match a set of
// requested names. Both searches build the set first, then settle which document to search, then
// walk its elements and classify each attribute as an ID, a reference or neither. The document is
// checked even when no usable name was given, so a node outside a document fails either way.
// Results come out in the order of the walk, which is document order.
enum class AttrType { Other, Id, Refs };

const xmlAttribute* declaration(const xmlAttr* a) {
  const xmlDoc* doc = a->doc;
  const xmlNode* owner = a->parent;
  if (!doc || !doc->intSubset || !owner) return nullptr;
  // Declarations are looked up by the element name as written, so the prefix is put back in front:
  // p with prefix x is looked up as "x:p".
  std::string element(local_name(owner));
  if (std::string_view prefix = node_prefix(owner); !prefix.empty()) element = std::string(prefix) + ":" + element;
  const xmlChar* prefix = a->ns ? a->ns->prefix : nullptr;
  return xmlGetDtdQAttrDesc(doc->intSubset, reinterpret_cast<const xmlChar*>(element.c_str()), a->name, prefix);
}

AttrType attribute_type(const xmlAttr* a) {
  if (a->atype == XML_ATTRIBUTE_ID) return AttrType::Id;
  const auto* node = reinterpret_cast<const xmlNode*>(a);
  // xml:id counts as an ID without any declaration, so this test comes before the DTD lookup.
  if (namespace_uri(node) == ns::kXml && local_name(node) == "id") return AttrType::Id;
  const xmlAttribute* decl = declaration(a);
  if (!decl) return AttrType::Other;
  if (decl->atype == XML_ATTRIBUTE_ID) return AttrType::Id;
  if (decl->atype == XML_ATTRIBUTE_IDREF || decl->atype == XML_ATTRIBUTE_IDREFS) return AttrType::Refs;
  return AttrType::Other;
}

std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && utf8::is_xml_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !utf8::is_xml_space(s[i])) ++i;
    // Runs of white space give no empty tokens: " a  b " yields "a" and "b".
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The IDs asked for: every whitespace-separated NCName of the strings.
std::set<std::string> wanted_ids(const Sequence& s) {
  std::set<std::string> out;
  for (const auto& a : atomize(s)) {
    if (!is_string_like(a.type()))
      fail("XPTY0004", "expected xs:string values, got xs:" + std::string(type_name(a.type())));
    for (auto& t : tokens(a.s()))
      if (xmlValidateNCName(reinterpret_cast<const xmlChar*>(t.c_str()), 0) == 0) out.insert(std::move(t));
  }
  return out;
}

// The document node of the tree the target node is in (FODC0001 otherwise).
xmlNode* document_of(CallContext& cx, Args& a) {
  xmlNode* n = a.size() > 1 ? opt_node(a[1]) : context_node(cx);
  if (!n) fail("XPTY0004", "expected a node");
  xmlNode* root = root_of(n);
  if (!is_document(root)) fail("FODC0001", "the node is not in a tree rooted at a document node");
  return root;
}

template <typename Visit>
void for_each_attribute(xmlNode* root, Visit visit) {
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (is_element(n))
      for (xmlNode* at = first_attribute(n); at; at = at->next) visit(reinterpret_cast<xmlAttr*>(at));
    std::vector<xmlNode*> kids;
    for (xmlNode* c = first_child(n); c; c = next_sibling(c))
      if (is_element(c)) kids.push_back(c);
    // The last child goes in first, so the first child is popped next and its subtree is finished
    // before its siblings. The explicit stack keeps deep documents off the call stack.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

Sequence fn_id(CallContext& cx, Args& a) {
  std::set<std::string> wanted = wanted_ids(a[0]);
  xmlNode* root = document_of(cx, a);
  Sequence out;
  if (wanted.empty()) return out;
  std::set<std::string> found;
  for_each_attribute(root, [&](xmlAttr* at) {
    if (attribute_type(at) != AttrType::Id) return;
    std::string value = collapse_whitespace(node_string_value(reinterpret_cast<xmlNode*>(at)));
    // The first attribute carrying an ID wins; a later one with the same value is dropped.
    if (!wanted.contains(value) || !found.insert(value).second) return;
    // An element with two matching ID attributes is listed once. Its attributes are visited one
    // after another, so comparing with the last result is enough.
    if (out.empty() || out.back().node() != at->parent) out.emplace_back(at->parent);
  });
  return out;
}

Sequence fn_idref(CallContext& cx, Args& a) {
  std::set<std::string> wanted = wanted_ids(a[0]);
  xmlNode* root = document_of(cx, a);
  Sequence out;
  if (wanted.empty()) return out;
  for_each_attribute(root, [&](xmlAttr* at) {
    if (attribute_type(at) != AttrType::Refs) return;
    for (const auto& t : tokens(node_string_value(reinterpret_cast<xmlNode*>(at))))
      if (wanted.contains(t)) {
        // One match is enough: with "a b" in the attribute and both wanted, going on would list it
        // twice.
        out.emplace_back(reinterpret_cast<xmlNode*>(at));
        return;
      }
  });
  return out;
}

}  // namespace

void add_id_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "id", 1, 2, fn_id, true},
      {fn, "element-with-id", 1, 2, fn_id, true},
      {fn, "idref", 1, 2, fn_idref, true},
  });
}

}  // namespace korvane_xml::xpath
