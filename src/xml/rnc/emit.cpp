/*
 * Builds the bodies of elements and types by walking XML Schema nodes and returning flat lists of
 * items. A type is entered through emit_body; body_items picks its content form, and emit_attrs
 * and emit_children walk the children, which can lead back to emit_body through bases, element
 * types and inline types. Ctx carries the shared state: the definition tables and `named`, which
 * must be filled before the first call, and the guards that end recursion, namely the types and
 * groups being expanded and the nesting count. A complex type in `named` becomes a reference;
 * others are written out in place.
 */
#include "xml/rnc/emit.hpp"

#include <array>
#include <utility>

namespace korvane_xml::rnc::convert {

using model::RncAttribute;
using model::RncBodyItem;
using model::RncElement;
using model::RncQuantifier;

namespace {

// An absent attribute matches no value, so the occurrence tests below fall back to the XML Schema
// default of exactly one.
bool has_value(const xmlNode* node, std::string_view name, std::string_view value) {
  const auto found = attribute(node, name);
  return found && *found == value;
}

bool min_is_zero(const xmlNode* node) { return has_value(node, "minOccurs", "0"); }
bool max_is_unbounded(const xmlNode* node) { return has_value(node, "maxOccurs", "unbounded"); }

// minOccurs="0" with maxOccurs="unbounded" gives ZeroOrMore, the second alone OneOrMore, the first
// alone Optional, and neither One.
RncQuantifier element_occurrence(const xmlNode* node) {
  if (max_is_unbounded(node)) return min_is_zero(node) ? RncQuantifier::ZeroOrMore : RncQuantifier::OneOrMore;
  return min_is_zero(node) ? RncQuantifier::Optional : RncQuantifier::One;
}

RncQuantifier choice_occurrence(const xmlNode* node) {
  if (max_is_unbounded(node)) return RncQuantifier::ZeroOrMore;
  return min_is_zero(node) ? RncQuantifier::Optional : RncQuantifier::One;
}

RncQuantifier wildcard_occurrence(const xmlNode* node) {
  return max_is_unbounded(node) ? RncQuantifier::ZeroOrMore : RncQuantifier::One;
}

RncQuantifier attribute_occurrence(const xmlNode* node) {
  // An attribute without `use` is optional in XML Schema, unlike an element without minOccurs.
  return has_value(node, "use", "required") ? RncQuantifier::One : RncQuantifier::Optional;
}

RncBodyItem text_item() { return {RncBodyItem::Datatype{"text"}}; }

void append(Items& to, Items from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}


// Tries the name as written, then the same local name under the caller's prefix: if {x, Foo} is
// unknown and the prefix is t, {t, Foo} is tried next. One node can therefore be reached through
// two different keys. Null when both fail.
const xmlNode* lookup(const NodeTable& table, const TypeKey& as_written, std::string_view prefix) {
  if (auto it = table.find(as_written); it != table.end()) return it->second;
  if (auto it = table.find(TypeKey{std::string(prefix), as_written.local}); it != table.end()) return it->second;
  return nullptr;
}

std::string quoted_values(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) {
    // `out` is empty only before the first value, since even an empty value adds two quotes. The
    // values a and b give "a" | "b".
    if (!out.empty()) out += " | ";
    out += '"' + value + '"';
  }
  return out;
}

}  // namespace

// Strips an xs: or xsd: prefix and looks the rest up: "xs:date" gives "xsd:date" and "xs:string"
// gives "text". A name that isn't in the table comes back without the stripped prefix, and one
// with another prefix, such as "t:Foo", comes back unchanged.
std::string rnc_type(std::string_view type_value) {
  std::string_view rest = type_value;
  if (rest.size() > 2 && rest.starts_with("xs:"))
    rest.remove_prefix(3);
  else if (rest.size() > 3 && rest.starts_with("xsd:"))
    rest.remove_prefix(4);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kBuiltins{{
      {"string", "text"},
      {"ID", "xsd:ID"},
      {"IDREF", "xsd:IDREF"},
      {"date", "xsd:date"},
      {"dateTime", "xsd:dateTime"},
      {"anyURI", "xsd:anyURI"},
      {"boolean", "xsd:boolean"},
      {"positiveInteger", "xsd:positiveInteger"},
      {"nonNegativeInteger", "xsd:nonNegativeInteger"},
  }};
  for (const auto& [name, datatype] : kBuiltins) {
    if (rest == name) return std::string(datatype);
  }
  return std::string(rest);
}

Items wrap_mixed(Items items, bool mixed) {
  if (!mixed) return items;
  // Mixed content with nothing to mix is just text.
  if (items.empty()) return {text_item()};
  Items wrapped;
  // push_back moves the list in; a braced initializer for the vector would copy it.
  wrapped.push_back({RncBodyItem::Mixed{std::move(items)}});
  return wrapped;
}

// Each call that returns true must be matched by one --nesting in the caller; a refused call
// leaves the count alone. `too_deep` isn't cleared here, so xsd_to_rnc still sees it after the
// walk has unwound.
bool Ctx::enter() {
  if (nesting >= kMaxNesting) {
    too_deep = true;
    return false;
  }
  ++nesting;
  return true;
}

Items Ctx::emit_body(const xmlNode* node, std::string_view prefix) {
  if (!enter()) return {};
  Items items = body_items(node, prefix);
  --nesting;
  return items;
}

// Looks for simpleContent, then complexContent, then content written directly in the type.
// Attributes come before text and child elements in the result.
Items Ctx::body_items(const xmlNode* node, std::string_view prefix) {
  bool mixed = has_value(node, "mixed", "true");
  if (const xmlNode* simple = find_child(node, "simpleContent")) {
    const xmlNode* extension = find_child(simple, "extension");
    Items items = extension ? emit_attrs(extension, prefix) : Items{};
    items.push_back(text_item());
    return items;
  }
  if (const xmlNode* complex = find_child(node, "complexContent")) {
    // Either the type or its complexContent may declare the content mixed.
    mixed = mixed || has_value(complex, "mixed", "true");
    const xmlNode* extension = find_child(complex, "extension");
    return wrap_mixed(extension ? emit_extension(extension, prefix) : Items{}, mixed);
  }
  Items items = emit_attrs(node, prefix);
  append(items, emit_children(node, prefix));
  return wrap_mixed(std::move(items), mixed);
}

// The base comes first, because an extension in XML Schema adds its content after that of its
// base.
Items Ctx::emit_extension(const xmlNode* extension, std::string_view prefix) {
  Items items;
  if (const auto base = attribute(extension, "base")) items = expand_base(*base, prefix);
  append(items, emit_attrs(extension, prefix));
  append(items, emit_children(extension, prefix));
  return items;
}

Items Ctx::expand_base(std::string_view base, std::string_view prefix) {
  const TypeKey key = split_qname(base, prefix);
  const xmlNode* base_node = lookup(complex_types, key, prefix);
  // A base that isn't a known complex type adds nothing.
  if (base_node == nullptr) return {};
  if (named.contains(key)) return {RncBodyItem{RncBodyItem::Ref{key.local}}};
  return expand_type(key, base_node, prefix);
}

// Writes a type out in place, guarded against types that contain themselves. The guards cover only
// the current path: they are removed afterwards, so the same type can be expanded again in a
// sibling element.
Items Ctx::expand_type(const TypeKey& key, const xmlNode* type_node, std::string_view prefix) {
  // Returns before touching the sets, so that the entries of the outer expansion stay in place.
  if (is_expanding(key, type_node)) return {};
  expanding.insert(key);
  expanding_nodes.insert(type_node);
  Items items = emit_body(type_node, prefix);
  expanding_nodes.erase(type_node);
  expanding.erase(key);
  return items;
}

bool Ctx::is_expanding(const TypeKey& key, const xmlNode* type_node) const {
  // The node is checked as well as the key because lookup can find one definition under two keys.
  return expanding.contains(key) || expanding_nodes.contains(type_node);
}

Items Ctx::emit_attrs(const xmlNode* node, std::string_view prefix) {
  Items items;
  for_each_child_element(node, [&](const xmlNode* child) {
    if (is_xsd(child, "attribute")) {
      if (auto item = emit_attribute(child, prefix)) items.push_back(std::move(*item));
    } else if (is_xsd(child, "attributeGroup")) {
      append(items, emit_group_ref(child, prefix));
    }
  });
  return items;
}

Items Ctx::emit_group_ref(const xmlNode* group_ref, std::string_view prefix) {
  const auto ref = attribute(group_ref, "ref");
  if (!ref) return {};
  const TypeKey key = split_qname(*ref, prefix);
  // Groups are found only under the key as written, without the second try that lookup makes for
  // types.
  const auto group = attr_groups.find(key);
  if (group == attr_groups.end()) return {};
  // A group reached again while it is being expanded (a group that refers to
  // itself, directly or through others) adds nothing.
  if (!expanding_groups.insert(key).second) return {};
  Items items;
  if (enter()) {
    // Walks the group with the prefix it was registered under, not that of the referring type, so
    // names inside it resolve from there.
    items = emit_attrs(group->second, key.prefix);
    --nesting;
  }
  // Runs even when enter refused, since the key was inserted before that.
  expanding_groups.erase(key);
  return items;
}

// A `ref` takes precedence over a `name` and is typed as text without looking up its declaration.
// With neither there is no item, and emit_attrs adds nothing.
std::optional<RncBodyItem> Ctx::emit_attribute(const xmlNode* node, std::string_view prefix) const {
  RncAttribute result;
  result.default_value = attribute(node, "default");
  result.quantifier = attribute_occurrence(node);
  if (const auto ref = attribute(node, "ref")) {
    const TypeKey key = split_qname(*ref, prefix);
    result.name = key.prefix + ':' + key.local;
    result.datatype = "text";
  } else if (auto name = attribute(node, "name")) {
    result.name = std::move(*name);
    // An attribute without a type is read as a string, which normally ends up as "text".
    result.datatype = attribute_datatype(attribute(node, "type").value_or("xs:string"), prefix);
  } else {
    return std::nullopt;
  }
  return RncBodyItem{std::move(result)};
}

std::string Ctx::attribute_datatype(std::string_view type_value, std::string_view prefix) const {
  const xmlNode* simple = resolve_type(type_value, prefix).simple;
  if (simple == nullptr) return rnc_type(type_value);
  if (const auto values = resolve_enum(simple)) return quoted_values(*values);
  // A # starts a comment in the compact syntax, so the pattern is shown to the reader without
  // being part of the datatype.
  if (const auto pattern = resolve_pattern(simple)) return "text  # pattern: " + *pattern;
  return rnc_type(type_value);
}

// Attributes are passed over here, as emit_attrs collects them. The items of a sequence are added
// straight to the parent's list, so nested sequences leave no level of their own.
Items Ctx::emit_children(const xmlNode* node, std::string_view prefix) {
  Items items;
  for_each_child_element(node, [&](const xmlNode* child) {
    if (is_xsd(child, "element")) {
      items.push_back(emit_child(child, prefix));
    } else if (is_xsd(child, "sequence")) {
      append(items, emit_children(child, prefix));
    } else if (is_xsd(child, "choice")) {
      RncBodyItem::Choice choice{.quantifier = choice_occurrence(child), .alternatives = {}};
      for_each_child_element(child, [&](const xmlNode* alternative) {
        if (is_xsd(alternative, "element")) choice.alternatives.push_back(emit_child(alternative, prefix));
      });
      items.push_back({std::move(choice)});
    } else if (is_xsd(child, "any")) {
      items.push_back({RncBodyItem::AnyElement{wildcard_occurrence(child)}});
    }
  });
  return items;
}

RncBodyItem Ctx::emit_child(const xmlNode* node, std::string_view prefix) {
  const RncQuantifier quantifier = element_occurrence(node);
  if (auto ref = attribute(node, "ref")) {
    // A plain reference has nowhere to put a quantifier, so it is used only for exactly one
    // occurrence.
    if (quantifier == RncQuantifier::One) return {RncBodyItem::Ref{std::move(*ref)}};
    // Split before the move below empties `ref`. For ref="t:Note" with minOccurs="0" the result is
    // an Optional element with prefix t and name Note whose body refers to "t:Note".
    TypeKey key = split_qname(*ref, prefix);
    Items body;
    body.push_back({RncBodyItem::Ref{std::move(*ref)}});
    return {RncElement{std::move(key.prefix), std::move(key.local), std::move(body), quantifier}};
  }
  auto name = attribute(node, "name");
  // An element with neither ref nor name still yields an item, since the caller adds one per
  // element.
  if (!name) return {RncBodyItem::Empty{}};
  Items body;
  if (const auto type = attribute(node, "type")) {
    body = element_type_body(*type, prefix);
  } else if (const xmlNode* complex = find_child(node, "complexType")) {
    body = emit_body(complex, prefix);
    if (body.empty()) body.push_back({RncBodyItem::Empty{}});
  } else {
    body.push_back(text_item());
  }
  return {RncElement{std::string(prefix), std::move(*name), std::move(body), quantifier}};
}

Items Ctx::element_type_body(std::string_view type_value, std::string_view prefix) {
  const ResolvedType resolved = resolve_type(type_value, prefix);
  if (resolved.complex == nullptr) {
    // Found in neither table, as a built-in type is, so the type name itself is translated.
    if (resolved.simple == nullptr) return {RncBodyItem{RncBodyItem::Datatype{rnc_type(type_value)}}};
    if (auto values = resolve_enum(resolved.simple)) return {RncBodyItem{RncBodyItem::ValueChoice{std::move(*values)}}};
    return {text_item()};
  }
  const TypeKey key = split_qname(type_value, prefix);
  if (named.contains(key)) return {RncBodyItem{RncBodyItem::Ref{key.local}}};
  // Checked here although expand_type checks it too: that would return no items, while this gives
  // the element an explicit Empty. An unnamed type Node with a child element of type Node expands
  // once, and the inner element gets Empty.
  if (is_expanding(key, resolved.complex)) return {RncBodyItem{RncBodyItem::Empty{}}};
  return expand_type(key, resolved.complex, prefix);
}

// Both tables are searched, and both pointers may be null. Callers that accept complex types test
// that one first.
ResolvedType Ctx::resolve_type(std::string_view type_value, std::string_view prefix) const {
  const TypeKey key = split_qname(type_value, prefix);
  return {lookup(complex_types, key, prefix), lookup(simple_types, key, prefix)};
}

std::optional<std::vector<std::string>> Ctx::resolve_enum(const xmlNode* node) const {
  const xmlNode* restriction = find_child(node, "restriction");
  if (restriction == nullptr) return std::nullopt;
  std::vector<std::string> values;
  for_each_child_element(restriction, [&](const xmlNode* child) {
    if (!is_xsd(child, "enumeration")) return;
    if (auto value = attribute(child, "value")) values.push_back(std::move(*value));
  });
  // Never returns an empty list, so callers can take nullopt as the sign to try a pattern or the
  // plain type next.
  if (values.empty()) return std::nullopt;
  return values;
}

std::optional<std::string> Ctx::resolve_pattern(const xmlNode* node) const {
  const xmlNode* restriction = find_child(node, "restriction");
  const xmlNode* pattern = restriction ? find_child(restriction, "pattern") : nullptr;
  if (pattern == nullptr) return std::nullopt;
  // A pattern element without a value also gives nullopt.
  return attribute(pattern, "value");
}

}  // namespace korvane_xml::rnc::convert
