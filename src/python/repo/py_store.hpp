// A store backed by a Python object that offers the store methods. Every
// operation takes the interpreter lock for its Python call and conversions,
// completes without suspending, and turns any Python failure into a storage
// error; nothing of the Python side is checked beyond the types it returns.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_py::repo::py_store {

namespace py = pybind11;
using boost::asio::awaitable;
using korvane_repo::error::Result;
using korvane_repo::store::HashedObject;
using korvane_repo::store::Object;
using korvane_repo::store::ObjectStore;
using korvane_repo::store::RefStore;
using korvane_repo::store::SubtreeStream;
using korvane_repo::store::Transaction;
using korvane_xml::hash::ContentHash;

// A strong reference released with the interpreter lock held, from any thread.
class PyRef {
 public:
  explicit PyRef(py::object object) : object_(std::move(object)) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef();
  // Lock held.
  const py::object& get() const { return object_; }

 private:
  py::object object_;
};

// "{qualified type name}: {str(value)}" of the Python error, with
// "<exception str() failed>" for a value whose str() raises. Lock held.
std::string exception_text(py::error_already_set& error);

// Storage error with exception_text of the Python error. Lock held.
korvane_repo::error::Error py_to_store_err(py::error_already_set& error);

// Throws korvane_repo::store::tests::RunStopped carrying the Python error when
// it is no Exception (KeyboardInterrupt, SystemExit, GeneratorExit): a
// conformance run ends at once and hands it back unchanged. Lock held.
void stop_unless_exception(py::error_already_set& error);

class PyTransaction final : public Transaction {
 public:
  explicit PyTransaction(py::object transaction) : transaction_(std::make_shared<PyRef>(std::move(transaction))) {}

  awaitable<Result<void>> put(ContentHash hash, Object object) override;
  awaitable<Result<void>> commit() override;
  awaitable<Result<void>> rollback() override;

 private:
  std::shared_ptr<PyRef> transaction_;
};

class PyStore final : public ObjectStore, public RefStore, public korvane_repo::query::QueryStore {
 public:
  // Takes any object; a missing or wrong method shows when it is called. Lock held.
  explicit PyStore(py::object store) : store_(std::make_shared<PyRef>(std::move(store))) {}

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override;
  awaitable<Result<bool>> contains(ContentHash hash) const override;
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override;
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override;
  // Computed from get: no Python call of its own.
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override;

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override;
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override;
  awaitable<Result<void>> delete_ref(std::string name) const override;
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override;
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override;

  // Computed from get: the document's subtree rebuilt as text and queried.
  awaitable<Result<korvane_repo::query::QueryResult>> query_document(
      ContentHash document, std::string expression, korvane_repo::query::QueryMode mode,
      korvane_repo::query::NamespaceBindings bindings) const override;

 private:
  std::shared_ptr<PyRef> store_;
};

}  // namespace korvane_py::repo::py_store
