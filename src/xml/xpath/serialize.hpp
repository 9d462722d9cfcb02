// Serialization of a sequence as text: the xml, xhtml, html, text, json and
// adaptive output methods with the parameters fn:serialize accepts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

struct SerializationParams {
  std::string method = "xml";
  bool indent = false;
  bool omit_xml_declaration = true;
  std::optional<bool> standalone;  // none: left out of the declaration
  std::optional<std::string> item_separator;
  std::map<char32_t, std::string> character_map;
  std::vector<QNameValue> cdata_section_elements;
  std::vector<QNameValue> suppress_indentation;
  std::string version = "1.0";
  std::string encoding = "UTF-8";
  std::optional<std::string> doctype_public;
  std::optional<std::string> doctype_system;
  std::optional<double> html_version;
  bool include_content_type = true;
  bool allow_duplicate_names = false;
  std::string json_node_output_method = "xml";
};

// The serialized text of `items`; throws SENR0001 for items the method cannot
// write and SERE0020-SERE0023 for JSON output that would be invalid.
std::string serialize(const Sequence& items, const SerializationParams& params);

}  // namespace korvane_xml::xpath
