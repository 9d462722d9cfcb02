// Steps the query tests share: store calls that must succeed, results that
// must be of the mode's case, and the commit of a tree on a branch. Each fails
// the test through repo/store/conformance/checks.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/query/query.hpp"
#include "repo/query/tests/query_tester.hpp"
#include "repo/query/tests/texts.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"

namespace korvane_repo::query::tests {

// Member functions of QueryTester see `store` as the store under test, so
// names from the store layer are brought in here.
using korvane_repo::store::HashedObject;
using korvane_repo::store::tests::check;
using korvane_repo::store::tests::check_eq;
using korvane_repo::store::tests::check_ne;
using korvane_repo::store::tests::check_that;
using korvane_repo::store::tests::commit_all;
using korvane_repo::store::tests::fail;
using korvane_repo::store::tests::pairs;
using korvane_repo::store::tests::unwrap;

// The store under test as the repository queries take it; fails the test when
// the store has no query half.
QuerySource source_of(const TestStore& store);

// One binding of `prefix` to `uri`.
NamespaceBindings binding(std::string prefix, std::string uri);

// The per-document query's result; a store error fails the test.
awaitable<QueryResult> query_document(const TestStore& store, ContentHash document, std::string expression,
                                      QueryMode mode, NamespaceBindings bindings);

// The result's count, texts or fragments; a result of another case fails the
// test with `message`.
std::uint64_t count_of(const QueryResult& result, std::string_view message = texts::kExpectedCount);
std::vector<std::string> texts_of(const QueryResult& result, std::string_view message = texts::kExpectedText);
std::vector<std::string> fragments_of(const QueryResult& result, std::string_view message = texts::kExpectedXml);
// A list of one expected text.
inline std::vector<std::string> one(std::string text) { return {std::move(text)}; }

// Equality of `actual` and `expected` in canonical XML, with `message`; an
// `actual` that does not parse fails with its parser's message.
void check_canonical(const std::string& actual, std::string_view expected, std::string_view message);

// Fails the test with `message` when the call succeeded; any error passes.
template <typename T>
void check_fails(const error::Result<T>& result, std::string_view message) {
  check_that(!result.has_value(), message);
}

// Stores the tree of `entries` in one transaction and a commit of it (author(),
// now, `parents`, `message`) in a second, then points refs/heads/{branch} at
// the commit; the commit's hash.
awaitable<ContentHash> commit_tree(const TestStore& store, std::vector<object::TreeEntry> entries,
                                   std::vector<ContentHash> parents, std::string message, std::string branch);

}  // namespace korvane_repo::query::tests
