/*
 * Converts a directory of XSD files to an RNC schema, then reads the same files a second time to
 * collect their descriptions, which are laid over the converted schema at the end. The two sides
 * meet through the layer prefix: a file's target namespace is mapped to the prefix the converter
 * gave it, and descriptions are stored and looked up under that prefix and a name.
 */
#include "spec/rnc.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/text.hpp"
#include "spec/tree.hpp"
#include "xml/rnc/convert.hpp"

namespace korvane_spec::rnc {

namespace {

using korvane_xml::rnc::model::RncSchema;
using Key = std::pair<std::string, std::string>;  // layer prefix, name

// Keys carry the layer prefix because two layers may each declare a type or element of the same
// name.
struct Descriptions {
  std::unordered_map<std::string, std::string> layers;
  std::map<Key, std::string> types;
  std::map<Key, std::string> elements;
};

bool is_xs(const xmlNode* node, std::string_view local) { return tree::is_element(node, namespaces::kXsd, local); }

// The text of a node whose only child is text; empty otherwise.
std::string sole_text(const xmlNode* element) {
  const xmlNode* child = element->children;
  // Text mixed with comments or child elements counts as no text, so the caller moves on to the
  // next candidate.
  if (child == nullptr || child->next != nullptr) return {};
  if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) return {};
  return std::string(korvane_xml::libxml::view(child->content));
}

Result<std::vector<path::Path>> schema_files(const path::Path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(Error::io(ec));
  std::vector<path::Path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (path::extension(it->path()) == "xsd") files.push_back(it->path());
  }
  // increment reports a failure through `ec` instead of throwing. Without this check a partly read
  // directory would pass for a complete one.
  if (ec) return std::unexpected(Error::io(ec));
  // Directory order is unspecified. Sorting fixes which text wins when two files describe the same
  // key, since the later file overwrites the earlier one.
  std::ranges::sort(files, path::Less{});
  return files;
}

void read_declarations(xmlNode* root, const std::string& prefix, std::string_view llm, Descriptions& d) {
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const auto name = tree::attribute(child, "name");
    if (!name) continue;
    const Key key{prefix, *name};
    if (is_xs(child, "complexType")) {
      if (auto text = extract_llm_describe(child, llm)) d.types[key] = std::move(*text);
    } else if (is_xs(child, "element")) {
      if (auto text = extract_llm_describe(child, llm)) d.elements[key] = std::move(*text);
      const auto type = tree::attribute(child, "type");
      // An element's own description has priority; the one of its type is used just when the
      // element has none.
      if (!type || d.elements.contains(key)) continue;
      // The prefix of the type reference is dropped, so "a:T" and "T" both look up "T" under the
      // layer being read.
      const std::size_t colon = type->rfind(':');
      const auto described = d.types.find({prefix, colon == std::string::npos ? *type : type->substr(colon + 1)});
      if (described != d.types.end()) d.elements[key] = described->second;
    }
  }
}

// Patterns take the text of the complex type with the same name. Whatever has no stored
// description keeps what the converter gave it.
void attach(const Descriptions& d, RncSchema& schema) {
  for (auto& layer : schema.layers) {
    if (const auto it = d.layers.find(layer.prefix); it != d.layers.end()) layer.description = it->second;
    for (auto& pattern : layer.patterns) {
      if (const auto it = d.types.find({layer.prefix, pattern.name}); it != d.types.end()) pattern.comment = it->second;
    }
    for (auto& element : layer.elements) {
      if (const auto it = d.elements.find({layer.prefix, element.name}); it != d.elements.end())
        element.comment = it->second;
    }
  }
}

}  // namespace

std::optional<std::string> extract_llm_describe(xmlNode* element, std::string_view llm_namespace) {
  for (xmlNode* annotation = element->children; annotation != nullptr; annotation = annotation->next) {
    if (!is_xs(annotation, "annotation")) continue;
    for (xmlNode* appinfo = annotation->children; appinfo != nullptr; appinfo = appinfo->next) {
      if (!is_xs(appinfo, "appinfo")) continue;
      for (xmlNode* describe = appinfo->children; describe != nullptr; describe = describe->next) {
        if (!tree::is_element(describe, llm_namespace, "describe")) continue;
        const std::string text = sole_text(describe);
        // A blank description doesn't end the search; a later one, even in another annotation, can
        // still supply the text.
        if (!text::is_blank(text)) return text::collapse_white_space(text);
      }
    }
  }
  return std::nullopt;
}

Result<RncSchema> export_rnc(const path::Path& schema_dir) {
  auto schema = korvane_xml::rnc::convert::xsd_to_rnc(schema_dir, {});
  if (!schema) return std::unexpected(Error::xml_processing(std::move(schema.error())));
  const auto files = schema_files(schema_dir);
  if (!files) return std::unexpected(files.error());
  std::unordered_map<std::string, std::string> prefix_of;
  for (const auto& ns : schema->namespaces) prefix_of[ns.uri] = ns.prefix;
  // When the converted schema doesn't list the annotation namespace, the files are not loaded
  // again and the schema is returned as converted.
  if (!prefix_of.contains(std::string(namespaces::kLlm))) return std::move(*schema);

  Descriptions descriptions;
  for (const path::Path& file : *files) {
    const auto loaded = document::load(file);
    if (!loaded) return std::unexpected(loaded.error());
    // A file without a target namespace is looked up under the empty URI, and is skipped unless
    // the schema lists that URI.
    const auto prefix = prefix_of.find(tree::attribute(loaded->root, "targetNamespace").value_or(""));
    if (prefix == prefix_of.end()) continue;
    if (auto text = extract_llm_describe(loaded->root, namespaces::kLlm))
      descriptions.layers[prefix->second] = std::move(*text);
    read_declarations(loaded->root, prefix->second, namespaces::kLlm, descriptions);
  }
  attach(descriptions, *schema);
  return std::move(*schema);
}

Result<RncSchema> export_rnc_filtered(const path::Path& schema_dir, const std::vector<std::string>& prefixes) {
  auto schema = export_rnc(schema_dir);
  if (!schema) return schema;
  // Listed prefixes that match no layer are ignored, and an empty list removes every layer.
  std::erase_if(schema->layers, [&](const auto& layer) { return std::ranges::find(prefixes, layer.prefix) == prefixes.end(); });
  return schema;
}

}  // namespace korvane_spec::rnc
