// The Python-object store, run inside an embedded interpreter: the store
// conformance suites against a store written in Python, and how the store
// reports Python failures and wrong results.
#include <pybind11/embed.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "python/bind.hpp"
#include "python/module.hpp"
#include "python/repo/py_objects.hpp"
#include "python/repo/py_store.hpp"
#include "python/xml/content_hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/suites.hpp"

namespace {

namespace py = pybind11;
using korvane_py::repo::py_store::PyStore;
using korvane_repo::store::tests::StoreFactory;
using korvane_repo::store::tests::TestStore;
using korvane_xml::hash::ContentHash;

// DictStore, the store written in Python that the pytest suite runs too; the
// test runs in the source directory.
constexpr const char* kDictStore = "tests/python/dict_store.py";

// Stores that fail in the ways a Python store can.
constexpr const char* kStores = R"(
class Raising(DictStore):
    def get(self, h):
        raise RuntimeError("boom")

class DictResult(DictStore):
    def get(self, h):
        return {}

class IntTruth(DictStore):
    def contains(self, h):
        return 1

class TupleRefs(DictStore):
    def list_refs(self, p):
        return tuple(super().list_refs(p))

class ShortTuples(DictStore):
    def list_refs(self, p):
        return [(n,) for n, h in self.refs.items()]

class BytesNames(DictStore):
    def list_refs(self, p):
        return [(n.encode(), h) for n, h in self.refs.items()]

class SurrogateNames(DictStore):
    def list_refs(self, p):
        return [("\ud800", h) for n, h in self.refs.items()]

class LongTuples(DictStore):
    def list_refs(self, p):
        return [("zzz", h, "extra") for n, h in self.refs.items()]

class NoDelete:
    pass

CppStore = k.repo.ComplianceMemoryStore
)";

// One interpreter for the whole run, its lock released between uses. Never
// finalised: the conformance runtimes' threads may outlive a test. The stores'
// classes live in the namespace of __main__, which the interpreter keeps.
PyObject* globals() {
  // Initialising a static local runs once even when threads race for it; later calls just return
  // the pointer.
  static PyObject* const made = [] {
    py::initialize_interpreter();
    PyObject* main_namespace = nullptr;
    {
      // The inner scope destroys these Python handles while the interpreter's lock is still held;
      // dropping their references after its release below would be invalid.
      py::module_ module = korvane_py::bind::new_module("_korvane");
      korvane_py::_korvane(module);
      py::dict g = py::module_::import("__main__").attr("__dict__");
      // Order matters: the classes in kStores derive from DictStore, which the evaluated file
      // defines, and their last line reads k as it runs.
      g["k"] = module;
      py::eval_file(kDictStore, g);
      py::exec(kStores, g);
      main_namespace = g.ptr();
    }
    // Starting the interpreter leaves this thread holding the lock. Without this release, another
    // thread that asks for it would wait forever. The returned thread state is dropped because the
    // interpreter is never finalised.
    PyEval_SaveThread();
    return main_namespace;
  }();
  return made;
}

std::shared_ptr<PyStore> make_store(const char* cls) {
  PyObject* namespace_ = globals();  // starts the interpreter on first use
  // Can only follow globals(), since there is no lock to take before the interpreter exists. It
  // covers both the call of the Python class and the wrapping of its result.
  py::gil_scoped_acquire gil;
  return std::make_shared<PyStore>(py::reinterpret_borrow<py::dict>(namespace_)[cls]());
}

// Blocks the calling thread until the operation ends. The tests call it without holding the
// interpreter's lock, which a store needs to run its Python methods.
template <typename T>
T run(boost::asio::awaitable<T> op) {
  return korvane_repo::runtime::block_on(std::move(op));
}

std::string error_text(const korvane_repo::error::Error& e) { return e.display(); }

TEST(PyStoreTest, DeterministicSuitePassesOnADictStore) {
  // Starts the interpreter here, on the test's own thread, so that it does not depend on where the
  // suite first calls the factory.
  globals();
  // Every call makes a new, empty DictStore, so nothing stored through one result of the factory
  // shows up in another.
  const StoreFactory factory = [] { return std::expected<TestStore, std::string>(TestStore::of(make_store("DictStore"))); };
  for (const auto& result : korvane_repo::store::tests::run_deterministic_tests(factory)) {
    EXPECT_TRUE(result.passed) << result.name << ": " << result.error.value_or("");
  }
}

TEST(PyStoreTest, PropertiesPassOnADictStore) {
  globals();
  const StoreFactory factory = [] { return std::expected<TestStore, std::string>(TestStore::of(make_store("DictStore"))); };
  korvane_repo::store::proptest::Config config;
  // Few cases and a fixed seed: each store call goes through the interpreter, and a failure can be
  // repeated.
  config.cases = 16;
  config.seed = 7;
  for (const auto& result : korvane_repo::store::tests::run_property_tests(factory, config)) {
    // A passing report has an empty text, so a mismatch prints the reason and the minimal input.
    EXPECT_EQ(result.report.text(), "") << result.name;
  }
}

// Ctrl+C while a store made in C++ runs: no Python code of the store handles
// the signal, so the next store call does.
TEST(PyStoreTest, CtrlCStopsATestOfAStoreMadeInCppAtItsNextCall) {
  const korvane_repo::store::tests::StoreTester tester(TestStore::of(make_store("CppStore")));
  const auto& tests = korvane_repo::store::tests::deterministic_tests();
  // The test is looked up by its name, so renaming it in the suite trips the assertion below.
  const auto volume = std::find_if(tests.begin(), tests.end(), [](const auto& t) { return t.name == "test_volume_roundtrip"; });
  ASSERT_NE(volume, tests.end());
  // Only marks the interrupt as pending, which is allowed without the lock. KeyboardInterrupt is
  // raised later, when the main thread next checks for signals.
  PyErr_SetInterrupt();
  std::exception_ptr cause;
  try {
    const auto result = korvane_repo::store::tests::run_test(tester, *volume);
    ADD_FAILURE() << "the test ran to its end: " << result.error.value_or("passed");
  } catch (const korvane_repo::store::tests::RunStopped& stop) {
    // Carries the Python exception out of the handler, to be examined once the lock is held.
    cause = stop.cause();
  }
  py::gil_scoped_acquire gil;
  try {
    // Emptying cause leaves the exception to be destroyed inside this block, under the lock. As
    // cause is declared before gil, it would otherwise drop its Python reference after the lock is
    // gone.
    if (cause) std::rethrow_exception(std::exchange(cause, nullptr));
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_KeyboardInterrupt));
  }
}

TEST(PyStoreTest, PythonExceptionsBecomeStorageErrors) {
  const ContentHash h = ContentHash::from_canonical(std::string_view("x"));
  auto got = run(make_store("Raising")->get(h));
  ASSERT_FALSE(got);
  EXPECT_EQ(error_text(got.error()), "storage error: RuntimeError: boom");
  // The class has no methods at all, so looking up delete_ref already fails. Only the start of the
  // message is compared, as the rest is Python's wording.
  auto deleted = run(make_store("NoDelete")->delete_ref("refs/heads/a"));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(error_text(deleted.error()).starts_with("storage error: AttributeError: ")) << error_text(deleted.error());
}

TEST(PyStoreTest, WrongResultTypesAreStorageErrors) {
  const ContentHash h = ContentHash::from_canonical(std::string_view("x"));
  auto got = run(make_store("DictResult")->get(h));
  ASSERT_FALSE(got);
  EXPECT_EQ(error_text(got.error()), "storage error: 'dict' object is not an instance of 'StoreObject'");
  // The store returns 1, which Python counts as true, yet it is refused: only a real bool is
  // accepted.
  auto contains = run(make_store("IntTruth")->contains(h));
  ASSERT_FALSE(contains);
  EXPECT_EQ(error_text(contains.error()), "storage error: TypeError: 'int' object is not an instance of 'bool'");

  struct Case {
    const char* store;
    std::string error_prefix;  // empty: succeeds
  };
  // The failures arise at different depths: the list itself, a tuple without a second item, a name
  // that is bytes, and a lone surrogate that UTF-8 cannot encode. A third item in a tuple is
  // ignored.
  for (const Case& c : {Case{"TupleRefs", "storage error: 'tuple' object is not an instance of 'list'"},
                        Case{"ShortTuples", "storage error: IndexError: "},
                        Case{"BytesNames", "storage error: TypeError: "},
                        Case{"SurrogateNames", "storage error: UnicodeEncodeError: "}, Case{"LongTuples", ""}}) {
    auto store = make_store(c.store);
    // Several of these classes build their list from the stored refs; without one they would
    // return an empty list and no error.
    ASSERT_TRUE(run(store->set_ref("refs/heads/a", h)));
    auto listed = run(store->list_refs("refs/"));
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(listed) << c.store;
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_EQ(listed->front().first, "zzz");  // the store's list, unfiltered
    } else {
      ASSERT_FALSE(listed) << c.store;
      EXPECT_TRUE(error_text(listed.error()).starts_with(c.error_prefix)) << error_text(listed.error());
    }
  }
}

TEST(PyStoreTest, UnparsableTimestampIsRefused) {
  using korvane_py::repo::py_objects::StoreCommitObject;
  using korvane_py::repo::py_objects::StoreObject;
  const ContentHash h = ContentHash::from_canonical(std::string_view("c"));
  // The timestamp is plain text in this record, so building it succeeds and the bad value shows
  // only when to_object parses it.
  const StoreObject bad{"commit", StoreCommitObject{h, {}, {"Ann", "a@x"}, "yesterday", "m"}};
  auto object = bad.to_object();
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "invalid timestamp 'yesterday': input contains invalid characters");
  // Z and +00:00 name the same instant, so both spellings must give equal commits.
  const StoreObject zulu{"commit", StoreCommitObject{h, {}, {"Ann", "a@x"}, "2024-01-02T03:04:05Z", "m"}};
  const StoreObject offset{"commit", StoreCommitObject{h, {}, {"Ann", "a@x"}, "2024-01-02T03:04:05+00:00", "m"}};
  EXPECT_EQ(*zulu.to_object(), *offset.to_object());
}

TEST(PyStoreTest, CommitsSurviveATripThroughAPythonStore) {
  auto store = make_store("DictStore");
  const ContentHash h = ContentHash::from_canonical(std::string_view("c"));
  // The timestamp is seconds and nanoseconds here but text in the store's record, so the
  // comparison at the end covers the conversion both ways.
  korvane_repo::object::CommitObject commit{h, {}, {"Ann", "a@x"}, {1'700'000'000, 0}, "m"};
  auto tx = run(store->transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(run((*tx)->put(h, korvane_repo::object::Object(commit))));
  ASSERT_TRUE(run((*tx)->commit()));
  auto back = run(store->get(h));
  // The outer check rules out an error, the inner one a store that answers that it has no such
  // object.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, korvane_repo::object::Object(commit));
}

TEST(PyStoreTest, SubtreeOfAMissingRootYieldsOnlyNotFound) {
  auto store = make_store("DictStore");
  const ContentHash h = ContentHash::from_canonical(std::string_view("missing"));
  auto stream = store->subtree(h);
  auto first = run(stream->next());
  // The outer value says the stream yielded an item, the inner one that this item is an error. An
  // empty outer value, as expected from the second call, means the stream has ended.
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error(), korvane_repo::error::Error::not_found(h));
  EXPECT_FALSE(run(stream->next()));
}

}  // namespace
