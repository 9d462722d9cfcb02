// XPath queries over the combined document of a spec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/query.hpp"

namespace korvane_spec::query {

using QueryMode = korvane_xml::query::QueryMode;

// The result of a query; the case matches the mode asked for.
struct QueryResult {
  struct Count {
    std::uint64_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct Text {
    std::vector<std::string> texts;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Xml {
    std::vector<std::string> fragments;
    friend bool operator==(const Xml&, const Xml&) = default;
  };
  std::variant<Count, Text, Xml> value;

  QueryMode mode() const { return static_cast<QueryMode>(value.index()); }
  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

// Evaluates `xpath` over the combined document of every spec under `path`
// (files of several indexes concatenated, repeats kept). The prefixes usable
// are those the combined document declares. Fails with Io, Discovery "no
// specs found", the errors of discovery and assembly, and XmlProcessing for
// every failure of the evaluation.
Result<QueryResult> execute_query(const path::Path& path, std::string_view xpath, QueryMode mode);

}  // namespace korvane_spec::query
