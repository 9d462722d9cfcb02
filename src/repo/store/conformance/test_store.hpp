// The store a conformance test runs against, and how runners get a fresh one.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "repo/store/store.hpp"

namespace korvane_repo::store::tests {

// One store seen through both halves of the interface; owns it.
struct TestStore {
  std::shared_ptr<const ObjectStore> objects;
  std::shared_ptr<const RefStore> refs;

  template <typename S>
  static TestStore of(std::shared_ptr<S> store) {
    return {store, store};
  }
};

// Makes a fresh, empty store for one test or one property case; the error
// text when it cannot.
using StoreFactory = std::function<std::expected<TestStore, std::string>()>;

}  // namespace korvane_repo::store::tests
