/*
 * Builds one XML document by moving the children of each spec file's root under a fresh root.
 * new_combined prepares that root with its namespace declarations, move_content empties one loaded
 * file into it, and assemble_combined repeats this for the files in order. The declarations must
 * exist before the first move, because adoption looks for them on the root.
 */
#include "spec/assembly.hpp"

#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "xml/libxml_tree.hpp"

namespace korvane_spec::assembly {

namespace {

using korvane_xml::libxml::chars;
using korvane_xml::libxml::DocPtr;

CombinedDocument new_combined() {
  DocPtr doc(xmlNewDoc(chars("1.0")));
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, chars("spec"), nullptr);
  xmlDocSetRootElement(doc.get(), root);
  for (const auto& [prefix, uri] : namespaces::kLayers) {
    // libxml2 never declares the reserved prefix xml; it is bound implicitly.
    if (prefix == "xml") continue;
    // The temporary strings supply the terminating null that a string_view doesn't promise;
    // libxml2 copies both texts, so they may die at the end of the statement.
    xmlNs* ns = xmlNewNs(root, chars(std::string(uri).c_str()), chars(std::string(prefix).c_str()));
    if (uri == namespaces::kCombined) xmlSetNs(root, ns);
  }
  return {std::move(doc), root};
}

Result<void> move_content(const document::Loaded& from, CombinedDocument& into) {
  xmlNode* child = from.root->children;
  while (child != nullptr) {
    // Read before unlinking, which clears the sibling links; it also stays usable if xmlAddChild
    // merges child into a neighbouring text node and frees it.
    xmlNode* next = child->next;
    xmlUnlinkNode(child);
    // Re-points namespace references at the root's declarations by URI and
    // declares on the moved node whatever it used from its old ancestors.
    if (xmlDOMWrapAdoptNode(nullptr, from.doc.get(), child, into.doc.get(), into.root, 0) != 0) {
      // Once unlinked, the node belongs to neither tree, so a failure has to free it here.
      xmlFreeNode(child);
      return std::unexpected(Error::xml("cannot move a node into the combined document"));
    }
    if (xmlAddChild(into.root, child) == nullptr) {
      xmlFreeNode(child);
      return std::unexpected(Error::xml("cannot move a node into the combined document"));
    }
    child = next;
  }
  return {};
}

}  // namespace

Result<CombinedDocument> assemble_combined(const std::vector<path::Path>& files) {
  CombinedDocument combined = new_combined();
  for (const path::Path& file : files) {
    auto loaded = document::load(file);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (auto moved = move_content(*loaded, combined); !moved) return std::unexpected(moved.error());
  }
  return combined;
}

Result<std::string> assemble_combined_string(const std::vector<path::Path>& files) {
  auto combined = assemble_combined(files);
  if (!combined) return std::unexpected(std::move(combined.error()));
  return serialize(combined->root).value_or(std::string());
}

std::optional<std::string> serialize(xmlNode* element) { return korvane_xml::libxml::save_utf8(element); }

}  // namespace korvane_spec::assembly
