// Inputs at the engine's edges: deep expressions and values, empty and huge
// numeric arguments. Each must give its value or a clean error, never a crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include <libxml/xmlmemory.h>

#include "support/volume.hpp"
#include "support/xpath_eval.hpp"
#include "xml/xpath/xpath.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane::testing::EvalLimits;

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

// Long chains of one left-associative operator are wide, not deep: each is
// evaluated in a loop, so a hundred thousand terms give their value.
TEST(OperatorChains, GiveTheirValueAtAHundredThousandTerms) {
  const int n = 100'000;
  const int m = 80'000;  // three tokens a term
  const std::vector<Deep> cases = {
      {chain("1", "+1", n), std::to_string(n)},
      {chain("1", "*1", n), "1"},
      {chain("0", "-1+1", n / 2), "0"},
      {chain("7", " idiv 1 * 1 div 1 mod 9", n / 8), "7"},
      {chain("-1", " - -1", m), std::to_string(m - 2)},
      {"count(" + chain("/", "|/", n) + ")", "1"},
      {"count(" + chain("/r", " except /r/f", m / 4) + "), count(" + chain("/r", " intersect /r", m / 4) + ")",
       "1 1"},
      {chain("0", " or 0", n), "false"},
      {chain("1", " and 1", n), "true"},
      {"string-length(" + chain("'a'", "||'a'", n) + ")", std::to_string(n)},
      {chain("1", "!.", n), "1"},
      {chain("(1, 2)", "[1]", m), "1"},
      {"count(a" + chain("", "//a", n) + ")", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::testing::eval_xpath("<r><f/></r>", c.expr), c.value) << c.expr.substr(0, 40);
}

// Past the tokens the parser takes, an expression is refused at once with
// XPDY0130: the malformed end of this one is never read.
TEST(OperatorChains, PastTheParserLimitAreRefusedAtOnce) {
  EXPECT_EQ(eval(chain("1", "+1", 1'000'000) + "+'"), "error XPDY0130");
  EXPECT_EQ(eval(chain("1", "+1", 1'000) + "+'"), "error XPST0003");
}

// A function item that calls itself in tail position (the body itself, a
// branch of an if, the return of a let) runs in a loop: depth costs no stack.
TEST(Recursion, InTailPositionRunsInALoop) {
  const std::string n = "100000";
  const std::vector<Deep> cases = {
      {"let $f := function($f, $n) { if ($n = 0) then 'done' else $f($f, $n - 1) } return $f($f, " + n + ")", "done"},
      {"let $f := function($f, $n, $acc) { if ($n = 0) then $acc else let $m := $n - 1 return $f($f, $m, $acc + 2) }"
       " return $f($f, " + n + ", 0)",
       "200000"},
      // Two functions calling each other, with declared types.
      {"let $odd := function($even, $odd, $n as xs:integer) as xs:boolean { if ($n = 0) then false() else $even($even, $odd, $n - 1) },"
       " $even := function($even, $odd, $n as xs:integer) as xs:boolean { if ($n = 0) then true() else $odd($even, $odd, $n - 1) }"
       " return $even($even, $odd, " + n + ")",
       "true"},
      // The result type of every function the loop passed through still applies.
      {"let $g := function($x) { $x }, $f := function($x) as xs:double { $g($x) } return $f(1) instance of xs:double", "true"},
      {"let $g := function($x) { $x }, $f := function($x) as xs:string { $g($x) } return $f(1)", "error XPTY0004"},
      {"let $f := function($f, $n) as xs:integer { if ($n = 0) then 'x' else $f($f, $n - 1) } return $f($f, 3)",
       "error XPTY0004"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
  // Without end, it runs until the step budget is spent.
  const EvalLimits steps{.max_steps = 1'000'000};
  EXPECT_EQ(korvane::testing::eval_xpath("<r/>", "let $f := function($f) { $f($f) } return $f($f)", steps),
            "error XPDY0130");
}

// Recursion outside tail position goes on past the end of the thread's stack,
// on stack segments of its own that count against the memory budget.
std::vector<Deep> deep_recursion_cases(int depth) {
  const std::string n = std::to_string(depth);
  return {
      {"let $f := function($f, $n) { if ($n = 0) then 0 else 1 + $f($f, $n - 1) } return $f($f, " + n + ")", n},
      {"let $f := function($f, $n) { if ($n = 0) then () else ($f($f, $n - 1), $n) } return count($f($f, " + n + "))",
       n},
      // Through a built-in function's callback.
      {"let $f := function($f, $n) { if ($n = 0) then 0 else fold-left(1, 1, function($a, $b) { $a + $f($f, $n - 1) }) }"
       " return $f($f, " + n + ")",
       n},
  };
}

TEST(Recursion, OutsideTailPositionGoesOnPastTheStack) {
  for (const auto& c : deep_recursion_cases(korvane::testing::volume(100'000, 20'000)))
    EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

// A thread with a small stack (as Python's threads may have) recurses as deep.
TEST(Recursion, OnAThreadWithASmallStackGoesAsDeep) {
  struct Run {
    std::vector<Deep> cases;
    std::vector<std::string> got;
  } run{deep_recursion_cases(korvane::testing::volume(100'000, 20'000)), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* r = static_cast<Run*>(p);
    for (const auto& c : r->cases) r->got.push_back(eval(c.expr));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  for (std::size_t k = 0; k < run.cases.size(); ++k) EXPECT_EQ(run.got[k], run.cases[k].value) << run.cases[k].expr;
}

// Without end, it stops at the memory budget.
TEST(Recursion, WithoutEndStopsAtTheMemoryBudget) {
  const EvalLimits budget{.max_bytes = 64u << 20};
  EXPECT_EQ(korvane::testing::eval_xpath("<r/>", "let $f := function($f) { 1 + $f($f) } return $f($f)", budget),
            "error XPDY0130");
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
  const int n = korvane::testing::volume(200'000, 40'000);
  const std::string tokens = std::to_string(n);
  const std::string input = "(string-join((1 to " + tokens + ") ! 'a\u00e9', ' '))";
  const std::vector<Deep> cases = {
      {"count(tokenize(" + input + ", ' '))", tokens},
      {"string-length(replace(" + input + ", '\\s', ''))", std::to_string(2 * n)},
      {"count(analyze-string(" + input + ", 'é')/*:match)", tokens},
      {"matches(" + input + ", 'aé$'), tokenize(" + input + ", 'é ')[last()]", "true aé"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr.substr(0, 60);
}

}  // namespace

namespace {

// Appending to a sequence carried through a fold hands the sequence over
// instead of copying it, and prepending or adding at both ends moves the short
// side into the long one: n such steps stay within a step budget of 50 steps
// per item (items moved count as steps), which one copy per step (n²/2 items:
// 5 billion at the full size, 200 million at the small one) would exceed many
// times over.
TEST(SequenceAppends, AreAmortisedConstantPerItem) {
  const int n = korvane::testing::volume(100'000, 20'000);
  const std::string size = std::to_string(n);
  const EvalLimits budget{.max_steps = 50u * static_cast<std::uint64_t>(n)};
  const std::vector<Deep> cases = {
      {"count(fold-left(1 to " + size + ", (), function($a, $b) { ($a, $b) }))", size},
      {"count(fold-right(1 to " + size + ", (), function($b, $a) { ($a, $b) }))", size},
      {"count(fold-left(1 to " + size + ", (), function($a, $b) { let $c := ($a, $b) return $c }))", size},
      {"count(fold-left(1 to " + size + ", (), function($a, $b) { if ($b mod 2 = 0) then ($a, $b) else $a }))",
       std::to_string(n / 2)},
      {"sum(fold-left(1 to " + size + ", (), function($a, $b) { ($a, $b * 2) })[position() > " + std::to_string(n - 2) +
           "])",
       std::to_string(4 * n - 2)},
      {"count(fold-left(1 to " + size + ", (), function($a, $b) { ($b, $a) }))", size},
      {"count(fold-right(1 to " + size + ", (), function($b, $a) { ($b, $a) }))", size},
      {"fold-left(1 to " + size + ", (), function($a, $b) { ($b, $a) })[1], "
       "fold-right(1 to " + size + ", (), function($b, $a) { ($a, $b) })[1]",
       size + " " + size},
      {"let $s := fold-left(1 to " + size + ", (), function($a, $b) { (-$b, $a, $b) }) "
       "return ($s[1], $s[last()], count($s))",
       "-" + size + " " + size + " " + std::to_string(2 * n)},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::testing::eval_xpath("<r/>", c.expr, budget), c.value) << c.expr;
}

// A variable read more than once, or in a loop, or by a closure, keeps its value for every read.
TEST(SequenceAppends, LeaveVariablesReadAgainIntact) {
  const std::vector<Deep> cases = {
      {"let $a := (1, 2) return ($a, $a)", "1 2 1 2"},
      {"let $s := (1, 2) return for $i in 3 to 4 return ($s, $i)", "1 2 3 1 2 4"},
      {"for $i in 1 to 2 return let $x := ($i, 0) return ($x, 9)", "1 0 9 2 0 9"},
      {"let $s := (1, 2, 3) return if (count($s) > 2) then ($s, 4) else ()", "1 2 3 4"},
      {"let $s := (1, 2) return if (true()) then ($s, 3) else ($s, 4)", "1 2 3"},
      {"let $s := (1, 2) return (if (true()) then $s else (), $s)", "1 2 1 2"},
      {"let $a := (1, 2), $f := function() { ($a, 0) } return ($f(), $f(), $a)", "1 2 0 1 2 0 1 2"},
      {"let $f := function($a) { ($a, $a) } return ($f((1, 2)), $f((3, 4)))", "1 2 1 2 3 4 3 4"},
      {"let $s := (1, 2) return (1 to 3) ! ($s, .)", "1 2 1 1 2 2 1 2 3"},
      {"let $s := (5, 6) return (7, 8)[. > $s[1]]", "7 8"},
      {"let $s := (1, 2) return some $x in $s satisfies count(($s, $x)) = 3", "true"},
      {"let $n := /r return ($n/f, $n) ! name()", "f r"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::testing::eval_xpath("<r><f/></r>", c.expr), c.value) << c.expr;
}

// Functions that only read a range take it from its bounds, however long it is.
TEST(Ranges, AreReadWithoutBeingBuilt) {
  const std::vector<Deep> cases = {
      {"head(1 to 100000000000), head(5 to 4)", "1"},
      {"sum(1 to 100000000000), sum(-3 to 3), sum(7 to 7)", "5000000000050000000000 0 7"},
      {"sum(1 to 0), sum(1 to 0, 'none'), sum(9223372036854775806 to 9223372036854775807)",
       "0 none 18446744073709551613"},
      {"index-of(1 to 100000000000, 99999999999), index-of(-5 to 100000000000, 5.0)", "99999999999 11"},
      {"count(index-of(1 to 100000000000, 5.5)), count(index-of(1 to 100000000000, '5'))", "0 0"},
      {"count(index-of(1 to 100000000000, xs:untypedAtomic('5'))), count(index-of(1 to 100000000000, 0))", "0 0"},
      {"index-of(1 to 10, 5e0), index-of(1 to 10, xs:float('7')), count(index-of(1 to 10, number('NaN')))", "5 7 0"},
      {"index-of(1 to 3, (1, 2))", "error XPTY0004"},
      {"index-of(1 to 3, 2, 'http://example.com/no-such-collation')", "error FOCH0002"},
      {"(1 to 100000000000)[last()], (1 to 100000000000)[7], count((1 to 3)[4]), count((1 to 3)[0])", "100000000000 7 0 0"},
      {"(5 to 4)[last()], count((5 to 4)[1])", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

// Predicates, subsequence, head and tail of a range keep it as bounds: what
// they select of a hundred million integers is read from them alone.
TEST(Ranges, AreSlicedWithoutBeingBuilt) {
  const std::string big = "(1 to 100000000)";
  const std::vector<Deep> cases = {
      {"count(" + big + "[position() le 50]), sum(" + big + "[. le 50])", "50 1275"},
      {"count(subsequence(" + big + ", 1, 50)), subsequence(" + big + ", 1, 50)[last()]", "50 50"},
      {"count(tail(" + big + ")), head(tail(" + big + ")), tail(" + big + ")[last()]", "99999999 2 100000000"},
      {"subsequence(" + big + ", 99999999), subsequence(" + big + ", 2.5, 1.5)", "99999999 100000000 3 4"},
      {"count(subsequence(" + big + ", 100000001)), head(subsequence(" + big + ", -5)), "
       "count(subsequence(" + big + ", -1e0 div 0, 1e0 div 0))",
       "0 1 0"},
      {big + "[position() ge 99999999 and . lt 100000000], " + big + "[50 >= .][last()], " + big +
           "[. eq 7.0], " + big + "[position() = 3.0]",
       "99999999 50 7 3"},
      {"let $n := 3 return (" + big + "[position() = $n + 1], " + big + "[$n], " + big + "[- $n + 5 > position()])",
       "4 3 1"},
      {"let $nan := number('NaN') return (count(" + big + "[. = 2.5]), count(" + big + "[. lt $nan]), count(" + big +
           "[0]), count(" + big + "[. gt 100000000]))",
       "0 0 0 0"},
      {"some $i in " + big + "[. gt 99999990] satisfies $i = 99999995, 99999999 = " + big + "[. gt 50]",
       "true true"},
      {"(-9223372036854775808 to 9223372036854775807)[. ge 9223372036854775806], "
       "count((-9223372036854775808 to 9223372036854775807)[position() gt 5])",
       "9223372036854775806 9223372036854775807 18446744073709551611"},
      // Predicates the bounds cannot answer are evaluated item by item, with their usual meaning.
      {"(1 to 10)[position() <= (1, 2)], (1 to 5)[. = xs:untypedAtomic('3')], (1 to 4)[position() ne 2][2]",
       "1 2 3 3"},
      {"count((1 to 10)[. le ()]), (1 to 6)[. mod 3 = 0][last()], (1 to 3)[true()][last()]", "0 6 3"},
      {"(1 to 10)[. eq 'a']", "error XPTY0004"},
      {"(1 to 10)[position() le (1, 2)]", "error XPTY0004"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
  // Only what such a predicate keeps is held.
  const EvalLimits small{.max_bytes = 4u << 20};
  EXPECT_EQ(korvane::testing::eval_xpath("<r/>", "count((1 to 1000000)[. mod 100000 = 0])", small), "10");
}

// The sequences and atomic values an evaluation holds at once stay within its
// memory budget, or it ends with XPDY0130; what it released does not count.
TEST(MemoryBudget, BoundsWhatAnEvaluationHoldsAtOnce) {
  const EvalLimits small{.max_bytes = 4u << 20};
  const std::vector<Deep> cases = {
      {"count((1 to 300000) ! (. * 2))", "error XPDY0130"},
      {"let $a := (1 to 10000) ! (. + 1) return count(for $i in 1 to 100 return $a)", "error XPDY0130"},
      {"count(fold-left(1 to 300000, (), function($a, $b) { ($a, $b) }))", "error XPDY0130"},
      {"sum(for $i in 1 to 50 return count((1 to 10000) ! (. + $i)))", "500000"},
      {"count(for $i in 1 to 200000 return if ($i mod 1000 = 0) then string($i) else ())", "200"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::testing::eval_xpath("<r/>", c.expr, small), c.value) << c.expr;
  EXPECT_EQ(eval("count((1 to 300000) ! (. * 2))"), "300000");
}

// Strings, the nodes of maps and arrays, and the trees an evaluation builds
// count against the same budget as its sequences: each case holds some tens of
// megabytes at once, while the budget is 4 MiB.
TEST(MemoryBudget, CountsStringsMapsArraysAndTrees) {
  const EvalLimits small{.max_bytes = 4u << 20};
  const std::string doubled = "string-length(fold-left(1 to 25, 'x', function($s, $i) { ";
  // `s` repeated 2^17 times, built without a long sequence.
  auto repeated = [](const std::string& s) { return "fold-left(1 to 17, '" + s + "', function($s, $i) { $s || $s })"; };
  const std::vector<Deep> cases = {
      {doubled + "$s || $s }))", "error XPDY0130"},
      {doubled + "concat($s, $s) }))", "error XPDY0130"},
      {doubled + "string-join(($s, $s)) }))", "error XPDY0130"},
      {"count(for $i in 1 to 2000 return string-join((1 to 1000) ! 'abcdefgh', string($i)))", "error XPDY0130"},
      {"count(let $m := map:merge((1 to 1000) ! map { .: . }) return for $i in 1 to 10000 return map:put($m, 1, $i))",
       "error XPDY0130"},
      {"count(let $a := array:join((1 to 1000) ! [()]) return for $i in 1 to 10000 return array:put($a, 1, ()))",
       "error XPDY0130"},
      {"exists(analyze-string(" + repeated("a ") + ", 'a'))", "error XPDY0130"},
      {"count((1 to 20000) ! parse-xml('<a><b/></a>'))", "error XPDY0130"},
      {"exists(parse-xml-fragment(" + repeated("<a/>") + "))", "error XPDY0130"},
      {"exists(json-to-xml('[1' || " + repeated(",1") + " || ']'))", "error XPDY0130"},
      // What is released on the way does not count.
      {"sum(for $i in 1 to 1000 return string-length(string-join((1 to 1000) ! 'abcd')))", "4000000"},
      {"string-length(fold-left(1 to 18, 'x', function($s, $i) { $s || $s }))", "262144"},
      {"count((1 to 200) ! parse-xml('<a><b/></a>')), map:size(map:merge((1 to 2000) ! map { .: . }))", "200 2000"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::testing::eval_xpath("<r/>", c.expr, small), c.value) << c.expr;
}

namespace xp = korvane_xml::xpath;

// libxml2's allocations fail while it lives.
class FailingXmlAllocations {
 public:
  FailingXmlAllocations() {
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    xmlMemSetup(free_, [](std::size_t) -> void* { return nullptr; }, [](void*, std::size_t) -> void* { return nullptr; },
                [](const char*) -> char* { return nullptr; });
  }
  ~FailingXmlAllocations() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
  FailingXmlAllocations(const FailingXmlAllocations&) = delete;
  FailingXmlAllocations& operator=(const FailingXmlAllocations&) = delete;

 private:
  xmlFreeFunc free_;
  xmlMallocFunc malloc_;
  xmlReallocFunc realloc_;
  xmlStrdupFunc strdup_;
};

// The parser running out of memory is the memory error, not a malformed text.
TEST(MemoryBudget, AParserOutOfMemoryIsTheMemoryError) {
  auto query = xp::compile("parse-xml('<a/>')", xp::StaticContext{});
  ASSERT_TRUE(query.has_value());
  xp::DocumentPool pool;
  xp::EvalOptions options;
  options.documents = &pool;
  std::string code;
  {
    FailingXmlAllocations failing;
    auto result = query->evaluate(options);
    code = result ? "no error" : result.error().code;
  }
  EXPECT_EQ(code, "XPDY0130");
  auto result = query->evaluate(options);
  EXPECT_TRUE(result.has_value());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
