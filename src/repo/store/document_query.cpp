/*
 * Answers an XPath query on a stored document by rebuilding its XML text and evaluating the
 * expression on that. The subtree is first collected into a map keyed by hash, then the document
 * object is looked up in it, and its root leads the export. A failure at any step ends the query
 * with that step's error.
 */
#include "repo/export.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::query {

namespace {

// Takes the output by value so that texts and fragments can be moved out. Xml is the remaining
// case, and std::get would throw on any other alternative.
QueryResult to_result(korvane_xml::query::QueryOutput output) {
  using Output = korvane_xml::query::QueryOutput;
  if (auto* count = std::get_if<Output::Count>(&output.value)) return {QueryResult::Count{count->count}};
  if (auto* text = std::get_if<Output::Text>(&output.value)) return {QueryResult::Text{std::move(text->texts)}};
  return {QueryResult::Xml{std::move(std::get<Output::Xml>(output.value).fragments)}};
}

error::Result<QueryResult> evaluate(std::string_view xml, std::string_view expression, QueryMode mode,
                                    const NamespaceBindings& bindings) {
  auto output = korvane_xml::query::evaluate_xpath(xml, expression, mode, bindings);
  if (!output) return std::unexpected(error::Error::xml(std::move(output.error())));
  return to_result(std::move(*output));
}

}  // namespace

// The expression and bindings are held by value because they are used after the suspension below;
// the store is a reference and must outlive the awaited call.
awaitable<error::Result<QueryResult>> query_document_in(const store::ObjectStore& store,
                                                       korvane_xml::hash::ContentHash document,
                                                       std::string expression, QueryMode mode,
                                                       NamespaceBindings bindings) {
  auto stream = store.subtree(document);
  auto objects = co_await export_::try_collect_stream(*stream);
  if (!objects) co_return std::unexpected(std::move(objects.error()));
  const auto it = objects->find(document);
  if (it == objects->end()) co_return std::unexpected(error::Error::not_found(document));
  // The hash may name an object of another kind, for which the cast gives null and the query an
  // invalid-object error.
  const auto* doc = it->second.as<object::DocumentObject>();
  if (!doc) co_return std::unexpected(error::Error::invalid_object(std::string(export_::kExpectedDocument)));
  auto text = export_::build_xml_from_objects(*objects, doc->root);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return evaluate(*text, expression, mode, bindings);
}

}  // namespace korvane_repo::query
