// XPath evaluation over one XML document given as text.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/error.hpp"
#include "xml/query_types.hpp"

namespace korvane_xml::query {

// Prefix ("" for a default declaration) to namespace URI.
using DeclarationMap = std::map<std::string, std::string>;

// Parses `xml`, compiles `expression` against the document's own prefix
// declarations overridden by `bindings`, evaluates it with the document node
// as context and returns the items by `mode`. Every failure is a Query error
// ("XML parse error: ...", "XPath compile error: ...", ...).
error::Result<QueryOutput> evaluate_xpath(std::string_view xml, std::string_view expression, QueryMode mode,
                                          const NamespaceBindings& bindings = {});

// As evaluate_xpath over a document already built.
error::Result<QueryOutput> evaluate_xpath_in(xmlDoc* doc, std::string_view expression, QueryMode mode,
                                             const NamespaceBindings& bindings = {});

// Compiles `expression` against the predeclared prefixes and `bindings` alone,
// with no document: the check a caller runs once before evaluating the same
// expression over many documents. Fails with the "XPath compile error: ..."
// that evaluate_xpath would report.
error::Result<void> compile_xpath(std::string_view expression, const NamespaceBindings& bindings = {});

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
