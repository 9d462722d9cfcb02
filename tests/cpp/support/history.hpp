// Commit graphs for tests, and a ref store that forwards to another so that
// a test can override one operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/store/store.hpp"
#include "support/store_contract.hpp"

namespace korvane_test {

// Each commit's seed with its parents' seeds, in stored order.
using CommitGraph = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;

// Commits every commit of the graph (all on the empty tree stored under
// h("tree")) and the extra objects, in one transaction.
void put_commits(const korvane_repo::store::ObjectStore& store, const CommitGraph& graph,
                 std::vector<std::pair<std::string_view, Object>> extra = {});

std::vector<ContentHash> hashes(const std::vector<std::string_view>& seeds);

class ForwardingRefStore : public korvane_repo::store::RefStore {
 public:
  using Refs = std::vector<std::pair<std::string, ContentHash>>;
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;

  explicit ForwardingRefStore(const korvane_repo::store::RefStore& inner) : inner_(inner) {}

  Async<std::optional<ContentHash>> get_ref(std::string name) const override { return inner_.get_ref(name); }
  Async<void> set_ref(std::string name, ContentHash hash) const override { return inner_.set_ref(name, hash); }
  Async<void> delete_ref(std::string name) const override { return inner_.delete_ref(name); }
  Async<Refs> list_refs(std::string prefix) const override { return inner_.list_refs(prefix); }
  Async<bool> cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash desired) const override {
    return inner_.cas_ref(name, expected, desired);
  }

 protected:
  const korvane_repo::store::RefStore& inner_;
};

}  // namespace korvane_test
