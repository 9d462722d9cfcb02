// The Python module against the C++ it binds, in one process with an embedded
// interpreter: small reads through the blocking and the asyncio Repo against
// the same reads in C++; a 1 MB import from Python against the command line's
// add; store calls through a Python-implemented store against the memory
// store; and full compliance runs against the same suites run in C++.
#include <pybind11/embed.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "python/bind.hpp"
#include "python/module.hpp"
#include "python/repo/py_store.hpp"
#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/query/tests/query_suite.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "spec_like.hpp"

namespace {

namespace py = pybind11;
namespace suites = korvane_repo::store::tests;
using korvane_py::repo::py_store::PyStore;
using korvane_repo::runtime::Runtime;
using korvane_repo::store::memory::MemoryStore;
using korvane_xml::hash::ContentHash;

constexpr int kCalls = 10'000;
constexpr const char* kSmall = "<a><b>x</b></a>";

// The Python side: the module as `k`, DictStore, and the timed loops, each
// returning its wall time in seconds.
constexpr const char* kScript = R"(
import asyncio, os, subprocess, tempfile, time
repo_module = k.repo

def small_repo(aio=False):
    cls = repo_module.aio.Repo if aio else repo_module.Repo
    r = cls(repo_module.MemoryStore())
    return r

def blocking_reads(n):
    r = small_repo()
    h = r.import_xml(SMALL)
    start = time.perf_counter()
    for _ in range(n):
        r.export_xml(h)
    return time.perf_counter() - start

def asyncio_reads(n):
    async def main():
        r = small_repo(aio=True)
        h = await r.import_xml(SMALL)
        start = time.perf_counter()
        await asyncio.gather(*(r.export_xml(h) for _ in range(n)))
        return time.perf_counter() - start
    return asyncio.run(main())

def python_import(text, sqlite):
    with tempfile.TemporaryDirectory() as d:
        store = repo_module.SqliteStore.open(os.path.join(d, "r.db")) if sqlite else repo_module.MemoryStore()
        r = repo_module.Repo(store)
        start = time.perf_counter()
        r.import_xml(text)
        return time.perf_counter() - start

def cli_add(text):
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([KORVANE, "init"], cwd=d, check=True, capture_output=True)
        with open(os.path.join(d, "doc.xml"), "w") as f:
            f.write(text)
        start = time.perf_counter()
        subprocess.run([KORVANE, "add", "doc.xml"], cwd=d, check=True, capture_output=True)
        return time.perf_counter() - start

def compliance(factory):
    start = time.perf_counter()
    results = repo_module.run_store_compliance(factory)
    elapsed = time.perf_counter() - start
    failed = [r for r in results if not r.passed]
    if len(results) != 105 or failed:
        raise RuntimeError(f"{len(results)} results, failed: {failed[:1]}")
    return elapsed
)";

// One interpreter for the whole run, its lock released between uses.
py::dict& globals() {
  static py::dict* made = [] {
    py::initialize_interpreter();
    py::module_ module = korvane_py::bind::new_module("_korvane");
    korvane_py::_korvane(module);
    auto* g = new py::dict(py::module_::import("__main__").attr("__dict__"));
    (*g)["k"] = module;
    (*g)["SMALL"] = kSmall;
    (*g)["KORVANE"] = KORVANE_EXECUTABLE;
    py::eval_file(KORVANE_SOURCE_DIR "/tests/python/dict_store.py", *g);
    py::exec(kScript, *g);
    PyEval_SaveThread();
    return g;
  }();
  return *made;
}

// Calls the script's function `name` and sets the iteration's time to what it returns.
template <typename... Args>
void timed(benchmark::State& state, const char* name, Args&&... args) {
  py::dict& g = globals();  // starts the interpreter on first use
  py::gil_scoped_acquire gil;
  state.SetIterationTime(g[name](std::forward<Args>(args)...).template cast<double>());
}

template <typename T>
T checked(korvane_repo::error::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Reference of the reads: export of the small document from the memory store,
// each call blocking on a shared runtime as the blocking Repo does.
void BM_ReadsCpp(benchmark::State& state) {
  Runtime runtime(2);
  const MemoryStore store;
  const ContentHash h = checked(runtime.block_on(korvane_repo::import::import_xml(store, kSmall)));
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(checked(runtime.block_on(korvane_repo::export_::export_xml(store, h))));
  }
}

void BM_ReadsPythonBlocking(benchmark::State& state) {
  for (auto _ : state) timed(state, "blocking_reads", kCalls);
}

void BM_ReadsPythonAsyncio(benchmark::State& state) {
  for (auto _ : state) timed(state, "asyncio_reads", kCalls);
}

const std::string& document_1mb() {
  static const std::string text = korvane_bench::spec_like(1 << 20);
  return text;
}

void BM_Import1MbCliAdd(benchmark::State& state) {
  for (auto _ : state) timed(state, "cli_add", document_1mb());
}

void BM_Import1MbPythonSqlite(benchmark::State& state) {
  for (auto _ : state) timed(state, "python_import", document_1mb(), true);
}

void BM_Import1MbPythonMemory(benchmark::State& state) {
  for (auto _ : state) timed(state, "python_import", document_1mb(), false);
}

// One store call, `get` of a stored text, through a store; the calls block on
// a runtime entered on this thread, as in a compliance run.
template <typename Store>
void store_gets(benchmark::State& state, const Store& store) {
  Runtime runtime(2);
  const ContentHash h = ContentHash::from_canonical(std::string_view("hello"));
  // Made outside the coroutine: g++ 12 miscompiles braced initialisers inside one.
  const korvane_repo::object::Object text(korvane_repo::object::TextObject{"hello"});
  runtime.block_on_here([&]() -> boost::asio::awaitable<void> {
    auto tx = checked(co_await store.transaction());
    checked(co_await tx->put(h, text));
    checked(co_await tx->commit());
  }());
  for (auto _ : state) {
    runtime.block_on_here([&]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(checked(co_await store.get(h)));
    }());
  }
}

void BM_StoreGetsMemory(benchmark::State& state) { store_gets(state, MemoryStore()); }

std::shared_ptr<PyStore> python_store(const char* factory) {
  py::dict& g = globals();
  py::gil_scoped_acquire gil;
  return std::make_shared<PyStore>(py::eval(factory, g)());
}

void BM_StoreGetsPythonDict(benchmark::State& state) { store_gets(state, *python_store("DictStore")); }

void BM_StoreGetsComplianceMemory(benchmark::State& state) {
  store_gets(state, *python_store("repo_module.ComplianceMemoryStore"));
}

// Reference of the compliance runs: the three suites over the C++ memory store.
void BM_ComplianceCppMemory(benchmark::State& state) {
  const suites::StoreFactory memory = [] { return suites::TestStore::of(std::make_shared<MemoryStore>()); };
  for (auto _ : state) {
    std::size_t failed = 0;
    for (const auto& r : suites::run_deterministic_tests(memory)) failed += !r.passed;
    for (const auto& r : suites::run_property_tests(memory, {.cases = 256})) failed += !r.report.text().empty();
    for (const auto& r : korvane_repo::query::tests::run_query_tests(memory)) failed += !r.passed;
    if (failed) throw std::runtime_error("the C++ memory store failed a test");
  }
}

// A full run over the store class the script names.
void compliance(benchmark::State& state, const char* factory) {
  py::dict& g = globals();
  for (auto _ : state) {
    py::gil_scoped_acquire gil;
    state.SetIterationTime(g["compliance"](py::eval(factory, g)).cast<double>());
  }
}

void BM_ComplianceMemoryStore(benchmark::State& state) { compliance(state, "repo_module.ComplianceMemoryStore"); }
void BM_ComplianceDictStore(benchmark::State& state) { compliance(state, "DictStore"); }

}  // namespace

BENCHMARK(BM_ReadsCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsPythonBlocking)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsPythonAsyncio)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import1MbCliAdd)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import1MbPythonSqlite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import1MbPythonMemory)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreGetsMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreGetsPythonDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreGetsComplianceMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplianceCppMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ComplianceMemoryStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ComplianceDictStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
