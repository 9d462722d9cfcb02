// Serialization of a sequence as text: the xml, xhtml, html, text, json and
// adaptive output methods with the parameters fn:serialize accepts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  bool undeclare_prefixes = false;
  std::string normalization_form = "none";
  bool byte_order_mark = false;
  bool escape_uri_attributes = true;
};

// The serialized text of `items`; throws SENR0001 for items the method cannot
// write, SERE0020-SERE0023 for JSON output that would be invalid, SESU0011 for
// a normalization form not supported and SEPM0010 for undeclare-prefixes in
// XML 1.0.
std::string serialize(const Sequence& items, const SerializationParams& params);

// Characters outside printable ASCII as %HH of their UTF-8 bytes
// (fn:escape-html-uri, URI attributes of HTML output).
std::string escape_html_uri(std::string_view s);

}  // namespace korvane_xml::xpath
