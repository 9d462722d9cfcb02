// Pieces of the debug forms of the repository layer's values.
#pragma once

#include <string>
#include <string_view>

namespace korvane_repo::debug {

// A string between double quotes, with \" \\ \n \r \t and \u{..} for other
// control characters: "a\"b".
std::string quoted(std::string_view text);

}  // namespace korvane_repo::debug
