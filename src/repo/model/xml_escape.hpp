// Character escaping as canonical XML writes it; export uses the same forms,
// so an exported text reads back to the same content.
#pragma once

#include <string>
#include <string_view>

namespace korvane_repo::xml_escape {

// Text content: & < > and CR as &amp; &lt; &gt; &#xD;.
void append_text(std::string& out, std::string_view text);

// A double-quoted attribute value: & < " TAB LF CR as &amp; &lt; &quot; &#x9; &#xA; &#xD;.
void append_attribute(std::string& out, std::string_view value);

// Processing-instruction data: CR as &#xD;.
void append_pi_data(std::string& out, std::string_view data);

}  // namespace korvane_repo::xml_escape
