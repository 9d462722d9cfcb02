// The XPath engine: compiling a typical expression, and evaluating an
// id lookup over a 10 MB document against libxml2's own XPath 1.0 evaluation
// of the same expression in the same process; path shapes over documents of
// three sizes and predicate shapes over a 10 MB and a 91 MB library against libxml2, and
// a fold that builds a map.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>


#include <map>
#include <memory>
#include <string>

#include "xml/libxml.hpp"
#include "stable_heap.hpp"
#include "xml/xpath/xpath.hpp"

namespace {

namespace xp = korvane_xml::xpath;

// A variable's value of one atomic item, built in place (a braced list of items
// draws a false maybe-uninitialized warning from GCC 12).
xp::Sequence one_value(xp::Atomic a) {
  xp::Sequence s;
  s.emplace_back(std::move(a));
  return s;
}

constexpr const char* kLookup = "//a:item[@id=$x]";
constexpr const char* kWanted = "i70000";

// About 10 MB: namespaced items with an id, a status and a name child.
const std::string& document_text() {
  static const std::string text = [] {
    std::string out = "<root xmlns:a=\"urn:bench:a\">\n";
    for (int i = 0; out.size() < 10 * 1024 * 1024; ++i)
      out += fmt::format("  <a:item id=\"i{}\" status=\"{}\"><a:name>Item number {}</a:name></a:item>\n", i,
                         i % 3 ? "active" : "inactive", i);
    out += "</root>\n";
    return out;
  }();
  return text;
}

xmlDoc* document() {
  static korvane_xml::libxml::DocPtr doc = korvane_xml::libxml::parse_document(document_text()).value();
  return doc.get();
}

xp::StaticContext lookup_context() {
  xp::StaticContext sc;
  sc.bind_namespace("a", "urn:bench:a");
  sc.declare_variable({"", "", "x"});
  return sc;
}

void BM_CompileTypical(benchmark::State& state) {
  const xp::StaticContext sc = lookup_context();
  for (auto _ : state) {
    auto q = xp::compile("//a:item[@status = 'active' and starts-with(@id, $x)]/a:name/string()", sc);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_CompileTypical);

void BM_LookupLibxml2(benchmark::State& state) {
  xmlDoc* doc = document();
  xmlXPathContext* ctx = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(ctx, BAD_CAST "a", BAD_CAST "urn:bench:a");
  xmlXPathRegisterVariable(ctx, BAD_CAST "x", xmlXPathNewCString(kWanted));
  xmlXPathCompExpr* comp = xmlXPathCompile(BAD_CAST kLookup);
  for (auto _ : state) {
    xmlXPathObject* r = xmlXPathCompiledEval(comp, ctx);
    if (!r || !r->nodesetval || r->nodesetval->nodeNr != 1) state.SkipWithError("libxml2 found no single item");
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctx);
}
BENCHMARK(BM_LookupLibxml2)->Unit(benchmark::kMillisecond);

void BM_LookupKorvane(benchmark::State& state) {
  xmlDoc* doc = document();
  auto q = xp::compile(kLookup, lookup_context()).value();
  xp::EvalOptions opt;
  opt.context = xp::Item(reinterpret_cast<xmlNode*>(doc));
  opt.variables = {one_value(xp::Atomic::string(kWanted))};
  for (auto _ : state) {
    auto r = q.evaluate(opt);
    if (!r || r->size() != 1) state.SkipWithError("the engine found no single item");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupKorvane)->Unit(benchmark::kMillisecond);

// N sections, each with a titled head, a paragraph three divisions deep and
// an empty tail; attributes on sections, heads and paragraphs.
xmlDoc* sections(int n) {
  static std::map<int, korvane_xml::libxml::DocPtr> docs;
  auto& doc = docs[n];
  if (!doc) {
    std::string text = "<root>\n";
    for (int i = 0; i < n; ++i)
      text += fmt::format(
          "<sec a=\"s{0}\"><head a=\"h\">Title {0}</head><div><div><div><p a=\"p\">Text {0}</p></div></div></div>"
          "<tail/></sec>\n",
          i);
    text += "</root>\n";
    doc = korvane_xml::libxml::parse_document(text).value();
  }
  return doc.get();
}

// Path shapes both engines support: the engine's expression and libxml2's
// closest equivalent.
struct Shape {
  const char* korvane;
  const char* libxml2;
};
constexpr Shape kChildPath{"count(/root/sec/tail)", "count(/root/sec/tail)"};
constexpr Shape kAllAttributes{"count(//@a)", "count(//@a)"};
constexpr Shape kAncestorCount{"count(//*[count(ancestor::*) > 3])", "count(//*[count(ancestor::*) > 3])"};
constexpr Shape kAllText{"string-length(string-join(//text(), ''))", "string-length(string(/root))"};

void run_libxml2_on(benchmark::State& state, xmlDoc* doc, const char* expr) {
  xmlXPathContext* ctx = xmlXPathNewContext(doc);
  xmlXPathCompExpr* comp = xmlXPathCompile(BAD_CAST expr);
  for (auto _ : state) {
    xmlXPathObject* r = xmlXPathCompiledEval(comp, ctx);
    if (!r) state.SkipWithError("libxml2 failed");
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctx);
}

void run_korvane_on(benchmark::State& state, xmlDoc* doc, const char* expr) {
  auto q = xp::compile(expr, xp::StaticContext{}).value();
  xp::EvalOptions opt;
  opt.context = xp::Item(reinterpret_cast<xmlNode*>(doc));
  for (auto _ : state) {
    auto r = q.evaluate(opt);
    if (!r) state.SkipWithError("the engine failed");
    benchmark::DoNotOptimize(r);
  }
}

void run_libxml2(benchmark::State& state, const Shape& shape) {
  run_libxml2_on(state, sections(static_cast<int>(state.range(0))), shape.libxml2);
}

void run_korvane(benchmark::State& state, const Shape& shape) {
  run_korvane_on(state, sections(static_cast<int>(state.range(0))), shape.korvane);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10'000)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(run_libxml2, child_path, kChildPath)->Apply(sizes);
BENCHMARK_CAPTURE(run_korvane, child_path, kChildPath)->Apply(sizes);
BENCHMARK_CAPTURE(run_libxml2, all_attributes, kAllAttributes)->Apply(sizes);
BENCHMARK_CAPTURE(run_korvane, all_attributes, kAllAttributes)->Apply(sizes);
BENCHMARK_CAPTURE(run_libxml2, ancestor_count, kAncestorCount)->Apply(sizes);
BENCHMARK_CAPTURE(run_korvane, ancestor_count, kAncestorCount)->Apply(sizes);
BENCHMARK_CAPTURE(run_libxml2, all_text, kAllText)->Apply(sizes);
BENCHMARK_CAPTURE(run_korvane, all_text, kAllText)->Apply(sizes);

// About 25 KB per <doc> (400 make 10 MB): a root of <doc> elements, each a head
// and a body of sections of paragraphs with inline markup, some mentioning a font.
xmlDoc* library(int docs) {
  static std::map<int, korvane_xml::libxml::DocPtr> made;
  auto& doc = made[docs];
  if (!doc) {
    std::string text = "<library>\n";
    for (int i = 0; i < docs; ++i) {
      text += fmt::format("<doc n=\"{0}\"><head><title>Document {0}</title><date>2024-{1:02}-01</date></head><body>\n", i,
                          i % 12 + 1);
      for (int s = 0; s < 60; ++s) {
        text += fmt::format("<sec n=\"{}\"><title>Section {}</title>", s, s);
        for (int p = 0; p < 5; ++p)
          text += fmt::format("<p> {} paragraph <b>{}</b> of <i>section {}</i>, set in a {} face.</p>",
                              p % 2 ? "a" : "the", (i + s + p) % 7 ? "plain" : "font", s, p % 3 ? "serif" : "sans");
        text += "</sec>\n";
      }
      text += "</body></doc>\n";
    }
    text += "</library>\n";
    doc = korvane_xml::libxml::parse_document(text).value();
  }
  return doc.get();
}

// Expressions both engines evaluate the same way over the library.
constexpr const char* kFollowingSibling = "count(//doc/following-sibling::doc[1])";
constexpr const char* kLastChild = "count(//*[last()])";
constexpr const char* kSecondChild = "count(//*[position() = 2])";
constexpr const char* kTextContains = "count(//text()[contains(., 'font')])";
constexpr const char* kEverySeventh = "count(//doc[position() mod 7 = 0])";
constexpr const char* kStartsWith = "count(//*[starts-with(normalize-space(.), 'a')])";
constexpr const char* kAllElements = "//*";

void table_libxml2(benchmark::State& state, const char* expr) {
  run_libxml2_on(state, library(static_cast<int>(state.range(0))), expr);
}
void table_korvane(benchmark::State& state, const char* expr) {
  run_korvane_on(state, library(static_cast<int>(state.range(0))), expr);
}

// 10 MB, and 91 MB: the largest library whose 9.5 million nodes libxml2's node
// sets hold (they stop at 10 million).
void library_sizes(benchmark::internal::Benchmark* b) { b->Arg(400)->Arg(3'600)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(table_libxml2, following_sibling, kFollowingSibling)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, following_sibling, kFollowingSibling)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, last_child, kLastChild)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, last_child, kLastChild)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, second_child, kSecondChild)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, second_child, kSecondChild)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, text_contains, kTextContains)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, text_contains, kTextContains)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, every_seventh, kEverySeventh)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, every_seventh, kEverySeventh)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, starts_with, kStartsWith)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, starts_with, kStartsWith)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_libxml2, all_elements, kAllElements)->Apply(library_sizes);
BENCHMARK_CAPTURE(table_korvane, all_elements, kAllElements)->Apply(library_sizes);

// A fold that puts N entries into a map (libxml2 has no maps).
void BM_MapFold(benchmark::State& state) {
  auto q = xp::compile("map:size(fold-left(1 to $n, map {}, function($m, $i) { map:put($m, $i, $i) }))",
                       [] {
                         xp::StaticContext sc;
                         sc.declare_variable({"", "", "n"});
                         return sc;
                       }())
               .value();
  xp::EvalOptions opt;
  opt.variables = {one_value(xp::Atomic::integer(state.range(0)))};
  for (auto _ : state) {
    auto r = q.evaluate(opt);
    if (!r) state.SkipWithError("the fold failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MapFold)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Arithmetic over 100,000 numbers: 64-bit integers, decimals within the
// fixed-point form, and integers past 64 bits (the arbitrary-precision form).
void run_arithmetic(benchmark::State& state, const char* expr) {
  auto q = xp::compile(expr, {}).value();
  for (auto _ : state) {
    auto r = q.evaluate({});
    if (!r) state.SkipWithError("the arithmetic failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(run_arithmetic, integer, "sum((1 to 100000) ! ((. * 7 + 3) idiv 2 mod 1000))")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_arithmetic, decimal, "sum((1 to 100000) ! (. * 1.25 div 3 - 0.5))")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_arithmetic, big_integer, "sum((1 to 100000) ! (. * 100000000000000000000 + 1))")
    ->Unit(benchmark::kMillisecond);

// One pattern (a block and name characters) applied to 10,000 strings in a predicate.
void BM_RegexPredicate(benchmark::State& state) {
  auto q = xp::compile("count((1 to 10000)[matches(string(.), '^\\p{IsBasicLatin}[\\c-[a]]*5$')])", {}).value();
  for (auto _ : state) {
    auto r = q.evaluate({});
    if (!r) state.SkipWithError("the regex predicate failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegexPredicate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  korvane_bench::keep_heap_between_runs(/*no_mmap=*/true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
