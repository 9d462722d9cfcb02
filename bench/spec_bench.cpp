// The spec tooling over synthetic specs: discovery plus validation of 1,000
// files holding 100,000 nodes, drift over 10,000 mappings, fixing the hashes
// of 10,000 mappings in one file, and connectivity
// over 10,000 nodes and 50,000 relations. References run in the same process:
// reading and parsing the same spec files with libxml2, and one breadth-first
// search per node over a plain adjacency list.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "spec/connectivity.hpp"
#include "stable_heap.hpp"
#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/drift.hpp"
#include "spec/fix.hpp"
#include "spec/validate.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHead =
    R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" xmlns:rel="urn:korvane:relation" )"
    R"(xmlns:art="urn:korvane:artifact" spec:index="../index.xml">)";

// A deterministic generator, so that every run sees the same specs.
class Lcg {
 public:
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 42;
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An index in `dir` registering `files`, spread over ten subdirectories.
void write_index(const fs::path& dir, const std::vector<std::string>& files) {
  std::string index = R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:idx="urn:korvane:index">)";
  for (const auto& f : files) index += fmt::format("\n  <idx:file href=\"{}\"/>", f);
  write(dir / "index.xml", index + "\n</spec:korvane>\n");
}

// `files` files of `nodes` nodes each; `relations` relations per file between
// random nodes of the whole spec.
void write_spec(const fs::path& dir, int files, int nodes, int relations) {
  Lcg random;
  const auto total = static_cast<std::uint32_t>(files * nodes);
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) {
    std::string body = kHead;
    body += fmt::format("\n<pr:section id=\"f{}\">", f);
    for (int n = 1; n < nodes; ++n) body += fmt::format("\n  <pr:p id=\"n{}-{}\">Node {} of file {}.</pr:p>", f, n, n, f);
    body += "\n</pr:section>";
    for (int r = 0; r < relations; ++r) {
      const std::uint32_t a = random.next(total), b = random.next(total);
      const auto id = [&](std::uint32_t k) {
        const std::uint32_t file = k / nodes, node = k % nodes;
        return node == 0 ? fmt::format("f{}", file) : fmt::format("n{}-{}", file, node);
      };
      body += fmt::format("\n<rel:relation type=\"{}\" from=\"{}\" to=\"{}\"/>", r % 3 ? "refines" : "depends-on",
                          id(a), id(b));
    }
    names.push_back(fmt::format("d{}/f{}.xml", f % 10, f));
    write(dir / names.back(), body + "\n</spec:korvane>\n");
  }
  write_index(dir, names);
}

// 100 files of 100 nodes, then `files` files of `per_file` mappings each
// naming a node and a line range of one of 100 artifact files, all hashes
// written as placeholders.
void write_mapped_spec(const fs::path& dir, int files, int per_file) {
  write_spec(dir / "spec", 100, 100, 0);
  std::vector<std::string> names;
  for (int f = 0; f < 100; ++f) names.push_back(fmt::format("d{}/f{}.xml", f % 10, f));
  for (int a = 0; a < 100; ++a) {
    std::string code;
    for (int line = 1; line <= 200; ++line) code += fmt::format("int value_{}_{} = {};\n", a, line, line);
    write(dir / fmt::format("src/a{}.c", a), code);
  }
  int mapping = 0;
  for (int f = 0; f < files; ++f) {
    std::string body = kHead;
    for (int m = 0; m < per_file; ++m, ++mapping) {
      const int start = 1 + (mapping * 7) % 190;
      body += fmt::format(
          "\n<art:mapping id=\"m{}\"><art:spec-ref node=\"n{}-{}\" node-hash=\"sha256:placeholder\"/>"
          "<art:artifact path=\"src/a{}.c\"><art:range start-line=\"{}\" end-line=\"{}\" hash=\"sha256:placeholder\"/>"
          "</art:artifact></art:mapping>",
          mapping, mapping % 100, 1 + mapping % 99, mapping % 100, start, start + 9);
    }
    names.push_back(fmt::format("maps/m{}.xml", f));
    write(dir / "spec" / names.back(), body + "\n</spec:korvane>\n");
  }
  write_index(dir / "spec", names);
  fs::create_directory(dir / ".git");
}

// Set-up that fails stops the benchmark: figures over a broken set-up mean nothing.
template <typename T>
void require(const korvane_spec::Result<T>& outcome) {
  if (!outcome) throw std::runtime_error(outcome.error().display());
}

class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "korvane-spec-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    write_spec(root_ / "validate", 1000, 100, 10);
    // Drift: 100 files of 100 mappings, hashes fixed once so that every
    // mapping is checked all the way. Fixing: one file of 10,000 mappings.
    write_mapped_spec(root_ / "drift", 100, 100);
    require(korvane_spec::fix::fix_node_hashes(root_ / "drift/spec"));
    require(korvane_spec::fix::fix_artifact_hashes(root_ / "drift/spec"));
    write_mapped_spec(root_ / "fix", 1, 10000);
    write_spec(root_ / "graph", 100, 100, 500);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path operator/(const char* rel) const { return root_ / rel; }

 private:
  fs::path root_;
};

const Workspace& workspace() {
  static const Workspace w;
  return w;
}

// Reference: reading and parsing every file of the spec under `dir` once.
void parse_all(benchmark::State& state, const fs::path& dir) {
  const auto files = korvane_spec::discovery::all_spec_files(dir).value();
  for (auto _ : state) {
    for (const auto& file : files) benchmark::DoNotOptimize(korvane_spec::document::load(file));
  }
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_ParseValidateSpecReference(benchmark::State& state) { parse_all(state, workspace() / "validate"); }

void BM_DiscoverAndValidate(benchmark::State& state) {
  std::size_t files = 0, errors = 0;
  for (auto _ : state) {
    const auto result = korvane_spec::validate::validate_spec(workspace() / "validate").value();
    files = result.file_count;
    errors = result.errors.size();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["errors"] = static_cast<double>(errors);
}

void BM_ParseDriftSpecReference(benchmark::State& state) { parse_all(state, workspace() / "drift/spec"); }

void BM_CheckDrift(benchmark::State& state) {
  std::size_t mappings = 0, drifted = 0;
  for (auto _ : state) {
    const auto report = korvane_spec::drift::check_drift(workspace() / "drift/spec", workspace() / "drift").value();
    mappings = report.total_mappings;
    drifted = report.drifted_count;
  }
  state.counters["mappings"] = static_cast<double>(mappings);
  state.counters["drifted"] = static_cast<double>(drifted);
}

void BM_ParseFixSpecReference(benchmark::State& state) { parse_all(state, workspace() / "fix/spec"); }

// Both fixes over one file of 10,000 placeholder mappings, restored before each run.
void BM_FixHashesInOneFile(benchmark::State& state) {
  const fs::path mappings = workspace() / "fix/spec/maps/m0.xml";
  static const std::string placeholders = korvane_spec::document::read_text(mappings).value();
  std::uint64_t fixed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write(mappings, placeholders);
    state.ResumeTiming();
    fixed = korvane_spec::fix::fix_node_hashes(workspace() / "fix/spec").value().fixed_count;
    fixed += korvane_spec::fix::fix_artifact_hashes(workspace() / "fix/spec").value().fixed_count;
  }
  state.counters["fixed"] = static_cast<double>(fixed);
}

// Reference: one breadth-first search per node over a random graph of the same
// size as the relation graph,
// the traversal that betweenness centrality cannot avoid.
void BM_BreadthFirstFromEveryNodeReference(benchmark::State& state) {
  const auto report = korvane_spec::connectivity::analyze_connectivity(workspace() / "graph").value();
  const auto n = static_cast<std::uint32_t>(report.node_count);
  Lcg random;
  std::vector<std::vector<std::uint32_t>> out(n);
  for (std::uint64_t e = 0; e < report.edge_count; ++e) out[random.next(n)].push_back(random.next(n));
  std::vector<std::int32_t> dist(n);
  std::deque<std::uint32_t> queue;
  for (auto _ : state) {
    std::uint64_t reached = 0;
    for (std::uint32_t s = 0; s < n; ++s) {
      std::fill(dist.begin(), dist.end(), -1);
      dist[s] = 0;
      queue.push_back(s);
      while (!queue.empty()) {
        const std::uint32_t v = queue.front();
        queue.pop_front();
        ++reached;
        for (std::uint32_t w : out[v]) {
          if (dist[w] < 0) {
            dist[w] = dist[v] + 1;
            queue.push_back(w);
          }
        }
      }
    }
    benchmark::DoNotOptimize(reached);
  }
}

void BM_AnalyzeConnectivity(benchmark::State& state) {
  std::uint64_t nodes = 0, edges = 0;
  for (auto _ : state) {
    const auto report = korvane_spec::connectivity::analyze_connectivity(workspace() / "graph").value();
    nodes = report.node_count;
    edges = report.edge_count;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["edges"] = static_cast<double>(edges);
}

BENCHMARK(BM_ParseValidateSpecReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverAndValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDriftSpecReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckDrift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFixSpecReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixHashesInOneFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreadthFirstFromEveryNodeReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AnalyzeConnectivity)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  korvane_bench::keep_heap_between_runs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
