#include "xml/xpath/regex_translate.hpp"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "xml/utf8.hpp"
#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

void invalid_regex(const std::string& what) { fail("FORX0002", "invalid regular expression: " + what); }

namespace {

[[noreturn]] void bad(const std::string& what) { invalid_regex(what); }

// Ranges of code points, ascending and disjoint.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

const Ranges kSpace = {{0x9, 0xA}, {0xD, 0xD}, {0x20, 0x20}};
const Ranges kNameStartRanges = {
    {':', ':'},       {'A', 'Z'},         {'_', '_'},         {'a', 'z'},         {0xC0, 0xD6},
    {0xD8, 0xF6},     {0xF8, 0x2FF},      {0x370, 0x37D},     {0x37F, 0x1FFF},    {0x200C, 0x200D},
    {0x2070, 0x218F}, {0x2C00, 0x2FEF},   {0x3001, 0xD7FF},   {0xF900, 0xFDCF},   {0xFDF0, 0xFFFD},
    {0x10000, 0xEFFFF}};
const Ranges kNameCharRanges = {
    {'-', '.'},       {'0', ':'},         {'A', 'Z'},         {'_', '_'},         {'a', 'z'},
    {0xB7, 0xB7},     {0xC0, 0xD6},       {0xD8, 0xF6},       {0xF8, 0x37D},      {0x37F, 0x1FFF},
    {0x200C, 0x200D}, {0x203F, 0x2040},   {0x2070, 0x218F},   {0x2C00, 0x2FEF},   {0x3001, 0xD7FF},
    {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD},   {0x10000, 0xEFFFF}};

Ranges complement(const Ranges& r) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : r) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= 0x10FFFF) out.emplace_back(next, 0x10FFFF);
  return out;
}

// A Unicode block by its XSD name ("BasicLatin", "Latin-1Supplement"), from ICU's data.
std::optional<Ranges> block_ranges(const std::string& name) {
  int block = u_getPropertyValueEnum(UCHAR_BLOCK, name.c_str());
  if (block == UCHAR_INVALID_CODE) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, decltype(&uset_close)> set(uset_openEmpty(), uset_close);
  uset_applyIntPropertyValue(set.get(), UCHAR_BLOCK, block, &status);
  if (U_FAILURE(status)) return std::nullopt;
  Ranges out;
  for (int32_t i = 0; i < uset_getItemCount(set.get()); ++i) {
    UChar32 lo = 0, hi = 0;
    if (uset_getItem(set.get(), i, &lo, &hi, nullptr, 0, &status) == 0)
      out.emplace_back(static_cast<char32_t>(lo), static_cast<char32_t>(hi));
  }
  return out;
}

std::string hex(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", c);
  return buf;
}

// Class body text (no brackets) for the ranges.
std::string class_body(const Ranges& r) {
  std::string out;
  auto add = [&](char32_t lo, char32_t hi) {
    if (lo <= hi) out += lo == hi ? hex(lo) : hex(lo) + "-" + hex(hi);
  };
  for (const auto& [lo, hi] : r) {
    // Surrogate code points are not characters of a UTF-8 subject.
    if (hi < 0xD800 || lo > 0xDFFF) {
      add(lo, hi);
    } else {
      if (lo < 0xD800) add(lo, 0xD7FF);
      if (hi > 0xDFFF) add(0xE000, hi);
    }
  }
  return out;
}

// A class text for ranges, or their body inside a class.
std::string ranges_text(const Ranges& r, bool in_class) {
  if (r.empty()) return in_class ? "" : "(?!)";
  return in_class ? class_body(r) : "[" + class_body(r) + "]";
}

// The pattern without the white space the x flag removes: all of it outside
// character classes, including inside escapes ("\ s", "\p{ Lu }").
std::string strip_free_space(std::string_view p) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (depth == 0 && utf8::is_xml_space(c)) continue;
    out += c;
    if (c == '\\') {
      ++i;
      while (depth == 0 && i < p.size() && utf8::is_xml_space(p[i])) ++i;
      if (i < p.size()) out += p[i];
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    }
  }
  return out;
}

constexpr std::uint64_t kMaxCount = kMaxRegexCount;
// Nesting of class subtractions the translator follows (the backend refuses
// deeper groups anyway).
constexpr int kMaxClassDepth = 100;

class Translator {
 public:
  Translator(std::string_view p, bool dotall, bool caseless) : p_(p), dotall_(dotall), caseless_(caseless) {}

  std::string run() {
    std::string out;
    // Open groups, innermost last: a group number, or 0 for a non-capturing group.
    std::vector<std::size_t> open;
    // Whether the text so far ends with an atom a quantifier may follow.
    bool atom = false;
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (c == '*' || c == '+' || c == '?' || c == '{') {
        if (!atom) bad(out.empty() ? "quantifier without an atom" : "quantifier without an atom, or repeated");
        if (c == '{') {
          out += quantifier();
        } else {
          out += c;
          ++i_;
        }
        if (i_ < p_.size() && p_[i_] == '?') out += p_[i_++];
        atom = false;
        continue;
      }
      atom = true;
      switch (c) {
        case '\\': out += escape(false); break;
        case '[': out += char_class(0); break;
        case '(':
          ++i_;
          if (i_ < p_.size() && p_[i_] == '?') {
            if (i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
              i_ += 2;
              out += "(?:";
              open.push_back(0);
            } else {
              bad("unsupported group syntax");
            }
          } else {
            parents_.push_back(enclosing_group(open));
            closed_.push_back(false);
            open.push_back(parents_.size());
            out += '(';
          }
          atom = false;
          break;
        case ')':
          if (open.empty()) bad("unbalanced ')'");
          if (open.back() != 0) closed_[open.back() - 1] = true;
          open.pop_back();
          out += ')';
          ++i_;
          break;
        case '|':
          out += '|';
          ++i_;
          atom = false;
          break;
        case '.':
          // Without the s flag '.' matches neither newline nor carriage return.
          out += dotall_ ? "." : "[^\\n\\r]";
          ++i_;
          break;
        case '^':
        case '$':
          // Anchors in a group, so that a quantifier may follow them.
          out += std::string("(?:") + c + ")";
          ++i_;
          break;
        case '}': bad("unexpected '}'");
        case ']': bad("unexpected ']'");
        default:
          out += c;
          ++i_;
      }
    }
    if (!open.empty()) bad("unbalanced '('");
    return out;
  }

  // The enclosing capturing group of each group (0: none), by group number - 1.
  const std::vector<std::size_t>& parents() const { return parents_; }
  // Whether a repetition count exceeded the backend's limit (clamped to it).
  bool clamped() const { return clamped_; }

 private:
  static std::size_t enclosing_group(const std::vector<std::size_t>& open) {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if (*it != 0) return *it;
    return 0;
  }

  // Digits of a count; saturates far above the backend's limit.
  std::optional<std::uint64_t> count() {
    if (i_ >= p_.size() || p_[i_] < '0' || p_[i_] > '9') return std::nullopt;
    std::uint64_t n = 0;
    while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9')
      n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(p_[i_++] - '0'), kMaxCount * 1000);
    return n;
  }

  std::string count_text(std::uint64_t n) {
    if (n > kMaxCount) clamped_ = true;
    return std::to_string(std::min(n, kMaxCount));
  }

  // {n}, {n,} or {n,m}. Counts above the backend's limit are clamped to it
  // (an upper bound becomes unbounded); `search` then refuses subjects long
  // enough for the difference to show.
  std::string quantifier() {
    ++i_;
    auto lo = count();
    if (!lo) bad("malformed quantifier");
    std::string q = "{" + count_text(*lo);
    if (i_ < p_.size() && p_[i_] == ',') {
      ++i_;
      auto hi = count();
      if (hi && *hi < *lo) bad("quantifier bounds out of order");
      q += ",";
      if (hi && *hi <= kMaxCount) q += std::to_string(*hi);
      if (hi && *hi > kMaxCount) clamped_ = true;
    }
    if (i_ >= p_.size() || p_[i_] != '}') bad("malformed quantifier");
    ++i_;
    q += "}";
    return q;
  }

  // \N: one digit, extended by more while a group of that number has been
  // opened; the group must be closed already.
  std::string back_reference(char first) {
    std::size_t ref = static_cast<std::size_t>(first - '0');
    while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9' &&
           ref * 10 + static_cast<std::size_t>(p_[i_] - '0') <= parents_.size())
      ref = ref * 10 + static_cast<std::size_t>(p_[i_++] - '0');
    if (ref > parents_.size() || !closed_[ref - 1]) bad("back-reference to a group not closed before it");
    return "(?:\\" + std::to_string(ref) + ")";
  }

  // Translates an escape; inside a class the result has no brackets.
  std::string escape(bool in_class) {
    ++i_;
    if (i_ >= p_.size()) bad("trailing backslash");
    char c = p_[i_++];
    switch (c) {
      case 'n': return "\\n";
      case 'r': return "\\r";
      case 't': return "\\t";
      case '\\': case '|': case '.': case '?': case '*': case '+': case '(': case ')': case '{': case '}':
      case '-': case '[': case ']': case '^': case '$':
        return std::string("\\") + c;
      default: break;
    }
    if (c >= '1' && c <= '9' && !in_class) return back_reference(c);
    std::string set = set_escape(c, in_class);
    return in_class || !caseless_ ? set : "(?-i:" + set + ")";
  }

  // A multi-character or property escape (after the backslash).
  std::string set_escape(char c, bool in_class) {
    switch (c) {
      case 's': return ranges_text(kSpace, in_class);
      case 'S': return ranges_text(complement(kSpace), in_class);
      case 'd': return "\\p{Nd}";
      case 'D': return "\\P{Nd}";
      case 'w': return in_class ? "\\p{L}\\p{M}\\p{N}\\p{S}" : "[\\p{L}\\p{M}\\p{N}\\p{S}]";
      case 'W': return in_class ? "\\p{P}\\p{Z}\\p{C}" : "[\\p{P}\\p{Z}\\p{C}]";
      case 'i': return ranges_text(kNameStartRanges, in_class);
      case 'I': return ranges_text(complement(kNameStartRanges), in_class);
      case 'c': return ranges_text(kNameCharRanges, in_class);
      case 'C': return ranges_text(complement(kNameCharRanges), in_class);
      case 'p':
      case 'P': return property(c == 'P', in_class);
      default: bad(std::string("unknown escape \\") + c);
    }
  }

  std::string property(bool negated, bool in_class) {
    if (i_ >= p_.size() || p_[i_] != '{') bad("malformed \\p");
    auto close = p_.find('}', i_);
    if (close == std::string_view::npos) bad("malformed \\p");
    std::string name(p_.substr(i_ + 1, close - i_ - 1));
    i_ = close + 1;
    if (name.starts_with("Is")) {
      std::string block = name.substr(2);
      if (block.empty() || block.find_first_not_of(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        bad("malformed block name \\p{" + name + "}");
      auto r = block_ranges(block);
      if (!r) bad("unknown block \\p{" + name + "}");
      return ranges_text(negated ? complement(*r) : *r, in_class);
    }
    static constexpr std::string_view kCategories[] = {
        "L", "Lu", "Ll", "Lt", "Lm", "Lo", "M", "Mn", "Mc", "Me", "N", "Nd", "Nl", "No", "P", "Pc", "Pd", "Ps",
        "Pe", "Pi", "Pf", "Po", "Z", "Zs", "Zl", "Zp", "S", "Sm", "Sc", "Sk", "So", "C", "Cc", "Cf", "Co", "Cn"};
    bool known = false;
    for (auto k : kCategories) known = known || k == name;
    if (!known) bad("unknown category \\p{" + name + "}");
    return std::string(negated ? "\\P{" : "\\p{") + name + "}";
  }

  // One character of a class, or an escape, as PCRE text; `single` tells
  // whether it stands for one character (and may bound a range).
  std::string class_atom(bool& single) {
    single = true;
    if (p_[i_] == '\\') {
      char next = i_ + 1 < p_.size() ? p_[i_ + 1] : '\0';
      single = std::string_view("nrt\\|.?*+(){}-[]^$").find(next) != std::string_view::npos;
      return escape(true);
    }
    char c = p_[i_];
    if (c == '[') bad("'[' inside a class must be escaped");
    std::size_t len = 1;
    auto u = static_cast<unsigned char>(c);
    if (u >= 0xf0) len = 4;
    else if (u >= 0xe0) len = 3;
    else if (u >= 0xc0) len = 2;
    std::string s(p_.substr(i_, len));
    i_ += len;
    if (s == "^" || s == "-" || s == "\\") return "\\" + s;
    return s;
  }

  bool at(std::size_t k, char c) const { return i_ + k < p_.size() && p_[i_ + k] == c; }

  // A class: parts, then an optional subtraction "-[...]" before the closing
  // bracket. An unescaped ']' always closes it; a '-' that neither forms a
  // range nor starts a subtraction is the character itself.
  std::string char_class(int depth) {
    if (depth > kMaxClassDepth) bad("class subtractions nested too deeply");
    ++i_;
    bool negated = at(0, '^');
    if (negated) ++i_;
    std::string body;   // characters and ranges
    std::string exact;  // set escapes
    std::string subtract;
    bool parts = false;
    while (true) {
      if (i_ >= p_.size()) bad("unterminated class");
      if (at(0, ']')) {
        ++i_;
        break;
      }
      if (at(0, '-') && at(1, '[')) {
        if (!parts) bad("class subtraction without a class to subtract from");
        ++i_;
        subtract = char_class(depth + 1);
        if (!at(0, ']')) bad("class subtraction must end the class");
        ++i_;
        break;
      }
      bool single;
      parts = true;
      std::string atom = class_atom(single);
      if (single && at(0, '-') && !at(1, ']') && !at(1, '[') && i_ + 1 < p_.size()) {
        ++i_;
        bool single_hi;
        std::string hi = class_atom(single_hi);
        if (!single_hi) bad("range bound is not a character");
        body += atom + "-" + hi;
      } else {
        (single ? body : exact) += atom;
      }
    }
    if (!parts) bad("empty class");
    std::string cls = class_text(body, exact, negated);
    if (!subtract.empty()) return "(?:(?!" + subtract + ")" + cls + ")";
    return cls;
  }

  // A class of case-blind characters and ranges (`body`) and exact set
  // escapes (`exact`); either may be empty (a block of surrogates holds no
  // character of a UTF-8 subject).
  std::string class_text(const std::string& body, const std::string& exact, bool negated) const {
    if (!caseless_ || exact.empty() || body.empty()) {
      std::string all = body + exact;
      if (all.empty()) return negated ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
      std::string cls = std::string(negated ? "[^" : "[") + all + "]";
      return caseless_ && body.empty() ? "(?-i:" + cls + ")" : cls;
    }
    if (!negated) return "(?:[" + body + "]|(?-i:[" + exact + "]))";
    return "(?:(?![" + body + "])(?-i:(?![" + exact + "]))[\\x{0}-\\x{10FFFF}])";
  }

  std::string_view p_;
  bool dotall_;
  // Under the i flag only characters and ranges match case-blind; escapes
  // that stand for sets of characters match exactly.
  bool caseless_;
  std::size_t i_ = 0;
  std::vector<std::size_t> parents_;
  std::vector<bool> closed_;
  bool clamped_ = false;
};

}  // namespace

RegexTranslation translate_regex(std::string_view pattern, bool extended, bool dotall, bool caseless) {
  std::string source = extended ? strip_free_space(pattern) : std::string(pattern);
  Translator t(source, dotall, caseless);
  RegexTranslation out;
  out.pattern = t.run();
  out.parents = t.parents();
  out.clamped = t.clamped();
  return out;
}

}  // namespace korvane_xml::xpath
