// The query command: one XPath expression over the combined document of a
// specification (spec mode) or over the documents of one revision in a
// repository database (repository mode), printed as text blocks or JSON rows.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/error.hpp"
#include "xml/query_types.hpp"

namespace korvane::cli {

// The name of the one group that spec mode prints.
inline constexpr std::string_view kCombinedGroup = "(combined)";

// One block of output: a document path (or "(combined)") and its values.
struct ResultGroup {
  std::string name;
  std::vector<std::string> values;
};

// A count as its one decimal value; texts and fragments unchanged, in order.
std::vector<std::string> to_values(const korvane_xml::query::QueryOutput& result);

// Writes the groups in one piece. JSON: an array with a count row ("count",
// "file") for a group whose only value is an unsigned decimal that fits in 64
// bits, else a match row ("file", "matches"). Text: the values of a lone
// "(combined)" group bare, otherwise each group under "--- {name} ---".
void print_output(const std::vector<ResultGroup>& groups, bool json, std::ostream& out);

// Repository mode's body: opens the object store in `db`, queries the
// revision's documents whose paths contain one of `files` (every document
// when none is given) and prints the documents that matched. Fails with the
// repository error's display text and prints nothing then.
boost::asio::awaitable<Result<void>> cmd_query(std::filesystem::path db, std::string revspec,
                                               std::vector<std::string> files, std::string xpath,
                                               korvane_xml::query::QueryMode mode, bool json, std::ostream& out);

}  // namespace korvane::cli
