#include "repo/export.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::query {

namespace {

// Stands in until the XPath engine's evaluate_xpath is part of the toolkit.
error::Result<QueryResult> evaluate(std::string_view, std::string_view, QueryMode, const NamespaceBindings&) {
  return std::unexpected(error::Error::xml(korvane_xml::error::Error::query("XPath evaluation is not available yet")));
}

}  // namespace

awaitable<error::Result<QueryResult>> query_document_in(const store::ObjectStore& store,
                                                       korvane_xml::hash::ContentHash document,
                                                       std::string expression, QueryMode mode,
                                                       NamespaceBindings bindings) {
  auto stream = store.subtree(document);
  auto objects = co_await export_::try_collect_stream(*stream);
  if (!objects) co_return std::unexpected(std::move(objects.error()));
  const auto it = objects->find(document);
  if (it == objects->end()) co_return std::unexpected(error::Error::not_found(document));
  const auto* doc = it->second.as<object::DocumentObject>();
  if (!doc) co_return std::unexpected(error::Error::invalid_object(std::string(export_::kExpectedDocument)));
  auto text = export_::build_xml_from_objects(*objects, doc->root);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return evaluate(*text, expression, mode, bindings);
}

}  // namespace korvane_repo::query
