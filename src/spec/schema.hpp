// What the spec tooling reads from a project's layer schemas: the relation
// types that the relation schema marks acyclic.
#pragma once

#include <libxml/tree.h>

#include <set>
#include <string>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::schema {

// The `value` of every `xs:enumeration` in `{schema_dir}/relation.xsd` that
// holds a `rel:acyclic value="true"` below it; empty when that file doesn't
// exist. Fails with Io or Xml when it can't be read or parsed.
Result<std::set<std::string>> discover_acyclic_types(const path::Path& schema_dir);

// Adds the acyclic enumeration values at or below `node`.
void collect_acyclic_types(xmlNode* node, std::set<std::string>& types);

// Whether some descendant of `node` is a `rel:acyclic` whose `value` is exactly "true".
bool has_acyclic_true(xmlNode* node);

}  // namespace korvane_spec::schema
