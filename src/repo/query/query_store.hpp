// The per-document XPath query of a store, and the result every repository
// query gives.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "repo/model/error.hpp"
#include "xml/hash.hpp"
#include "xml/query_types.hpp"

namespace korvane_repo::query {

using boost::asio::awaitable;
using korvane_xml::query::NamespaceBindings;
using korvane_xml::query::QueryMode;

// The result of an XPath query, as the XML toolkit gives it: the case matches
// the query's mode.
using QueryResult = korvane_xml::query::QueryOutput;

class QueryStore {
 public:
  virtual ~QueryStore() = default;
  // Evaluates `expression` over the root element of the stored document.
  // Fails with NotFound for a missing object, InvalidObject "expected Document
  // object" for a hash of another kind, Xml when evaluation fails.
  virtual awaitable<error::Result<QueryResult>> query_document(korvane_xml::hash::ContentHash document,
                                                               std::string expression, QueryMode mode,
                                                               NamespaceBindings bindings) const = 0;
};

}  // namespace korvane_repo::query
