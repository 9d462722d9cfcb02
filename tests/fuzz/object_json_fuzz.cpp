// Object::deserialize over any bytes: an object or a ReadError with a message
// and a position inside the text. A decoded object re-encodes to a text that
// decodes to an equal object and re-encodes to the same bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "repo/model/object.hpp"

using korvane_repo::object::Object;
using korvane_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = korvane_fuzz::as_text(data, size);
  const auto decoded = Object::deserialize(text);
  if (!decoded) {
    const auto& error = decoded.error();
    require(!error.message.empty() && error.line >= 1, "a rejection says what and where");
    require(error.line - 1 <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
            "the error line lies inside the text");
    return 0;
  }
  const std::string encoded = decoded->serialize();
  const auto again = Object::deserialize(encoded);
  require(again.has_value(), "the encoding of a decoded object decodes");
  require(*again == *decoded, "the encoding decodes to an equal object");
  require(again->serialize() == encoded, "re-encoding gives the same bytes");
  return 0;
}
