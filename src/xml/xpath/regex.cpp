#include "xml/xpath/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

[[noreturn]] void bad(const std::string& what) { fail("FORX0002", "invalid regular expression: " + what); }

constexpr std::string_view kNameStart =
    "_:A-Za-z\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}\\x{37F}-\\x{1FFF}\\x{200C}-\\x{200D}"
    "\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}\\x{3001}-\\x{D7FF}\\x{F900}-\\x{FDCF}\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}";
constexpr std::string_view kNameExtra = "\\-.0-9\\x{B7}\\x{300}-\\x{36F}\\x{203F}-\\x{2040}";

struct Block {
  std::string_view name;
  unsigned lo, hi;
};

constexpr std::array<Block, 40> kBlocks{{
    {"BasicLatin", 0x0000, 0x007F}, {"Latin-1Supplement", 0x0080, 0x00FF}, {"LatinExtended-A", 0x0100, 0x017F},
    {"LatinExtended-B", 0x0180, 0x024F}, {"IPAExtensions", 0x0250, 0x02AF}, {"SpacingModifierLetters", 0x02B0, 0x02FF},
    {"CombiningDiacriticalMarks", 0x0300, 0x036F}, {"Greek", 0x0370, 0x03FF}, {"GreekandCoptic", 0x0370, 0x03FF},
    {"Cyrillic", 0x0400, 0x04FF}, {"Armenian", 0x0530, 0x058F}, {"Hebrew", 0x0590, 0x05FF}, {"Arabic", 0x0600, 0x06FF},
    {"Syriac", 0x0700, 0x074F}, {"Thaana", 0x0780, 0x07BF}, {"Devanagari", 0x0900, 0x097F}, {"Bengali", 0x0980, 0x09FF},
    {"Thai", 0x0E00, 0x0E7F}, {"Tibetan", 0x0F00, 0x0FFF}, {"Georgian", 0x10A0, 0x10FF}, {"HangulJamo", 0x1100, 0x11FF},
    {"LatinExtendedAdditional", 0x1E00, 0x1EFF}, {"GreekExtended", 0x1F00, 0x1FFF}, {"GeneralPunctuation", 0x2000, 0x206F},
    {"SuperscriptsandSubscripts", 0x2070, 0x209F}, {"CurrencySymbols", 0x20A0, 0x20CF}, {"LetterlikeSymbols", 0x2100, 0x214F},
    {"NumberForms", 0x2150, 0x218F}, {"Arrows", 0x2190, 0x21FF}, {"MathematicalOperators", 0x2200, 0x22FF},
    {"BoxDrawing", 0x2500, 0x257F}, {"Dingbats", 0x2700, 0x27BF}, {"CJKSymbolsandPunctuation", 0x3000, 0x303F},
    {"Hiragana", 0x3040, 0x309F}, {"Katakana", 0x30A0, 0x30FF}, {"CJKUnifiedIdeographs", 0x4E00, 0x9FFF},
    {"HangulSyllables", 0xAC00, 0xD7AF}, {"PrivateUse", 0xE000, 0xF8FF}, {"AlphabeticPresentationForms", 0xFB00, 0xFB4F},
    {"Specials", 0xFFF0, 0xFFFF},
}};

std::string hex(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", c);
  return buf;
}

class Translator {
 public:
  Translator(std::string_view p, bool extended) : p_(p), extended_(extended) {}

  std::string run() {
    std::string out;
    int depth = 0;
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (extended_ && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        ++i_;
        continue;
      }
      switch (c) {
        case '\\': out += escape(false); break;
        case '[': out += char_class(); break;
        case '(':
          ++i_;
          if (i_ < p_.size() && p_[i_] == '?') {
            if (i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
              i_ += 2;
              out += "(?:";
            } else {
              bad("unsupported group syntax");
            }
          } else {
            ++groups_;
            out += '(';
          }
          ++depth;
          break;
        case ')':
          if (--depth < 0) bad("unbalanced ')'");
          out += ')';
          ++i_;
          break;
        case '{': out += quantifier(); break;
        case '}': bad("unexpected '}'");
        case ']': bad("unexpected ']'");
        case '*':
        case '+':
        case '?':
          if (out.empty() || out.back() == '(' || out.back() == '|') bad("quantifier without an atom");
          out += c;
          ++i_;
          if (i_ < p_.size() && p_[i_] == '?') out += p_[i_++];
          if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?' || p_[i_] == '{'))
            bad("repeated quantifier");
          break;
        default:
          out += c;
          ++i_;
      }
    }
    if (depth != 0) bad("unbalanced '('");
    return out;
  }

  std::size_t groups() const { return groups_; }

 private:
  std::string quantifier() {
    std::size_t start = i_++;
    bool digits = false, comma = false;
    while (i_ < p_.size() && p_[i_] != '}') {
      char c = p_[i_++];
      if (c >= '0' && c <= '9') {
        if (!comma) digits = true;
      } else if (c == ',' && !comma) {
        comma = true;
      } else {
        bad("malformed quantifier");
      }
    }
    if (i_ >= p_.size() || !digits) bad("malformed quantifier");
    ++i_;
    std::string q(p_.substr(start, i_ - start));
    if (i_ < p_.size() && p_[i_] == '?') q += p_[i_++];
    return q;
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
      case 's': return in_class ? "\\x20\\t\\n\\r" : "[\\x20\\t\\n\\r]";
      case 'S': if (in_class) bad("\\S in a class"); return "[^\\x20\\t\\n\\r]";
      case 'd': return "\\p{Nd}";
      case 'D': return "\\P{Nd}";
      case 'w': return in_class ? "\\p{L}\\p{M}\\p{N}\\p{S}" : "[\\p{L}\\p{M}\\p{N}\\p{S}]";
      case 'W': return in_class ? "\\p{P}\\p{Z}\\p{C}" : "[\\p{P}\\p{Z}\\p{C}]";
      case 'i': return in_class ? std::string(kNameStart) : "[" + std::string(kNameStart) + "]";
      case 'I': if (in_class) bad("\\I in a class"); return "[^" + std::string(kNameStart) + "]";
      case 'c': return in_class ? std::string(kNameStart) + std::string(kNameExtra)
                                : "[" + std::string(kNameStart) + std::string(kNameExtra) + "]";
      case 'C': if (in_class) bad("\\C in a class");
        return "[^" + std::string(kNameStart) + std::string(kNameExtra) + "]";
      case 'p':
      case 'P': return property(c == 'P', in_class);
      default:
        if (c >= '1' && c <= '9' && !in_class) {
          std::string ref(1, c);
          while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9' &&
                 std::stoul(ref + p_[i_]) <= groups_)
            ref += p_[i_++];
          if (std::stoul(ref) > groups_) bad("back-reference to a group not yet closed");
          return "(?:\\" + ref + ")";
        }
        bad(std::string("unknown escape \\") + c);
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
      for (const auto& b : kBlocks) {
        if (b.name == block) {
          std::string range = hex(b.lo) + "-" + hex(b.hi);
          if (in_class) {
            if (negated) bad("negated block inside a class");
            return range;
          }
          return std::string(negated ? "[^" : "[") + range + "]";
        }
      }
      // Unknown blocks match nothing (or everything, negated).
      if (in_class) return "";
      return negated ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
    }
    static constexpr std::string_view kCategories[] = {
        "L", "Lu", "Ll", "Lt", "Lm", "Lo", "M", "Mn", "Mc", "Me", "N", "Nd", "Nl", "No", "P", "Pc", "Pd", "Ps",
        "Pe", "Pi", "Pf", "Po", "Z", "Zs", "Zl", "Zp", "S", "Sm", "Sc", "Sk", "So", "C", "Cc", "Cf", "Co", "Cn"};
    bool known = false;
    for (auto k : kCategories) known = known || k == name;
    if (!known) bad("unknown category \\p{" + name + "}");
    return std::string(negated ? "\\P{" : "\\p{") + name + "}";
  }

  // One character of a class, or an escape, as PCRE text.
  std::string class_atom(bool& single) {
    single = true;
    if (p_[i_] == '\\') {
      char next = i_ + 1 < p_.size() ? p_[i_ + 1] : '\0';
      single = std::string_view("nrt\\|.?*+(){}-[]^$").find(next) != std::string_view::npos;
      return escape(true);
    }
    char c = p_[i_];
    if (c == '[' ) bad("'[' inside a class must be escaped");
    std::size_t len = 1;
    auto u = static_cast<unsigned char>(c);
    if (u >= 0xf0) len = 4;
    else if (u >= 0xe0) len = 3;
    else if (u >= 0xc0) len = 2;
    std::string s(p_.substr(i_, len));
    i_ += len;
    if (s == "^" || s == "]" || s == "\\") return "\\" + s;
    return s;
  }

  std::string char_class() {
    ++i_;
    bool negated = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated = true;
      ++i_;
    }
    std::string body;
    std::string subtract;
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) bad("unterminated class");
      char c = p_[i_];
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      if (c == '-' && i_ + 1 < p_.size() && p_[i_ + 1] == '[') {
        ++i_;
        subtract = char_class();
        if (i_ >= p_.size() || p_[i_] != ']') bad("class subtraction must end the class");
        ++i_;
        break;
      }
      if (c == '-' && !first && !(i_ + 1 < p_.size() && p_[i_ + 1] == ']')) bad("unescaped '-' in a class");
      bool single;
      std::string atom = c == '-' ? "\\-" : class_atom(single);
      if (c == '-') {
        ++i_;
        single = true;
      }
      if (single && i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']' && p_[i_ + 1] != '[') {
        ++i_;
        bool single_hi;
        std::string hi = class_atom(single_hi);
        if (!single_hi) bad("range bound is not a character");
        body += atom + "-" + hi;
      } else {
        body += atom;
      }
      first = false;
    }
    if (body.empty()) bad("empty class");
    std::string cls = std::string(negated ? "[^" : "[") + body + "]";
    if (!subtract.empty()) return "(?:(?!" + subtract + ")" + cls + ")";
    return cls;
  }

  std::string_view p_;
  bool extended_;
  std::size_t i_ = 0;
  std::size_t groups_ = 0;
};

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Code() {
    pcre2_code_free(code);
    pcre2_match_context_free(context);
  }
};

std::string translate_regex(std::string_view pattern, bool extended) { return Translator(pattern, extended).run(); }

Regex::Regex(std::string_view pattern, std::string_view flags) : code_(std::make_unique<Code>()) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK;
  bool extended = false, literal = false, multiline = false;
  for (char f : flags) {
    switch (f) {
      case 's': options |= PCRE2_DOTALL; break;
      case 'm': options |= PCRE2_MULTILINE; multiline = true; break;
      case 'i': options |= PCRE2_CASELESS; break;
      case 'x': extended = true; break;
      case 'q': literal = true; break;
      default: fail("FORX0001", std::string("invalid regular expression flag '") + f + "'");
    }
  }
  if (!multiline) options |= PCRE2_DOLLAR_ENDONLY;
  std::string translated;
  if (literal) {
    options |= PCRE2_LITERAL;
    options &= ~static_cast<std::uint32_t>(PCRE2_UCP);
    translated = std::string(pattern);
  } else {
    Translator t(pattern, extended);
    translated = t.run();
    groups_ = t.groups();
  }
  int err = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                              options & ~static_cast<std::uint32_t>(PCRE2_NO_UTF_CHECK), &err, &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    bad(reinterpret_cast<const char*>(buf));
  }
  std::uint32_t count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  groups_ = count;
  code_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(code_->context, 10'000'000);
  pcre2_set_depth_limit(code_->context, 100'000);
}

Regex::~Regex() = default;

bool Regex::search(std::string_view subject, std::size_t from, Match& m) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data.get(),
                       code_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    fail("XPDY0130", "regular expression backtracking limit exceeded");
  if (rc < 0) fail("FORX0002", "regular expression match failed");
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  m.start = ov[0];
  m.end = ov[1];
  m.groups.clear();
  for (std::size_t g = 1; g <= groups_; ++g) {
    if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) {
      m.groups.emplace_back(ov[2 * g], ov[2 * g + 1]);
    } else {
      m.groups.emplace_back(std::string::npos, std::string::npos);
    }
  }
  return true;
}

bool Regex::matches_empty() const {
  Match m;
  return search("", 0, m);
}

}  // namespace korvane_xml::xpath
