// The body of query_document shared by the memory and SQLite stores.
#pragma once

#include <string>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::query {

// Collects the document's subtree from `store`, builds its root element's tree
// (as parsing the exported text would give it) and evaluates the expression over it. Fails as QueryStore::query_document.
awaitable<error::Result<QueryResult>> query_document_in(const store::ObjectStore& store,
                                                       korvane_xml::hash::ContentHash document,
                                                       std::string expression, QueryMode mode,
                                                       NamespaceBindings bindings);

}  // namespace korvane_repo::query
