// The XPath engine: compiling a typical expression, and evaluating an
// id lookup over a 10 MB document against libxml2's own XPath 1.0 evaluation
// of the same expression in the same process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "xml/libxml.hpp"
#include "xml/xpath/xpath.hpp"

namespace {

namespace xp = korvane_xml::xpath;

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
  opt.variables = {{xp::Item(xp::Atomic::string(kWanted))}};
  for (auto _ : state) {
    auto r = q.evaluate(opt);
    if (!r || r->size() != 1) state.SkipWithError("the engine found no single item");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupKorvane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
