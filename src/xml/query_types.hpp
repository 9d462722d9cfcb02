// The values an XPath query takes and gives, without the XML parser: every
// layer that passes queries on includes this and not xml/query.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane_xml::query {

enum class QueryMode : std::uint8_t { Count = 0, Text = 1, Xml = 2 };

// The result of one query; the case always matches the mode asked for.
struct QueryOutput {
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
  friend bool operator==(const QueryOutput&, const QueryOutput&) = default;
};

// (prefix, namespace URI) pairs in the caller's order; an empty prefix sets
// the default element namespace.
using NamespaceBindings = std::vector<std::pair<std::string, std::string>>;

}  // namespace korvane_xml::query
