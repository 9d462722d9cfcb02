/*
 * Finds spec nodes by identifier and hashes an element as if it were the root of its own document.
 * SpecNodes assembles each file list into a combined tree and keeps trees and indexes at matching
 * positions, so one number selects both. node_of leads from a mapping to an element, and node_hash
 * from there to a prefixed hash string.
 */
#include "spec/node_hash.hpp"

#include "spec/assembly.hpp"
#include "spec/tree.hpp"
#include "xml/c14n.hpp"
#include "xml/libxml.hpp"

namespace korvane_spec::fix {

namespace {

using korvane_xml::libxml::chars;

// Calls `visit(element, id)` for each identifier in document order, `id`
// before `xml:id` on one element; stops when `visit` returns true.
template <typename Visit>
void each_id(xmlNode* node, Visit&& visit) {
  // The callback can't end the walk, so once this is set the remaining nodes are passed over
  // without a visit.
  bool done = false;
  tree::walk(node, [&](xmlNode* n) {
    if (done || n->type != XML_ELEMENT_NODE) return;
    if (auto id = tree::attribute(n, "id"); id && visit(n, *id)) done = true;
    if (auto id = tree::xml_id(n); !done && id && visit(n, *id)) done = true;
  });
}

}  // namespace

xmlNode* find_node_by_id(xmlNode* node, std::string_view id) {
  xmlNode* found = nullptr;
  each_id(node, [&](xmlNode* element, const std::string& value) {
    if (value != id) return false;
    found = element;
    return true;
  });
  return found;
}

NodeIndex::NodeIndex(xmlNode* root) {
  each_id(root, [&](xmlNode* element, const std::string& value) {
    // Keeps the first element for a duplicate identifier, the same one find_node_by_id returns.
    first_.try_emplace(value, element);
    return false;
  });
}

xmlNode* NodeIndex::find(std::string_view id) const {
  const auto it = first_.find(std::string(id));
  return it == first_.end() ? nullptr : it->second;
}

std::optional<std::string> node_hash(xmlNode* element) {
  korvane_xml::libxml::DocPtr alone(xmlNewDoc(chars("1.0")));
  xmlNode* copy = xmlDocCopyNode(element, alone.get(), 1);
  if (copy == nullptr) return std::nullopt;
  // From here the new document owns the copy and frees it on every return path.
  xmlDocSetRootElement(alone.get(), copy);
  // The copy declares what its names use; add every other binding in scope.
  if (xmlNs** in_scope = xmlGetNsList(element->doc, element)) {
    // Inclusive canonicalization writes all bindings in scope, so those inherited from ancestors
    // affect the hash even when unused. xmlNewNs adds nothing for a prefix the copy already
    // declares.
    for (xmlNs** ns = in_scope; *ns != nullptr; ++ns) xmlNewNs(copy, (*ns)->href, (*ns)->prefix);
    // Frees only the array; the namespace entries belong to the source document.
    xmlFree(in_scope);
  }
  const auto text = assembly::serialize(copy);
  if (!text) return std::nullopt;
  const auto hash = korvane_xml::c14n::canonicalize_and_hash(*text, korvane_xml::c14n::C14nMode::Inclusive);
  if (!hash) return std::nullopt;
  return hash->to_prefixed();
}

std::optional<std::string> current_node_hash(const NodeIndex& index, const artifact::ArtifactMapping& mapping) {
  if (mapping.spec_node.empty()) return std::nullopt;
  xmlNode* node = index.find(mapping.spec_node);
  return node == nullptr ? std::nullopt : node_hash(node);
}

Result<SpecNodes> SpecNodes::assemble(const std::vector<std::vector<path::Path>>& specs) {
  SpecNodes nodes;
  for (const auto& files : specs) {
    // The tree count is the position this spec's tree will get below. A file listed by two specs
    // stays with the first.
    for (const path::Path& file : files) nodes.owner_.try_emplace(file.native(), nodes.trees_.size());
    auto combined = assembly::assemble_combined(files);
    if (!combined) return std::unexpected(std::move(combined.error()));
    // The index holds raw node pointers taken before the tree is moved, so it relies on the move
    // leaving the nodes in place.
    nodes.indexes_.emplace_back(combined->root);
    nodes.trees_.push_back(std::move(*combined));
  }
  return nodes;
}

xmlNode* SpecNodes::node_of(const artifact::ArtifactMapping& mapping) const {
  if (mapping.spec_node.empty()) return nullptr;
  const auto owner = owner_.find(mapping.source_file.native());
  xmlNode* node = owner != owner_.end() ? indexes_[owner->second].find(mapping.spec_node) : nullptr;
  // Falls back to the specs in order when the mapping's own spec lacks the node, so an identifier
  // found in several specs resolves to its own first.
  for (std::size_t k = 0; node == nullptr && k < indexes_.size(); ++k) node = indexes_[k].find(mapping.spec_node);
  return node;
}

// None can mean either that no spec has the node or that hashing it failed.
std::optional<std::string> SpecNodes::current_hash(const artifact::ArtifactMapping& mapping) const {
  xmlNode* node = node_of(mapping);
  return node == nullptr ? std::nullopt : node_hash(node);
}

}  // namespace korvane_spec::fix
