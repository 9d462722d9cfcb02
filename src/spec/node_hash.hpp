// The current hash of a spec node: the node serialised from the combined
// document with every namespace in scope declared, canonicalised (Canonical
// XML 1.0 without comments) and hashed.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::fix {

// The first element at or below `node`, in document order, whose `id` or else
// `xml:id` equals `id`; nullptr when there is none.
xmlNode* find_node_by_id(xmlNode* node, std::string_view id);

// find_node_by_id over one tree, answered from a map built in one walk.
class NodeIndex {
 public:
  explicit NodeIndex(xmlNode* root);
  xmlNode* find(std::string_view id) const;

 private:
  std::unordered_map<std::string, xmlNode*> first_;
};

// "sha256:" + hex of the element's hash; none when it can't be serialised or
// canonicalised.
std::optional<std::string> node_hash(xmlNode* element);

// The hash of the node a mapping names; none when `spec_node` is empty or
// names no element, or hashing fails.
std::optional<std::string> current_node_hash(const NodeIndex& index, const artifact::ArtifactMapping& mapping);

// The nodes of several specs (one per index file), each spec's files in a
// combined document of its own. A mapping's node is looked up in the spec
// that owns the mapping's file first, so that two specs using one id each
// hash their own node; an id the owner lacks is taken from the first spec
// that has it. A file listed by several specs is owned by the first of them,
// so that its mappings name one node however often they are read.
class SpecNodes {
 public:
  // Assembles each list of files. Fails as assemble_combined, at the first
  // file that can't be read or parsed.
  static Result<SpecNodes> assemble(const std::vector<std::vector<path::Path>>& specs);

  // The node `mapping` names, found through its `source_file`; nullptr when
  // `spec_node` is empty or names no element.
  xmlNode* node_of(const artifact::ArtifactMapping& mapping) const;

  // current_node_hash of `mapping`, found through its `source_file`.
  std::optional<std::string> current_hash(const artifact::ArtifactMapping& mapping) const;

 private:
  std::vector<assembly::CombinedDocument> trees_;
  std::vector<NodeIndex> indexes_;
  std::unordered_map<std::string, std::size_t> owner_;  // spec file -> first spec listing it
};

}  // namespace korvane_spec::fix
