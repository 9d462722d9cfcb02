// Rules that turn XML Schema constructs into RELAX NG Compact body items. They
// never fail: unknown constructs, types and groups are dropped or fall back to
// "text" or "empty".
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/rnc/model.hpp"
#include "xml/rnc/xsd.hpp"

namespace korvane_xml::rnc::convert {

using NodeTable = std::unordered_map<TypeKey, const xmlNode*, TypeKeyHash>;
using KeySet = std::unordered_set<TypeKey, TypeKeyHash>;
using Items = std::vector<model::RncBodyItem>;

struct ResolvedType {
  const xmlNode* complex = nullptr;
  const xmlNode* simple = nullptr;
};

// The emission context. The driver fills the tables from all schema files
// before asking for a body; the rules change only the recursion guards, which
// are empty again when a top-level call returns.
struct Ctx {
  NodeTable complex_types;  // top-level named complexType, keyed by its file's prefix
  NodeTable simple_types;   // top-level named simpleType
  NodeTable attr_groups;    // top-level attributeGroup holding at least one attribute
  KeySet named;             // complex types written as named patterns
  KeySet emitted;           // named patterns the driver has written
  KeySet expanding;         // complex types being expanded now
  KeySet expanding_groups;  // attribute groups being expanded now
  // The definitions being expanded now: one definition can be reached under
  // several keys ("x:T" falls back to the current prefix when x has no T).
  std::unordered_set<const xmlNode*> expanding_nodes;
  // Bodies and attribute groups being emitted now, one inside the other.
  // Deeper than kMaxNesting a rule adds nothing and sets `too_deep`, so that
  // the driver refuses the schema instead of running out of stack.
  static constexpr std::size_t kMaxNesting = 256;
  std::size_t nesting = 0;
  bool too_deep = false;

  // Body of a complexType definition: attributes first, then content.
  Items emit_body(const xmlNode* node, std::string_view prefix);
  // Attribute items of the attribute and attributeGroup children of `node`.
  Items emit_attrs(const xmlNode* node, std::string_view prefix);
  // Particle items of the element, sequence, choice and any children of `node`.
  Items emit_children(const xmlNode* node, std::string_view prefix);
  // One element declaration.
  model::RncBodyItem emit_child(const xmlNode* node, std::string_view prefix);
  // emit_body of the complex type `type_node`, with `key` and the node marked
  // as being expanded meanwhile; nothing when either is being expanded already.
  Items expand_type(const TypeKey& key, const xmlNode* type_node, std::string_view prefix);
  // True when `key` or `type_node` is being expanded.
  bool is_expanding(const TypeKey& key, const xmlNode* type_node) const;

  // The complex and simple type a type value names, each tried as written and
  // then with `prefix`.
  ResolvedType resolve_type(std::string_view type_value, std::string_view prefix) const;
  // The enumeration values of a simpleType's restriction; none or empty -> nullopt.
  std::optional<std::vector<std::string>> resolve_enum(const xmlNode* node) const;
  // The first pattern of a simpleType's restriction.
  std::optional<std::string> resolve_pattern(const xmlNode* node) const;

 private:
  // One more level of nesting; false (and `too_deep` set) past the limit.
  bool enter();
  Items body_items(const xmlNode* node, std::string_view prefix);
  Items emit_extension(const xmlNode* extension, std::string_view prefix);
  Items expand_base(std::string_view base, std::string_view prefix);
  Items emit_group_ref(const xmlNode* group_ref, std::string_view prefix);
  std::optional<model::RncBodyItem> emit_attribute(const xmlNode* node, std::string_view prefix) const;
  std::string attribute_datatype(std::string_view type_value, std::string_view prefix) const;
  Items element_type_body(std::string_view type_value, std::string_view prefix);
};

// The datatype text for an XML Schema type name: built-ins lose "xs:"/"xsd:"
// and map to "text" or "xsd:..."; other names pass unchanged.
std::string rnc_type(std::string_view type_value);

// The items wrapped for mixed content: one Mixed item, or "text" when empty.
Items wrap_mixed(Items items, bool mixed);

}  // namespace korvane_xml::rnc::convert
