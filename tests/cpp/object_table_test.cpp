#include "repo/transfer/object_table.hpp"

#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::ObjectTable;
using korvane_repo::object::Object;
using korvane_repo::object::TextObject;
using korvane_xml::hash::ContentHash;

// Hashes whose first bytes (where a lookup starts) agree more often than
// digests would, so that lookups pass over each other's slots.
ContentHash crowded_hash(std::mt19937_64& rng) {
  ContentHash::Bytes bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
  if (rng() % 2 == 0) std::fill_n(bytes.begin(), 8, std::uint8_t{0});
  if (rng() % 4 == 0) bytes[31] = 0;
  return ContentHash(bytes);
}

// Against a map: every hash added once, found where it was placed, never
// moved by later additions; hashes never added and places still empty are
// not found.
TEST(ObjectTable, FindsEachPlacedObjectWhereItWasPlaced) {
  std::mt19937_64 rng(7);
  ObjectTable table;
  std::map<ContentHash, std::pair<std::optional<Object>*, std::string>> placed;
  for (int i = 0; i < 20'000; ++i) {
    const ContentHash hash = crowded_hash(rng);
    const auto [place, added] = table.try_add(hash);
    const auto known = placed.find(hash);
    ASSERT_EQ(added, known == placed.end());
    if (!added) {
      EXPECT_EQ(place, known->second.first);
      continue;
    }
    EXPECT_FALSE(place->has_value());
    EXPECT_EQ(table.find(hash), nullptr);  // still empty
    std::string content = "text " + std::to_string(i);
    if (i % 3 != 0) *place = Object(TextObject{content});
    placed.emplace(hash, std::pair{place, i % 3 != 0 ? content : std::string()});
  }
  EXPECT_EQ(table.size(), placed.size());
  for (const auto& [hash, entry] : placed) {
    const Object* found = table.find(hash);
    if (entry.second.empty()) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &**entry.first);
    EXPECT_EQ(found->as<TextObject>()->content, entry.second);
  }
  for (int i = 0; i < 1'000; ++i) {
    const ContentHash other = crowded_hash(rng);
    if (!placed.contains(other)) {
      EXPECT_EQ(table.find(other), nullptr);
    }
  }
  EXPECT_EQ(ObjectTable().find(crowded_hash(rng)), nullptr);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
