// The property engine: reproducible runs, shrinking toward small inputs,
// aborts on rejection, and strings drawn from patterns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>
#include <regex>

#include "repo/store/proptest/check.hpp"

namespace {
// Bytes asked of operator new in this process: what a run copies shows in it.
std::atomic<std::size_t> allocated{0};
}  // namespace

void* operator new(std::size_t size) {
  allocated.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace korvane_repo::store::proptest;

std::function<std::optional<std::string>(const std::vector<int>&)> fails_with_any_at_least(int limit) {
  return [limit](const std::vector<int>& values) -> std::optional<std::string> {
    for (const int v : values)
      if (v >= limit) return "found " + std::to_string(v);
    return std::nullopt;
  };
}

TEST(Proptest, ShrinksToTheSmallestFailingInput) {
  const auto gen = vector_of(integers(0, 1000), 0, 20);
  const Report report = check<std::vector<int>>({.cases = 200, .seed = 11}, gen, fails_with_any_at_least(50));
  EXPECT_EQ(report.status, Status::Failed);
  EXPECT_EQ(report.reason, "found 50");
  EXPECT_EQ(report.minimal_input, "[50]");
  EXPECT_EQ(report.text(), "Test failed: found 50.\nminimal failing input: [50]");
  EXPECT_GT(report.shrink_steps, 0u);
}

// Once its tries are spent the shrinker stops: it does not copy a large case
// for each of the thousands of candidates it would no longer try.
TEST(Proptest, ShrinkingStopsCopyingOnceItsTriesAreSpent) {
  constexpr std::size_t kElements = 4000;  // about 32 KB of choices
  const auto gen = vector_of(integers(0, 1000), kElements, kElements);
  const std::size_t before = allocated.load();
  const Report report = check<std::vector<int>>({.cases = 1, .seed = 3, .max_shrink_runs = 2}, gen,
                                                [](const auto&) -> std::optional<std::string> { return "always"; });
  const std::size_t used = allocated.load() - before;
  EXPECT_EQ(report.status, Status::Failed);
  EXPECT_LT(used, std::size_t{16} << 20) << "bytes allocated";
}

TEST(Proptest, TheSeedReproducesTheRun) {
  const auto gen = tuple_of(pattern("[a-z]{1,8}"), optional_of(integers(0, 99)), booleans(0.3));
  using Value = std::tuple<std::string, std::optional<int>, bool>;
  std::vector<std::string> first;
  std::vector<std::string> second;
  const auto record = [](std::vector<std::string>& into) {
    return [&into](const Value& v) -> std::optional<std::string> {
      into.push_back(show(v));
      return std::nullopt;
    };
  };
  const Report a = check<Value>({.cases = 50, .seed = 42}, gen, record(first));
  const Report b = check<Value>({.cases = 50, .seed = 42}, gen, record(second));
  EXPECT_EQ(a.status, Status::Passed);
  EXPECT_EQ(a.cases_run, 50u);
  EXPECT_EQ(a.seed, 42u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size() > 40, true);

  // Without a seed every run draws one of its own and reports it.
  const Report c = check<Value>({.cases = 1}, gen, record(first));
  const Report d = check<Value>({.cases = 1}, gen, record(first));
  EXPECT_NE(c.seed, d.seed);
}

TEST(Proptest, RejectingEveryValueAbortsTheRun) {
  const auto never = distinct_vector_of(integers(0, 1), 3);
  const Report report = check<std::vector<int>>({.cases = 10, .seed = 1, .max_rejects = 20}, never,
                                                [](const auto&) { return std::nullopt; });
  EXPECT_EQ(report.status, Status::Aborted);
  EXPECT_EQ(report.text(), "Test aborted: too many rejected values (20)");
}

TEST(Proptest, ComposedGeneratorsShowTheirValues) {
  const auto gen = tuple_of(just(std::string("a\"b")), optional_of(just(1)), vector_of(just(true), 2, 2));
  Source zeros(std::vector<std::uint64_t>{1});
  EXPECT_EQ(show(gen(zeros)), "(\"a\\\"b\", Some(1), [true, true])");
  EXPECT_EQ(gen.map([](const auto& t) { return std::get<0>(t).size(); })(zeros), 3u);
}

TEST(Proptest, PatternsDrawMatchingStrings) {
  const std::vector<std::string> patterns = {"[a-z]{1,10}",
                                             "[0-9]{1,2}\\.[0-9]{1,2}",
                                             "urn:[a-z]{2,8}:[a-z]{2,8}",
                                             "[a-zA-Z_][a-zA-Z0-9_]{0,10}",
                                             "[a-zA-Z0-9._-]{1,20}",
                                             "(ab|c)?x"};
  for (const auto& p : patterns) {
    if (p.find('|') != std::string::npos) {
      EXPECT_THROW(pattern(p), std::invalid_argument);
      continue;
    }
    const std::regex re(p);
    const auto gen = pattern(p);
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
      Source source(seed);
      const std::string drawn = gen(source);
      EXPECT_TRUE(std::regex_match(drawn, re)) << p << " drew " << drawn;
    }
  }

  // A hyphen is always followed by another character, never by a hyphen;
  // "." never draws a line feed but reaches beyond ASCII.
  const auto comment = pattern("[^-]{0,50}(-[^-][^-]{0,10}){0,5}");
  const auto any = pattern(".{0,60}");
  bool beyond_ascii = false;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    Source s1(seed);
    const std::string c = comment(s1);
    EXPECT_EQ(c.find("--"), std::string::npos);
    EXPECT_TRUE(c.empty() || c.back() != '-');
    Source s2(seed);
    const std::string a = any(s2);
    EXPECT_EQ(a.find('\n'), std::string::npos);
    for (const char ch : a) beyond_ascii = beyond_ascii || static_cast<unsigned char>(ch) >= 0x80;
  }
  EXPECT_TRUE(beyond_ascii);
  // The simplest draw is the shortest string of the first characters.
  Source zeros(std::vector<std::uint64_t>{});
  EXPECT_EQ(pattern("[a-z]{1,3}")(zeros), "a");
}

}  // namespace
