/*
 * Runs one XPath expression as a chain of steps, each feeding the next: index files, the files
 * they lead to, the combined text, the evaluation. The first step that fails ends the query.
 */
#include "spec/query.hpp"

#include "spec/assembly.hpp"
#include "spec/discovery.hpp"

namespace korvane_spec::query {

Result<QueryResult> execute_query(const path::Path& path, std::string_view xpath, QueryMode mode) {
  const auto indexes = discovery::find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  // A search that finds nothing still succeeds, so the empty list is made an error here.
  if (indexes->empty()) return std::unexpected(Error::discovery("no specs found"));
  const auto files = discovery::discover_all(*indexes);
  if (!files) return std::unexpected(files.error());
  const auto text = assembly::assemble_combined_string(*files);
  if (!text) return std::unexpected(text.error());
  auto output = korvane_xml::query::evaluate_xpath(*text, xpath, mode);
  if (!output) return std::unexpected(Error::xml_processing(std::move(output.error())));
  return std::move(*output);
}

}  // namespace korvane_spec::query
