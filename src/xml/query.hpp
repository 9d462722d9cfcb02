// XPath evaluation over one XML document given as text.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xml/error.hpp"

namespace korvane_xml::query {

enum class QueryMode : std::uint8_t { Count = 0, Text = 1, Xml = 2 };

// The result of one evaluation; the case always matches the mode asked for.
struct QueryOutput {
  struct Count {
    std::size_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct Text {
    std::vector<std::string> texts;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Xml {
    std::vector<std::string> fragments;
    friend bool operator==(const Xml&, const Xml&) = default;
  };
  std::variant<Count, Text, Xml> value;

  QueryMode mode() const { return static_cast<QueryMode>(value.index()); }
  friend bool operator==(const QueryOutput&, const QueryOutput&) = default;
};

// (prefix, namespace URI) pairs; an empty prefix sets the default element namespace.
using NamespaceBindings = std::span<const std::pair<std::string, std::string>>;
// Prefix ("" for a default declaration) to namespace URI.
using DeclarationMap = std::map<std::string, std::string>;

// Parses `xml`, compiles `expression` against the document's own prefix
// declarations overridden by `bindings`, evaluates it with the document node
// as context and returns the items by `mode`. Every failure is a Query error
// ("XML parse error: ...", "XPath compile error: ...", ...).
error::Result<QueryOutput> evaluate_xpath(std::string_view xml, std::string_view expression, QueryMode mode,
                                          NamespaceBindings bindings = {});

// Compiles `expression` against the predeclared prefixes and `bindings` alone,
// with no document: the check a caller runs once before evaluating the same
// expression over many documents. Fails with the "XPath compile error: ..."
// that evaluate_xpath would report.
error::Result<void> compile_xpath(std::string_view expression, NamespaceBindings bindings = {});

// Whether `error` is a compile failure caused only by a prefix that nothing
// binds (err:XPST0081), which a document's own declarations may supply.
bool is_unbound_prefix(const error::Error& error);

// Adds the declarations on `node` and its descendants, depth first in document
// order; the first declaration of a prefix wins.
void collect_namespace_declarations(const xmlDoc* tree, const xmlNode* node, DeclarationMap& map);

// The node's descendant text, trimmed of surrounding Unicode white space.
std::string collect_all_text(const xmlDoc* tree, const xmlNode* node);

// Appends the text of every text node in the node's subtree to `out`.
void collect_text_recursive(const xmlDoc* tree, const xmlNode* node, std::string& out);

}  // namespace korvane_xml::query
