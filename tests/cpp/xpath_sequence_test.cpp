// The engine's sequence container against std::deque, and its cost at the front.
#include "xml/xpath/two_ended_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using Value = std::shared_ptr<const int>;
using Vec = korvane_xml::xpath::TwoEndedVector<Value, std::allocator<Value>>;

// A null pointer comes out as -1. The ids used below start at 0, so an element left empty by a
// move shows up as a mismatch and not as a crash.
std::vector<int> contents(const Vec& v) {
  std::vector<int> out;
  for (const auto& p : v) out.push_back(p ? *p : -1);
  return out;
}

std::vector<int> contents(const std::deque<int>& d) { return {d.begin(), d.end()}; }

Value value(int i) { return std::make_shared<const int>(i); }

// Random edits at both ends and in the middle, copies and moves among them.
TEST(TwoEndedVector, AgreesWithADequeUnderMixedEdits) {
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 rng(61);
  Vec v;
  std::deque<int> model;
  int next = 0;
  for (int step = 0; step < 20'000; ++step) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Both kinds of growth have two chances in nine and bring up to four items at a time, while
    // the other cases have one each. The container therefore tends to grow until the rare clear in
    // the default case, about one step in 450.
    switch (pick(9)) {
      case 0:
      case 1:
        v.push_back(value(next));
        model.push_back(next++);
        break;
      case 2:
      case 3: {
        std::vector<Value> front;
        std::vector<int> ids;
        for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k) {
          ids.push_back(next);
          front.push_back(value(next++));
        }
        // The move iterators empty the pointers in front, which is why the numbers are kept apart
        // in ids for the model.
        v.insert(v.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
        model.insert(model.begin(), ids.begin(), ids.end());
        break;
      }
      case 4:
        if (!model.empty()) {
          std::size_t n = 1 + pick(std::min<std::size_t>(model.size(), 3));
          v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
          model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        }
        break;
      case 5:
        if (!model.empty()) {
          std::size_t at = pick(model.size());
          v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 6: {
        std::size_t at = model.empty() ? 0 : pick(model.size());
        // The position is below the size, so this insertion goes before an existing item, unless
        // the container is empty.
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), value(next));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next++);
        break;
      }
      case 7: {
        // Copy construction and move assignment in one step; the contents must come through
        // unchanged.
        Vec copy = v;
        v = std::move(copy);
        break;
      }
      default:
        if (!model.empty() && pick(50) == 0) {
          v.clear();
          model.clear();
        } else if (!model.empty()) {
          v.pop_back();
          model.pop_back();
        }
    }
    ASSERT_EQ(contents(v), contents(model)) << "step " << step;
    ASSERT_EQ(v.size(), model.size());
  }
}

// Items put at the front one at a time are each moved a bounded number of
// times in all (a plain vector moves every item on every insertion).
TEST(TwoEndedVector, TakesItemsAtTheFrontInAmortisedConstantTime) {
  Vec v;
  std::size_t moved = 0;
  const std::size_t n = 100'000;
  for (std::size_t i = 0; i < n; ++i) {
    const Value* first = v.empty() ? nullptr : v.data();
    v.insert(v.begin(), value(static_cast<int>(i)));
    // If the old first item now sits right behind the new one, nothing was relocated. Otherwise
    // the whole size is charged. Charging every insertion would give about five billion, against
    // the 400,000 allowed below.
    if (first && v.data() + 1 != first) moved += v.size();
  }
  EXPECT_LE(moved, 4 * n);
  EXPECT_EQ(*v.front(), static_cast<int>(n - 1));
  EXPECT_EQ(*v.back(), 0);
  Vec copy = v;
  EXPECT_EQ(contents(copy), contents(v));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
