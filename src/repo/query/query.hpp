// XPath queries over the documents of a stored revision: per document, merged
// into one result, and across the refs under a prefix. Reads only; keeps
// nothing between calls; awaits one store call at a time.
//
// The expression is compiled once, against the caller's bindings, before any
// store is read: a failure there fails the whole query, unless it is only a
// prefix that nothing binds (a document may declare it). Per document, a
// query that fails because the document does not declare a prefix leaves that
// document out; every other per-document failure fails the whole query.
#pragma once

#include <concepts>
#include <string>
#include <vector>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::query {

using error::Result;
using korvane_xml::hash::ContentHash;

// The result for one document of a tree.
struct DocumentQueryResult {
  std::string path;  // the tree entry's path
  QueryResult result;
  friend bool operator==(const DocumentQueryResult&, const DocumentQueryResult&) = default;
};

// The merged result for one ref.
struct RefQueryResult {
  std::string ref_name;  // as listed, prefix included
  ContentHash target;    // the listed hash (a commit or a tag)
  ContentHash document;  // the tree's first document, or the tree itself when it has none
  QueryResult result;
  friend bool operator==(const RefQueryResult&, const RefQueryResult&) = default;
};

// One store seen through the three interfaces the queries use.
struct QuerySource {
  const store::ObjectStore& objects;
  const store::RefStore& refs;
  const QueryStore& queries;

  // Implicit, so that a store implementing all three is passed as it is.
  template <typename Store>
    requires std::derived_from<Store, store::ObjectStore> && std::derived_from<Store, store::RefStore> &&
             std::derived_from<Store, QueryStore>
  QuerySource(const Store& store) : objects(store), refs(store), queries(store) {}
  QuerySource(const store::ObjectStore& o, const store::RefStore& r, const QueryStore& q)
      : objects(o), refs(r), queries(q) {}
};

// One result per document of the revision's tree, in entry order, leaving out
// documents with an empty result (Count 0 or no items). With `files` given,
// only entries whose path contains one of them (byte-wise substring) are
// queried. Fails with the errors of resolve_revspec and follow_to_tree,
// NotFound or InvalidObject "expected Tree object" for the tree, the compile
// error of the expression, and any per-document failure but an unbound prefix.
awaitable<Result<std::vector<DocumentQueryResult>>> query_by_document(QuerySource store, std::string revspec,
                                                                     std::string xpath, QueryMode mode,
                                                                     NamespaceBindings namespaces,
                                                                     std::vector<std::string> files);

// query_by_document over every entry, merged by aggregate_results.
awaitable<Result<QueryResult>> query(QuerySource store, std::string revspec, std::string xpath, QueryMode mode,
                                     NamespaceBindings namespaces);

// One merged result per ref whose name begins with `prefix`, in listing order;
// a ref whose tree an earlier ref already had is skipped. Empty results are
// kept. Fails as query_by_document, and with list_refs' error.
awaitable<Result<std::vector<RefQueryResult>>> query_refs(QuerySource store, std::string prefix, std::string xpath,
                                                          QueryMode mode, NamespaceBindings namespaces);

// Merges per-document results into one of `mode`: counts summed, texts and
// fragments concatenated in order; results of the other cases are dropped.
QueryResult aggregate_results(QueryMode mode, std::vector<DocumentQueryResult> results);

}  // namespace korvane_repo::query
