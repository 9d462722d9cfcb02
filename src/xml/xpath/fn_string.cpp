// fn: string functions.
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/icu_text.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/serialize.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Serves the zero-argument forms of the functions below. A function item yields no string value,
// and that becomes FOTY0014 instead of passing for an empty text.
std::string context_string(CallContext& cx) {
  const Item& i = context_item(cx);
  auto s = string_value(i);
  if (!s) fail("FOTY0014", "a function item has no string value");
  return *s;
}

Sequence fn_string(CallContext& cx, Args& a) {
  // A missing argument selects the context item; an argument that is present but an empty sequence
  // does not fall back on it.
  if (a.empty()) return string(context_string(cx));
  if (a[0].empty()) return string("");
  if (a[0].size() > 1) fail("XPTY0004", "fn:string of more than one item");
  auto s = string_value(a[0][0]);
  if (!s) fail("FOTY0014", "a function item has no string value");
  return string(*s);
}

// Characters of UTF-8 text: every byte that does not continue a sequence starts one.
std::int64_t code_points(std::string_view s) {
  // In well-formed UTF-8 a continuation byte has 10 as its top two bits. "é" is C3 A9: C3 & C0 is
  // C0 and counts, A9 & C0 is 80 and does not, so the length is 1.
  return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

Sequence fn_string_length(CallContext& cx, Args& a) {
  if (a.empty()) return integer_seq(code_points(context_string(cx)));
  // A string argument is measured where it is, not copied.
  if (a[0].size() == 1 && a[0][0].is_atomic() &&
      (a[0][0].atomic().type() == Type::String || a[0][0].atomic().type() == Type::UntypedAtomic))
    return integer_seq(code_points(a[0][0].atomic().s()));
  // Nodes, empty sequences and values of a wrong type come here; str atomizes them into an owned
  // copy or raises the type error.
  return integer_seq(code_points(str(a[0])));
}

Sequence fn_normalize_space(CallContext& cx, Args& a) {
  // Stays null when the argument holds no item or several. Those cases reach StringArg at the end,
  // which gives an empty text for nothing and XPTY0004 for more than one atomic value.
  const Item* node = a.empty() ? &context_item(cx) : a[0].size() == 1 ? &a[0][0] : nullptr;
  if (node && node->is_node()) return string(collapsed_string_value(node->node()));
  if (a.empty()) return string(collapse_whitespace(context_string(cx)));
  return string(collapse_whitespace(StringArg(a[0]).view()));
}

Sequence fn_concat(CallContext&, Args& a) {
  TextJoin text;
  // Moves each argument out of `a`, so the arguments must not be read after this loop; TextJoin
  // keeps alive what its views point into.
  for (auto& arg : a) text.add(std::move(arg), "concat");
  return string(text.join());
}

Sequence fn_string_join(CallContext&, Args& a) {
  std::string sep = a.size() > 1 ? str(a[1]) : "";
  std::string out;
  bool first = true;
  // The text built so far must fit the memory budget: checked each time it doubles.
  std::size_t checked = 0;
  // Runs just before a value is appended, so separators fall between values only and an item that
  // atomizes to nothing adds none. After a check at 10 bytes the next one waits until the text
  // passes 20, so long results need few checks.
  auto separate = [&] {
    if (out.size() > checked) {
      memory_budget::ensure_room(out.size());
      checked = 2 * out.size();
    }
    if (!first) out += sep;
    first = false;
  };
  for (const auto& item : a[0]) {
    if (item.is_node()) {
      // A node's typed value is its string value: appended without an atomic value between.
      separate();
      append_string_value(item.node(), out);
      continue;
    }
    // One item can atomize to several values or to none, and every value gets its own separator.
    for (auto& v : atomize({item})) {
      separate();
      out += to_string(v);
    }
  }
  return string(std::move(out));
}

double round_half_up(double d) { return std::floor(d + 0.5); }

Sequence fn_substring(CallContext&, Args& a) {
  std::u32string s = to_u32(str(a[0]));
  double start = to_double(one_numeric(a[1]));
  double first = round_half_up(start);
  double last;
  if (a.size() > 2) {
    double len = to_double(one_numeric(a[2]));
    // Start and length are rounded separately, then added. For substring("12345", 1.5, 2.6) first
    // is 2 and last is 2 + 3 = 5, so positions 2, 3 and 4 remain: "234".
    last = first + round_half_up(len);
  } else {
    last = INFINITY;
  }
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    double p = static_cast<double>(i + 1);
    // Positions are compared as doubles, so infinite, negative or huge bounds need no cast to an
    // index. A NaN bound makes its comparison false for every position and the result is empty.
    if (p >= first && p < last) out.push_back(s[i]);
  }
  return string(to_utf8(out));
}

// Full Unicode case mapping (one character may become several), no language rules.
std::string map_case(std::string_view s, bool to_upper) {
  // ICU returns the length the whole result needs even when `out` is too small, and reports the
  // overflow in `status`. Upper-casing "ß" to "SS" is a case where the result has more units than
  // the input.
  return through_icu(s, [&](const std::u16string& in, std::u16string& out, UErrorCode& status) {
    auto map = to_upper ? u_strToUpper : u_strToLower;
    return map(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()), "",
               &status);
  });
}

Sequence fn_upper_case(CallContext&, Args& a) { return string(map_case(str(a[0]), true)); }

Sequence fn_lower_case(CallContext&, Args& a) { return string(map_case(str(a[0]), false)); }

Sequence fn_translate(CallContext&, Args& a) {
  std::u32string s = to_u32(str(a[0])), from = to_u32(str(a[1])), to = to_u32(str(a[2]));
  std::u32string out;
  for (char32_t c : s) {
    // Only the first occurrence of a character in `from` counts, and one with no partner in `to`
    // is dropped. With from "abc" and to "AB", "bacr" becomes "BAr": c sits at index 2, past the
    // end of `to`, and r is not mapped.
    auto pos = from.find(c);
    if (pos == std::u32string::npos) {
      out.push_back(c);
    } else if (pos < to.size()) {
      out.push_back(to[pos]);
    }
  }
  return string(to_utf8(out));
}

// For functions that take the collation as their third argument; fn_collation_key has it second
// and picks it itself.
const Collation& collation_of(const Args& a) {
  return a.size() > 2 ? collation_arg(a[2]) : Collation::codepoint();
}

Sequence fn_contains(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  return boolean(c.search(StringArg(a[0]).view(), StringArg(a[1]).view(), false).has_value());
}

Sequence fn_starts_with(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  // The StringArg temporaries live until the end of this statement, which covers the search;
  // afterwards only the offsets in `m` are used.
  auto m = c.search(StringArg(a[0]).view(), StringArg(a[1]).view(), false);
  return boolean(m && m->first == 0);
}

Sequence fn_ends_with(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  StringArg s(a[0]);
  auto m = c.search(s.view(), StringArg(a[1]).view(), true);
  // The match's own end offset is tested, not its start plus the length of the search text,
  // because under a collation the matched text can differ in length from the text searched for.
  return boolean(m && m->second == s.view().size());
}

Sequence fn_substring_before(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  std::string s = str(a[0]);
  auto m = c.search(s, str(a[1]), false);
  return string(m ? s.substr(0, m->first) : "");
}

Sequence fn_substring_after(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  std::string s = str(a[0]);
  auto m = c.search(s, str(a[1]), false);
  // The offsets index the bytes of `s`, so the cut starts right after what was actually matched.
  return string(m ? s.substr(m->second) : "");
}

bool valid_xml_char(std::int64_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

Sequence fn_codepoints_to_string(CallContext&, Args& a) {
  std::string out;
  for (auto& v : atomize(a[0])) {
    if (!is_integer_type(v.type())) fail("XPTY0004", "code points must be integers");
    // Tested on the full 64-bit value before the cast below. Narrowed first, 0x100000041 would
    // turn into 0x41 and pass as "A".
    if (!valid_xml_char(v.i())) fail("FOCH0001", "invalid code point " + std::to_string(v.i()));
    append_utf8(out, static_cast<char32_t>(v.i()));
  }
  return string(std::move(out));
}

Sequence fn_string_to_codepoints(CallContext&, Args& a) {
  Sequence out;
  for (char32_t c : to_u32(str(a[0]))) out.emplace_back(Atomic::integer(c));
  return out;
}

Sequence fn_compare(CallContext&, Args& a) {
  // Resolved before the test for empty operands, so an unknown collation is an error even when the
  // result would be the empty sequence.
  const Collation& coll = collation_of(a);
  auto x = opt_str(a[0]), y = opt_str(a[1]);
  if (!x || !y) return {};
  int c = coll.compare(*x, *y);
  return integer_seq(c < 0 ? -1 : c > 0 ? 1 : 0);
}

Sequence fn_codepoint_equal(CallContext&, Args& a) {
  auto x = opt_str(a[0]), y = opt_str(a[1]);
  if (!x || !y) return {};
  // Equal UTF-8 bytes mean equal code points, so nothing is decoded.
  return boolean(*x == *y);
}

Sequence fn_normalize_unicode(CallContext&, Args& a) {
  std::string s = str(a[0]);
  std::string form = "NFC";
  if (a.size() > 1) {
    if (a[1].size() != 1) fail("XPTY0004", "fn:normalize-unicode: the form must be one xs:string");
    form = collapse_whitespace(str(a[1]));
    for (auto& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The name is trimmed and upper-cased first, so " nfc " selects NFC. A blank name asks for no
    // normalization and has to be caught before the check for known forms, which handles real
    // names.
    if (form.empty()) return string(s);
  }
  if (!known_normalization_form(form)) fail("FOCH0003", "unsupported normalization form " + form);
  return string(normalize(s, form));
}

std::string percent_encode(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos;
    // Works byte by byte, so "é" (C3 A9) becomes "%C3%A9". The c < 0x80 test keeps non-ASCII bytes
    // escaped even if the current locale's isalnum accepts them.
    if (plain && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Sequence fn_encode_for_uri(CallContext&, Args& a) { return string(percent_encode(str(a[0]), "-_.~")); }

Sequence fn_iri_to_uri(CallContext&, Args& a) {
  std::string s = str(a[0]);
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // Escapes only what a URI cannot hold and leaves "%" and "#" alone, so "a%20b" keeps its
    // escape and a fragment stays a fragment; fn_encode_for_uri would escape both characters.
    if (c >= 0x80 || c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`' || c < 0x20) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return string(out);
}

Sequence fn_escape_html_uri(CallContext&, Args& a) { return string(escape_html_uri(str(a[0]))); }

Sequence fn_collation_key(CallContext&, Args& a) {
  const Collation& c = a.size() > 1 ? collation_arg(a[1]) : Collation::codepoint();
  return one(Atomic(Type::Base64Binary, c.key(str(a[0]))));
}

Sequence fn_contains_token(CallContext&, Args& a) {
  const Collation& c = collation_of(a);
  std::string token(trim_whitespace(str(a[1])));
  if (token.empty()) return boolean(false);
  for (auto& v : atomize(a[0])) {
    if (!is_string_like(v.type())) fail("XPTY0004", "expected strings");
    std::string s = collapse_whitespace(v.s());
    std::size_t start = 0;
    // Collapsed text has single spaces between tokens. For "a b" the pieces are [0,1) and [2,3);
    // start then becomes 4, past the size of 3, and the loop ends. The last token has no space
    // after it, so its end is set to the size of the text.
    while (start <= s.size()) {
      auto end = s.find(' ', start);
      if (end == std::string::npos) end = s.size();
      if (c.compare(std::string_view(s).substr(start, end - start), token) == 0) return boolean(true);
      start = end + 1;
    }
  }
  return boolean(false);
}

}  // namespace

// The two numbers in a row are the least and greatest arity, with -1 for no upper limit.
// find_builtin selects by them, so a handler may index arguments up to its minimum unchecked but
// must test a.size() for the optional ones. The rows ending in true are those whose handlers read
// the context item when called without arguments.
void add_string_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "string", 0, 1, fn_string, true},
      {fn, "string-length", 0, 1, fn_string_length, true},
      {fn, "normalize-space", 0, 1, fn_normalize_space, true},
      {fn, "concat", 2, -1, fn_concat},
      {fn, "string-join", 1, 2, fn_string_join},
      {fn, "substring", 2, 3, fn_substring},
      {fn, "upper-case", 1, 1, fn_upper_case},
      {fn, "lower-case", 1, 1, fn_lower_case},
      {fn, "translate", 3, 3, fn_translate},
      {fn, "contains", 2, 3, fn_contains},
      {fn, "starts-with", 2, 3, fn_starts_with},
      {fn, "ends-with", 2, 3, fn_ends_with},
      {fn, "substring-before", 2, 3, fn_substring_before},
      {fn, "substring-after", 2, 3, fn_substring_after},
      {fn, "codepoints-to-string", 1, 1, fn_codepoints_to_string},
      {fn, "string-to-codepoints", 1, 1, fn_string_to_codepoints},
      {fn, "compare", 2, 3, fn_compare},
      {fn, "codepoint-equal", 2, 2, fn_codepoint_equal},
      {fn, "normalize-unicode", 1, 2, fn_normalize_unicode},
      {fn, "encode-for-uri", 1, 1, fn_encode_for_uri},
      {fn, "iri-to-uri", 1, 1, fn_iri_to_uri},
      {fn, "escape-html-uri", 1, 1, fn_escape_html_uri},
      {fn, "contains-token", 2, 3, fn_contains_token},
      {fn, "collation-key", 1, 2, fn_collation_key},
  });
}

}  // namespace korvane_xml::xpath
