/*
 * Decides which types become named patterns by scoring how often each key is referred to.
 * named_types adds up element uses from all files and extension bases from the complex types, then
 * gives extra weight to types that refer to themselves or to each other, and keeps the keys that
 * reach the threshold. Names are resolved with the prefix of the file they stand in, so the same
 * local name in two files can give two keys.
 */
#include "xml/rnc/refs.hpp"

namespace korvane_xml::rnc::convert {

namespace {

// A type used by itself or by a mutual partner gains this much, enough to be named.
constexpr int kLoopWeight = 2;
// A type used once from elsewhere scores 1 and is not named. One whose single use is an element
// inside itself scores 1 for that element plus kLoopWeight, 3 in all.
constexpr int kNamedThreshold = 2;

// Calls `visit` with the value of `attr` of every `local` XML Schema element below `node`.
template <typename Visit>
void for_each_value(const xmlNode* node, std::string_view local, std::string_view attr, Visit&& visit) {
  for_each_descendant_element(node, [&](const xmlNode* child) {
    if (!is_xsd(child, local)) return;
    if (const auto value = attribute(child, attr)) visit(child, *value);
  });
}

}  // namespace

void count_type_refs_recursive(const xmlNode* node, const xmlNode* root, std::string_view prefix, RefCounts& counts) {
  for_each_value(node, "element", "type", [&](const xmlNode* element, const std::string& type) {
    // Direct children of the root are global declarations and do not count as a use; a key seen
    // for the first time starts at 0.
    if (element->parent != root) ++counts[split_qname(type, prefix)];
  });
}

void count_extension_bases(const xmlNode* node, std::string_view prefix, RefCounts& counts) {
  for_each_value(node, "extension", "base",
                 [&](const xmlNode*, const std::string& base) { ++counts[split_qname(base, prefix)]; });
}

bool has_self_reference(const xmlNode* node, std::string_view type_name) {
  bool found = false;
  for_each_value(node, "element", "type", [&](const xmlNode*, const std::string& type) {
    found = found || local_part(type) == type_name;
  });
  return found;
}

void collect_type_refs(const xmlNode* node, std::string_view prefix, KeySet& set) {
  // The set drops repeats, so a partner used by several elements still adds its loop weight only
  // once.
  const auto insert = [&](const xmlNode*, const std::string& value) { set.insert(split_qname(value, prefix)); };
  for_each_value(node, "element", "type", insert);
  for_each_value(node, "extension", "base", insert);
}

KeySet named_types(const std::vector<SchemaRoot>& roots, const NodeTable& complex_types) {
  RefCounts counts;
  for (const SchemaRoot& file : roots) count_type_refs_recursive(file.root, file.root, file.prefix, counts);
  for (const auto& [key, node] : complex_types) count_extension_bases(node, key.prefix, counts);
  for (const auto& [key, node] : complex_types) {
    if (has_self_reference(node, key.local)) counts[key] += kLoopWeight;
  }

  std::unordered_map<TypeKey, KeySet, TypeKeyHash> dependencies;
  for (const auto& [key, node] : complex_types) collect_type_refs(node, key.prefix, dependencies[key]);
  for (const auto& [key, deps] : dependencies) {
    for (const TypeKey& other : deps) {
      if (other == key) continue;
      // Uses find because operator[] could insert into the map being iterated and invalidate the
      // loop's iterators. Each side of a mutual pair gets its weight when the outer loop reaches
      // it.
      const auto partner = dependencies.find(other);
      if (partner != dependencies.end() && partner->second.contains(key)) counts[key] += kLoopWeight;
    }
  }

  KeySet named;
  for (const auto& [key, count] : counts) {
    if (count >= kNamedThreshold) named.insert(key);
  }
  return named;
}

}  // namespace korvane_xml::rnc::convert
