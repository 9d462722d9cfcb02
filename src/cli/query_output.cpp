/*
 * Flattens query results into strings and renders groups of them as JSON or plain text. A count
 * becomes a decimal string on the way, so the JSON side recognises it again by its spelling and
 * not by its type.
 */
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "cli/json.hpp"
#include "cli/query.hpp"

namespace korvane::cli {

namespace {

// The number a value spells when it is an optional "+" and decimal digits
// only, within 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  // from_chars accepts no leading "+", so it is removed first. "+42" gives 42, while "+", "++1",
  // "-1" and "18446744073709551616" (2 to the 64th) give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  // Parsing stops quietly at the first non-digit, so "4x" is refused only by the comparison with
  // the end.
  if (failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

json::Value row(const ResultGroup& group) {
  // A single text value "42" also yields a count row, as it looks the same as a count here. Two
  // values "1" and "2" yield a match row.
  if (group.values.size() == 1) {
    if (const auto number = unsigned_decimal(group.values.front()))
      return {json::Object{{"count", {*number}}, {"file", {group.name}}}};
  }
  json::Array matches;
  matches.reserve(group.values.size());
  for (const auto& value : group.values) matches.push_back({value});
  return {json::Object{{"file", {group.name}}, {"matches", {std::move(matches)}}}};
}

std::string as_json(const std::vector<ResultGroup>& groups) {
  json::Array rows;
  rows.reserve(groups.size());
  for (const auto& group : groups) rows.push_back(row(group));
  return json::pretty({std::move(rows)}) + "\n";
}

std::string as_text(const std::vector<ResultGroup>& groups) {
  // Both conditions are needed: a single document from a repository still gets its header.
  const bool bare = groups.size() == 1 && groups.front().name == kCombinedGroup;
  std::string out;
  for (const auto& group : groups) {
    if (!bare) out += fmt::format("--- {} ---\n", group.name);
    // Each value gets its own newline, so one that already ends in a newline is followed by a
    // blank line.
    for (const auto& value : group.values) {
      out += value;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> to_values(const korvane_xml::query::QueryOutput& result) {
  using R = korvane_xml::query::QueryOutput;
  if (const auto* count = std::get_if<R::Count>(&result.value)) return {fmt::format("{}", count->count)};
  if (const auto* text = std::get_if<R::Text>(&result.value)) return text->texts;
  return std::get<R::Xml>(result.value).fragments;
}

void print_output(const std::vector<ResultGroup>& groups, bool json, std::ostream& out) {
  out << (json ? as_json(groups) : as_text(groups));
  out.flush();
}

}  // namespace korvane::cli
