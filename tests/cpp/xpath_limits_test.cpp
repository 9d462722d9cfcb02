// Inputs at the engine's edges: deep expressions and values, empty and huge
// numeric arguments. Each must give its value or a clean error, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xpath_eval.hpp"

namespace {

std::string eval(const std::string& expr) { return korvane::testing::eval_xpath("<r/>", expr); }

// `first` followed by `n - 1` times `then`.
std::string chain(const std::string& first, const std::string& then, int n) {
  std::string s = first;
  s.reserve(first.size() + then.size() * static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i) s += then;
  return s;
}

struct Deep {
  std::string expr;
  std::string value;  // what it gives when the stack allows; else XPDY0130
};

// Left-deep operator chains: each pass over the tree either takes them or
// refuses them with XPDY0130 before the stack runs out.
TEST(DeepExpressions, GiveTheirValueOrXPDY0130) {
  const int n = 60'000;
  const std::vector<Deep> cases = {
      {chain("1", "+1", n), std::to_string(n)},
      {chain("1", "*1", n), "1"},
      {"count(" + chain("/", "|/", n) + ")", "1"},
      {chain("false()", " or false()", n), "false"},
      {chain("true()", " and true()", n), "true"},
      {"string-length(" + chain("'a'", "||'a'", n) + ")", std::to_string(n)},
      {chain("1", "!1", n), "1"},
      {chain("1", "=>abs()", n), "1"},
      {chain("1", "[1]", n), "1"},
      {chain("-1", " - -1", n), std::to_string(n - 2)},
      // Deeper still: whatever the passes do, the tree is released without recursion.
      {chain("1", "+1", 200'000), "200000"},
  };
  for (const auto& c : cases) {
    std::string got = eval(c.expr);
    if (got != "error XPDY0130") {
      EXPECT_EQ(got, c.value) << c.expr.substr(0, 40);
    }
  }
}

// Values nested `depth` levels: arrays, maps, closures and partial applications.
std::vector<Deep> nested_value_cases(int depth) {
  const std::string d = std::to_string(depth);
  const std::string arrays = "fold-left(1 to " + d + ", [], function($a, $b) { [$a] })";
  const std::string maps = "fold-left(1 to " + d + ", map {}, function($m, $i) { map { 'a': $m } })";
  const std::string closures = "fold-left(1 to " + d + ", function() { 0 }, function($f, $i) { function() { $f } })";
  const std::string partials = "fold-left(1 to " + d + ", concat#2, function($f, $i) { $f(?, ?) })";
  return {
      {"array:size(" + arrays + ")", "1"},
      {"map:size(" + maps + ")", "1"},
      {"count(" + closures + "())", "1"},
      {"count(" + partials + ")", "1"},
      {"string-length(serialize(" + arrays + ", map { 'method': 'json' }))", std::to_string(2 * depth + 2)},
      {"string-length(serialize(" + arrays + ", map { 'method': 'adaptive' }))", std::to_string(2 * depth + 2)},
      {"string-length(serialize(" + maps + ", map { 'method': 'json' }))", std::to_string(6 * depth + 2)},
      {"let $a := " + arrays + " return deep-equal($a, array:append([], $a)?1)", "true"},
      {"deep-equal(" + arrays + ", " + arrays + "), deep-equal(" + maps + ", " + maps + ")", "true true"},
      {"count(data(" + arrays + ")), count(array:flatten(" + arrays + "))", "0 0"},
      {"array:size(map:find(" + maps + ", 'a'))", d},
  };
}

TEST(DeepValues, AreWalkedToTheirValues) {
  for (const auto& c : nested_value_cases(1'000)) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

// Deeper than the stack allows to walk: a walk refuses them with XPDY0130,
// and releasing them takes no stack.
TEST(DeepValues, AreWalkedWithTheStackGuardAndReleasedFlat) {
  const auto cases = nested_value_cases(100'000);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string got = eval(cases[k].expr);
    if (got != "error XPDY0130" || k < 4) {  // the first four walk nothing
      EXPECT_EQ(got, cases[k].value) << cases[k].expr;
    }
  }
}

// An empty sequence where the signature asks for a number is a type error, every time.
TEST(NumericArguments, EmptyWhereOneIsRequiredIsATypeError) {
  const std::vector<Deep> cases = {
      {"substring('abcdefgh', 2, ())", "error XPTY0004"},
      {"substring('abcdefgh', ())", "error XPTY0004"},
      {"substring('abcdefgh', (), 3)", "error XPTY0004"},
      {"subsequence(1 to 5, ())", "error XPTY0004"},
      {"subsequence(1 to 5, 2, ())", "error XPTY0004"},
      {"substring('abcdefgh', 2, 2), subsequence(1 to 5, 2, 2)", "bc 2 3"},
      {"substring('ab', xs:untypedAtomic('2')), count(substring((), 2))", "b 1"},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

TEST(HugeIntegers, CountAndRoundStayExact) {
  const std::vector<Deep> cases = {
      {"count(0 to 9223372036854775807)", "9223372036854775808"},
      {"count(-9223372036854775808 to 9223372036854775807)", "18446744073709551616"},
      {"count(-9223372036854775808 to -9223372036854775808), count(1 to 0), count(5 to 9)", "1 0 5"},
      {"round(12345, -9223372036854775807), round(-12345, -9223372036854775807)", "0 0"},
      {"round(12345.5, -9223372036854775807), round-half-to-even(12345, -9223372036854775807)", "0 0"},
      {"round(12345, -4), round(12345, -5), round(55555, -5), round(12345.678, 9223372036854775807)",
       "10000 0 100000 12345.678"},
      {"round(123456789012345678901234567890, -9223372036854775807)", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

}  // namespace

namespace {

// A scan over many matches is linear in them: 200,000 tokens of a 400 KB
// string end long before the evaluation's deadline (quadratic scans took minutes).
TEST(RegexScans, AreLinearInTheirMatches) {
  const std::string input = "(string-join((1 to 200000) ! 'a\u00e9', ' '))";
  const std::vector<Deep> cases = {
      {"count(tokenize(" + input + ", ' '))", "200000"},
      {"string-length(replace(" + input + ", '\\s', ''))", "400000"},
      {"count(analyze-string(" + input + ", 'é')/*:match)", "200000"},
      {"matches(" + input + ", 'aé$'), tokenize(" + input + ", 'é ')[last()]", "true aé"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr.substr(0, 60);
}

}  // namespace
