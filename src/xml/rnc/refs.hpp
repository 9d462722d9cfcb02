// Reference counting over XML Schema trees: which complex types are written
// as named patterns.
#pragma once

#include <libxml/tree.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/rnc/emit.hpp"
#include "xml/rnc/xsd.hpp"

namespace korvane_xml::rnc::convert {

using RefCounts = std::unordered_map<TypeKey, int, TypeKeyHash>;

// Counts the "type" of every element declaration below `node` whose parent is
// not `root`.
void count_type_refs_recursive(const xmlNode* node, const xmlNode* root, std::string_view prefix, RefCounts& counts);

// Counts the "base" of every extension below `node`.
void count_extension_bases(const xmlNode* node, std::string_view prefix, RefCounts& counts);

// True when an element declaration below `node` has a type whose local part is
// `type_name`.
bool has_self_reference(const xmlNode* node, std::string_view type_name);

// Adds the keys of every element "type" and extension "base" below `node`.
void collect_type_refs(const xmlNode* node, std::string_view prefix, KeySet& set);

struct SchemaRoot {
  std::string_view prefix;
  const xmlNode* root;
};

// The keys referred to twice or more over all files, plus the complex types
// that use themselves or have a partner that uses them back.
KeySet named_types(const std::vector<SchemaRoot>& roots, const NodeTable& complex_types);

}  // namespace korvane_xml::rnc::convert
