#include "repo/query/document_query.hpp"

#include <variant>

#include "repo/export.hpp"
#include "repo/query/object_tree.hpp"
#include "xml/query.hpp"

namespace korvane_repo::query {

namespace {

error::Result<QueryResult> evaluate(std::string_view xml, std::string_view expression, QueryMode mode,
                                    const NamespaceBindings& bindings) {
  auto output = korvane_xml::query::evaluate_xpath(xml, expression, mode, bindings);
  if (!output) return std::unexpected(error::Error::xml(std::move(output.error())));
  return std::move(*output);
}

error::Result<QueryResult> evaluate_in(xmlDoc* tree, std::string_view expression, QueryMode mode,
                                       const NamespaceBindings& bindings) {
  auto output = korvane_xml::query::evaluate_xpath_in(tree, expression, mode, bindings);
  if (!output) return std::unexpected(error::Error::xml(std::move(output.error())));
  return std::move(*output);
}

// The document's tree built from its objects, or its text where parsing the
// text could give another tree. The objects are gone once it returns.
awaitable<error::Result<std::variant<BuiltTree, std::string>>> prepare(const store::ObjectStore& store,
                                                                       korvane_xml::hash::ContentHash document) {
  auto stream = store.subtree(document);
  auto objects = co_await export_::try_collect_stream(*stream);
  if (!objects) co_return std::unexpected(std::move(objects.error()));
  const auto it = objects->find(document);
  if (it == objects->end()) co_return std::unexpected(error::Error::not_found(document));
  const auto* doc = it->second.as<object::DocumentObject>();
  if (!doc) co_return std::unexpected(error::Error::invalid_object(std::string(export_::kExpectedDocument)));
  const export_::ObjectLookup lookup = [&objects](const export_::ContentHash& hash) -> const object::Object* {
    const auto found = objects->find(hash);
    return found == objects->end() ? nullptr : &found->second;
  };
  auto tree = build_tree(lookup, doc->root);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  if (*tree) co_return std::move(**tree);
  auto text = export_::build_xml_from_lookup(lookup, doc->root);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return std::move(*text);
}

}  // namespace

awaitable<error::Result<QueryResult>> query_document_in(const store::ObjectStore& store,
                                                       korvane_xml::hash::ContentHash document,
                                                       std::string expression, QueryMode mode,
                                                       NamespaceBindings bindings) {
  auto prepared = co_await prepare(store, document);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  if (const auto* tree = std::get_if<BuiltTree>(&*prepared))
    co_return evaluate_in(tree->get(), expression, mode, bindings);
  co_return evaluate(std::get<std::string>(*prepared), expression, mode, bindings);
}

}  // namespace korvane_repo::query
