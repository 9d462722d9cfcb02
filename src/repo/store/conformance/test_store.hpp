// The store a conformance test runs against, and how runners get a fresh one.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"
#include "xml/expected.hpp"

namespace korvane_repo::store::tests {

// One store seen through the halves of the interface; owns it. `queries` is
// null for a store without the per-document query; the query suite needs it.
struct TestStore {
  std::shared_ptr<const ObjectStore> objects;
  std::shared_ptr<const RefStore> refs;
  std::shared_ptr<const query::QueryStore> queries;

  template <typename S>
  static TestStore of(std::shared_ptr<S> store) {
    if constexpr (std::derived_from<S, query::QueryStore>) {
      return {store, store, store};
    } else {
      return {store, store, nullptr};
    }
  }
};

// Makes a fresh, empty store for one test or one property case; the error
// text when it cannot.
using StoreFactory = std::function<korvane_xml::Expected<TestStore, std::string>()>;

}  // namespace korvane_repo::store::tests
