// fn:unparsed-text, fn:unparsed-text-lines and fn:unparsed-text-available:
// texts come only from the caller's loader (DocumentPool::load_text).
#include <algorithm>
#include <cctype>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Checks that `s` is well-formed UTF-8 of XML characters.
bool valid_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the number of continuation bytes, or -1 if it cannot start a sequence.
    // E2 is 1110 in its top four bits, so two bytes must follow.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
    // Drops the length bits of the lead byte. For E2 82 AC the mask is 0x0F and cp goes 0x2, 0x82,
    // 0x20AC.
    char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte
    // sequence must reach.
    if (cp < kMin[extra] || !utf8::is_xml_char(cp)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  // Latin-1 byte values are the code points themselves, so E9 becomes U+00E9, written as C3 A9.
  for (unsigned char c : s) append_utf8(out, c);
  return out;
}

// UTF-16 with a byte order mark, as UTF-8; nullopt when malformed.
std::optional<std::string> utf16_to_utf8(std::string_view s, bool big_endian) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs two more bytes, at i + 2 and i + 3, before the low one can be read.
      if (i + 3 >= s.size()) return std::nullopt;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of 2 below skips the low half, which would otherwise be refused as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

// The text at `href` decoded by `encoding` (UTF-8 when empty); nullopt when
// the caller provides no such text.
std::optional<std::string> load(CallContext& cx, const std::string& href, const std::string& encoding) {
  // Refused before the loader is asked, so it never sees a URI with a fragment.
  if (href.find('#') != std::string::npos) fail("FOUT1170", "a text URI has no fragment: " + href);
  DocumentPool* pool = cx.ev.documents();
  auto text = pool && pool->load_text ? pool->load_text(href) : std::nullopt;
  if (!text) return std::nullopt;
  std::string enc = encoding;
  std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return std::tolower(c); });
  bool le = text->starts_with("\xFF\xFE"), be = text->starts_with("\xFE\xFF");
  // A UTF-16 byte order mark wins over the encoding argument, which is then not even checked for
  // being supported. UTF-16 without a mark has no branch here, so naming it as the encoding ends
  // in FOUT1190.
  if (le || be) {
    auto decoded = utf16_to_utf8(std::string_view(*text).substr(2), be);
    if (!decoded) fail("FOUT1190", "malformed UTF-16 in " + href);
    *text = std::move(*decoded);
  } else if (enc == "iso-8859-1" || enc == "latin1") {
    *text = latin1_to_utf8(*text);
  } else if (!enc.empty() && enc != "utf-8" && enc != "utf8" && enc != "us-ascii") {
    fail("FOUT1190", "unsupported encoding " + encoding);
  }
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  // Runs last, on the UTF-8 result of whichever branch was taken, so it also catches characters
  // that decode correctly but are not XML characters, such as U+0000 from UTF-16.
  if (!valid_text(*text)) fail("FOUT1190", "the text at " + href + " holds characters that are not allowed in XML");
  return text;
}

// Turns the "no such text" result of load into an error; fn_unparsed_text_available calls load
// directly because it needs to tell the two apart.
std::string text_or_fail(CallContext& cx, const std::string& href, const std::string& encoding) {
  auto text = load(cx, href, encoding);
  if (!text) fail("FOUT1170", "cannot retrieve text \"" + href + "\"");
  return *text;
}

std::string encoding_arg(const Args& a) { return a.size() > 1 ? str(a[1]) : std::string(); }

Sequence fn_unparsed_text(CallContext& cx, Args& a) {
  auto href = opt_str(a[0]);
  if (!href) return {};
  return string(text_or_fail(cx, *href, encoding_arg(a)));
}

Sequence fn_unparsed_text_lines(CallContext& cx, Args& a) {
  auto href = opt_str(a[0]);
  if (!href) return {};
  std::string text = text_or_fail(cx, *href, encoding_arg(a));
  Sequence out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    cx.ev.tick();
    out.emplace_back(Atomic::string(text.substr(start, i - start)));
    // Treats CR LF as one line end. "a\r\nb\n" gives "a" and "b": the CR closes "a", the LF is
    // skipped, and start moves to 3.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Adds a last line that has no terminator. Text ending in a line break leaves start at the size,
  // so no empty line follows it, while empty lines between breaks are kept.
  if (start < text.size()) out.emplace_back(Atomic::string(text.substr(start)));
  return out;
}

Sequence fn_unparsed_text_available(CallContext& cx, Args& a) {
  auto href = opt_str(a[0]);
  if (!href || href->find('#') != std::string::npos) return boolean(false);
  try {
    // The encoding argument is read inside the try, so an error in it also answers false. The URI
    // argument is read outside, so a value of the wrong type there is still reported.
    return boolean(load(cx, *href, encoding_arg(a)).has_value());
  } catch (const XPathError&) {
    return boolean(false);
  }
}

}  // namespace

void add_text_functions(std::vector<Builtin>& out) {
  const std::string_view fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "unparsed-text", 1, 2, fn_unparsed_text},
      {fn, "unparsed-text-lines", 1, 2, fn_unparsed_text_lines},
      {fn, "unparsed-text-available", 1, 2, fn_unparsed_text_available},
  });
}

}  // namespace korvane_xml::xpath
