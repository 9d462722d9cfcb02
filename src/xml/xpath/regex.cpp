/*
 * Compiles a pattern into PCRE2 code once and runs searches against it. The constructor turns
 * flags into options, has translate_regex rewrite the pattern unless it is literal, and stores the
 * compiled code with a match context that carries the work limits. Searches leave that state
 * unchanged and allocate their own match data per call. Failures surface as XPath error codes
 * through fail or invalid_regex.
 */
#include "xml/xpath/regex.hpp"

// Must precede pcre2.h, which uses it to map the unsuffixed names to the 8-bit library; offsets
// therefore count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>

#include "xml/xpath/error.hpp"
#include "xml/xpath/regex_translate.hpp"

namespace korvane_xml::xpath {

namespace {

// Work one search may do before it fails with XPDY0130 (a pathological
// pattern ends there, within the time of one search).
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  // Also runs when the constructor throws after code_ was made, with pointers still null; the
  // PCRE2 free functions accept null.
  ~Code() {
    pcre2_code_free(code);
    pcre2_match_context_free(context);
  }
};

Regex::Regex(std::string_view pattern, std::string_view flags) : code_(std::make_unique<Code>()) {
  // An unset group referred back to matches the empty string.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF;
  bool extended = false, literal = false, multiline = false, dotall = false;
  for (char f : flags) {
    switch (f) {
      case 's': options |= PCRE2_DOTALL; dotall = true; break;
      case 'm': options |= PCRE2_MULTILINE; multiline = true; break;
      case 'i': options |= PCRE2_CASELESS; break;
      case 'x': extended = true; break;
      case 'q': literal = true; break;
      default: fail("FORX0001", std::string("invalid regular expression flag '") + f + "'");
    }
  }
  // Lines end at LF only; a final newline starts no further line.
  if (!multiline) options |= PCRE2_DOLLAR_ENDONLY;
  std::string translated;
  // PCRE2 rejects PCRE2_LITERAL combined with options such as PCRE2_DOTALL, so the options are
  // rebuilt here rather than extended.
  if (literal) {
    // A literal pattern takes only the case flag.
    options = PCRE2_UTF | PCRE2_LITERAL | (options & PCRE2_CASELESS);
    translated = std::string(pattern);
  } else {
    RegexTranslation t = translate_regex(pattern, extended, dotall, (options & PCRE2_CASELESS) != 0);
    translated = std::move(t.pattern);
    parents_ = std::move(t.parents);
    clamped_ = t.clamped;
  }
  int err = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compile(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_set_newline(compile.get(), PCRE2_NEWLINE_LF);
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &err,
                              &offset, compile.get());
  if (!code_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    invalid_regex(reinterpret_cast<const char*>(buf));
  }
  std::uint32_t count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  groups_ = count;
  // A literal pattern has no translation to fill parents_, and PCRE2 counts no groups in it, so
  // both end up empty.
  parents_.resize(groups_);
  code_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(code_->context, kMatchLimit);
  pcre2_set_depth_limit(code_->context, kDepthLimit);
}

Regex::~Regex() = default;

bool Regex::search(std::string_view subject, std::size_t from, Match& m, bool checked) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
  // For example, a{70000} is compiled as a{65535} and would wrongly match 65535 letters, so a
  // subject of that many bytes is refused; 65534 bytes are too short for either count.
  if (clamped_ && subject.size() >= kMaxRegexCount)
    fail("XPDY0130", "a repetition count above 65535 cannot be applied to a string this long");
  // Passing the whole subject with an offset keeps the text before `from` visible, so ^ does not
  // match merely because the search starts there.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       checked ? PCRE2_NO_UTF_CHECK : 0, data.get(), code_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    fail("XPDY0130", "regular expression backtracking limit exceeded");
  if (rc < 0) fail("FORX0002", "regular expression match failed");
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  m.start = ov[0];
  m.end = ov[1];
  m.groups.clear();
  for (std::size_t g = 1; g <= groups_; ++g) {
    // rc is one more than the highest group that was set. When (a)|(b)|(c) matches "b", rc is 3:
    // group 1 is PCRE2_UNSET, group 2 has offsets, and group 3 gets npos by the rc test.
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
