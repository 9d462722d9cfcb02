/*
 * Converts content hashes and timestamps to and from JSON strings. Reading goes in two steps: the
 * reader takes the string, then the type's own parser checks its content, and a refusal there
 * becomes a read error placed just after the closing quote.
 */
#include "repo/model/json_record.hpp"

namespace korvane_repo::json {

using korvane_xml::hash::ContentHash;

// Written in place: no temporary strings.
void Value<ContentHash>::write(std::string& out, const ContentHash& hash) {
  // Each byte gives two digits, high half first: 0xa7 becomes `a7`.
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  out += korvane_xml::hash::kPrefix;
  const std::size_t at = out.size();
  out.resize(at + 2 * hash.bytes().size());
  char* digit = out.data() + at;
  for (const std::uint8_t byte : hash.bytes()) {
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0xf];
  }
  out += '"';
}

ReadResult<ContentHash> Value<ContentHash>::read(Reader& in) {
  // Backs the view when the string had to be decoded, so it must outlive the parse below.
  std::string escaped;
  auto text = in.read_string_view(escaped);
  if (!text) return std::unexpected(std::move(text.error()));
  auto hash = ContentHash::from_str(*text);
  if (!hash) return std::unexpected(in.error(hash.error().display()));
  return *hash;
}

void Value<timestamp::Timestamp>::write(std::string& out, timestamp::Timestamp ts) {
  write_string(out, timestamp::format_rfc3339(ts));
}

std::size_t Value<timestamp::Timestamp>::size(timestamp::Timestamp ts) {
  // Formats the timestamp just to count it, which keeps the count equal to what write appends.
  return string_size(timestamp::format_rfc3339(ts));
}

ReadResult<timestamp::Timestamp> Value<timestamp::Timestamp>::read(Reader& in) {
  auto text = in.read_string("an RFC 3339 formatted date and time string");
  if (!text) return std::unexpected(std::move(text.error()));
  auto ts = timestamp::parse_rfc3339(*text);
  if (!ts) return std::unexpected(in.error(std::string(timestamp::message(ts.error()))));
  return *ts;
}

}  // namespace korvane_repo::json
