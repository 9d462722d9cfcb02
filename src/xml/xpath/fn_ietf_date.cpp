// fn:parse-ietf-date: the date formats of HTTP and mail headers (RFC 1123,
// RFC 850, asctime) read into an xs:dateTime in UTC.
#include <array>
#include <cctype>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Parses a date string from left to right with one cursor, pos_, and stores each part in a field;
// the parts are checked for range and combined only at the end. After an optional day name, a
// letter means month, day, time, year, and anything else is read as day, month, year, time.
// Mandatory parts fail with FORG0010 when missing, while optional ones leave the cursor where it
// was. An object serves for one call of read, since nothing resets the cursor or the fields.
class IetfDateReader {
 public:
  explicit IetfDateReader(std::string_view s) : s_(s) {}

  DateTimeValue read() {
    space();
    dayname();
    if (peek_alpha()) {
      month_ = monthname();
      dsep();
      day_ = number(1, 2);
      require_space();
      time();
      require_space();
      year();
    } else {
      day_ = number(1, 2);
      dsep();
      month_ = monthname();
      dsep();
      year();
      require_space();
      time();
    }
    space();
    if (pos_ != s_.size()) bad("text after the date");
    return value();
  }

 private:
  [[noreturn]] void bad(const std::string& why) const {
    fail("FORG0010", "invalid IETF date \"" + std::string(s_) + "\": " + why);
  }

  bool at_space() const { return pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'); }
  bool space() {
    std::size_t start = pos_;
    while (at_space()) ++pos_;
    return pos_ > start;
  }
  void require_space() {
    if (!space()) bad("a space is missing");
  }
  bool peek_alpha() const { return pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_])); }
  bool peek_digit() const { return pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])); }

  // Matches a word case-blind; the longest of `words` first.
  int word(std::initializer_list<std::string_view> words) {
    int best = -1;
    std::size_t best_len = 0;
    int i = 0;
    for (auto w : words) {
      // Only the input is lowered, so the words must be given in lower case. A longer match
      // replaces a shorter one: on "utc", taking "ut" would leave a stray "c". With no match
      // best_len stays 0 and the cursor does not move.
      if (pos_ + w.size() <= s_.size() && w.size() > best_len) {
        bool same = true;
        for (std::size_t k = 0; k < w.size(); ++k)
          same = same && std::tolower(static_cast<unsigned char>(s_[pos_ + k])) == w[k];
        if (same) best = i, best_len = w.size();
      }
      ++i;
    }
    pos_ += best_len;
    return best;
  }

  void dayname() {
    if (!peek_alpha()) return;
    std::size_t start = pos_;
    int d = word({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mon", "tue", "wed",
                  "thu", "fri", "sat", "sun"});
    if (d < 0) {
      pos_ = start;
      return;
    }
    if (pos_ < s_.size() && s_[pos_] == ',') ++pos_;
    require_space();
  }

  int monthname() {
    int m = word({"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"});
    if (m < 0) bad("a month name is missing");
    return m + 1;
  }

  // Accepts "06 Nov", "06-Nov" and "06 - Nov"; without a hyphen at least one space is needed.
  void dsep() {
    bool any = space();
    if (pos_ < s_.size() && s_[pos_] == '-') {
      ++pos_;
      space();
      return;
    }
    if (!any) bad("a separator is missing");
  }

  // Callers pass a min of at least 1 and a max of at most 4, so std::stoi gets neither an empty
  // string nor an overflowing one. Further digits stay unread and make the next step fail: "19945"
  // as a year stops before the 5.
  int number(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t start = pos_;
    while (peek_digit() && pos_ - start < max) ++pos_;
    if (pos_ - start < min) bad("digits are missing");
    if (count) *count = pos_ - start;
    return std::stoi(std::string(s_.substr(start, pos_ - start)));
  }

  void year() {
    std::size_t n = 0;
    year_ = number(2, 4, &n);
    if (n == 3) bad("a year of three digits");
    // The digit count decides, not the value: "94" becomes 1994, while "0094" stays 94.
    if (n == 2) year_ += 1900;
  }

  void time() {
    hour_ = number(1, 2);
    if (pos_ >= s_.size() || s_[pos_] != ':') bad("':' is missing");
    ++pos_;
    minute_ = number(2, 2);
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      std::size_t start = pos_;
      // Checks the two digits and moves past them; the value is taken below from the text, so
      // "37.25" keeps its fraction.
      number(2, 2);
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        if (!peek_digit()) bad("digits are missing after '.'");
        while (peek_digit()) ++pos_;
      }
      second_ = *Decimal::parse(s_.substr(start, pos_ - start));
    }
    std::size_t before = pos_;
    space();
    // Without a timezone the spaces are given back, because read still requires one before the
    // year in "Nov 6 08:49:37 1994".
    if (!timezone()) pos_ = before;
  }

  bool tzname() {
    static constexpr std::array<std::pair<std::string_view, int>, 11> kZones = {{
        {"ut", 0}, {"utc", 0}, {"gmt", 0}, {"est", -5}, {"edt", -4}, {"cst", -6},
        {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}}};
    // The words must stand in the order of kZones, as the index links the two lists; "est" gives
    // -5 * 60 = -300 minutes.
    int z = word({"ut", "utc", "gmt", "est", "edt", "cst", "cdt", "mst", "mdt", "pst", "pdt"});
    if (z < 0) return false;
    tz_ = kZones[static_cast<std::size_t>(z)].second * 60;
    return true;
  }

  bool timezone() {
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] != '+' && s_[pos_] != '-') return tzname();
    int sign = s_[pos_++] == '-' ? -1 : 1;
    std::size_t n = 0;
    int digits = number(1, 4, &n);
    int h = digits, m = 0;
    // Three or four digits hold hours and minutes together: "0530" is read as 530, giving 530 /
    // 100 = 5 and 530 % 100 = 30.
    if (n > 2) {
      h = digits / 100, m = digits % 100;
    } else if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      if (peek_digit()) m = number(2, 2);
    }
    if (m > 59) bad("timezone minutes out of range");
    tz_ = sign * (h * 60 + m);
    std::size_t before = pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      space();
      if (!tzname()) bad("a timezone name is missing");
      // tzname has overwritten tz_, so the numeric offset is set again; the name in "-0500 (EST)"
      // only has to be a known one.
      tz_ = sign * (h * 60 + m);
      space();
      if (pos_ >= s_.size() || s_[pos_] != ')') bad("')' is missing");
      ++pos_;
    } else {
      pos_ = before;
    }
    return true;
  }

  DateTimeValue value() const {
    if (day_ < 1 || day_ > days_in_month(year_, month_)) bad("no such day");
    // 24:00:00 is accepted as the end of the day: hour 0 is stored and 86400 seconds are added, so
    // December 31 becomes January 1 of the next year.
    bool midnight_next = hour_ == 24 && minute_ == 0 && second_.is_zero();
    if ((hour_ > 23 && !midnight_next) || minute_ > 59 || second_ >= Decimal::from_int(60)) bad("no such time");
    if (tz_ < -14 * 60 || tz_ > 14 * 60) bad("timezone out of range");
    DateTimeValue v;
    v.year = year_;
    v.month = static_cast<std::int8_t>(month_);
    v.day = static_cast<std::int8_t>(day_);
    v.hour = static_cast<std::int8_t>(midnight_next ? 0 : hour_);
    v.minute = static_cast<std::int8_t>(minute_);
    v.second = second_;
    v.tz = static_cast<std::int16_t>(tz_);
    if (midnight_next) v = *add_duration(v, DurationValue{0, Decimal::from_int(86400)});
    return adjust_timezone(v, 0, 0);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int day_ = 0, month_ = 0, hour_ = 0, minute_ = 0, tz_ = 0;
  std::int64_t year_ = 0;
  Decimal second_;
};

Sequence fn_parse_ietf_date(CallContext&, Args& a) {
  auto s = opt_str(a[0]);
  if (!s) return {};
  return one(Atomic(Type::DateTime, IetfDateReader(*s).read()));
}

}  // namespace

void add_ietf_date_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "parse-ietf-date", 1, 1, fn_parse_ietf_date});
}

}  // namespace korvane_xml::xpath
