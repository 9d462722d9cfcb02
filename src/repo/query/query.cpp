/*
 * Runs one XPath expression over the documents of a revision, or of each ref under a prefix. The
 * public queries check the expression, find a tree through the revspec functions and hand its
 * entries to query_entries, which asks the store for one document at a time. query_by_document
 * returns those results as they are, while query and query_refs fold them together with
 * aggregate_results. The first error that is not an undeclared prefix ends the call, and results
 * gathered so far are dropped.
 */
#include "repo/query/query.hpp"

#include <algorithm>
#include <unordered_set>

#include "repo/query/revspec.hpp"
#include "repo/runtime/stop.hpp"
#include "xml/query.hpp"

namespace korvane_repo::query {

namespace {

// No filter admits every path. A match may sit anywhere, so "a/b" admits "data/b.xml", and an
// empty string in the list admits everything.
bool admitted(const std::string& path, const std::vector<std::string>& files) {
  return files.empty() ||
         std::ranges::any_of(files, [&](const std::string& file) { return path.find(file) != std::string::npos; });
}

bool is_empty(const QueryResult& result) {
  if (const auto* count = std::get_if<QueryResult::Count>(&result.value)) return count->count == 0;
  if (const auto* text = std::get_if<QueryResult::Text>(&result.value)) return text->texts.empty();
  // Only the Xml case may remain here; std::get throws for any other.
  return std::get<QueryResult::Xml>(result.value).fragments.empty();
}

// The document does not declare a prefix that the expression uses.
bool lacks_prefix(const error::Error& failure) {
  const auto* cause = failure.xml_error();
  return failure.kind() == error::ErrorKind::Xml && cause && korvane_xml::query::is_unbound_prefix(*cause);
}

// Compiles the expression once, before any store is read. A prefix that only
// documents may declare is left to each document.
Result<void> check_expression(const std::string& xpath, const NamespaceBindings& namespaces) {
  // The compiled form is discarded; only the early failure matters. With no binding for a, "//a:b"
  // passes here, and query_entries later skips the documents that do not declare a.
  auto checked = korvane_xml::query::compile_xpath(xpath, namespaces);
  if (checked || korvane_xml::query::is_unbound_prefix(checked.error())) return {};
  return std::unexpected(error::Error::xml(std::move(checked.error())));
}

// Governs empty results only; a document skipped for an undeclared prefix is left out under both.
enum class Keep { NonEmpty, All };

// Holds references, so the caller's strings and bindings must outlive the awaited query_entries
// call. Both callers keep them as coroutine parameters.
struct Expression {
  const std::string& xpath;
  QueryMode mode;
  const NamespaceBindings& namespaces;
};

// Queries the admitted entries of `tree` one after another, in stored order.
awaitable<Result<std::vector<DocumentQueryResult>>> query_entries(const QueryStore& queries,
                                                                 const object::TreeObject& tree, Expression expr,
                                                                 const std::vector<std::string>& files, Keep keep) {
  std::vector<DocumentQueryResult> results;
  for (const auto& entry : tree.entries) {
    if (!admitted(entry.path, files)) continue;
    // Checked between documents, so a stop request takes effect before the next one starts and the
    // call ends with an error, not a partial list.
    if (stop::requested()) co_return std::unexpected(stop::stopped());
    auto result = co_await queries.query_document(entry.document, expr.xpath, expr.mode, expr.namespaces);
    if (!result) {
      if (lacks_prefix(result.error())) continue;
      co_return std::unexpected(std::move(result.error()));
    }
    if (keep == Keep::NonEmpty && is_empty(*result)) continue;
    results.push_back({entry.path, std::move(*result)});
  }
  co_return results;
}

}  // namespace

awaitable<Result<std::vector<DocumentQueryResult>>> query_by_document(QuerySource store, std::string revspec,
                                                                     std::string xpath, QueryMode mode,
                                                                     NamespaceBindings namespaces,
                                                                     std::vector<std::string> files) {
  // Comes before the revspec is resolved, so when both are bad the expression's error is the one
  // reported.
  if (auto checked = check_expression(xpath, namespaces); !checked) co_return std::unexpected(checked.error());
  auto tree = co_await resolve_to_tree(store.objects, store.refs, std::move(revspec));
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  co_return co_await query_entries(store.queries, tree->second, {xpath, mode, namespaces}, files, Keep::NonEmpty);
}

awaitable<Result<QueryResult>> query(QuerySource store, std::string revspec, std::string xpath, QueryMode mode,
                                     NamespaceBindings namespaces) {
  // The empty list admits every entry. Empty results are already left out, which changes nothing,
  // as they add nothing to a sum or a list.
  auto results = co_await query_by_document(store, std::move(revspec), std::move(xpath), mode, std::move(namespaces), {});
  if (!results) co_return std::unexpected(std::move(results.error()));
  co_return aggregate_results(mode, std::move(*results));
}

awaitable<Result<std::vector<RefQueryResult>>> query_refs(QuerySource store, std::string prefix, std::string xpath,
                                                          QueryMode mode, NamespaceBindings namespaces) {
  // Checked here as well as per document, so a bad expression fails even when no ref matches the
  // prefix.
  if (auto checked = check_expression(xpath, namespaces); !checked) co_return std::unexpected(checked.error());
  auto refs = co_await store.refs.list_refs(std::move(prefix));
  if (!refs) co_return std::unexpected(std::move(refs.error()));
  // Holds tree hashes, not ref targets: two refs to different commits with the same tree give one
  // result, under the name listed first.
  std::unordered_set<ContentHash> queried;
  std::vector<RefQueryResult> results;
  for (auto& [name, target] : *refs) {
    auto tree_hash = co_await follow_to_tree(store.objects, target);
    if (!tree_hash) co_return std::unexpected(std::move(tree_hash.error()));
    // Tested before read_tree, so a repeated tree costs no further read and no queries.
    if (!queried.insert(*tree_hash).second) continue;
    auto tree = co_await read_tree(store.objects, *tree_hash);
    if (!tree) co_return std::unexpected(std::move(tree.error()));
    // The braced arguments are temporaries that live until this co_await completes, which is what
    // lets query_entries take them by reference.
    auto documents = co_await query_entries(store.queries, *tree, {xpath, mode, namespaces}, {}, Keep::All);
    if (!documents) co_return std::unexpected(std::move(documents.error()));
    // Taken from the tree's entries, not from the results, so it is set even when that document
    // was skipped or matched nothing.
    const ContentHash first = tree->entries.empty() ? *tree_hash : tree->entries.front().document;
    results.push_back({std::move(name), target, first, aggregate_results(mode, std::move(*documents))});
  }
  co_return results;
}

QueryResult aggregate_results(QueryMode mode, std::vector<DocumentQueryResult> results) {
  std::uint64_t sum = 0;
  std::vector<std::string> texts;
  std::vector<std::string> fragments;
  for (auto& document : results) {
    auto& value = document.result.value;
    // Counts of 2, 0 and 3 add up to 5.
    if (const auto* count = std::get_if<QueryResult::Count>(&value)) sum += count->count;
    if (auto* text = std::get_if<QueryResult::Text>(&value)) std::ranges::move(text->texts, std::back_inserter(texts));
    if (auto* xml = std::get_if<QueryResult::Xml>(&value)) std::ranges::move(xml->fragments, std::back_inserter(fragments));
  }
  // The mode alone picks the case returned, so an empty list still gives a count of 0 or an empty
  // list of the right kind.
  switch (mode) {
    case QueryMode::Count: return {QueryResult::Count{sum}};
    case QueryMode::Text: return {QueryResult::Text{std::move(texts)}};
    case QueryMode::Xml: break;
  }
  return {QueryResult::Xml{std::move(fragments)}};
}

}  // namespace korvane_repo::query
