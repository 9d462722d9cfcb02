// Persistent vectors and hash tries keep every version intact; folds that put
// into maps or append to arrays do not copy the collection.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/volume.hpp"
#include "xml/xpath/hash_trie.hpp"
#include "xml/xpath/persistent_vector.hpp"
#include "xml/xpath/xpath.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace xp = korvane_xml::xpath;

// The string value of a query's single result.
std::string run(const std::string& expr) {
  auto q = xp::compile(expr, xp::StaticContext{});
  auto r = q ? q->evaluate(xp::EvalOptions{}) : std::unexpected(q.error());
  if (!r) return r.error().text();
  if (r->size() != 1) return std::to_string(r->size()) + " items";
  return xp::string_value(r->front()).value_or("<fn>");
}

// Folds that put or append used to copy the whole collection each time: at
// the full size that takes minutes.
TEST(Collections, FoldsBuildLargeCollectionsWithoutCopying) {
  const int n = korvane::testing::volume(100'000, 20'000);
  const std::string size = std::to_string(n);
  EXPECT_EQ(run("map:size(fold-left(1 to " + size + ", map {}, function($m, $i) { map:put($m, $i, $i) }))"), size);
  EXPECT_EQ(run("array:size(fold-left(1 to " + size + ", [], array:append#2))"), size);
  EXPECT_EQ(run("let $m := fold-left(1 to " + size + ", map {}, function($m, $i) { map:put($m, 'k' || $i, $i) }) " +
                "return $m('k" + std::to_string(n - 1) + "') + map:size(fold-left(1 to " + std::to_string(n / 2) +
                ", $m, function($m, $i) { map:remove($m, 'k' || $i) }))"),
            std::to_string(n - 1 + n - n / 2));
}

// Every version of a vector stays as it was, whatever is done to later ones.
TEST(PersistentVector, VersionsStayIntact) {
  std::vector<xp::PersistentVector<int>> versions(1);
  std::vector<std::vector<int>> expected(1);
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    std::size_t from = rng() % versions.size();
    auto v = versions[from];
    auto e = expected[from];
    if (!e.empty() && rng() % 3 == 0) {
      std::size_t i = rng() % e.size();
      v.set(i, step);
      e[i] = step;
    } else {
      v.push_back(step);
      e.push_back(step);
    }
    versions.push_back(v);
    expected.push_back(e);
  }
  for (std::size_t k = 0; k < versions.size(); ++k) {
    ASSERT_EQ(versions[k].size(), expected[k].size());
    ASSERT_TRUE(std::equal(versions[k].begin(), versions[k].end(), expected[k].begin())) << "version " << k;
  }
}

// Every key hashes alike: the trie falls back to its list of equal hashes.
struct SameHash {
  std::uint64_t operator()(std::string_view) const { return 42; }
};

template <class Trie>
void check_against_map(int keys) {
  Trie trie;
  std::map<std::string, int> model;
  std::vector<std::pair<Trie, std::map<std::string, int>>> versions;
  std::mt19937 rng(11);
  for (int step = 0; step < 4 * keys; ++step) {
    std::string key = "k" + std::to_string(rng() % keys);
    if (rng() % 4 == 0) {
      EXPECT_EQ(trie.erase(key), model.erase(key) == 1);
    } else {
      EXPECT_EQ(trie.insert_or_assign(key, step), model.insert_or_assign(key, step).second);
    }
    if (step % 97 == 0) versions.emplace_back(trie, model);
  }
  versions.emplace_back(trie, model);
  for (const auto& [t, m] : versions) {
    ASSERT_EQ(t.size(), m.size());
    for (int k = 0; k < keys; ++k) {
      std::string key = "k" + std::to_string(k);
      const int* v = t.find(key);
      auto it = m.find(key);
      ASSERT_EQ(v != nullptr, it != m.end()) << key;
      if (v) {
        EXPECT_EQ(*v, it->second);
      }
    }
  }
}

TEST(HashTrie, AgreesWithAnOrdinaryMapInEveryVersion) {
  check_against_map<xp::HashTrie<int>>(5000);
  check_against_map<xp::HashTrie<int, SameHash>>(60);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
