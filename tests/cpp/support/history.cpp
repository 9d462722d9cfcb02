/*
 * Turns short seed strings into stored commits and hash lists, so that tests can describe a
 * history by names alone.
 */
#include "support/history.hpp"

#include "repo/runtime/runtime.hpp"

namespace korvane_test {

// The assertions return from this helper only. A caller carries on after a failure, with nothing
// committed if a put failed.
void put_commits(const korvane_repo::store::ObjectStore& store, const CommitGraph& graph,
                 std::vector<std::pair<std::string_view, Object>> extra) {
  using korvane_repo::runtime::block_on;
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h("tree"), tree({}))));
  for (const auto& [seed, parents] : graph) ASSERT_TRUE(block_on((*tx)->put(h(seed), commit("tree", parents))));
  for (auto& [seed, object] : extra) ASSERT_TRUE(block_on((*tx)->put(h(seed), std::move(object))));
  // Until this commit, everything above is only buffered.
  ASSERT_TRUE(block_on((*tx)->commit()));
}

std::vector<ContentHash> hashes(const std::vector<std::string_view>& seeds) {
  std::vector<ContentHash> out;
  for (const auto seed : seeds) out.push_back(h(seed));
  return out;
}

}  // namespace korvane_test
