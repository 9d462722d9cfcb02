/*
 * Turns a collation URI into an object that compares strings, builds sort keys and finds
 * substrings by that collation's rules. Collation::find picks one of three implementations: plain
 * bytes, ASCII case folding, or an ICU collator that make_uca opens and then tunes from the URI's
 * query. What it builds goes into a mutex-guarded cache, so a later request for the same URI gets
 * the same const object. Text enters as UTF-8 and matches leave as byte offsets; where ICU needs
 * UTF-16, the Utf16 helper converts the text and maps positions back.
 */
#include "xml/xpath/collation.hpp"

#include <unicode/ucol.h>
#include <unicode/uscript.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "xml/xpath/error.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

// Parameters may follow this one after a '?', so Collation::find tests it as a prefix, while the
// other URIs must match as a whole.
constexpr std::string_view kUca = "http://www.w3.org/2013/collation/UCA";
constexpr std::string_view kHtmlAsciiCaseInsensitive =
    "http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive";

[[noreturn]] void unsupported(const std::string& uri) { fail("FOCH0002", "unsupported collation " + uri); }

// Comparing bytes is enough: UTF-8 bytes taken as unsigned sort in the same order as the code
// points they encode. A string can therefore serve as its own key.
class CodepointCollation final : public Collation {
 public:
  int compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
  std::string key(std::string_view s) const override { return std::string(s); }
  std::optional<std::pair<std::size_t, std::size_t>> search(std::string_view text, std::string_view part,
                                                             bool last) const override {
    // For an empty part find gives 0 and rfind gives text.size(), so the match is an empty range
    // at the start or at the end.
    auto at = last ? text.rfind(part) : text.find(part);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{at, at + part.size()};
  }
};

// The bytes of a multi-byte UTF-8 character are 0x80 or above, so they fall outside A to Z and
// pass unchanged. The length never changes, which AsciiCaseBlindCollation::search relies on.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ASCII letters compare without case; everything else by code point.
class AsciiCaseBlindCollation final : public Collation {
 public:
  int compare(std::string_view a, std::string_view b) const override { return ascii_lower(a).compare(ascii_lower(b)); }
  std::string key(std::string_view s) const override { return ascii_lower(s); }
  std::optional<std::pair<std::size_t, std::size_t>> search(std::string_view text, std::string_view part,
                                                             bool last) const override {
    // Lowering keeps byte positions, so offsets found in the lowered copies hold for the original
    // text: "ab" in "xABc" gives [1, 3).
    return Collation::codepoint().search(ascii_lower(text), ascii_lower(part), last);
  }
};

// UTF-16 of a UTF-8 text, with the byte offset of every UTF-16 unit (and of the end).
struct Utf16 {
  std::u16string units;
  // Holds one entry more than `units`. For "a" followed by a two-byte character it is {0, 1, 3},
  // so a match on unit 1 of length 1 maps to bytes [1, 3).
  std::vector<std::size_t> offsets;
  explicit Utf16(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      // The lead byte tells how many bytes follow: 110xxxxx one, 1110xxxx two, other values from
      // 0x80 up three. The mask on the next line then keeps the lead byte's payload bits, 0x1f,
      // 0x0f or 0x07.
      int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
      char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
      std::size_t start = i++;
      // The size test stops a sequence cut short by the end of the text from reading past it.
      for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
      if (cp >= 0x10000) {
        // A code point above U+FFFF takes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00. Both units get the same starting offset, which keeps `offsets` in
        // step with `units`.
        units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3ff)));
        offsets.insert(offsets.end(), {start, start});
      } else {
        units.push_back(static_cast<char16_t>(cp));
        offsets.push_back(start);
      }
    }
    // The end offset lets a match that reaches the last unit look up its end like any other.
    offsets.push_back(s.size());
  }
  const UChar* data() const { return reinterpret_cast<const UChar*>(units.data()); }
  std::int32_t size() const { return static_cast<std::int32_t>(units.size()); }
};

// Owns the collator passed in and closes it on destruction. Copying is deleted because two copies
// would close the same collator twice.
class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(UCollator* c) : c_(c) {}
  ~IcuCollation() override { ucol_close(c_); }
  IcuCollation(const IcuCollation&) = delete;
  IcuCollation& operator=(const IcuCollation&) = delete;

  int compare(std::string_view a, std::string_view b) const override {
    UErrorCode st = U_ZERO_ERROR;
    // ICU reads UTF-8 directly here, so a comparison avoids the UTF-16 conversion that key and
    // search need.
    UCollationResult r = ucol_strcollUTF8(c_, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                                          static_cast<std::int32_t>(b.size()), &st);
    if (U_FAILURE(st)) fail("FOCH0004", "the strings cannot be compared");
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }

  std::string key(std::string_view s) const override {
    Utf16 u(s);
    // The size is only a first guess at the key's length. ICU returns the length it needs even
    // when the buffer is too small, so one retry with exactly that size is enough.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(u.size()) * 4 + 16);
    std::int32_t n = ucol_getSortKey(c_, u.data(), u.size(), buf.data(), static_cast<std::int32_t>(buf.size()));
    if (n > static_cast<std::int32_t>(buf.size())) {
      buf.resize(static_cast<std::size_t>(n));
      n = ucol_getSortKey(c_, u.data(), u.size(), buf.data(), n);
    }
    // The key ends in a zero byte that is not part of it.
    return std::string(buf.begin(), buf.begin() + std::max(n - 1, 0));
  }

  std::optional<std::pair<std::size_t, std::size_t>> search(std::string_view text, std::string_view part,
                                                             bool last) const override {
    // A part made only of characters the collation ignores compares equal to "" and is treated
    // like an empty one: a zero-width match at the start, or at the end when `last` is set.
    if (part.empty() || compare(part, "") == 0) return last ? std::pair{text.size(), text.size()} : std::pair{0ul, 0ul};
    if (text.empty()) return std::nullopt;
    Utf16 t(text), p(part);
    UErrorCode st = U_ZERO_ERROR;
    UStringSearch* s = usearch_openFromCollator(p.data(), p.size(), t.data(), t.size(), c_, nullptr, &st);
    if (U_FAILURE(st)) fail("FOCH0004", "the collation cannot search");
    std::int32_t at = last ? usearch_last(s, &st) : usearch_first(s, &st);
    std::int32_t len = usearch_getMatchedLength(s);
    // The matched length has to be read before the search is closed, and closing comes before the
    // status test so that the early return does not leak it.
    usearch_close(s);
    if (U_FAILURE(st) || at == USEARCH_DONE) return std::nullopt;
    // ICU counts in UTF-16 units; the table turns both ends into byte offsets of `text`.
    return std::pair{t.offsets[static_cast<std::size_t>(at)], t.offsets[static_cast<std::size_t>(at + len)]};
  }

 private:
  UCollator* c_;
};

// Ties a query parameter to an ICU attribute and lists the value spellings accepted for it.
struct UcaParameter {
  std::string_view name;
  UColAttribute attribute;
  std::vector<std::pair<std::string_view, UColAttributeValue>> values;
};

// Strength can be given by name or by number, so "primary" and "1" mean the same, and "blanked" is
// handled as "shifted". Built on the first call and shared after that.
const std::vector<UcaParameter>& uca_parameters() {
  static const std::vector<UcaParameter> kParameters = {
      {"strength", UCOL_STRENGTH, {{"primary", UCOL_PRIMARY}, {"secondary", UCOL_SECONDARY},
                                   {"tertiary", UCOL_TERTIARY}, {"quaternary", UCOL_QUATERNARY},
                                   {"identical", UCOL_IDENTICAL}, {"1", UCOL_PRIMARY}, {"2", UCOL_SECONDARY},
                                   {"3", UCOL_TERTIARY}, {"4", UCOL_QUATERNARY}, {"5", UCOL_IDENTICAL}}},
      {"alternate", UCOL_ALTERNATE_HANDLING,
       {{"non-ignorable", UCOL_NON_IGNORABLE}, {"shifted", UCOL_SHIFTED}, {"blanked", UCOL_SHIFTED}}},
      {"backwards", UCOL_FRENCH_COLLATION, {{"yes", UCOL_ON}, {"no", UCOL_OFF}}},
      {"normalization", UCOL_NORMALIZATION_MODE, {{"yes", UCOL_ON}, {"no", UCOL_OFF}}},
      {"caseLevel", UCOL_CASE_LEVEL, {{"yes", UCOL_ON}, {"no", UCOL_OFF}}},
      {"caseFirst", UCOL_CASE_FIRST, {{"upper", UCOL_UPPER_FIRST}, {"lower", UCOL_LOWER_FIRST}}},
      {"numeric", UCOL_NUMERIC_COLLATION, {{"yes", UCOL_ON}, {"no", UCOL_OFF}}},
  };
  return kParameters;
}

// "a=b;c=d" into pairs; an empty part is skipped.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto end = q.find_first_of(";&");
    std::string_view part = q.substr(0, end);
    q = end == std::string_view::npos ? std::string_view{} : q.substr(end + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    out.emplace_back(std::string(part.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1)));
  }
  return out;
}

// Makes two passes over the parameters: `lang` is needed to open the collator and `fallback`
// decides how strictly the others are read, yet either may come last in the query. With fallback
// on, which is the default, unknown names and values are skipped; with fallback=no they raise
// FOCH0002.
std::shared_ptr<const Collation> make_uca(const std::string& uri, std::string_view query) {
  auto params = split_query(query);
  bool fallback = true;
  std::string lang;
  for (const auto& [k, v] : params) {
    if (k == "fallback") {
      if (v != "yes" && v != "no") unsupported(uri);
      fallback = v == "yes";
    } else if (k == "lang") {
      lang = v;
    }
  }
  UErrorCode st = U_ZERO_ERROR;
  UCollator* c = ucol_open(lang.c_str(), &st);
  if (U_FAILURE(st)) unsupported(uri);
  // Ownership passes to the IcuCollation before any further check, so a throw from here on still
  // closes the collator. `c` stays usable for the settings below.
  auto collation = std::make_shared<IcuCollation>(c);
  // This status is a warning, so it passed U_FAILURE above; it means ICU had no data for the
  // language and used its default. An empty `lang` asks for the root collation on purpose and is
  // exempt.
  if (!fallback && !lang.empty() && st == U_USING_DEFAULT_WARNING) unsupported(uri);
  for (const auto& [k, v] : params) {
    if (k == "fallback" || k == "lang" || k == "version") continue;
    // Handled apart from the table because ICU sets it through its own call with a reorder code,
    // not as an attribute.
    if (k == "maxVariable") {
      static const std::pair<std::string_view, UColReorderCode> kGroups[] = {
          {"space", UCOL_REORDER_CODE_SPACE}, {"punct", UCOL_REORDER_CODE_PUNCTUATION},
          {"symbol", UCOL_REORDER_CODE_SYMBOL}, {"currency", UCOL_REORDER_CODE_CURRENCY}};
      auto it = std::find_if(std::begin(kGroups), std::end(kGroups), [&](const auto& g) { return g.first == v; });
      if (it == std::end(kGroups)) {
        if (!fallback) unsupported(uri);
        continue;
      }
      st = U_ZERO_ERROR;
      ucol_setMaxVariable(c, it->second, &st);
      continue;
    }
    const auto& known = uca_parameters();
    auto p = std::find_if(known.begin(), known.end(), [&](const UcaParameter& u) { return u.name == k; });
    if (p == known.end()) {
      if (!fallback) unsupported(uri);
      continue;
    }
    auto value = std::find_if(p->values.begin(), p->values.end(), [&](const auto& pv) { return pv.first == v; });
    if (value == p->values.end()) {
      if (!fallback) unsupported(uri);
      continue;
    }
    // ICU functions do nothing when handed a failed status, so it is reset before each call;
    // otherwise one refused setting would block those after it.
    st = U_ZERO_ERROR;
    ucol_setAttribute(c, p->attribute, value->second, &st);
    if (U_FAILURE(st) && !fallback) unsupported(uri);
  }
  return collation;
}

}  // namespace

// A function-local static, so it is built on first use and callers may keep the reference for the
// rest of the program.
const Collation& Collation::codepoint() {
  static const CodepointCollation kCodepointCollation;
  return kCodepointCollation;
}

std::shared_ptr<const Collation> Collation::find(const std::string& uri) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Collation>> cache;
  // Held while a collation is built as well, so two threads asking for the same new URI do not
  // both build it.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(uri); it != cache.end()) return it->second;
  std::shared_ptr<const Collation> c;
  if (uri == ns::kCodepoint) {
    // The pointer shares no ownership: it is aliased to an empty shared_ptr, so dropping the last
    // copy never deletes the static object.
    c = std::shared_ptr<const Collation>(std::shared_ptr<const Collation>{}, &codepoint());
  } else if (uri == kHtmlAsciiCaseInsensitive) {
    c = std::make_shared<AsciiCaseBlindCollation>();
  } else if (uri.starts_with(kUca) && (uri.size() == kUca.size() || uri[kUca.size()] == '?')) {
    c = make_uca(uri, uri.size() == kUca.size() ? std::string_view{} : std::string_view(uri).substr(kUca.size() + 1));
  } else {
    unsupported(uri);
  }
  // Reached only on success: unsupported throws earlier, so a refused URI leaves no entry and is
  // examined again next time. The key is the full URI, so the same parameters in another order
  // make a separate entry.
  cache.emplace(uri, c);
  return c;
}

}  // namespace korvane_xml::xpath
