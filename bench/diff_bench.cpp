// diff_xml on two 1 MB versions of a document with 1% of the elements changed,
// against parsing the same two texts (the part of the work libxml2 does).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "stable_heap.hpp"
#include "xml/diff.hpp"
#include "xml/libxml.hpp"

#include <libxml/parser.h>

namespace {

constexpr int kSections = 3200;
constexpr int kItemsPerSection = 5;

// Sections with an id, holding like-named items without one. In the changed
// version every 100th element has a new attribute value (sections) or text (items).
std::string make_document(bool changed) {
  std::string out = "<spec id=\"bench\">\n";
  int element = 0;
  for (int s = 0; s < kSections; ++s) {
    const bool touch_section = changed && ++element % 100 == 0;
    out += fmt::format("  <section id=\"s{}\" title=\"Section {}{}\">\n", s, s, touch_section ? " (edited)" : "");
    for (int i = 0; i < kItemsPerSection; ++i) {
      const bool touch_item = changed && ++element % 100 == 0;
      out += fmt::format("    <item kind=\"k{}\">Text of item {} in section {}{}</item>\n", i, i, s,
                         touch_item ? ", revised" : "");
    }
    out += "  </section>\n";
  }
  return out + "</spec>\n";
}

const std::string& old_document() {
  static const std::string text = make_document(false);
  return text;
}

const std::string& new_document() {
  static const std::string text = make_document(true);
  return text;
}

void BM_DiffXml(benchmark::State& state) {
  std::size_t changes = 0;
  for (auto _ : state) {
    auto diff = korvane_xml::diff::diff_xml(old_document(), new_document());
    changes = diff->changes.size();
    benchmark::DoNotOptimize(diff);
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["old_bytes"] = static_cast<double>(old_document().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(old_document().size() + new_document().size()));
}

// Reference: parsing both texts, which diff_xml does first.
void BM_ParseBoth(benchmark::State& state) {
  for (auto _ : state) {
    auto old_doc = korvane_xml::libxml::parse_document(old_document(), XML_PARSE_NOCDATA);
    auto new_doc = korvane_xml::libxml::parse_document(new_document(), XML_PARSE_NOCDATA);
    benchmark::DoNotOptimize(old_doc);
    benchmark::DoNotOptimize(new_doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(old_document().size() + new_document().size()));
}

BENCHMARK(BM_ParseBoth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffXml)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  korvane_bench::keep_heap_between_runs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
