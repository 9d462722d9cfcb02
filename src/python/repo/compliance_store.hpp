// ComplianceMemoryStore: the Python store methods over one in-memory store, so
// that the compliance runner can be checked against a store known to be
// correct. Every method blocks, with the interpreter lock held, on the runtime
// current on the calling thread (korvane_repo::runtime::current()), so it works
// inside a compliance run and raises RuntimeError anywhere else.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"

namespace korvane_py::repo::compliance_store {

namespace py = pybind11;

struct ComplianceMemoryStore {
  std::shared_ptr<const korvane_repo::store::memory::MemoryStore> store =
      std::make_shared<korvane_repo::store::memory::MemoryStore>();
};

// One store transaction until commit or rollback consumes it. A call that
// finds no runtime while holding the lock poisons it for good.
class ComplianceTransaction {
 public:
  explicit ComplianceTransaction(std::unique_ptr<korvane_repo::store::Transaction> transaction)
      : slot_(std::move(transaction)) {}

  using End = boost::asio::awaitable<korvane_repo::error::Result<void>> (korvane_repo::store::Transaction::*)();

  void put(korvane_xml::hash::ContentHash hash, korvane_repo::object::Object object);
  // Consumes the transaction, then commits or rolls it back (`end`).
  void finish(End end);

 private:
  // The open transaction, with the lock held; RuntimeError when poisoned or consumed.
  korvane_repo::store::Transaction& open();
  // The runtime current on this thread; poisons the lock and raises RuntimeError without one.
  korvane_repo::runtime::Runtime& runtime_or_poison();

  std::mutex lock_;
  bool poisoned_ = false;
  std::unique_ptr<korvane_repo::store::Transaction> slot_;
};

py::object memory_store_class(py::handle scope);
py::object transaction_class(py::handle scope);

}  // namespace korvane_py::repo::compliance_store
