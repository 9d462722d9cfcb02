#include "python/repo/compliance_store.hpp"

#include <pybind11/stl.h>

#include <stdexcept>
#include <type_traits>

#include "python/bind.hpp"
#include "python/query.hpp"
#include "python/repo/py_objects.hpp"
#include "python/xml/content_hash.hpp"
#include "repo/runtime/runtime.hpp"

namespace korvane_py::repo::compliance_store {

namespace {

using korvane_repo::error::Result;
using korvane_repo::object::Object;
using korvane_repo::runtime::Runtime;
using korvane_repo::store::Transaction;
using korvane_xml::hash::ContentHash;
using py_objects::StoreObject;
using xml::from_python;
using xml::optional_from_python;

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kConsumed = "transaction already consumed";
constexpr const char* kNoRuntime =
    "no asynchronous runtime is running on this thread: ComplianceMemoryStore works only inside "
    "run_store_compliance";
constexpr const char* kNotAPair = "each item must be a (prefix, uri) pair of str";
constexpr const char* kStoreDoc =
    "A Python store implementing the full store protocol, backed by the built-in\n"
    "`MemoryStore`. Use it as the factory for `run_store_compliance` to validate\n"
    "the compliance test runner itself.";
constexpr const char* kTransactionDoc = "A transaction for `ComplianceMemoryStore`.";

Runtime& current_runtime() {
  Runtime* runtime = korvane_repo::runtime::current();
  if (!runtime) throw std::runtime_error(kNoRuntime);
  return *runtime;
}

// The value of `op` run to completion on `runtime`, the calling thread blocked
// meanwhile; RuntimeError with the store error's display text.
template <typename T>
T wait(Runtime& runtime, boost::asio::awaitable<Result<T>> op) {
  auto result = runtime.block_on(std::move(op));
  if (!result) throw std::runtime_error(result.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The store's handle for one call, so that the store outlives it.
std::shared_ptr<const korvane_repo::store::memory::MemoryStore> handle(const ComplianceMemoryStore& self) {
  return self.store;
}

py::object store_object(const Object& object) { return py::cast(StoreObject::from(object)); }

Object object_of(py::handle value) {
  auto object = bind::instance<StoreObject>(value, "object", "StoreObject").to_object();
  if (!object) throw py::value_error(object.error());
  return std::move(*object);
}

korvane_xml::query::NamespaceBindings bindings_of(py::handle value) {
  return bind::sequence(value, "namespaces", [](py::handle item) {
    if (PyUnicode_Check(item.ptr()) || !PySequence_Check(item.ptr()) || PySequence_Size(item.ptr()) != 2) {
      bind::argument_error("namespaces", kNotAPair);
    }
    auto pair = py::reinterpret_borrow<py::sequence>(item);
    return std::pair{bind::text(pair[0], "namespaces"), bind::text(pair[1], "namespaces")};
  });
}

void define_object_methods(py::class_<ComplianceMemoryStore>& cls) {
  using bind::signature;
  cls.def(
         "get",
         [](const ComplianceMemoryStore& self, py::object hash) -> py::object {
           const ContentHash h = from_python(hash, "hash");
           auto found = wait(current_runtime(), handle(self)->get(h));
           return found ? store_object(*found) : py::none();
         },
         py::arg("hash"), signature("get(self, hash)").c_str())
      .def(
          "contains",
          [](const ComplianceMemoryStore& self, py::object hash) {
            const ContentHash h = from_python(hash, "hash");
            return wait(current_runtime(), handle(self)->contains(h));
          },
          py::arg("hash"), signature("contains(self, hash)").c_str())
      .def(
          "transaction",
          [](const ComplianceMemoryStore& self) {
            return std::make_unique<ComplianceTransaction>(wait(current_runtime(), handle(self)->transaction()));
          },
          signature("transaction(self)").c_str())
      .def(
          "get_by_inclusive_hash",
          [](const ComplianceMemoryStore& self, py::object hash) -> py::object {
            const ContentHash h = from_python(hash, "hash");
            auto found = wait(current_runtime(), handle(self)->get_by_inclusive_hash(h));
            if (!found) return py::none();
            return py::make_tuple(xml::to_python(found->first), store_object(found->second));
          },
          py::arg("hash"), signature("get_by_inclusive_hash(self, hash)").c_str());
}

void define_ref_methods(py::class_<ComplianceMemoryStore>& cls) {
  using bind::signature;
  using bind::text;
  cls.def(
         "get_ref",
         [](const ComplianceMemoryStore& self, py::object name) -> py::object {
           auto n = text(name, "name");
           auto found = wait(current_runtime(), handle(self)->get_ref(std::move(n)));
           return found ? xml::to_python(*found) : py::none();
         },
         py::arg("name"), signature("get_ref(self, name)").c_str())
      .def(
          "set_ref",
          [](const ComplianceMemoryStore& self, py::object name, py::object hash) {
            auto n = text(name, "name");
            const ContentHash h = from_python(hash, "hash");
            wait(current_runtime(), handle(self)->set_ref(std::move(n), h));
          },
          py::arg("name"), py::arg("hash"), signature("set_ref(self, name, hash)").c_str())
      .def(
          "delete_ref",
          [](const ComplianceMemoryStore& self, py::object name) {
            auto n = text(name, "name");
            wait(current_runtime(), handle(self)->delete_ref(std::move(n)));
          },
          py::arg("name"), signature("delete_ref(self, name)").c_str())
      .def(
          "list_refs",
          [](const ComplianceMemoryStore& self, py::object prefix) {
            auto p = text(prefix, "prefix");
            auto refs = wait(current_runtime(), handle(self)->list_refs(std::move(p)));
            return bind::list_of(refs, [](const auto& ref) { return py::make_tuple(ref.first, xml::to_python(ref.second)); });
          },
          py::arg("prefix"), signature("list_refs(self, prefix)").c_str())
      .def(
          "cas_ref",
          [](const ComplianceMemoryStore& self, py::object name, py::object expected, py::object new_hash) {
            auto n = text(name, "name");
            auto e = optional_from_python(expected, "expected");
            const ContentHash h = from_python(new_hash, "new");
            return wait(current_runtime(), handle(self)->cas_ref(std::move(n), e, h));
          },
          py::arg("name"), py::arg("expected"), py::arg("new"), signature("cas_ref(self, name, expected, new)").c_str());
}

void define_query_method(py::class_<ComplianceMemoryStore>& cls) {
  cls.def(
      "query_document",
      [](const ComplianceMemoryStore& self, py::object doc_hash, py::object xpath, py::object mode,
         py::object namespaces) {
        const ContentHash h = from_python(doc_hash, "doc_hash");
        auto expression = bind::text(xpath, "xpath");
        auto mode_text = bind::text(mode, "mode");
        auto bindings = bindings_of(namespaces);
        const auto parsed = query::parse_query_mode_repo(mode_text);
        auto result = wait(current_runtime(),
                           handle(self)->query_document(h, std::move(expression), parsed, std::move(bindings)));
        return py::cast(query::QueryResult::from(std::move(result)));
      },
      py::arg("doc_hash"), py::arg("xpath"), py::arg("mode"), py::arg("namespaces"),
      bind::signature("query_document(self, doc_hash, xpath, mode, namespaces)").c_str());
}

}  // namespace

korvane_repo::store::Transaction& ComplianceTransaction::open() {
  if (poisoned_) throw std::runtime_error(kPoisoned);
  if (!slot_) throw std::runtime_error(kConsumed);
  return *slot_;
}

Runtime& ComplianceTransaction::runtime_or_poison() {
  Runtime* runtime = korvane_repo::runtime::current();
  if (!runtime) {
    poisoned_ = true;
    throw std::runtime_error(kNoRuntime);
  }
  return *runtime;
}

void ComplianceTransaction::put(ContentHash hash, Object object) {
  const std::lock_guard guard(lock_);
  auto& transaction = open();
  wait(runtime_or_poison(), transaction.put(hash, std::move(object)));
}

void ComplianceTransaction::finish(End end) {
  const std::lock_guard guard(lock_);
  open();
  const auto transaction = std::move(slot_);
  wait(runtime_or_poison(), ((*transaction).*end)());
}

py::object memory_store_class(py::handle scope) {
  return bind::class_of<ComplianceMemoryStore>(scope, "ComplianceMemoryStore", [](py::handle s) {
    auto cls = bind::final_class<ComplianceMemoryStore>(s, "ComplianceMemoryStore",
                                                        bind::signature("ComplianceMemoryStore()", kStoreDoc));
    cls.def(py::init<>(), bind::signature("__init__(self)").c_str());
    define_object_methods(cls);
    define_ref_methods(cls);
    define_query_method(cls);
    return cls;
  });
}

py::object transaction_class(py::handle scope) {
  return bind::class_of<ComplianceTransaction>(scope, "ComplianceTransaction", [](py::handle s) {
    auto cls = bind::final_class<ComplianceTransaction>(s, "ComplianceTransaction", kTransactionDoc);
    cls.def(
           "put",
           [](ComplianceTransaction& self, py::object hash, py::object object) {
             const ContentHash h = from_python(hash, "hash");
             self.put(h, object_of(object));
           },
           py::arg("hash"), py::arg("object"), bind::signature("put(self, hash, object)").c_str())
        .def(
            "commit", [](ComplianceTransaction& self) { self.finish(&Transaction::commit); }, bind::signature("commit(self)").c_str())
        .def(
            "rollback", [](ComplianceTransaction& self) { self.finish(&Transaction::rollback); },
            bind::signature("rollback(self)").c_str());
    return cls;
  });
}

}  // namespace korvane_py::repo::compliance_store
