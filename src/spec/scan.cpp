/*
 * Scans XML text in a single forward pass and returns its elements in the order of their start
 * tags, with names resolved to namespaces and attribute values given as offsets into the text. The
 * main loop jumps from one '<' to the next and hands each to a handler that moves the position
 * past the markup. Start tags push onto the stack of open elements and the stack of prefix
 * bindings, and end tags pop both, so the two must stay in step. The first error ends the scan and
 * names a line.
 */
#include "spec/scan.hpp"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace korvane_spec::scan {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A colon doesn't end a name, so "a:b" is read whole and split later.
bool ends_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// A name split at its colon: prefix (empty when none) and local part.
struct QName {
  std::string_view prefix;
  std::string_view local;
};

QName split(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// An attribute as written, before its prefix is resolved.
struct RawAttribute {
  std::string_view name;
  // Offsets of the text between the quotes, still undecoded.
  Span value;
};

// Prefix bindings in scope; each open element remembers where its own start.
class Bindings {
 public:
  void open() { marks_.push_back(bindings_.size()); }
  void close() {
    // Drops what the closing element declared: with 2 bindings at its mark and 3 now, the third
    // goes. Calls to open and close must pair up.
    bindings_.resize(marks_.back());
    marks_.pop_back();
  }
  void bind(std::string_view prefix, std::string uri) { bindings_.emplace_back(std::string(prefix), std::move(uri)); }

  // The URI of `prefix`; the empty prefix is the default namespace.
  std::optional<std::string> resolve(std::string_view prefix) const {
    if (prefix == "xml") return std::string(kXmlNamespace);
    // The search runs backwards so that the innermost declaration of a prefix hides the outer
    // ones.
    const auto it = std::find_if(bindings_.rbegin(), bindings_.rend(), [&](const auto& b) { return b.first == prefix; });
    if (it != bindings_.rend()) return it->second;
    // An undeclared default namespace means no namespace, whereas an undeclared prefix gives none,
    // which callers report as an error.
    if (prefix.empty()) return std::string();
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::vector<std::size_t> marks_;
};

// Names held during the scan are views into the text, so the text must outlive the scanner. The
// result is moved out at the end, so a scanner serves one run.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Result<std::vector<Element>> run() {
    // Skips a UTF-8 byte order mark. Offsets in the result still count from the start of the text,
    // mark included.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < text_.size()) {
      const std::size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      // Character data inside an open element is passed over unread; before a tag outside of one,
      // only white space is accepted.
      if (!open_.empty() || lt == pos_ || only_space(pos_, lt)) {
        pos_ = lt;
      } else {
        return fail(pos_, "text outside the document element");
      }
      if (auto step = markup(); !step) return std::unexpected(step.error());
    }
    if (!open_.empty()) return fail(text_.size(), "element <" + std::string(open_.back().name) + "> is not closed");
    if (elements_.empty()) return fail(text_.size(), "no document element");
    return std::move(elements_);
  }

 private:
  struct Open {
    std::string_view name;
    // An index rather than a pointer, because the element vector reallocates as it grows.
    std::size_t index;
  };

  bool only_space(std::size_t from, std::size_t to) const {
    return std::all_of(text_.begin() + from, text_.begin() + to, is_space);
  }

  std::unexpected<Error> fail(std::size_t at, const std::string& what) const {
    // The line is counted only when an error is built, so the scan itself keeps no line counter.
    const std::size_t line = 1 + std::count(text_.begin(), text_.begin() + std::min(at, text_.size()), '\n');
    return std::unexpected(Error::xml("line " + std::to_string(line) + ": " + what));
  }

  // Moves past the first `close` at or after `from`; false when there is none.
  bool skip_past(std::string_view close, std::size_t from) {
    const std::size_t at = text_.find(close, from);
    if (at == std::string_view::npos) return false;
    pos_ = at + close.size();
    return true;
  }

  // The position may equal the text size, which gives an empty view, but must not exceed it, or
  // substr throws.
  bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  Result<void> markup() {
    const std::size_t start = pos_;
    // The search starts after the four opening characters, so that the dashes of "<!-->" can't
    // also close the comment.
    if (at("<!--")) return skip_past("-->", pos_ + 4) ? Result<void>() : fail(start, "unclosed comment");
    if (at("<![CDATA[")) {
      if (open_.empty()) return fail(start, "CDATA section outside the document element");
      return skip_past("]]>", pos_ + 9) ? Result<void>() : fail(start, "unclosed CDATA section");
    }
    if (at("<?")) return skip_past("?>", pos_ + 2) ? Result<void>() : fail(start, "unclosed processing instruction");
    if (at("<!DOCTYPE")) return doctype();
    // Must follow the tests for comments, CDATA and DOCTYPE, which begin with the same two
    // characters.
    if (at("<!")) return fail(start, "unknown markup declaration");
    if (at("</")) return end_tag();
    return start_tag();
  }

  // Skips a quoted literal starting at pos_; false when it is not closed.
  bool skip_literal() {
    const char quote = text_[pos_];
    const std::size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return false;
    pos_ = close + 1;
    return true;
  }

  // The document type declaration, with its internal subset: quoted
  // literals, comments and PIs inside it may hold any character.
  Result<void> doctype() {
    const std::size_t start = pos_;
    if (!elements_.empty()) return fail(start, "document type declaration after the document element");
    pos_ += 9;
    // Inside the brackets a '>' ends just an inner declaration, so the whole declaration ends at
    // the first '>' outside them.
    bool in_subset = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        // An unclosed literal, comment or instruction leaves the loop and is reported as an
        // unclosed declaration.
        if (!skip_literal()) break;
      } else if (in_subset && at("<!--")) {
        if (!skip_past("-->", pos_ + 4)) break;
      } else if (in_subset && at("<?")) {
        if (!skip_past("?>", pos_ + 2)) break;
      } else if (c == '[' && !in_subset) {
        in_subset = true;
        ++pos_;
      } else if (c == ']' && in_subset) {
        in_subset = false;
        ++pos_;
      } else if (c == '>' && !in_subset) {
        ++pos_;
        return {};
      } else {
        ++pos_;
      }
    }
    return fail(start, "unclosed document type declaration");
  }

  // May return an empty view when the next character already ends a name; both kinds of tag and
  // the attribute reader deal with that themselves.
  std::string_view name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !ends_name(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  Result<void> end_tag() {
    const std::size_t start = pos_;
    pos_ += 2;
    const std::string_view closing = name();
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '>') return fail(start, "malformed end tag");
    ++pos_;
    // Names are compared as written, prefix included: </b:x> doesn't close <a:x> even if both
    // prefixes stand for one URI.
    if (open_.empty() || open_.back().name != closing)
      return fail(start, "end tag </" + std::string(closing) + "> does not match the open element");
    open_.pop_back();
    bindings_.close();
    return {};
  }

  Result<void> start_tag() {
    const std::size_t start = pos_;
    if (open_.empty() && !elements_.empty()) return fail(start, "a second document element");
    ++pos_;
    const std::string_view tag = name();
    if (tag.empty()) return fail(start, "malformed start tag");
    std::vector<RawAttribute> raw;
    bool empty = false;
    while (true) {
      // Remembers the position so that missing white space shows: in <a b="1"c="2"> nothing is
      // skipped before c, and the tag is refused.
      const std::size_t before = pos_;
      skip_space();
      if (pos_ >= text_.size()) return fail(start, "unclosed start tag <" + std::string(tag) + ">");
      if (text_[pos_] == '>') break;
      if (at("/>")) {
        empty = true;
        // Steps over the '/' only, so that both endings leave the position on '>' for the shared
        // step after the loop.
        ++pos_;
        break;
      }
      if (pos_ == before) return fail(pos_, "attributes of <" + std::string(tag) + "> must be separated by white space");
      auto attribute = raw_attribute(tag);
      if (!attribute) return std::unexpected(attribute.error());
      raw.push_back(*attribute);
    }
    ++pos_;
    return add_element(start, tag, raw, empty);
  }

  Result<RawAttribute> raw_attribute(std::string_view tag) {
    const std::size_t start = pos_;
    const std::string_view attribute = name();
    skip_space();
    if (attribute.empty() || pos_ >= text_.size() || text_[pos_] != '=')
      return fail(start, "malformed attribute in <" + std::string(tag) + ">");
    ++pos_;
    skip_space();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\''))
      return fail(start, "attribute value of " + std::string(attribute) + " is not quoted");
    const std::size_t open_quote = pos_;
    if (!skip_literal()) return fail(start, "unclosed attribute value of " + std::string(attribute));
    // The span excludes both quotes. For id="n1" starting at offset 5, the opening quote is at 8
    // and the position ends at 12, which gives 9 to 11.
    const Span value{open_quote + 1, pos_ - 1};
    if (text_.substr(value.begin, value.end - value.begin).find('<') != std::string_view::npos)
      return fail(start, "'<' in the value of " + std::string(attribute));
    return RawAttribute{attribute, value};
  }

  Result<void> add_element(std::size_t start, std::string_view tag, const std::vector<RawAttribute>& raw, bool empty) {
    bindings_.open();
    // Declarations are bound in a pass of their own, because the tag and its attributes may use a
    // prefix that is declared further along in the same tag.
    for (const RawAttribute& a : raw) {
      const QName q = split(a.name);
      const bool declares = a.name == "xmlns" || q.prefix == "xmlns";
      if (!declares) continue;
      auto uri = decode_value(text_.substr(a.value.begin, a.value.end - a.value.begin));
      if (!uri) return fail(start, "namespace declaration " + std::string(a.name) + " holds an entity reference");
      bindings_.bind(a.name == "xmlns" ? std::string_view() : q.local, std::move(*uri));
    }
    Element element;
    const QName q = split(tag);
    auto ns = bindings_.resolve(q.prefix);
    if (!ns) return fail(start, "undeclared prefix " + std::string(q.prefix) + " in <" + std::string(tag) + ">");
    element.ns = std::move(*ns);
    element.local = std::string(q.local);
    // The element is not yet on the stack, so the top is its parent. The document element keeps
    // the default value.
    if (!open_.empty()) element.parent = open_.back().index;
    for (const RawAttribute& a : raw) {
      const QName aq = split(a.name);
      // The namespace starts empty and stays so for an unprefixed attribute, since the default
      // namespace applies to elements but not to attributes.
      Attribute attribute{{}, std::string(aq.local), a.value};
      if (a.name == "xmlns" || aq.prefix == "xmlns") {
        attribute.ns = std::string(kXmlnsNamespace);
      } else if (!aq.prefix.empty()) {
        auto uri = bindings_.resolve(aq.prefix);
        if (!uri) return fail(start, "undeclared prefix " + std::string(aq.prefix) + " in <" + std::string(tag) + ">");
        attribute.ns = std::move(*uri);
      }
      element.attributes.push_back(std::move(attribute));
    }
    elements_.push_back(std::move(element));
    if (empty) {
      // An empty element has no end tag to drop its bindings, so they go at once and it is never
      // pushed as open.
      bindings_.close();
    } else {
      open_.push_back({tag, elements_.size() - 1});
    }
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Element> elements_;
  std::vector<Open> open_;
  Bindings bindings_;
};

// Takes the part after "&#": "x41" is read in base 16 and "65" in base 10, and both give 65.
std::optional<std::uint32_t> char_reference(std::string_view body) {
  int base = 10;
  if (body.starts_with('x')) {
    base = 16;
    body.remove_prefix(1);
  }
  std::uint32_t cp = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), cp, base);
  // The digits must fill the whole body. An empty body, trailing characters and a number too large
  // for 32 bits all give none.
  if (body.empty() || ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  // These are the characters XML 1.0 permits, so zero, most control characters and the surrogates
  // are refused.
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  return allowed ? std::optional(cp) : std::nullopt;
}

// The replacement text of one reference `&{body};`.
std::optional<std::string> reference(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (!body.starts_with('#')) return std::nullopt;
  const auto cp = char_reference(body.substr(1));
  if (!cp) return std::nullopt;
  // Four bytes are enough, since char_reference admits nothing above 0x10FFFF.
  xmlChar bytes[4];
  const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(*cp));
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<Span> Element::attribute(std::string_view name) const {
  for (const Attribute& a : attributes) {
    // Prefixed attributes and namespace declarations carry a namespace and so never match here.
    // The span found is raw text that still needs decode_value.
    if (a.ns.empty() && a.local == name) return a.value;
  }
  return std::nullopt;
}

Result<std::vector<Element>> scan_elements(std::string_view text) { return Scanner(text).run(); }

// Literal tabs and line ends become blanks, but a character reference keeps its character:
// "a&#10;b" holds a real line feed. An unterminated or unknown reference gives none for the whole
// value.
std::optional<std::string> decode_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      auto replaced = reference(raw.substr(i + 1, semi - i - 1));
      if (!replaced) return std::nullopt;
      out += *replaced;
      // Continues after the semicolon, so replacement text is not read again: "&amp;lt;" becomes
      // "&lt;", not "<".
      i = semi;
    } else if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;  // a line end is one blank
    } else if (c == '\t' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvane_spec::scan
