// An object store that wraps another, records every put and fails the Nth
// put or a commit on request: the failure paths of code above the stores.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "repo/store/store.hpp"

namespace korvane_test {

struct Faults {
  std::optional<int> fail_put_at;  // 1-based count of puts over all transactions
  bool fail_commit = false;
};

class FaultyStore final : public korvane_repo::store::ObjectStore {
 public:
  FaultyStore(const korvane_repo::store::ObjectStore& inner, Faults faults);

  // The hashes of every put seen so far, failed ones included, in order.
  std::vector<korvane_xml::hash::ContentHash> puts() const;
  int commits() const;

  boost::asio::awaitable<korvane_repo::error::Result<std::optional<korvane_repo::object::Object>>> get(
      korvane_xml::hash::ContentHash hash) const override;
  boost::asio::awaitable<korvane_repo::error::Result<bool>> contains(korvane_xml::hash::ContentHash hash) const override;
  boost::asio::awaitable<korvane_repo::error::Result<std::unique_ptr<korvane_repo::store::Transaction>>> transaction()
      const override;
  boost::asio::awaitable<korvane_repo::error::Result<std::optional<korvane_repo::store::HashedObject>>>
  get_by_inclusive_hash(korvane_xml::hash::ContentHash inclusive) const override;
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(korvane_xml::hash::ContentHash root) const override;

  struct State {
    std::mutex lock;
    Faults faults;
    std::vector<korvane_xml::hash::ContentHash> puts;
    int commits = 0;
  };

 private:
  const korvane_repo::store::ObjectStore& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace korvane_test
