// Import throughput into the memory store, against one whole-document
// exclusive canonicalisation by libxml2 of the same text (the floor: parsing
// and writing every byte once). The "ratio" counter is import time / floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "repo/import.hpp"
#include "repo/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "spec_like.hpp"
#include "xml/c14n.hpp"

namespace {

using korvane_bench::spec_like;

std::string flat(std::size_t target_bytes) {
  std::string out = "<list>\n";
  for (int i = 0; out.size() < target_bytes; ++i)
    out += "  <item id=\"i" + std::to_string(i) + "\">entry number " + std::to_string(i) + " of a flat list</item>\n";
  return out + "</list>\n";
}

double floor_seconds(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto canonical = korvane_xml::c14n::canonicalize(text, korvane_xml::c14n::C14nMode::Exclusive);
    benchmark::DoNotOptimize(canonical);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void report(benchmark::State& state, const std::string& text, std::size_t objects, double seconds) {
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects) * runs, benchmark::Counter::kIsRate);
  state.counters["ratio"] = seconds / runs / floor_seconds(text);
}

void BM_Import(benchmark::State& state, const std::string& text) {
  const std::size_t objects = korvane_repo::import::collect_objects(text)->size();
  double seconds = 0;
  for (auto _ : state) {
    korvane_repo::store::memory::MemoryStore store;
    const auto start = std::chrono::steady_clock::now();
    auto document = korvane_repo::runtime::block_on(korvane_repo::import::import_xml(store, text));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!document) state.SkipWithError(document.error().display().c_str());
  }
  report(state, text, objects, seconds);
}

// The in-memory half of import: parse, build and hash every object.
void BM_Collect(benchmark::State& state, const std::string& text) {
  std::size_t objects = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto collected = korvane_repo::import::collect_objects(text);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    objects = collected->size();
  }
  report(state, text, objects, seconds);
}

void BM_Floor(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto canonical = korvane_xml::c14n::canonicalize(text, korvane_xml::c14n::C14nMode::Exclusive);
    benchmark::DoNotOptimize(canonical);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string& document(const std::string& name) {
  static const std::string spec_1mb = spec_like(1 << 20);
  static const std::string spec_10mb = spec_like(10 << 20);
  static const std::string flat_10mb = flat(10 << 20);
  return name == "spec_1MB" ? spec_1mb : name == "spec_10MB" ? spec_10mb : flat_10mb;
}

const bool registered = [] {
  for (const char* name : {"spec_1MB", "spec_10MB", "flat_10MB"}) {
    benchmark::RegisterBenchmark((std::string("Floor/") + name).c_str(),
                                 [name](benchmark::State& s) { BM_Floor(s, document(name)); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Import/") + name).c_str(),
                                 [name](benchmark::State& s) { BM_Import(s, document(name)); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Collect/") + name).c_str(),
                                 [name](benchmark::State& s) { BM_Collect(s, document(name)); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
