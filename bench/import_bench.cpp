// Import throughput into the memory store, against one whole-document
// exclusive canonicalisation by libxml2 of the same text (the floor: parsing
// and writing every byte once), measured in pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "repo/documents/import.hpp"
#include "repo/runtime/runtime.hpp"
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

template <typename Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double floor_once(const std::string& text) {
  return seconds_of([&] {
    auto canonical = korvane_xml::c14n::canonicalize(text, korvane_xml::c14n::C14nMode::Exclusive);
    benchmark::DoNotOptimize(canonical);
  });
}

// Each iteration runs the floor and then the subject on the same text, so
// that both see the same load; the reported time is the subject's alone.
// Counters: `ratio` (sum of subject times / sum of floor times), `cold_ratio`
// (the first pair alone, caches and allocator fresh).
template <typename Subject>
void paired(benchmark::State& state, const std::string& text, std::size_t objects, Subject subject) {
  double floor = 0, seconds = 0, cold = 0;
  for (auto _ : state) {
    const double f = floor_once(text);
    const double s = seconds_of(subject);
    if (floor == 0) cold = s / f;
    floor += f;
    seconds += s;
    state.SetIterationTime(s);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects) * runs, benchmark::Counter::kIsRate);
  state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["ratio"] = seconds / floor;
  state.counters["cold_ratio"] = cold;
}

void BM_Import(benchmark::State& state, const std::string& text) {
  const std::size_t objects = korvane_repo::import::prepare_import(text)->objects.size();
  paired(state, text, objects, [&] {
    korvane_repo::store::memory::MemoryStore store;
    auto document = korvane_repo::runtime::block_on(korvane_repo::import::import_xml(store, text));
    if (!document) state.SkipWithError(document.error().display().c_str());
  });
}

// The in-memory half of import: parse, build and hash every object (the
// objects are freed inside the timing, as import frees them too).
void BM_Collect(benchmark::State& state, const std::string& text) {
  const std::size_t objects = korvane_repo::import::prepare_import(text)->objects.size();
  paired(state, text, objects, [&] {
    auto prepared = korvane_repo::import::prepare_import(text);
    benchmark::DoNotOptimize(prepared);
  });
}

const std::string& document(const std::string& name) {
  static const std::string spec_1mb = spec_like(1 << 20);
  static const std::string spec_10mb = spec_like(10 << 20);
  static const std::string flat_10mb = flat(10 << 20);
  return name == "spec_1MB" ? spec_1mb : name == "spec_10MB" ? spec_10mb : flat_10mb;
}

const bool registered = [] {
  for (const char* name : {"spec_1MB", "spec_10MB", "flat_10MB"}) {
    benchmark::RegisterBenchmark((std::string("Import/") + name).c_str(),
                                 [name](benchmark::State& s) { BM_Import(s, document(name)); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Collect/") + name).c_str(),
                                 [name](benchmark::State& s) { BM_Collect(s, document(name)); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
