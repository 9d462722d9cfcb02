/*
 * Loads one schema file and walks its tree for enumerations, then searches below each of these for
 * the marker that makes the type acyclic.
 */
#include "spec/schema.hpp"

#include <sys/stat.h>

#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::schema {

bool has_acyclic_true(xmlNode* node) {
  bool found = false;
  // Starting at the children keeps `node` itself out of the test.
  for (xmlNode* child = node->children; child != nullptr && !found; child = child->next) {
    tree::walk(child, [&](xmlNode* n) {
      found = found || (tree::is_element(n, namespaces::kRelation, "acyclic") && tree::attribute(n, "value") == "true");
    });
  }
  return found;
}

void collect_acyclic_types(xmlNode* node, std::set<std::string>& types) {
  tree::walk(node, [&](xmlNode* n) {
    // An enumeration without a `value` adds nothing, and the set keeps a repeated name once. The
    // walk goes on below a match, so nested enumerations are tested too.
    if (!tree::is_element(n, namespaces::kXsd, "enumeration")) return;
    auto value = tree::attribute(n, "value");
    if (value && has_acyclic_true(n)) types.insert(std::move(*value));
  });
}

Result<std::set<std::string>> discover_acyclic_types(const path::Path& schema_dir) {
  const path::Path file = path::join(schema_dir, "relation.xsd");
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::set<std::string>{};
  const auto loaded = document::load(file);
  if (!loaded) return std::unexpected(loaded.error());
  std::set<std::string> types;
  collect_acyclic_types(loaded->root, types);
  return types;
}

}  // namespace korvane_spec::schema
