#include "repo/query/document_query.hpp"

#include <memory_resource>
#include <unordered_map>
#include <variant>

#include "repo/documents/export.hpp"
#include "repo/query/object_tree.hpp"
#include "repo/query/tree_arena.hpp"
#include "repo/runtime/stop.hpp"
#include "xml/query.hpp"

namespace korvane_repo::query {

namespace {

// An evaluation that failed because the process is exiting ends with the stop error.
error::Error failure(korvane_xml::error::Error error) {
  if (stop::requested()) return stop::stopped();
  return error::Error::xml(std::move(error));
}

error::Result<QueryResult> evaluate(std::string_view xml, std::string_view expression, QueryMode mode,
                                    const NamespaceBindings& bindings) {
  auto output = korvane_xml::query::evaluate_xpath(xml, expression, mode, bindings);
  if (!output) return std::unexpected(failure(std::move(output.error())));
  return std::move(*output);
}

error::Result<QueryResult> evaluate_in(xmlDoc* tree, std::string_view expression, QueryMode mode,
                                       const NamespaceBindings& bindings) {
  auto output = korvane_xml::query::evaluate_xpath_in(tree, expression, mode, bindings);
  if (!output) return std::unexpected(failure(std::move(output.error())));
  return std::move(*output);
}

// The objects of a subtree by hash, their entries in memory of their own.
using Objects = std::pmr::unordered_map<korvane_xml::hash::ContentHash, object::Object>;

// Drains the stream into `objects` (a repeated hash keeps the later object);
// the first error item ends the draining and is returned.
awaitable<error::Result<void>> collect(store::SubtreeStream& stream, Objects& objects) {
  while (auto item = co_await stream.next()) {
    if (!*item) co_return std::unexpected(std::move(item->error()));
    if (auto go_on = stop::check(); !go_on) co_return go_on;
    objects.insert_or_assign((*item)->first, std::move((*item)->second));
  }
  co_return error::Result<void>();
}

// The document's tree built from its objects, or its text where parsing the
// text could give another tree. The objects are gone once it returns.
awaitable<error::Result<std::variant<BuiltTree, std::string>>> prepare(const store::ObjectStore& store,
                                                                       korvane_xml::hash::ContentHash document) {
  TreeArena memory;
  Objects objects(&memory);
  auto stream = store.subtree(document);
  if (auto collected = co_await collect(*stream, objects); !collected)
    co_return std::unexpected(std::move(collected.error()));
  const auto it = objects.find(document);
  if (it == objects.end()) co_return std::unexpected(error::Error::not_found(document));
  const auto* doc = it->second.as<object::DocumentObject>();
  if (!doc) co_return std::unexpected(error::Error::invalid_object(std::string(export_::kExpectedDocument)));
  const export_::ObjectLookup lookup = [&objects](const export_::ContentHash& hash) -> const object::Object* {
    const auto found = objects.find(hash);
    return found == objects.end() ? nullptr : &found->second;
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
