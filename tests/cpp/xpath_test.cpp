/*
 * Checks the XPath engine by comparing results with expected text. Most checks are pairs of an
 * expression and its outcome: run() compiles and evaluates the expression over one small document
 * and flattens what comes back to a string, either the values joined by spaces or an error code.
 * The later tests call compile and evaluate directly, or go through eval_xpath with documents of
 * their own, for what such a pair cannot show: external variables, ID attributes, document order,
 * caller-supplied loaders and wide inputs. No mutable state is shared, since run() builds its
 * document, context and pool anew on each call.
 */
#include "xml/xpath/xpath.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xml/libxml.hpp"
#include "support/volume.hpp"
#include "support/xpath_eval.hpp"
#include "xml/xpath/functions.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace xp = korvane_xml::xpath;

namespace {

// Many expected results depend on the exact text here, white space included. count(//node()) is
// 21: nine elements, five text nodes in titles and prices, five white space nodes directly under
// lib, the comment and the processing instruction. An edit to the layout changes that number. The
// third book is in the urn:a namespace, so a plain //book finds only b1 and b2.
const char* const kDoc = R"(<lib xmlns:a="urn:a">
  <book id="b1" year="1999"><title>XML</title><price>10</price></book>
  <book id="b2" year="2005"><title>XPath</title><price>25.5</price></book>
  <a:book id="b3"><title>NS</title></a:book>
  <!--note--><?pi target?>
</lib>)";

// Evaluates over kDoc and joins the items' string values with single spaces;
// a failure gives "error <code>".
std::string run(const std::string& expr) {
  // The document is parsed again for each expression, so no case can see what another one left
  // behind.
  auto doc = korvane_xml::libxml::parse_document(kDoc);
  if (!doc) return "bad fixture";
  xp::StaticContext sc;
  // The prefix is bound for the expressions separately from the document's own declaration; name
  // tests such as a:book are resolved through this binding.
  sc.bind_namespace("a", "urn:a");
  auto q = xp::compile(expr, sc);
  // Static and dynamic failures give text of the same form. A case therefore fixes the error code
  // but not whether compile or evaluate reported it; the Compile tests further down make that
  // distinction.
  if (!q) return "error " + q.error().code;
  xp::DocumentPool pool;
  xp::EvalOptions opt;
  // The context item is the document node, passed as a plain libxml2 node pointer; xmlDoc and
  // xmlNode begin with the same fields, which is what makes the cast usable. doc has to stay alive
  // until the string values have been read in the loop below.
  opt.context = xp::Item(reinterpret_cast<xmlNode*>(doc->get()));
  opt.documents = &pool;
  // Bounds the work of one expression. The cases that loop a billion times or more count on it to
  // end in an error, and counts over huge ranges have to finish within it.
  opt.max_steps = 5'000'000;
  auto r = q->evaluate(opt);
  // One failing item turns the whole outcome into an error. For 'abc' lt 'abd', 'a' eq 1 the first
  // comparison is true, yet only the code XPTY0004 is returned.
  if (!r) return "error " + r.error().code;
  std::string out;
  for (const auto& item : *r) {
    auto s = xp::string_value(item);
    // The separator depends on the text so far, not on the item count. An empty string in the
    // middle leaves two spaces in a row, as in "a  a true" among the namespace cases, but empty
    // strings at the start leave no trace.
    if (!out.empty()) out += ' ';
    // Items without a string value, such as functions, show as a marker instead of ending the run.
    out += s ? *s : "<fn>";
  }
  return out;
}

// Both members point at string literals, which live for the whole program, so copying a Case into
// the test registry is harmless.
struct Case {
  const char* expr;
  const char* expected;
};

// The fixture holds nothing. It exists so that each group below can be instantiated under its own
// prefix, which must be unique for this fixture.
class Expressions : public testing::TestWithParam<Case> {};

// The expression is added to the message because Google Test names value-parameterized tests by
// index, which says little when one fails.
TEST_P(Expressions, Evaluate) { EXPECT_EQ(run(GetParam().expr), GetParam().expected) << GetParam().expr; }

// Steps, predicates and set operators over kDoc. (//book)[last()] is b2 and not b3, because the
// unprefixed name test skips the namespaced book, while following-sibling::* takes any element and
// so reaches b3. The parentheses matter too: //book[1] picks the first book under each parent,
// (//book)[last()] the last of the whole sequence. //book[2] >> //book[1] compares positions in
// the document, not values.
INSTANTIATE_TEST_SUITE_P(Paths, Expressions, testing::Values(
    Case{"/lib/book/title", "XML XPath"},
    Case{"//title[. = 'NS']/../@id", "b3"},
    Case{"//book[price > 20]/@id", "b2"},
    Case{"(//book)[last()]/@id", "b2"},
    Case{"//book[1]/following-sibling::*/@id", "b2 b3"},
    Case{"//a:book/preceding::title", "XML XPath"},
    Case{"//title[ancestor::a:book]", "NS"},
    Case{"count(//node())", "21"},
    Case{"//book/@id/string() ! upper-case(.)", "B1 B2"},
    Case{"(//book | //a:book)/@id/string()", "b1 b2 b3"},
    Case{"(//*[@id] except //book)/@id/string()", "b3"},
    Case{"//book[@year][not(@year > 2000)]/title", "XML"},
    Case{"//comment() || '|' || //processing-instruction()", "note|target"},
    Case{"//book[2] >> //book[1]", "true"},
    Case{"reverse(//title)[1]", "NS"}));

// Arithmetic, comparison and casts on ordinary values. The remainder takes the sign of the
// dividend, so -7 mod 2 is -1, and 0.1 + 0.2 = 0.3 holds because the literals are decimals. Times
// are compared as instants on one reference day: 08:00+09:00 is 23:00 UTC of the day before, so it
// differs from 17:00-06:00, which is 23:00 UTC of the same day. In base64 the unused low bits
// before the padding must be zero; '9' stands for 61, binary 111101, so 'AP9=' is refused.
INSTANTIATE_TEST_SUITE_P(Values, Expressions, testing::Values(
    Case{"1 + 2 * 3", "7"},
    Case{"7 div 2, 7 idiv 2, -7 mod 2", "3.5 3 -1"},
    Case{"0.1 + 0.2 = 0.3", "true"},
    Case{"1e0 div 0, -1 div 0e0", "INF -INF"},
    Case{"1.0e6, 1.5e-7, 123456.5e0", "1.0E6 1.5E-7 123456.5"},
    Case{"xs:float('0.1')", "0.1"},
    Case{"9223372036854775807 + 1", "9223372036854775808"},
    Case{"(1, 2, 3) = 3, (1, 2) != (1, 2), () = ()", "true true false"},
    Case{"'abc' lt 'abd', 'a' eq 1", "error XPTY0004"},
    Case{"for $i in 1 to 3 return $i * $i", "1 4 9"},
    Case{"count(1 to 10000000000), count(5 to 1)", "10000000000 0"},
    Case{"let $x := 2, $y := $x + 1 return $x * $y", "6"},
    Case{"some $x in (1, 2) satisfies $x > 1, every $x in (1, 2) satisfies $x > 1", "true false"},
    Case{"if (()) then 'y' else 'n'", "n"},
    Case{"xs:date('2024-02-28') + xs:dayTimeDuration('P2D')", "2024-03-01"},
    Case{"xs:dateTime('2024-01-01T00:00:00Z') - xs:dateTime('2023-12-31T12:00:00Z')", "PT12H"},
    Case{"xs:time('23:00:00') + xs:dayTimeDuration('PT2H') = xs:time('01:00:00')", "true"},
    Case{"xs:time('01:00:00') - xs:dayTimeDuration('PT2H') = xs:time('23:00:00')", "true"},
    Case{"(xs:time('22:00:00') + xs:dayTimeDuration('PT2H')) - xs:time('00:00:00')", "PT0S"},
    Case{"xs:time('08:00:00+09:00') eq xs:time('17:00:00-06:00')", "false"},
    Case{"xs:time('21:30:00+10:30') eq xs:time('06:00:00-05:00')", "true"},
    Case{"'12' cast as xs:integer + 1, 'x' castable as xs:integer", "13 false"},
    Case{"5 instance of xs:decimal, 5 instance of xs:string, (1, 'a') instance of xs:anyAtomicType+",
         "true false true"},
    Case{"xs:byte(200)", "error FORG0001"},
    Case{"xs:gYearMonth('1999-11'), xs:gMonth('--02'), xs:gMonthDay('--02-29')", "1999-11 --02 --02-29"},
    Case{"xs:date('2023-02-29')", "error FORG0001"},
    Case{"xs:hexBinary(xs:base64Binary(concat(' AQID', codepoints-to-string(10), 'BA== ')))", "01020304"},
    Case{"xs:base64Binary('AP9=')", "error FORG0001"},
    Case{"xs:base64Binary('Ay==')", "error FORG0001"}));

// xs:integer and xs:decimal beyond 64 bits and 18 digits.
INSTANTIATE_TEST_SUITE_P(BigIntegers, Expressions, testing::Values(
    Case{"9223372036854775807 + 1", "9223372036854775808"},
    Case{"-9223372036854775808 - 1, -(-9223372036854775808)", "-9223372036854775809 9223372036854775808"},
    Case{"4294967296 * 4294967296 * 4294967296", "79228162514264337593543950336"},
    Case{"(9223372036854775807 + 1) instance of xs:integer", "true"},
    Case{"100000000000000000000 idiv 3, 100000000000000000000 mod 7, 100000000000000000000 div 8",
         "33333333333333333333 2 12500000000000000000"},
    Case{"(100000000000000000000 - 99999999999999999999) instance of xs:integer", "true"},
    Case{"abs(-100000000000000000000), -(100000000000000000000)", "100000000000000000000 -100000000000000000000"},
    Case{"round(123456789012345678901, -5), round-half-to-even(250000000000000000000, -20)",
         "123456789012345700000 200000000000000000000"},
    Case{"floor(100000000000000000001), ceiling(-100000000000000000001)", "100000000000000000001 -100000000000000000001"},
    Case{"sum((9223372036854775807, 9223372036854775807, 2)), avg((9223372036854775807, 9223372036854775809))",
         "18446744073709551616 9223372036854775808"},
    Case{"max((1, 100000000000000000000, 2.5)), min((-100000000000000000000, 1e0))",
         "100000000000000000000 -1.0E20"},
    Case{"fold-left(1 to 30, 1, function($a, $b) { $a * $b })", "265252859812191058636308480000000"},
    Case{"10000000000000000000000 to 10000000000000000000002", "10000000000000000000000 10000000000000000000001 10000000000000000000002"},
    Case{"count(-9223372036854775808 to -9223372036854775806)", "3"},
    // A number against a range compares with its bounds; the range is never built.
    Case{"1000000000000000020001 = 1000000000000000000000 to 1000000000000010000003, 5 = 1 to 9223372036854775807",
         "true true"},
    Case{"2.5 = 1 to 3, 3 != 3 to 3, (0, 9) < 1 to 3, 4 >= 1 to 3, 1 = 3 to 1", "false false true true false"}));

// Decimals keep every digit instead of passing through a double. The two values compared in the
// fourth case differ only far beyond a double's precision and must stay unequal. A result drops
// its trailing zeros, so taking 0.5 from a number ending in .5 prints without a point, and a
// decimal has no negative zero, so -0.5 rounded to even is plain 0. Casting 1e30 gives a one and
// thirty zeros, the number as written, although the stored binary value is slightly larger.
INSTANTIATE_TEST_SUITE_P(BigDecimals, Expressions, testing::Values(
    Case{"0.1234567890123456789 + 1", "1.1234567890123456789"},
    Case{"1.000000000000000000001 * 1.000000000000000000001", "1.000000000000000000002000000000000000000001"},
    Case{"123456789012345678901234567890.5 - 0.5", "123456789012345678901234567890"},
    Case{"xs:decimal('1.0000000000100000000001') = 1.00000000001", "false"},
    Case{"round(2.50000000000000000000001), round-half-to-even(-0.5000000000000000000000)", "3 0"},
    Case{"xs:decimal(1e30), xs:decimal(-1.5e-20)", "1000000000000000000000000000000 -0.000000000000000000015"}));

// Equality here depends on the pair of types. 100000000000000000001 differs from
// 100000000000000000000 but equals 1e20, since there the integer is first rounded to a double. The
// three forms of 1.2 collapse to one because each later value equals the leading decimal; the
// float and the double would not equal each other, as the float widens to about 1.2000000477. In
// index-of the first number has one more nine than the sought one, so only position 2 matches.
INSTANTIATE_TEST_SUITE_P(BigComparisons, Expressions, testing::Values(
    // Across types: integer and decimal exactly; against a double the number becomes a double.
    Case{"18446744073709551615 > 9223372036854775807, 18446744073709551615 = 18446744073709551615.0",
         "true true"},
    Case{"100000000000000000001 = 100000000000000000000, 100000000000000000001 = 1e20", "false true"},
    Case{"100000000000000000000.000000000000000000001 > 100000000000000000000", "true"},
    Case{"distinct-values((100000000000000000000, 100000000000000000000.0, 100000000000000000001))",
         "100000000000000000000 100000000000000000001"},
    Case{"distinct-values((1.2, 1.2e0, xs:float('1.2')))", "1.2"},
    Case{"index-of((9.99999999999999999999999999, 9.9999999999999999999999999), 9.9999999999999999999999999)", "2"}));

// Key identity is stricter than the eq operator. 0.1e0 is not exactly a tenth, so looking it up
// with the decimal 0.1 finds nothing, while 0.5 is exact in binary; the single "d" comes from the
// second map. In the last case the float 1, the double near 1.00000000001 and the longer decimal
// are three different exact values, so the put adds a third entry instead of replacing one.
INSTANTIATE_TEST_SUITE_P(BigMapKeys, Expressions, testing::Values(
    // Keys are the same when their exact values are: a double counts by its binary value.
    Case{"map:size(map{100000000000000000000: 1, 100000000000000000000.0: 2})", "error XQDY0137"},
    Case{"map{1e20: 'd'}(100000000000000000000)", "d"},
    Case{"map{0.1e0: 'd'}(0.1), map{0.5e0: 'd'}(0.5)", "d"},
    Case{"map{xs:float('1.0'): 0, xs:double('1.00000000001'): 1} => map:put(xs:decimal('1.0000000000100000000001'), 2)"
         " => map:size()", "3"}));

// Bounds of the derived integer types, and conversions at sizes where doubles lose digits.
// 18446744073709551615 is the largest xs:unsignedLong and the next integer is refused;
// 9223372036854775808 is one past xs:long. xs:integer(-1e25) gives exactly a one and 25 zeros
// although the nearest double is 10000000000000000905969664, so this cast follows the shortest
// decimal form of the double. Map keys, in contrast, go by the binary value. Casting a fraction to
// an integer drops it without rounding.
INSTANTIATE_TEST_SUITE_P(BigCasts, Expressions, testing::Values(
    Case{"xs:integer('-000000000000000000000000123'), xs:integer(' 123456789012345678901234567890 ')",
         "-123 123456789012345678901234567890"},
    Case{"xs:unsignedLong('18446744073709551615'), xs:nonNegativeInteger('99999999999999999999999')",
         "18446744073709551615 99999999999999999999999"},
    Case{"xs:unsignedLong('18446744073709551616')", "error FORG0001"},
    Case{"xs:long(9223372036854775808)", "error FORG0001"},
    Case{"xs:negativeInteger('-99999999999999999999'), xs:positiveInteger('-99999999999999999999')", "error FORG0001"},
    Case{"xs:integer(12345678901234567890.99), xs:integer(-1e25)", "12345678901234567890 -10000000000000000000000000"},
    Case{"xs:double(123456789012345678901234567890), xs:float(-100000000000000000000)", "1.2345678901234568E29 -1.0E20"},
    Case{"xs:string(100000000000000000000.50), xs:boolean(100000000000000000000)", "100000000000000000000.5 true"},
    Case{"format-integer(123456789012345678901234, '#,##0'), format-integer(100000000000000000001, '1;o')",
         "123,456,789,012,345,678,901,234 100000000000000000001st"},
    Case{"format-number(123456789012345678901234.5, '#,##0.00')", "123,456,789,012,345,678,901,234.50"}));

// 5000 factorial has more than 16,000 digits, so the fold must stop with an overflow code partway
// through. A literal text of 10,001 nines is refused when cast, under a different code from
// arithmetic overflow. For ranges the length counts and not the size of the bounds: 1 to 10^23 is
// refused, while the short range starting at 10^22 among the integer cases works.
INSTANTIATE_TEST_SUITE_P(BigLimits, Expressions, testing::Values(
    // The digit limit is an error, never a hang or a crash.
    Case{"fold-left(1 to 5000, 1, function($a, $b) { $a * $b }) > 0", "error FOAR0002"},
    Case{"xs:integer(string-join((1 to 10001) ! '9'))", "error FOCA0003"},
    Case{"1 idiv 0, 100000000000000000000 mod 0", "error FOAR0001"},
    Case{"1 to 100000000000000000000000", "error FOAR0002"}));

// A string that is no decimal is FORG0001; FOCA0001 is kept for a decimal too long to hold.
INSTANTIATE_TEST_SUITE_P(DecimalLexicalForms, Expressions, testing::Values(
    Case{"xs:decimal('1-2')", "error FORG0001"},
    Case{"xs:decimal('2020-02-29')", "error FORG0001"},
    Case{"xs:decimal('+-1')", "error FORG0001"},
    Case{"xs:decimal('1.2.3')", "error FORG0001"},
    Case{"xs:untypedAtomic('-1-') cast as xs:decimal", "error FORG0001"},
    Case{"xs:decimal(' -.5 '), xs:decimal('+1.'), xs:decimal('007'), '1-2' castable as xs:decimal", "-0.5 1 7 false"},
    Case{"xs:decimal(string-join((1 to 10001) ! '9'))", "error FOCA0001"},
    Case{"xs:decimal(string-join((1 to 10001) ! '9') || '-')", "error FORG0001"}));

// Overflow has to be noticed before the value is stored. 768614336404564651 years are
// 9223372036854775812 months, five more than a signed 64-bit integer can hold. The malformed month
// XX wins over the year that is out of range, giving FORG0001 and not FODT0001. Dividing a zero
// duration by a huge number is still zero, and doubling 100,000,000 days stays within range, so
// large operands alone are no error.
INSTANTIATE_TEST_SUITE_P(BigDatesAndDurations, Expressions, testing::Values(
    // Out of range is FODT0001 for dates and FODT0002 for durations; "-0000" is year zero.
    Case{"xs:date('-25252734927766555-06-06')", "error FODT0001"},
    Case{"xs:gYear('99999999999999999999999999999')", "error FODT0001"},
    Case{"xs:gYearMonth('99999999999999999999999999999-XX')", "error FORG0001"},
    Case{"xs:gYear('-0000'), xs:gYearMonth('-0000-05')", "0000 0000-05"},
    Case{"xs:yearMonthDuration('P768614336404564651Y')", "error FODT0002"},
    Case{"xs:dayTimeDuration('P11768614336404564651D')", "error FODT0002"},
    Case{"xs:dayTimeDuration('P9223372036854775807D') div xs:dayTimeDuration('PT0.000000001S')", "error FODT0002"},
    Case{"xs:dayTimeDuration('P1D') * 1.7976931348623157E308", "error FODT0002"},
    Case{"xs:dayTimeDuration('PT0S') div -1.7976931348623157E308, xs:dayTimeDuration('P100000000D') * 2",
         "PT0S P200000000D"},
    Case{"xs:dateTime('2000-01-01T00:00:00Z') + xs:dayTimeDuration('P1000000000000D')", "error FODT0001"}));

// XPath patterns differ from those of common regex engines, and these cases hold the differences.
// With one group open, \10 means \1 followed by the character 0, so 'aa0' matches; with eleven
// groups, \11 is the eleventh. A reference to a group that took no part matches the empty string,
// which lets '^(a)?b\1$' accept 'b'. Without the s flag the dot skips carriage returns as well as
// newlines. For 'ba' the groups come out as "2 1", in the order of the text they matched and not
// of their numbers.
INSTANTIATE_TEST_SUITE_P(Regex, Expressions, testing::Values(
    Case{"matches('a.b', '.', 'q'), matches('a+b', 'a+', 'q'), matches('AB', 'ab', 'qi')", "true true true"},
    Case{"replace('a.b.c', '.', '-', 'q'), tokenize('1+2+3', '+', 'q')", "a-b-c 1 2 3"},
    Case{"matches('alpha', 'alp^?ha'), matches('x', '^x$?')", "true true"},
    Case{"matches(codepoints-to-string(13), '.'), matches(codepoints-to-string(13), '.', 's')", "false true"},
    Case{"matches('a', '[\\S]'), matches(' ', '[\\S]'), matches('1', '[\\I]'), matches('%', '[\\C]')",
         "true false true true"},
    Case{"matches('\xEA\x99\x81', '\\p{IsCyrillicExtended-B}'), matches('a', '\\p{IsCyrillicExtended-B}')",
         "true false"},
    Case{"matches('\xC3\xA9', '[\\p{IsLatin-1Supplement}]'), matches('x', '\\P{IsBasicLatin}')", "true false"},
    Case{"matches('x', '\\p{Is}')", "error FORX0002"},
    Case{"matches('x', '\\p{IsNoSuchBlock}')", "error FORX0002"},
    // Back-references: the longest number of a group opened before, which must be closed.
    Case{"matches('aa', '(a)\\1'), matches('b', '^(a)?b\\1$'), matches('aa0', '^(a)\\10$')", "true true true"},
    Case{"matches('abcdefghijkk', '^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\\11$')", "true"},
    Case{"matches('aa', '(a\\1)')", "error FORX0002"},
    Case{"matches('aa', '(a)\\2')", "error FORX0002"},
    Case{"matches('abcdefghijj', '(a)(b)(c)(d)(e)(f)(g)(h)(i)(j\\10)')", "error FORX0002"},
    // x removes white space everywhere but inside classes.
    Case{"matches('hello world', 'hello\\ sworld', 'x'), matches('ab', '\\p{ I s BasicLatin }{ 2 }', 'x')",
         "true true"},
    Case{"matches('a b', 'a[ ]b', 'x'), matches('ab', 'a b', 'x')", "true true"},
    // Hyphens that form no range are characters; ']' always closes a class.
    Case{"matches('-', '^[a-c-e]$'), matches('d', '^[a-c-e]$'), matches('.', '^[0-9-.]$')", "true false true"},
    Case{"matches('x', '[]x]')", "error FORX0002"},
    Case{"matches('x', '[^]x]')", "error FORX0002"},
    Case{"matches('b', '[a-z-[aeiou]]'), matches('e', '[a-z-[aeiou]]'), matches('-', '[\\--[a]]')",
         "true false true"},
    Case{"matches('x', '[a-[b]x]')", "error FORX0002"},
    Case{"matches('a', '[\\p{IsHighSurrogates}]'), matches('a', '[^\\p{IsHighSurrogates}]'), "
         "matches('a', '[a\\p{IsHighSurrogates}]')",
         "false true true"},
    // A quantifier needs an atom and may not follow another one (a reluctant '?' may).
    Case{"matches('aa', 'a{2}?'), matches('aaa', '^a+?a$'), matches('a', '^a??$')", "true true true"},
    Case{"matches('a', 'a{2}{3}')", "error FORX0002"},
    Case{"matches('a', 'a*{2}')", "error FORX0002"},
    Case{"matches('a', '(?:*a)')", "error FORX0002"},
    Case{"matches('a', 'x|*a')", "error FORX0002"},
    Case{"matches('a', '^' || string-join((1 to 200) ! '[a-') || 'b' || string-join((1 to 200) ! ']'))",
         "error FORX0002"},
    // Under i, characters and ranges match case-blind, set escapes exactly (U+017F is a long s).
    Case{"matches('m', '\\p{Lu}', 'i'), matches('m', '[A-Z]', 'i'), matches('\xC5\xBF', '\\p{IsBasicLatin}', 'i')",
         "false true false"},
    Case{"matches('\xC5\xBF', '[x\\p{IsBasicLatin}]', 'i'), matches('\xC5\xBF', '[^x\\p{IsBasicLatin}]', 'i'), "
         "matches('X', '[^x\\p{IsGreek}]', 'i'), matches('\xC5\xBF', '[\\p{IsBasicLatin}]', 'i')",
         "false true false false"},
    // Lines end at LF; a final newline starts no further line.
    Case{"matches('a' || codepoints-to-string(13) || 'b', '^b', 'm'), "
         "matches('a' || codepoints-to-string(10), 'a$'), matches('a' || codepoints-to-string(10), '\\n^$', 'm')",
         "false false false"},
    // Counts above the backend's limit: exact on short subjects, refused on long ones.
    Case{"matches('aaa', 'a{2147483647}'), matches('aaa', 'a{2,99999999999999999999}')", "false true"},
    Case{"matches(string-join((1 to 70000) ! 'a'), 'a{70000}')", "error XPDY0130"},
    Case{"matches('a', 'a{3,2}')", "error FORX0002"},
    Case{"matches('a', ())", "error XPTY0004"},
    Case{"replace('a', 'a', ())", "error XPTY0004"},
    Case{"tokenize('a', ())", "error XPTY0004"},
    // Groups nest as the pattern nests them, an empty one where it matched.
    Case{"analyze-string('banana', '(b)(x?)')/*:match/*:group/@nr", "1 2"},
    Case{"analyze-string('banana', '(b(x?))')//*:group[@nr = 2]/../@nr", "1"},
    Case{"analyze-string('ba', '(?:(a)|(b))+')/*:match/*:group/@nr", "2 1"},
    // Catastrophic backtracking ends at the backend's limit.
    Case{"matches(string-join((1 to 40) ! 'a') || 'b', '^(a|aa)*$')", "error XPDY0130"}));

// Core functions at the points where they are easily got wrong. round takes halves upwards, so
// -2.5 becomes -2, while round-half-to-even turns 2.5 into 2. translate removes a character that
// has no counterpart: with 'ab' mapped to 'A', the b disappears and 'abc' becomes 'Ac'.
// string-length counts characters, so the six UTF-8 bytes with the accented e count as 5.
// distinct-values merges 1 and 1.0 but keeps the string '1'; the trailing "1 3" is the result of
// index-of.
INSTANTIATE_TEST_SUITE_P(Functions, Expressions, testing::Values(
    Case{"concat('a', 1, ()), string-join(('x', 'y'), '-'), substring('hello', 2, 3)", "a1 x-y ell"},
    Case{"string-length('h\xC3\xA9llo'), normalize-space('  a  b ')", "5 a b"},
    Case{"translate('abc', 'ab', 'A'), substring-before('a=b', '='), substring-after('a=b', '=')", "Ac a b"},
    Case{"sum((1, 2.5)), avg((2, 4)), min((3, 1, 2)), max(('a', 'c', 'b'))", "3.5 3 1 c"},
    Case{"round(2.5), round(-2.5), round-half-to-even(2.5), floor(-1.5), abs(-3)", "3 -2 2 -2 3"},
    Case{"distinct-values((1, 1.0, '1', 2)), index-of((5, 6, 5), 5)", "1 1 2 1 3"},
    Case{"subsequence(1 to 10, 3, 2), remove((1, 2, 3), 2), insert-before((1, 3), 2, 2)", "3 4 1 3 1 2 3"},
    Case{"deep-equal(//book[1], //book[1]), deep-equal((1, 2), (1, 3))", "true false"},
    Case{"name(//a:book), local-name(//a:book), namespace-uri(//a:book)", "a:book book urn:a"},
    Case{"exactly-one(())", "error FORG0005"},
    Case{"zero-or-one((1, 2))", "error FORG0003"},
    Case{"error(xs:QName('err:FOER0000'), 'boom')", "error FOER0000"}));

// In '000,00,00' the separators stand at positions 2 and 4 but not at 6, so they are not repeated
// and 123456789 becomes 12345,67,89. format-number rounds halves to even: 0.125 gives 0.12 and
// -1.5 gives (2). The percent picture multiplies first, so 1e308 overflows to Infinity%. Sunday, 1
// January 2006 lies in week 52 because ISO weeks start on Monday. A known component that the value
// lacks, such as hours in a date, is FOFD1350; an unknown letter is FOFD1340.
INSTANTIATE_TEST_SUITE_P(Formatting, Expressions, testing::Values(
    // Grouping repeats only when every multiple of the first position is marked.
    Case{"format-integer(1234567, '#,##0'), format-integer(123456789, '000,00,00')", "1,234,567 12345,67,89"},
    Case{"format-integer(42, '\xD9\xA0\xD9\xA0\xD9\xA0'), format-integer(-7, '01')",
         "\xD9\xA0\xD9\xA4\xD9\xA2 -07"},
    Case{"format-integer(1999, 'I'), format-integer(28, 'a'), format-integer(0, 'A')", "MCMXCIX ab 0"},
    Case{"format-integer(21, 'w;o'), format-integer(112, '1;o'), format-integer(40, 'Ww')", "twenty-first 112th Forty"},
    Case{"format-integer(1, '1o')", "error FODF1310"},
    Case{"format-integer(1, '0,,0')", "error FODF1310"},
    Case{"format-number(1234.5, '#,##0.00'), format-number(-1.5, '0;(0)'), format-number(0.125, '0.00')",
         "1,234.50 (2) 0.12"},
    Case{"format-number(0.25, '0%'), format-number(12345.678, '9.9999e999'), format-number(0.002, '.0e0')",
         "25% 1.2346e004 .2e-2"},
    Case{"format-number(1e308, '0%'), format-number(xs:double('NaN'), '0'), format-number(0, '#.#')",
         "Infinity% NaN .0"},
    Case{"format-number(1, '0.0.0')", "error FODF1310"},
    Case{"format-number(1, '0', 'nope')", "error FODF1280"},
    Case{"format-date(xs:date('2006-01-01'), '[FNn,3-4] [D1o] [MNn] [Y0001], week [W]')",
         "Sun 1st January 2006, week 52"},
    Case{"format-time(xs:time('13:05:09.127'), '[h]:[m01] [PN] [f01]'), format-time(xs:time('00:00:00'), '[h]')",
         "1:05 PM 12 12"},
    Case{"format-dateTime(xs:dateTime('2012-05-18T10:00:00+05:30'), '[Z] [z] [Z0] [ZZ]')",
         "+05:30 GMT+05:30 +5:30 +05:30"},
    Case{"format-date(xs:date('2012-05-18'), '[Y,2-2] [[x]] [M,3]')", "12 [x] 005"},
    Case{"format-date(xs:date('2012-05-18'), '[H]')", "error FOFD1350"},
    Case{"format-date(xs:date('2012-05-18'), '[Q]')", "error FOFD1340"}));

INSTANTIATE_TEST_SUITE_P(Json, Expressions, testing::Values(
    Case{R"(let $j := parse-json('{"a": [1, true, null, "x"], "b": {}}') )"
         R"(return ($j?a?1 instance of xs:double, array:size($j?a), $j?a?4, map:size($j?b)))",
         "true 4 x 0"},
    Case{R"(parse-json('{"a": 1, "a": 2}')?a, parse-json('{"a": 1, "a": 2}', map {'duplicates': 'use-last'})?a)",
         "1 2"},
    Case{R"(parse-json('{"a": 1, "a": 2}', map {'duplicates': 'reject'}))", "error FOJS0003"},
    Case{R"(parse-json('"x\ny"', map {'escape': true()}), parse-json('"\u0000\/"', map {'escape': true()}))",
         R"(x\ny \u0000/)"},
    Case{R"(string-to-codepoints(parse-json('"\u0001"')), parse-json('"\uDEAD"', map {'fallback': upper-case#1}))",
         R"(65533 \UDEAD)"},
    Case{"parse-json('[1, 2,]')", "error FOJS0001"},
    Case{"parse-json('01')", "error FOJS0001"},
    Case{R"(parse-json("{'a': 1}"))", "error FOJS0001"},
    Case{"parse-json('1', map {'escape': true(), 'fallback': string#1})", "error FOJS0005"},
    Case{"parse-json('1', map {'liberal': 'yes'})", "error XPTY0004"},
    Case{R"(xml-to-json(json-to-xml('{"a": [1e2, "x/y", null, false], "b\"": {}}')))",
         R"({"a":[100,"x\/y",null,false],"b\"":{}})"},
    Case{R"(json-to-xml('{"k": "v"}')/*:map/*:string/@key, json-to-xml('"a\\b"', map {'escape': true()})/*/@escaped)",
         "k true"},
    Case{"xml-to-json(parse-xml('<nope/>'))", "error FOJS0006"},
    Case{"xml-to-json(parse-xml('<string escaped=\"true\" xmlns=\"http://www.w3.org/2005/xpath-functions\">\\q</string>'))",
         "error FOJS0007"}));

// Results come out in UTC: 08:49:37 EST plus five hours is 13:49:37Z, and 07:29:35.5 +0530 is
// 01:59:35.5Z. The day name has to be well formed but is not compared with the date, since 6 June
// 1994 was a Monday and 'Wed' is accepted. 24:00:00 means the next midnight, so the last evening
// of 2013 at -01:00 gives 01:00Z on 1 January. Years have two or four digits; 994 is refused, as
// is 30 February.
INSTANTIATE_TEST_SUITE_P(IetfDates, Expressions, testing::Values(
    Case{"parse-ietf-date('Wed, 06 Jun 1994 07:29:35 GMT'), parse-ietf-date('Sunday, 06-Nov-94 08:49:37 EST')",
         "1994-06-06T07:29:35Z 1994-11-06T13:49:37Z"},
    Case{"parse-ietf-date('Sun Nov  6 08:49:37 1994'), parse-ietf-date(' 6 jun 94 07:29:35.5 +0530 (UT) ')",
         "1994-11-06T08:49:37Z 1994-06-06T01:59:35.5Z"},
    Case{"parse-ietf-date('6 Jun 94 07:29 +0530 (IST)')", "error FORG0010"},
    Case{"parse-ietf-date('6 Jun 94 07:29 +05:30'), parse-ietf-date('Tue, 31 Dec 2013 24:00:00 -01:00'), "
         "parse-ietf-date(())",
         "1994-06-06T01:59:00Z 2014-01-01T01:00:00Z"},
    Case{"parse-ietf-date('Thu, 30 Feb 2012 00:00:00')", "error FORG0010"},
    Case{"parse-ietf-date('31 Dec 2013 25:00')", "error FORG0010"},
    Case{"parse-ietf-date('6 Jun 994 07:29')", "error FORG0010"}));

// Without a collation strings compare by code point, so 'a' (97) comes after 'B' (66); the UCA
// collation orders them alphabetically. Secondary strength ignores case, primary strength ignores
// accents as well, which is how 'SUME' matches the end of the accented word. A match may differ in
// length from the sought text: the sharp s matches 'SS'. substring-before and substring-after must
// therefore cut at the matched place in the original string, keeping its own case, as in bXc.
INSTANTIATE_TEST_SUITE_P(Collations, Expressions, testing::Values(
    Case{"compare('a', 'B'), compare('a', 'B', 'http://www.w3.org/2013/collation/UCA?lang=en'), "
         "compare('abc', 'ABC', 'http://www.w3.org/2013/collation/UCA?lang=en;strength=secondary')",
         "1 -1 0"},
    Case{"contains('Straße', 'SS', 'http://www.w3.org/2013/collation/UCA?strength=primary'), "
         "substring-after('aXbXc', 'x', 'http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive'), "
         "ends-with('r\xC3\xA9sum\xC3\xA9', 'SUME', 'http://www.w3.org/2013/collation/UCA?strength=primary')",
         "true bXc true"},
    Case{"substring-before('a-b-c', 'B-', 'http://www.w3.org/2013/collation/UCA?strength=primary'), "
         "compare('a10', 'a9', 'http://www.w3.org/2013/collation/UCA?numeric=yes'), "
         "collation-key('A', 'http://www.w3.org/2013/collation/UCA?strength=primary') = "
         "collation-key('a', 'http://www.w3.org/2013/collation/UCA?strength=primary')",
         "a- 1 true"},
    Case{"compare('a', 'b', 'http://www.w3.org/2013/collation/UCA?fallback=no;strength=bogus')", "error FOCH0002"},
    Case{"contains('a', 'b', 'http://example.com/nothing')", "error FOCH0002"}));

// The sequence functions that take a collation, under a case-blind one.
INSTANTIATE_TEST_SUITE_P(SequenceCollations, Expressions, testing::Values(
    Case{"index-of(('a', 'B', 'b', 1), 'b', 'http://www.w3.org/2013/collation/UCA?strength=secondary'), "
         "index-of(('a', 'B', 'b'), 'b')",
         "2 3 3"},
    Case{"distinct-values(('a', 'A', 'b', xs:untypedAtomic('B')), "
         "'http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive')",
         "a b"},
    Case{"deep-equal(('a', map { 1: 'x' }), ('A', map { 1: 'X' }), "
         "'http://www.w3.org/2013/collation/UCA?strength=secondary'), deep-equal('a', 'A')",
         "true false"},
    Case{"max(('a', 'B'), 'http://www.w3.org/2013/collation/UCA?lang=en'), max(('a', 'B')), "
         "min(('b', 'A', 'c'), 'http://www.w3.org/2013/collation/UCA?lang=en')",
         "B a A"},
    Case{"sort(('b', 'C', 'a'), 'http://www.w3.org/2013/collation/UCA?lang=en'), sort(('b', 'C', 'a'))",
         "a b C C a b"},
    Case{"array:sort(['b', 'C', 'a'], 'http://www.w3.org/2013/collation/UCA?lang=en')?*", "a b C"},
    Case{"distinct-values(('a', 'b'), 'http://example.com/nothing')", "error FOCH0002"}));

// Relative references are merged by path: b/../c.html replaces d.html and drops the base's query,
// and surplus .. steps stop at the root. In the second case the predicate [false()] empties the
// string with the fragment, so the base is only the part after ||. A base must be absolute and
// without a fragment. run() sets no static base URI, which is why the one-argument form fails with
// FONS0005 for a relative reference but returns an absolute one.
INSTANTIATE_TEST_SUITE_P(ResolveUri, Expressions, testing::Values(
    Case{"resolve-uri('b/../c.html', 'http://x.org/a/d.html?q'), resolve-uri('?z', 'http://x.org/a?q'), "
         "resolve-uri('//y.org/p', 'http://x.org/'), resolve-uri('urn:a:b', 'http://x.org/')",
         "http://x.org/a/c.html http://x.org/a?z http://y.org/p urn:a:b"},
    Case{"resolve-uri('../../g', 'http://x.org/a/b'), resolve-uri('', 'http://x.org/a#'[false()] || 'http://x.org/a')",
         "http://x.org/g http://x.org/a"},
    Case{"resolve-uri('a.html', 'b.html')", "error FORG0002"},
    Case{"resolve-uri('b', 'http://x.org/a#frag')", "error FORG0002"},
    Case{"resolve-uri('%zz', 'http://x.org/')", "error FORG0002"},
    Case{"resolve-uri('a')", "error FONS0005"},
    Case{"resolve-uri('http://x.org/a'), count(resolve-uri(())), "
         "function-lookup(xs:QName('fn:resolve-uri'), 1)('urn:b') instance of xs:anyURI",
         "http://x.org/a 0 true"}));

// The cases test properties and not fixed numbers: equal seeds give equal numbers and equal
// shuffles, and a permutation of 1 to 100 keeps its count, its sum of 5050 and, once sorted, its
// content. The inequalities, between a generator and its successor and between the shuffles of
// seeds 1 and 2, hold for the present generator; another algorithm would have to be checked
// against them. Leaving out the seed equals passing the empty sequence.
INSTANTIATE_TEST_SUITE_P(RandomNumbers, Expressions, testing::Values(
    Case{"let $g := random-number-generator(42) return ($g?number ge 0 and $g?number lt 1, "
         "$g?number eq random-number-generator(42)?number, $g?number ne $g?next()?number, "
         "deep-equal($g?permute(1 to 50), random-number-generator(42)?permute(1 to 50)), "
         "deep-equal(random-number-generator(1)?permute(1 to 50), random-number-generator(2)?permute(1 to 50)))",
         "true true true true false"},
    Case{"let $p := random-number-generator('s')?permute(1 to 100) return (count($p), sum($p), "
         "deep-equal(sort($p), 1 to 100), random-number-generator()?number eq random-number-generator(())?number)",
         "100 5050 true true"}));

// A fragment may have several top-level nodes, text among them, or none at all, so '' parses to a
// document node without children. Only () as the argument gives no item, which is why nothing
// follows the 0. A leading declaration is read as a text declaration, in which the encoding is
// required and the version optional; that is why the declaration with a version alone fails.
INSTANTIATE_TEST_SUITE_P(XmlFragments, Expressions, testing::Values(
    Case{"let $f := parse-xml-fragment('<a>1</a>text<b/>') return (count($f/node()), $f/a, $f instance of document-node())",
         "3 1 true"},
    Case{"string(parse-xml-fragment(\"<?xml version='1.0' encoding='utf-8'?>abc&amp;\")), "
         "count(parse-xml-fragment('')/node()), parse-xml-fragment(())",
         "abc& 0"},
    Case{"parse-xml-fragment('<a>')", "error FODC0006"},
    Case{"parse-xml-fragment('<p:a/>')", "error FODC0006"},
    Case{"parse-xml-fragment(\"<?xml version='1.0'?><a/>\")", "error FODC0006"}));

// Parsed texts follow the limits of every parse: long texts whole, nesting up
// to 10,000 levels, no further.
INSTANTIATE_TEST_SUITE_P(ParsedLimits, Expressions, testing::Values(
    Case{"let $half := string-join((1 to 600000) ! 'abcdefghij'), $t := '<a>' || $half || '&amp;' || $half || '</a>' "
         "return (string-length(parse-xml($t)), string-length(parse-xml-fragment($t || $t)))",
         "12000001 24000002"},
    Case{"let $t := string-join(((1 to 10000) ! '<a>', 'x', (1 to 10000) ! '</a>')) "
         "return (count(parse-xml($t)//a), count(parse-xml-fragment($t)//a))",
         "10000 10000"},
    Case{"parse-xml(string-join(((1 to 10001) ! '<a>', (1 to 10001) ! '</a>')))", "error FODC0006"},
    Case{"parse-xml-fragment(string-join(((1 to 10001) ! '<a>', (1 to 10001) ! '</a>')))", "error FODC0006"},
    Case{"parse-xml('<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>')", "x"}));

// Function items, partial application, the arrow operator and lookups. An inline function captures
// the variables in scope where it is written, as $k shows. It has no name to call itself by, so
// the factorial passes the function to itself as its first argument; $fact($fact, 10) is 3628800.
// Maps and arrays can be called like functions, and array positions count from 1. A position
// outside the array is an error, whereas ?* on an empty map just gives nothing.
INSTANTIATE_TEST_SUITE_P(FunctionItems, Expressions, testing::Values(
    Case{"let $f := function($x) { $x * 2 } return $f(21)", "42"},
    Case{"let $k := 3, $f := function($x) { $x + $k } return $f(1)", "4"},
    Case{"(1 to 3) ! (function($x) { $x * $x })(.)", "1 4 9"},
    Case{"upper-case#1('a'), concat('a', ?)('b')", "A ab"},
    Case{"'abc' => upper-case() => substring(2)", "BC"},
    Case{"map { 'a': 1, 'b': 2 }?b, [10, 20, 30]?2, [1, [2, 3]]?2?1", "2 20 2"},
    Case{"map { 1: 'x' }(1), [4, 5](2), count(map {}?*)", "x 5 0"},
    Case{"[1, 2]?3", "error FOAY0001"},
    Case{"let $fact := function($f, $n) { if ($n le 1) then 1 else $n * $f($f, $n - 1) } "
         "return $fact($fact, 10)", "3628800"}));

// In the fold, the 20 puts touch only 12 keys, first put in the order 1 to 11 and then 0. Step 13
// writes key 1 again, so its value is 13 but its place stays first. Removing 3 to 11 leaves 1 2 0,
// followed by that 13. The case with 1000 entries removes all but five and then reads $m again,
// which shows that the removals did not reach into the map they started from.
INSTANTIATE_TEST_SUITE_P(PersistentMaps, Expressions, testing::Values(
    // Older versions are untouched by put and remove.
    Case{"let $m := map { 1: 'a' }, $n := map:put($m, 2, 'b'), $o := map:remove($n, 1) "
         "return (map:size($m), map:size($n), map:size($o), $o(2), $n(1))", "1 2 1 b a"},
    // Keys come out in the order first put; a replaced key keeps its place.
    Case{"map:keys(map:put(map:put(map { 3: 0, 1: 0, 2: 0 }, 1, 9), 0, 0))", "3 1 2 0"},
    Case{"map:put(map { 'k': 1, 'j': 2 }, 'k', 5)?*", "5 2"},
    // op:same-key: numbers of different types, NaN.
    Case{"map:size(map:merge((map { 1: 'a' }, map { 1.0: 'b' }, map { 1e0: 'c' })))", "1"},
    Case{"map { xs:double('NaN'): 1 }(xs:float('NaN'))", "1"},
    // Removing most of a large map keeps the rest, in order (and the original whole).
    Case{"let $m := map:merge(for $i in 1 to 1000 return map:entry($i, $i * 2)), "
         "$r := fold-left(1 to 995, $m, map:remove#2) "
         "return (map:keys($r), $r(1000), map:size($m), $m(500))", "996 997 998 999 1000 2000 1000 1000"},
    Case{"let $m := fold-left(1 to 20, map {}, function($m, $i) { map:put($m, $i mod 12, $i) }) "
         "return (map:keys(map:remove($m, (3, 4, 5, 6, 7, 8, 9, 10, 11))), $m(1))", "1 2 0 13"},
    // Entries put after removals go last.
    Case{"map:keys(map:put(map:remove(map { 'a': 1, 'b': 2, 'c': 3 }, 'a'), 'a', 4))", "b c a"}));

// Each operation returns a new array and leaves the one it was given alone: after the put, $b(1)
// is still 1 and the 3000-item array still holds 2999 at position 2999. That long array is built
// by single appends and read at both ends and on either side of 1024, so an off-by-one at that
// power of two would show. Positions shift as expected: with the first item removed, position 1
// holds 2.
INSTANTIATE_TEST_SUITE_P(PersistentArrays, Expressions, testing::Values(
    Case{"let $a := [1, 2, 3], $b := array:append($a, 4), $c := array:put($b, 1, 'x') "
         "return (array:size($a), array:size($b), $c(1), $b(1), $c(4))", "3 4 x 1 4"},
    Case{"let $a := array { 1 to 100 } return (array:insert-before($a, 50, 0)(50), array:remove($a, 1)(1), "
         "array:subarray($a, 98)?*, array:tail($a)(99), array:reverse($a)(1))", "0 2 98 99 100 100 100"},
    Case{"let $a := fold-left(1 to 3000, [], array:append#2) "
         "return ($a(1), $a(1024), $a(1025), $a(3000), array:size(array:put($a, 2999, 0)), $a(2999))",
         "1 1024 1025 3000 3000 2999"}));

// xs:error is a union without members, so no value can be cast to it or be an instance of it. Only
// the empty sequence passes, and it adds no item to the output, which leaves the single 0 of
// count. xs:numeric tries double first for a string, so even '12' becomes a double. A value that
// is already numeric keeps its own type: 17 stays an integer and an xs:short stays an xs:short.
INSTANTIATE_TEST_SUITE_P(UnionTypes, Expressions, testing::Values(
    Case{"xs:error(()), count(xs:error#1(()))", "0"},
    Case{"xs:error(1)", "error FORG0001"},
    Case{"'x' cast as xs:error", "error FORG0001"},
    Case{"1 castable as xs:error, () castable as xs:error?, 1 instance of xs:error", "false true false"},
    Case{"xs:error#1 instance of function(xs:anyAtomicType?) as xs:error?", "true"},
    Case{"1 treat as xs:error", "error XPDY0050"},
    Case{"xs:error()", "error XPST0017"},
    Case{"xs:numeric('12.5') instance of xs:double, xs:numeric('12') instance of xs:double", "true true"},
    Case{"17 cast as xs:numeric instance of xs:integer, xs:short(256) cast as xs:numeric instance of xs:short",
         "true true"},
    Case{"xs:float(2) cast as xs:numeric instance of xs:float, true() cast as xs:numeric instance of xs:double",
         "true true"},
    Case{"'12.5' castable as xs:numeric, '12.5.7' castable as xs:numeric", "true false"},
    Case{"xs:numeric('12.5f2')", "error FORG0001"},
    Case{"xs:date('2020-01-01') cast as xs:numeric", "error XPTY0004"}));

// Some literals are split after a hex escape because C++ would otherwise read a following e, A or
// a as another hex digit. Case mapping may change the length: sharp s becomes SS, and the single
// ff ligature becomes two letters. The name of the normalization form is trimmed and compared
// without regard to case, so ' nfkc ' works and turns the fi ligature into 102 105. An empty form
// name leaves the text as it is, while an unsupported one is FOCH0003.
INSTANTIATE_TEST_SUITE_P(UnicodeText, Expressions, testing::Values(
    Case{"upper-case('stra\xC3\x9F" "e'), lower-case('\xC7\x85" "A'), string-length(upper-case('\xEF\xAC\x80'))",
         "STRASSE \xC7\x86" "a 2"},
    Case{"string-to-codepoints(normalize-unicode('e\xCC\x82')), "
         "string-to-codepoints(normalize-unicode('\xC3\xAA', 'NFD')), "
         "string-to-codepoints(normalize-unicode('\xEF\xAC\x81', ' nfkc '))",
         "234 101 770 102 105"},
    Case{"normalize-unicode('e\xCC\x82', '') = 'e\xCC\x82'", "true"},
    Case{"normalize-unicode('a', 'NFX')", "error FOCH0003"},
    Case{"normalize-unicode('a', 'fully-normalized')", "error FOCH0003"},
    Case{"normalize-unicode('a', ())", "error XPTY0004"}));

// These constructors split their argument at white space and return one item per token, so the
// result is a sequence and can be indexed or counted. A list needs at least one token: '' is an
// error, while () simply gives nothing. Tokens are checked one by one, and 1b fails as an IDREF
// because a name cannot start with a digit. A number is not converted to a string first, hence
// XPTY0004.
INSTANTIATE_TEST_SUITE_P(ListTypes, Expressions, testing::Values(
    Case{"xs:NMTOKENS(' a  b:c '), count(xs:IDREFS('x y z')), xs:ENTITIES(()) => count()", "a b:c 3 0"},
    Case{"xs:NMTOKENS('a')[1] instance of xs:NMTOKEN, xs:IDREFS#1('i') instance of xs:IDREF+", "true true"},
    Case{"function-lookup(QName('http://www.w3.org/2001/XMLSchema', 'ENTITIES'), 1)('e f') => count()", "2"},
    Case{"xs:NMTOKENS('')", "error FORG0001"},
    Case{"xs:IDREFS('a 1b')", "error FORG0001"},
    Case{"xs:NMTOKENS(1)", "error XPTY0004"},
    Case{"xs:NMTOKENS('a', 'b')", "error XPST0017"}));

INSTANTIATE_TEST_SUITE_P(Serialize, Expressions, testing::Values(
    Case{"serialize(//book[1]/title), serialize((1, 'a<b', 2))", R"(<title xmlns:a="urn:a">XML</title> 1 a&lt;b 2)"},
    Case{"serialize(//a:book/title)", R"(<title xmlns:a="urn:a">NS</title>)"},
    Case{"serialize((1, 2), map { 'item-separator': '|' })", "1|2"},
    Case{"serialize(//book[1]/title, map { 'omit-xml-declaration': false(), 'standalone': true() })",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><title xmlns:a="urn:a">XML</title>)"},
    Case{"serialize(parse-xml('<a><b>x</b><c/></a>'), map { 'indent': true() })", "<a>\n  <b>x</b>\n  <c/>\n</a>"},
    Case{"serialize(parse-xml('<a><b>x]]&gt;y</b></a>'), map { 'cdata-section-elements': QName('', 'b') })",
         "<a><b><![CDATA[x]]]]><![CDATA[>y]]></b></a>"},
    Case{"serialize(parse-xml('<a t=\"$\">$1</a>'), map { 'use-character-maps': map { '$': '<b/>' } })",
         R"(<a t="<b/>"><b/>1</a>)"},
    Case{"serialize((//title, 'z'), map { 'method': 'text' })", "XMLXPathNSz"},
    Case{"serialize(parse-xml('<html><head/><body><br/><p/></body></html>'), "
         "map { 'method': 'html', 'html-version': 5 })",
         R"(<!DOCTYPE html><html><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-8">)"
         "</head><body><br><p></p></body></html>"},
    Case{"serialize(map { 'a': [1, true(), ()], 'b': 'x/\"' }, map { 'method': 'json' })",
         R"({"a":[1,true,null],"b":"x\/\""})"},
    Case{"serialize(1e3, map { 'method': 'json' }) => parse-json(), serialize((), map { 'method': 'json' })",
         "1000 null"},
    Case{"serialize(codepoints-to-string((233, 119070)), map { 'method': 'json', 'encoding': 'US-ASCII' })",
         R"("\u00E9\uD834\uDD1E")"},
    Case{"serialize((1, 'x', true(), map { 1: xs:date('2020-01-01') }, [2]), "
         "map { 'method': 'adaptive', 'item-separator': ';' })",
         R"(1;"x";true();map{1:xs:date("2020-01-01")};[2])"},
    Case{"serialize(//book[1]/@id)", "error SENR0001"},
    Case{"serialize(map {})", "error SENR0001"},
    Case{"serialize((1, 2), map { 'method': 'json' })", "error SERE0023"},
    Case{"serialize(xs:double('NaN'), map { 'method': 'json' })", "error SERE0020"},
    Case{"serialize(map { 1: 1, '1': 2 }, map { 'method': 'json' })", "error SERE0022"},
    Case{"serialize(1, map { 'indent': 'yes' })", "error XPTY0004"},
    Case{"serialize(1, map { 'method': 'nope' })", "error SEPM0016"},
    Case{"serialize(1, map { 'use-character-maps': map { 'ab': 'c' } })", "error SEPM0016"},
    Case{"serialize(1, 2)", "error XPTY0004"}));

// Normalization runs before escaping and leaves character-map output alone;
// a byte order mark only in Unicode encodings; URI attributes of HTML escaped.
INSTANTIATE_TEST_SUITE_P(SerializationOutput, Expressions, testing::Values(
    Case{"serialize('e' || codepoints-to-string(769), map { 'normalization-form': 'NFC', 'encoding': 'US-ASCII' }), "
         "serialize('e' || codepoints-to-string(769), map { 'encoding': 'US-ASCII' })",
         "&#xE9; e&#x301;"},
    Case{"string-to-codepoints(serialize(codepoints-to-string(233), map { 'normalization-form': 'NFD' }))", "101 769"},
    Case{"string-to-codepoints(serialize('x', map { 'normalization-form': 'NFC', "
         "'use-character-maps': map { 'x': 'e' || codepoints-to-string(769) } }))",
         "101 769"},
    Case{"string-to-codepoints(serialize('e' || codepoints-to-string(769), "
         "map { 'method': 'json', 'normalization-form': 'NFC' }))",
         "34 233 34"},
    Case{"string-to-codepoints(serialize(parse-xml('<a>e&#x301;</a>'), "
         "map { 'method': 'text', 'normalization-form': 'NFKC' }))",
         "233"},
    Case{"serialize(1, map { 'normalization-form': 'fully-normalized' })", "error SESU0011"},
    Case{"serialize(1, map { 'normalization-form': 'nfc' })", "error SESU0011"},
    Case{"string-to-codepoints(serialize(1, map { 'byte-order-mark': true() })), "
         "string-to-codepoints(serialize(1, map { 'byte-order-mark': true(), 'encoding': 'ISO-8859-1' }))",
         "65279 49 49"},
    Case{"serialize(1, map { 'undeclare-prefixes': true() })", "error SEPM0010"},
    Case{"serialize(1, map { 'undeclare-prefixes': true(), 'version': '1.1' }), "
         "serialize(1, map { 'undeclare-prefixes': true(), 'method': 'text' })",
         "1 1"},
    Case{"serialize(parse-xml('<html><body><a href=\"a b/\xC3\xA9\" title=\"\xC3\xA9\">x</a></body></html>')//a, "
         "map { 'method': 'html' })",
         "<a href=\"a b/%C3%A9\" title=\"\xC3\xA9\">x</a>"},
    Case{"serialize(parse-xml('<a href=\"e&#x301;$\"/>'), "
         "map { 'method': 'html', 'use-character-maps': map { '$': 'D' } })",
         "<a href=\"%C3%A9$\"></a>"},
    Case{"serialize(parse-xml('<a href=\"\xC3\xA9\"/>'), map { 'method': 'html', 'escape-uri-attributes': false() }), "
         "serialize(parse-xml('<a href=\"\xC3\xA9\"/>'), map { 'method': 'xml' })",
         "<a href=\"\xC3\xA9\"></a> <a href=\"\xC3\xA9\"/>"},
    Case{"serialize(parse-xml('<img xmlns=\"http://www.w3.org/1999/xhtml\" src=\"\xC3\xA9\"/>'), "
         "map { 'method': 'xhtml' })",
         "<img xmlns=\"http://www.w3.org/1999/xhtml\" src=\"%C3%A9\"/>"}));

INSTANTIATE_TEST_SUITE_P(SerializationParameterElements, Expressions, testing::Values(
    Case{"serialize((1, 2), parse-xml('<o:serialization-parameters xmlns:o=\"http://www.w3.org/2010/xslt-xquery-"
         "serialization\"><o:item-separator value=\"|\"/><v:x xmlns:v=\"urn:v\" value=\"1\"/>"
         "</o:serialization-parameters>')/*)",
         "1|2"},
    Case{"serialize(1, parse-xml('<o:serialization-parameters xmlns:o=\"http://www.w3.org/2010/xslt-xquery-"
         "serialization\"><o:indent value=\"maybe\"/></o:serialization-parameters>')/*)",
         "error SEPM0017"},
    Case{"serialize(1, parse-xml('<o:serialization-parameters xmlns:o=\"http://www.w3.org/2010/xslt-xquery-"
         "serialization\"><o:indent value=\"yes\"/><o:indent value=\"no\"/></o:serialization-parameters>')/*)",
         "error SEPM0019"},
    Case{"serialize(1, parse-xml('<o:serialization-parameters xmlns:o=\"http://www.w3.org/2010/xslt-xquery-"
         "serialization\"><o:use-character-maps><o:character-map character=\"a\" map-string=\"b\"/>"
         "<o:character-map character=\"a\" map-string=\"c\"/></o:use-character-maps>"
         "</o:serialization-parameters>')/*)",
         "error SEPM0018"},
    Case{"serialize(1, parse-xml('<serialization-parameters/>')/*)", "error XPTY0004"}));

// Loops over a range walk it without building it.
INSTANTIATE_TEST_SUITE_P(LazyRanges, Expressions, testing::Values(
    Case{"some $i in 1 to 100000000 satisfies $i = 5", "true"},
    Case{"every $i in 1 to 100000000 satisfies $i < 3", "false"},
    Case{"(1 to 4) ! (. * last() + position()), (5 to 1) ! 1", "5 10 15 20"},
    Case{"for $i in 9223372036854775806 to 9223372036854775807 return $i", "9223372036854775806 9223372036854775807"},
    Case{"count(1 to 10000000), count((1 to 200000) ! 'x')", "10000000 200000"}));

// instance of with function types: arguments contravariant, result covariant,
// maps and arrays as functions of one argument.
INSTANTIATE_TEST_SUITE_P(FunctionSubtyping, Expressions, testing::Values(
    Case{"function($x as xs:decimal) as xs:integer { 1 } instance of function(xs:integer) as xs:decimal", "true"},
    Case{"function($x as xs:integer) as xs:integer { 1 } instance of function(xs:decimal) as xs:integer", "false"},
    Case{"function($x as xs:integer) as xs:decimal { 1 } instance of function(xs:integer) as xs:integer", "false"},
    Case{"function($x) { 1 } instance of function(item(), item()) as item()*", "false"},
    Case{"function($a as xs:string, $b as xs:integer) as xs:string { $a }(?, 1) "
         "instance of function(xs:string) as xs:string", "true"},
    Case{"function($a as xs:string, $b as xs:integer) as xs:string { $a }(?, 1) "
         "instance of function(xs:integer) as xs:string", "false"},
    Case{"function($m as map(xs:integer, xs:string)) as xs:integer { 1 } instance of function(map(*)) as xs:integer",
         "false"},
    Case{"function($m as map(*)) as xs:integer { 1 } instance of function(map(xs:integer, xs:string)) as xs:integer",
         "true"},
    Case{"function($m as map(xs:integer, xs:string)) as xs:integer { 1 } "
         "instance of function(function(xs:integer) as item()*) as xs:integer", "false"},
    Case{"function($f as function(xs:integer) as item()*) { 1 } instance of function(map(xs:integer, xs:string)) as item()*",
         "true"},
    Case{"map { 1: 'A', 'x': 'B' } instance of function(xs:integer) as xs:string?", "true"},
    Case{"map { 1: 'A' } instance of function(xs:integer) as xs:string", "false"},
    Case{"map {} instance of function(xs:integer) as empty-sequence()", "true"},
    Case{"map { 12: () } instance of function(xs:decimal) as xs:string*", "true"},
    Case{"[1, 2] instance of function(xs:integer) as xs:integer, [1, 2] instance of function(xs:string) as item()*",
         "true false"}));

// Built-in functions, constructors and partial applications of them carry
// their declared signatures; a function passed where a function test is
// required is converted at each call.
INSTANTIATE_TEST_SUITE_P(BuiltinSignatures, Expressions, testing::Values(
    Case{"name#1 instance of function(item()) as xs:string, name#1 instance of function(element()?) as xs:string, "
         "name#1 instance of function(node()?) as xs:anyAtomicType",
         "false true true"},
    Case{"[floor#1, ceiling#1] instance of array(function(xs:numeric?) as xs:numeric?), "
         "[floor#1, name#1] instance of array(function(xs:numeric?) as xs:numeric?)",
         "true false"},
    Case{"function($a as array(function(xs:numeric?) as xs:numeric?)) { 1 }([round#1, name#1])", "error XPTY0004"},
    Case{"concat#3 instance of function(xs:string, xs:integer, xs:anyAtomicType?) as xs:string, "
         "concat#3 instance of function(item(), item(), item()) as xs:string",
         "true false"},
    Case{"error#0 instance of function() as xs:integer, error#1 instance of function(item()) as empty-sequence()",
         "true false"},
    Case{"xs:integer#1 instance of function(xs:string) as xs:integer?, xs:integer#1 instance of function(xs:string) as xs:integer",
         "true false"},
    Case{"xs:error#1 instance of function(xs:anyAtomicType?) as empty-sequence(), "
         "xs:error#1 instance of function(xs:anyAtomicType?) as xs:string+",
         "true false"},
    Case{"substring(?, 2) instance of function(xs:string) as xs:string, substring(?, 2) instance of function(xs:integer) as xs:string",
         "true false"},
    Case{"function-lookup(xs:QName('fn:abs'), 1) instance of function(xs:double) as xs:numeric?, "
         "map:get#2 instance of function(map(*), xs:string) as item()*",
         "true true"},
    Case{"function($f as function(xs:string) as xs:string) { $f('a') }(upper-case#1)", "A"},
    Case{"function($f as function(item()) as item()*) { $f(-3) }(abs#1)", "3"},
    Case{"function($f as function(item()) as item()*) { $f('x') }(abs#1)", "error XPTY0004"},
    Case{"function($f as function(xs:integer) as xs:string) { $f(3) }(abs#1)", "error XPTY0004"},
    Case{"function($f as function(item()) as item()*) { function-name($f), $f instance of function(item()) as item()* }(abs#1)",
         "fn:abs true"}));

// The empty sequence where a signature requires an item is a type error for
// every built-in, however it is called; where the signature allows it, it passes.
INSTANTIATE_TEST_SUITE_P(RequiredArguments, Expressions, testing::Values(
    Case{"string-join((1, 2), ())", "error XPTY0004"},
    Case{"translate('abc', (), 'x')", "error XPTY0004"},
    Case{"format-date(xs:date('2020-01-01'), ())", "error XPTY0004"},
    Case{"format-integer(1, ())", "error XPTY0004"},
    Case{"format-number(1, ())", "error XPTY0004"},
    Case{"map:get(map { 1: 2 }, ()), array:get([1], ())", "error XPTY0004"},
    Case{"string-join#2((1, 2), ())", "error XPTY0004"},
    Case{"string-join(?, ())((1, 2))", "error XPTY0004"},
    Case{"function-lookup(xs:QName('fn:translate'), 3)('abc', (), 'x')", "error XPTY0004"},
    Case{"(//book)[1] ! for-each-pair((1, 2), (3, 4), function($a, $b) { format-integer($a, ()) })", "error XPTY0004"},
    Case{"concat('[', string-join((), ','), translate((), 'a', 'b'), format-integer((), '1'), (), ']'), "
         "count(format-date((), '[Y]'))",
         "[] 0"},
    Case{"count(//book[string-join(title, ())])", "error XPTY0004"}));

// Functions found by function-lookup or named references keep the focus and
// the static namespaces of the place that made them.
INSTANTIATE_TEST_SUITE_P(FunctionLookup, Expressions, testing::Values(
    Case{"(10, 20, 30) ! function-lookup(xs:QName('fn:position'), 0)()", "1 2 3"},
    Case{"(10, 20, 30) ! function-lookup(xs:QName('fn:last'), 0)()", "3 3 3"},
    Case{"(//book)[2] ! function-lookup(xs:QName('fn:name'), 0)()", "book"},
    Case{"function-lookup(xs:QName('xs:QName'), 1)('fn:abs') = xs:QName('fn:abs'), "
         "namespace-uri-from-QName(xs:QName#1('a:x'))",
         "true urn:a"},
    Case{"function() { function-lookup(xs:QName('fn:position'), 0)() }()", "error XPDY0002"}));

// Namespace nodes: the in-scope namespaces of an element, after it and before
// its attributes in document order, one node per element and prefix.
INSTANTIATE_TEST_SUITE_P(NamespaceAxis, Expressions, testing::Values(
    Case{"/lib/namespace::*/name(), /lib/namespace::*/string()", "xml a http://www.w3.org/XML/1998/namespace urn:a"},
    Case{"local-name(/lib/namespace::a), namespace-uri(/lib/namespace::a), node-name(/lib/namespace::a), "
         "data(/lib/namespace::a) instance of xs:string",
         "a  a true"},
    Case{"/lib/namespace::a instance of namespace-node(), /lib/namespace::node() instance of namespace-node()+, "
         "/lib instance of namespace-node(), count(/lib/namespace::*[self::namespace-node()])",
         "true true false 2"},
    Case{"count(/lib/namespace-node()), count((//book)[1]/attribute()), count(/lib/child::namespace-node())", "2 2 0"},
    Case{"/lib/namespace::a/../name(), (/lib/namespace::a/ancestor::node())[1] is root(), path(/lib/namespace::a)",
         "lib true /Q{}lib[1]/namespace::a"},
    Case{"let $b := (//book)[1] return ($b << $b/namespace::a, $b/namespace::a << $b/@id, "
         "$b/namespace::xml << $b/namespace::a, ($b/@id | $b/namespace::* | $b)[2] is $b/namespace::xml)",
         "true true true true"},
    Case{"/lib/namespace::a is /lib/namespace::a, /lib/namespace::a is (//book)[1]/namespace::a, "
         "deep-equal(/lib/namespace::a, (//book)[1]/namespace::a), deep-equal(/lib/namespace::a, /lib/namespace::xml), "
         "count(/lib/namespace::* | /lib/namespace::*), count(//namespace::a)",
         "true false true false 2 9"},
    Case{"/lib/namespace::a/following::title[1], count(/lib/namespace::a/preceding::node()), "
         "count(/lib/namespace::a/(node(), @*, namespace::*, following-sibling::node())), count(//@id/namespace::*)",
         "XML 0 0 0"},
    Case{"let $n := /lib/namespace::a return ($n/following::title[1], count($n/preceding::node()), $n/../name(), "
         "count($n/self::namespace-node()[. = 'urn:a']))",
         "XML 0 lib 1"},
    Case{"let $d := parse-xml('<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><b xmlns=\"\"/></a>') "
         "return ($d/*/namespace::*/name(), '|', $d//*:b/namespace::*/name(), '|', "
         "count($d/*/namespace::*[empty(node-name(.))]), $d/*/namespace::*[name() = '']/string())",
         "xml  p | xml p | 1 urn:d"},
    Case{"serialize(/lib/namespace::a)", "error SENR0001"},
    Case{"serialize(/lib/namespace::a, map { 'method': 'adaptive' })", "xmlns:a=\"urn:a\""}));

// Arities too large for a 32-bit integer must not wrap round to a valid one; 2147483648 is 2^31
// and is reported as an unknown function. node is a reserved name, so node#0 is a syntax error,
// while the prefixed fn:node#0 is read as a function name that does not exist. White space in
// Q{...} is trimmed and collapsed before names are compared, so Q{ }a and a name the same
// parameter, and the duplicate is refused.
INSTANTIATE_TEST_SUITE_P(StaticErrors, Expressions, testing::Values(
    Case{"$undeclared", "error XPST0008"},
    Case{"nope:thing", "error XPST0081"},
    Case{"fn:nothing(1)", "error XPST0017"},
    Case{"count(1, 2)", "error XPST0017"},
    Case{"1 +", "error XPST0003"},
    Case{"'unterminated", "error XPST0003"},
    Case{"(: open comment", "error XPST0003"},
    Case{"1 cast as xs:undefined", "error XPST0051"},
    Case{"function-arity(concat#99999999999)", "error XPST0017"},
    Case{"function-arity(concat#2147483648)", "error XPST0017"},
    Case{"node#0, map#0", "error XPST0003"},
    Case{"fn:node#0", "error XPST0017"},
    Case{"Q{ http://www.w3.org/2005/xpath-functions/math }pi() = math:pi(), "
         "for $Q{ urn:a  b }x in 2 return $Q{urn:a b}x",
         "true 2"},
    Case{"/Q{http://www.w3.org/2000/xmlns/}a", "error XQST0070"},
    Case{"function($Q{ }a, $a) { 1 }", "error XQST0039"},
    Case{"schema-element(*)", "error XPST0003"},
    Case{"schema-attribute(nowhere:a)", "error XPST0081"},
    Case{"schema-element(a)", "error XPST0008"},
    Case{"1 instance of document()", "error XPST0003"}));

// The process environment is not exposed: the list of variables is empty, and PATH is reported as
// absent even where the system sets it. The argument must still be exactly one string, so () and 1
// are type errors and not just names that are not found.
INSTANTIATE_TEST_SUITE_P(Context, Expressions, testing::Values(
    Case{"default-language(), default-language() instance of xs:language", "en true"},
    Case{"count(available-environment-variables()), empty(environment-variable('PATH'))", "0 true"},
    Case{"environment-variable(())", "error XPTY0004"},
    Case{"environment-variable(1)", "error XPTY0004"}));

// Runaway expressions must end in an error and not exhaust the stack or the memory. The first
// function calls itself without end. The loops would take 10^9 and 8 * 10^9 rounds, far above the
// 5,000,000 steps set in run(). The last one returns nothing in each round, so a bound on the size
// of the result alone would not stop it.
INSTANTIATE_TEST_SUITE_P(Limits, Expressions, testing::Values(
    Case{"let $f := function($f) { $f($f) } return $f($f)", "error XPDY0130"},
    Case{"count(for $i in 1 to 1000000000 return $i)", "error XPDY0130"},
    Case{"count(for $i in 1 to 2000, $j in 1 to 2000, $k in 1 to 2000 return ())", "error XPDY0130"}));

// A built-in without a declared signature would match no function test.
TEST(BuiltinSignatures, EveryFunctionAndArityHasOne) {
  for (const auto& b : xp::all_builtins()) {
    // A negative max_arity gives no upper end to loop to, so the lowest arity and the two after it
    // stand for the rest; a minimum of 2 is checked at 2, 3 and 4.
    int last = b.max_arity < 0 ? b.min_arity + 2 : b.max_arity;
    for (int n = b.min_arity; n <= last; ++n) {
      auto sig = xp::builtin_signature(b, n);
      // Stops the test here, because the next line reads through sig.
      ASSERT_TRUE(sig) << b.local << "#" << n;
      EXPECT_EQ(sig->params.size(), static_cast<std::size_t>(n)) << b.local << "#" << n;
    }
  }
}

// The unknown prefix has to be reported by compile itself, without any document or context item.
// Once the prefix is bound in the same context, the same text compiles, so a failed compile leaves
// the context usable and it may still be extended afterwards.
TEST(Compile, FailsOnUnboundPrefixBeforeEvaluation) {
  xp::StaticContext sc;
  auto q = xp::compile("//x:y", sc);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().code, "XPST0081") << q.error().text();
  sc.bind_namespace("x", "urn:x");
  EXPECT_TRUE(xp::compile("//x:y", sc).has_value());
}

// Values are matched to variables by position, in the order of the declare_variable calls, and no
// names are given at evaluation. The outer braces hold one sequence per variable: $a is 10 and $b
// is 3, so the result is 7. Swapping either order would give -7, which is why a subtraction is
// used and not a sum.
TEST(Compile, ExternalVariablesArePassedInOrder) {
  xp::StaticContext sc;
  sc.declare_variable({"", "", "a"});
  sc.declare_variable({"", "", "b"});
  auto q = xp::compile("$a - $b", sc);
  ASSERT_TRUE(q.has_value()) << q.error().text();
  xp::EvalOptions opt;
  opt.variables = {{xp::Item(xp::Atomic::integer(10))}, {xp::Item(xp::Atomic::integer(3))}};
  auto r = q->evaluate(opt);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(xp::string_value(r->at(0)).value(), "7");
}

}  // namespace

namespace {

using korvane::testing::eval_xpath;

// IDs come from the DTD's ID attributes and xml:id; references from IDREF and IDREFS.
TEST(Ids, FollowTheDeclaredAttributeTypes) {
  // The DTD gives the attributes their types, and the n values identify the elements in the
  // results. The refs attribute holds two IDs, so a search for either b or c finds it, but only
  // once when both are asked for. The other attribute is CDATA and does not count as a reference,
  // even where its text equals an ID.
  const std::string xml = R"(<!DOCTYPE r [
<!ATTLIST e id ID #IMPLIED ref IDREF #IMPLIED refs IDREFS #IMPLIED other CDATA #IMPLIED>
]>
<r><e id="a" refs="b  c" n="0"/><e id="b" other="a" n="1"/><e xml:id="c" ref="a" n="2"/><e other="c" n="3"/></r>)";
  struct Case {
    const char* expr;
    const char* expected;
  };
  // Invalid ID values in a list are skipped and not reported: for '1bad b' only b is found. The
  // second argument selects the document to search, not a subtree, so id('a', /r/e[4]) finds the
  // first element although it lies outside the fourth. Pointing it at a parsed fragment finds
  // nothing there.
  const Case cases[] = {
      {"id('a')/@n", "0"},
      {"id(('c b', 'a', 'a'))/@n", "0 1 2"},
      {"id('1bad b')/@n, count(id(()))", "1 0"},
      {"element-with-id('c')/@n", "2"},
      {"id('a', /r/e[4])/@n", "0"},
      {"idref('a')/name(), idref(('c', 'b'))/name()", "ref refs"},
      {"idref('a')/../@n", "2"},
      {"count(idref('none')), count(id('none'))", "0 0"},
      {"id(1)", "error XPTY0004"},
      {"id('a', 1)", "error XPTY0004"},
      {"id('a', parse-xml-fragment('<e/>')/e) => count()", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_xpath(xml, c.expr), c.expected) << c.expr;
}

TEST(Ids, NeedANodeInADocument) {
  // The context item is an integer in each round, so there is no document to search.
  EXPECT_EQ(eval_xpath("<r/>", "(1 to 2) ! id('a')"), "error XPTY0004");
  // Here the context is a document, but the explicit second argument takes precedence and is not a
  // node.
  EXPECT_EQ(run("id('a', xs:untypedAtomic('x'))"), "error XPTY0004");
}

TEST(DocumentOrder, StepsFromNestedContextsComeOutInOrder) {
  // Contexts nest here, so joining the results of each context in turn would give a wrong order.
  // For (//a | //b)/c the contexts are a, the first b and the second b, whose c children read 2,
  // then 1, then 3; the step has to return 1 2 3. Other cases need duplicates removed, such as c
  // elements reached through both a and b, or turn the results of a reverse axis back into
  // document order.
  const std::string xml = R"(<a x="1"><b y="2"><c>1</c><d/></b><c>2</c><b><c>3</c></b></a>)";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(//a | //b)/c", "1 2 3"},
      {"(//b | //a)/c/string()", "1 2 3"},
      {"(//c)/..!name()", "a b b"},
      {"(//*)/@*", "1 2"},
      {"//c/ancestor::*!name()", "a b b"},
      {"(//c)[last()]/preceding::*!name()", "b c d c"},
      {"(/a/b | /a)//c", "1 2 3"},
      {"//b[1]/c << //a/c", "true"},
      {"(//c intersect /a/*/c)", "1 3"},
  };
  for (const auto& [expr, expected] : cases) EXPECT_EQ(eval_xpath(xml, expr), expected) << expr;
}

// Absolute paths inside predicates and loops are evaluated once per root.
TEST(InvariantPaths, KeepTheirMeaning) {
  // A path may be computed once only if nothing in it changes between rounds. //m[@offset = $x]
  // depends on the loop variable and has to give 7 and then 3. A leading slash refers to the root
  // of the current context node, so with two parsed documents count(//b) is 1 for the first and 2
  // for the second; one stored count used for both would give the wrong answer.
  const std::string xml = R"(<r><m type="1" offset="7"/><m type="7" offset="1"/><m type="3" offset="9"/></r>)";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"//m[@type = //m/@offset]/@type", "1 7"},
      {"//m[@type = /r/m[2]/@offset]/@type", "1"},
      {"for $x in (1, 2) return count(//m[$x])", "1 1"},
      {"for $x in ('1', '9') return //m[@offset = $x]/@type/string()", "7 3"},
      {"(parse-xml('<a><b/></a>'), parse-xml('<a><b/><b/></a>'))/a ! count(//b)", "1 2"},
      {"(parse-xml('<a><b/></a>'), parse-xml('<a><b/><b/></a>'))/a[count(//b) = 2] ! count(b)", "2"},
  };
  for (const auto& [expr, expected] : cases) EXPECT_EQ(eval_xpath(xml, expr), expected) << expr;
}

// Texts and collections come only from the caller's loaders.
TEST(Resources, ComeOnlyFromTheCallersLoaders) {
  // Differs from run() in that it sets a base URI and takes the caller's pool, but gives no
  // context item. Items are joined with a bar, so that single lines of text can be told apart.
  auto eval = [](const std::string& expr, xp::DocumentPool& pool) {
    xp::StaticContext sc;
    sc.set_base_uri("http://example.org/base/");
    auto q = xp::compile(expr, sc);
    if (!q) return "error " + q.error().code;
    xp::EvalOptions opt;
    opt.documents = &pool;
    auto r = q->evaluate(opt);
    if (!r) return "error " + r.error().code;
    std::string out;
    for (const auto& item : *r) out += (out.empty() ? "" : "|") + xp::string_value(item).value_or("<fn>");
    return out;
  };
  // With no loaders set, reading fails and there is no fallback to the file system or the network.
  // unparsed-text-available answers false where unparsed-text raises an error.
  xp::DocumentPool none;
  EXPECT_EQ(eval("unparsed-text('/etc/passwd')", none), "error FOUT1170");
  EXPECT_EQ(eval("unparsed-text-available('/etc/passwd')", none), "false");
  EXPECT_EQ(eval("collection()", none), "error FODC0002");
  EXPECT_EQ(eval("static-base-uri()", none), "http://example.org/base/");

  xp::DocumentPool pool;
  // The name reaches the loader as the expression wrote it and not resolved against the base URI,
  // so plain names such as "lines" can be compared here.
  pool.load_text = [](const std::string& uri) -> std::optional<std::string> {
    // A byte order mark and all three kinds of line end. The mark is dropped, CR LF counts as one
    // line end, and the final newline starts no further line, so three lines come out. The literal
    // is split because a would be read as part of the hex escape.
    if (uri == "lines") return std::string("\xEF\xBB\xBF" "a\r\nb\rc\n");
    // The length is given because the text contains zero bytes; without it the string would end
    // after the h. The two leading bytes mark little-endian UTF-16, from which the encoding is
    // recognised.
    if (uri == "utf16") return std::string("\xFF\xFEh\0i\0", 6);
    // U+0001 is not a character that XML allows, so the text loads but is refused with FOUT1190,
    // unlike a text that is not found.
    if (uri == "bad") return std::string("a\x01" "b");
    return std::nullopt;
  };
  pool.load_collection = [](const std::string& uri) -> std::optional<xp::Sequence> {
    // collection() without an argument asks for the default collection, which arrives here as an
    // empty URI. Anything else is unknown to this loader and ends in FODC0002.
    if (!uri.empty()) return std::nullopt;
    return xp::Sequence{xp::Item(xp::Atomic::integer(1)), xp::Item(xp::Atomic::integer(2))};
  };
  EXPECT_EQ(eval("unparsed-text-lines('lines')", pool), "a|b|c");
  EXPECT_EQ(eval("unparsed-text('utf16')", pool), "hi");
  EXPECT_EQ(eval("unparsed-text('bad')", pool), "error FOUT1190");
  EXPECT_EQ(eval("unparsed-text('lines#x')", pool), "error FOUT1170");
  EXPECT_EQ(eval("unparsed-text('lines', 'klingon')", pool), "error FOUT1190");
  EXPECT_EQ(eval("sum(collection())", pool), "3");
  EXPECT_EQ(eval("collection('other')", pool), "error FODC0002");
}

// String arguments read from nodes and values in place; normalize-space
// collapses white space across the text nodes of an element.
TEST(StringArguments, AreReadFromNodesAndValuesInPlace) {
  const std::string xml = "<r a=' x  y '><p>  a <b> b</b>\n<i>c\t</i>d  </p><!-- x --><?t data?><e/></r>";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"normalize-space(/r/p)", "a b c d"},
      {"/r/p ! normalize-space()", "a b c d"},
      {"normalize-space(/r/p/b), normalize-space(/r/@a), normalize-space(/r/comment())", "b x y x"},
      {"string-length(normalize-space(/r/e)), string-length(normalize-space(/))", "0 7"},
      {"contains(/r/p, 'a  b'), contains(/r/p/b/text(), ' b'), contains(/r/@a, 'x  y')", "true true true"},
      {"starts-with(/r/comment(), ' x'), starts-with(/r/processing-instruction(), 'data')", "true true"},
      {"ends-with(/r/p/i, codepoints-to-string(9)), ends-with(/r/e, ''), contains((), ''), contains(/r/p, ())", "true true true true"},
      {"contains(1, '1')", "error XPTY0004"},
      {"starts-with(/r/p, /r/*)", "error XPTY0004"},
  };
  for (const auto& [expr, expected] : cases) EXPECT_EQ(eval_xpath(xml, expr), expected) << expr;
}

// Many context nodes: steps used to sort with comparisons that walk siblings.
TEST(DocumentOrder, WideDocumentsSortInLinearithmicTime) {
  // The expected counts are computed from n, so the size can be changed without touching the
  // checks. No clock is read: sorting that compares siblings by walking them would still give the
  // right counts, only far more slowly.
  const int n = korvane::testing::volume(40'000, 8'000);
  std::string xml = "<r>";
  // Each s has one attribute and one child, all s being siblings, which is the shape in which
  // finding a node's position by walking is most expensive.
  for (int i = 0; i < n; ++i) xml += "<s a='" + std::to_string(i) + "'><t/></s>";
  xml += "</r>";
  EXPECT_EQ(eval_xpath(xml, "count(/r/s/t)"), std::to_string(n));
  EXPECT_EQ(eval_xpath(xml, "count(//t/..)"), std::to_string(n));
  // The union mixes attributes with elements; nothing occurs twice, so it holds 2n nodes.
  EXPECT_EQ(eval_xpath(xml, "count(//s/@a | //t)"), std::to_string(2 * n));
  // The left side holds half of the t elements, all of which are on the right side too. Merging
  // has to drop them, leaving n and not one and a half times n.
  EXPECT_EQ(eval_xpath(xml, "count((//s)[position() mod 2 = 0]/t | //t)"), std::to_string(n));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
