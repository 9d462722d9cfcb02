// XPath queries over the combined document of a spec.
#pragma once

#include <string_view>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/query.hpp"

namespace korvane_spec::query {

using QueryMode = korvane_xml::query::QueryMode;

// The result of a query; the case matches the mode asked for.
using QueryResult = korvane_xml::query::QueryOutput;

// Evaluates `xpath` over the combined document of every spec under `path`
// (files of several indexes concatenated, repeats kept). The prefixes usable
// are those the combined document declares. Fails with Io, Discovery "no
// specs found", the errors of discovery and assembly, and XmlProcessing for
// every failure of the evaluation.
Result<QueryResult> execute_query(const path::Path& path, std::string_view xpath, QueryMode mode);

}  // namespace korvane_spec::query
