// Strings drawn from a small regular-expression language.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "repo/store/proptest/gen.hpp"
#include "xml/utf8.hpp"

namespace korvane_repo::store::proptest {

namespace {

using korvane_xml::utf8::append_utf8;

using Range = std::pair<char32_t, char32_t>;  // inclusive
using CharSet = std::vector<Range>;

// The most repeats that `*` and `+` can draw.
constexpr std::size_t kUnboundedRepeats = 32;

// Removes `excluded` from every range of `set`.
CharSet subtract(const CharSet& set, const CharSet& excluded) {
  // Each excluded range cuts what the earlier ones left: a-z without m becomes a-l and n-z. A
  // range that is wholly covered disappears, so the result may be empty.
  CharSet out = set;
  for (const auto& [xlo, xhi] : excluded) {
    CharSet next;
    for (const auto& [lo, hi] : out) {
      if (xhi < lo || xlo > hi) {
        next.emplace_back(lo, hi);
        continue;
      }
      // The strict comparison also keeps `xlo - 1` from wrapping when `xlo` is 0.
      if (lo < xlo) next.emplace_back(lo, xlo - 1);
      if (xhi < hi) next.emplace_back(xhi + 1, hi);
    }
    out = std::move(next);
  }
  return out;
}

// Ranges include both ends, hence the + 1: a-c and x together count 4.
std::uint64_t size_of(const CharSet& set) {
  std::uint64_t n = 0;
  for (const auto& [lo, hi] : set) n += hi - lo + 1;
  return n;
}

// Characters drawn from weighted buckets, each a set; the first bucket is the simplest.
struct CharChoice {
  std::vector<std::pair<std::uint32_t, CharSet>> buckets;

  // Picks a bucket by weight, then a character by its index across the bucket's ranges. The chosen
  // set must not be empty, since its size less one is the bound of the draw.
  char32_t draw(Source& s) const {
    std::uint64_t total = 0;
    for (const auto& bucket : buckets) total += bucket.first;
    // With one bucket there is nothing to choose, so no choice is recorded and the shrinker has
    // less to work on.
    std::uint64_t pick = buckets.size() == 1 ? 0 : s.choose(total - 1);
    const CharSet* set = &buckets.back().second;
    for (const auto& [weight, bucket] : buckets) {
      if (pick < weight) {
        set = &bucket;
        break;
      }
      pick -= weight;
    }
    std::uint64_t index = s.choose(size_of(*set) - 1);
    for (const auto& [lo, hi] : *set) {
      // In the set a-c, x-z, index 4 passes the first range, becomes 1 and gives y. Index 0 gives
      // the first character of the first range, so the order of ranges decides what is simplest.
      if (index <= static_cast<std::uint64_t>(hi - lo)) return static_cast<char32_t>(lo + index);
      index -= hi - lo + 1;
    }
    return set->back().second;
  }
};

// Any character but those of `excluded`: mostly printable ASCII, some control
// characters, the rest of the Basic Multilingual Plane and beyond.
CharChoice any_except(const CharSet& excluded) {
  // Letters from a come first so that shrinking ends at "a" and not at a space. The gap from
  // 0xd800 to 0xdfff leaves out the surrogates, which UTF-8 cannot encode. With all four buckets
  // present, 6 of 10 picks are printable ASCII.
  const std::vector<std::pair<std::uint32_t, CharSet>> buckets = {
      {6, {{U'a', U'~'}, {U' ', U'`'}}},
      {1, {{0, 0x1f}, {0x7f, 0x7f}}},
      {2, {{0x80, 0xd7ff}, {0xe000, 0xfffd}}},
      {1, {{0x10000, 0x10ffff}}},
  };
  CharChoice out;
  for (const auto& [weight, set] : buckets) {
    CharSet rest = subtract(set, excluded);
    // An emptied bucket is dropped with its weight, and the others share its part of the picks.
    if (!rest.empty()) out.buckets.emplace_back(weight, std::move(rest));
  }
  return out;
}

// Declared ahead because a piece can hold a group, which is itself a sequence of pieces.
struct Piece;
using Sequence = std::vector<Piece>;

// One atom (a literal, a character choice or a group) repeated min to max times.
struct Piece {
  // The parser sets exactly one of `literal`, `chars` and `group`; draw_once takes `group` for
  // granted when the other two are absent.
  std::optional<char32_t> literal;
  std::optional<CharChoice> chars;
  std::shared_ptr<Sequence> group;
  std::size_t min = 1;
  std::size_t max = 1;
};

// Declared ahead because draw_once and this function call each other for nested groups.
void draw_sequence(const Sequence& sequence, Source& s, std::string& out);

void draw_once(const Piece& piece, Source& s, std::string& out) {
  if (piece.literal) {
    append_utf8(out, *piece.literal);
  } else if (piece.chars) {
    append_utf8(out, piece.chars->draw(s));
  } else {
    draw_sequence(*piece.group, s, out);
  }
}

void draw_sequence(const Sequence& sequence, Source& s, std::string& out) {
  for (const Piece& piece : sequence) {
    // A fixed count records neither a length nor a list, since no element could be removed without
    // breaking the pattern.
    if (piece.min == piece.max) {
      for (std::size_t i = 0; i < piece.min; ++i) draw_once(piece, s, out);
      continue;
    }
    // The length must be the last choice made before open_list, which records its position. For
    // {2,5} the bound is 3, and a choice of 1 gives three repeats.
    const std::size_t n = piece.min + static_cast<std::size_t>(s.choose(piece.max - piece.min));
    const std::size_t list = s.open_list();
    for (std::size_t i = 0; i < n; ++i) {
      s.start_element(list);
      draw_once(piece, s, out);
    }
    s.close_list(list);
  }
}

// Recursive descent: a sequence is a run of atoms, each with at most one quantifier, and a group
// calls back into sequence(). `pos_` is the next unread byte throughout.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Sequence parse() {
    Sequence out = sequence();
    // sequence() stops only at the end or at a ')', so text left over here begins with a ')' that
    // no group opened.
    if (pos_ != text_.size()) fail("unexpected ')'");
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("pattern \"" + std::string(text_) + "\": " + why);
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  char take() {
    if (at_end()) fail("unexpected end");
    return text_[pos_++];
  }

  Sequence sequence() {
    Sequence out;
    while (!at_end() && peek() != ')') {
      Piece piece = atom();
      quantify(piece);
      out.push_back(std::move(piece));
    }
    return out;
  }

  Piece atom() {
    const char c = take();
    Piece piece;
    switch (c) {
      case '(':
        piece.group = std::make_shared<Sequence>(sequence());
        // The inner sequence leaves its ')' unread; at the end of the text take() fails instead.
        if (take() != ')') fail("missing ')'");
        break;
      case '[':
        piece.chars = char_class();
        break;
      case '.':
        piece.chars = any_except({{U'\n', U'\n'}});
        break;
      case '\\':
        // A backslash makes the next byte a literal, whatever it is: \. is a dot and \d the letter
        // d, not a class of digits.
        piece.literal = static_cast<unsigned char>(take());
        break;
      case '*':
      case '+':
      case '?':
      case '{':
      case '|':
      case ')':
        // A second quantifier ends up here too, as in "a**", because quantify() takes only one.
        // fail() does not return, so nothing falls through to the default.
        fail(std::string("unsupported '") + c + "'");
      default:
        piece.literal = static_cast<unsigned char>(c);
    }
    return piece;
  }

  char32_t class_char() {
    const char c = take();
    return static_cast<unsigned char>(c == '\\' ? take() : c);
  }

  // Entered with the '[' already taken.
  CharChoice char_class() {
    const bool negated = !at_end() && peek() == '^';
    if (negated) ++pos_;
    CharSet set;
    bool first = true;
    // The first character is taken without looking for the end, so "[]a]" holds ']' and 'a'.
    while (first || peek() != ']') {
      first = false;
      const char32_t lo = class_char();
      // A '-' makes a range only between two characters; in "[a-]" and "[-a]" it stands for
      // itself.
      if (pos_ + 1 < text_.size() && peek() == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        set.emplace_back(lo, class_char());
      } else {
        set.emplace_back(lo, lo);
      }
      // Keeps the peek() in the loop condition inside the text.
      if (at_end()) fail("missing ']'");
    }
    ++pos_;
    if (negated) return any_except(set);
    return CharChoice{{{1, set}}};
  }

  std::size_t number() {
    std::size_t n = 0;
    bool any = false;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      n = n * 10 + static_cast<std::size_t>(take() - '0');
      any = true;
    }
    if (!any) fail("expected a number");
    return n;
  }

  // Without a quantifier the piece keeps its default of exactly once.
  void quantify(Piece& piece) {
    if (at_end()) return;
    switch (peek()) {
      case '?':
        ++pos_;
        piece.min = 0;
        piece.max = 1;
        return;
      case '*':
        ++pos_;
        piece.min = 0;
        piece.max = kUnboundedRepeats;
        return;
      case '+':
        ++pos_;
        piece.min = 1;
        piece.max = kUnboundedRepeats;
        return;
      case '{':
        break;
      default:
        return;
    }
    ++pos_;
    piece.min = number();
    piece.max = piece.min;
    if (peek() == ',') {
      ++pos_;
      // "{2,5}" gives 2 to 5, while "{2,}" is refused because number() needs at least one digit.
      piece.max = number();
    }
    if (take() != '}' || piece.max < piece.min) fail("bad repetition");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Gen<std::string> pattern(std::string_view regex) {
  // Parsed once, so a bad pattern throws here and not at the first draw. The draws share the
  // parsed sequence, and `regex` need not outlive this call.
  auto sequence = std::make_shared<const Sequence>(Parser(regex).parse());
  return Gen<std::string>([sequence](Source& s) {
    std::string out;
    draw_sequence(*sequence, s, out);
    return out;
  });
}

}  // namespace korvane_repo::store::proptest
