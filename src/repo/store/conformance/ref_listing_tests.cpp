// The deterministic test of listing refs by prefix among hundreds of names,
// names holding the wildcards of SQL patterns and names with non-ASCII
// characters after the prefix.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "repo/model/debug.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

// The index prints as 000 to 299, three digits each, so the prefix refs/heads/many/1 must match
// exactly the hundred names 100 to 199.
constexpr std::size_t kManyRefs = 300;
// The most names a failure text shows.
constexpr std::size_t kShown = 5;

// The 300 numbered names plus twelve chosen ones, 312 in all. The chosen ones sit close together
// on purpose: read as SQL wildcards, the prefixes a_ and a% would also match axb and azzb. The
// letter e followed by a combining accent differs in bytes from the single accented letter.
std::vector<std::string> unusual_ref_names() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kManyRefs; ++i) out.push_back(fmt::format("refs/heads/many/{:03}", i));
  for (const char* name : {"refs/heads/a_b", "refs/heads/axb", "refs/heads/a%", "refs/heads/a%b", "refs/heads/azzb",
                           "refs/heads/\u00e9t\u00e9", "refs/heads/\u00fcber", "refs/heads/\u65e5\u672c",
                           "refs/heads/\U0001D11E", "refs/heads/e\u0301", "refs/tags/\u00df", "HEAD"})
    out.emplace_back(name);
  return out;
}

// The empty prefix must list all 312 names, HEAD included. refs/heads/a_ must give only a_b, and
// refs/heads/a% only a% and a%b. refs/heads/e matches just the name spelled with a combining
// accent.
const char* const kPrefixes[] = {"",
                                 "refs/heads/",
                                 "refs/heads/a_",
                                 "refs/heads/a%",
                                 "refs/heads/many/",
                                 "refs/heads/many/1",
                                 "refs/heads/\u00e9",
                                 "refs/heads/e",
                                 "refs/heads/\u65e5",
                                 "refs/tags/"};

// The end is capped at the vector's size, so a short list never reads past it. Seven names show as
// the first five followed by ", ...".
std::string shown(const std::vector<std::string>& names) {
  const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kShown));
  return fmt::format("{}{}", fmt::join(names.begin(), end, ", "), names.size() > kShown ? ", ..." : "");
}

// Fails unless `listed` holds exactly the names of `all` that begin with
// `prefix`, once each, each with its own fixture hash.
void check_listing(const std::vector<std::pair<std::string, ContentHash>>& listed, const std::vector<std::string>& all,
                   const std::string& prefix) {
  const std::string quoted = debug::quoted(prefix);
  std::map<std::string, ContentHash> got;
  for (const auto& [name, hash] : listed) {
    // emplace returns false for a name already in the map, so a repeated entry fails here instead
    // of vanishing into the map.
    check_that(got.emplace(name, hash).second, fmt::format(fmt::runtime(texts::kListingRepeats), quoted, name));
    check_that(hash == fixture(name), fmt::format(fmt::runtime(texts::kListingValue), quoted, name));
  }
  std::vector<std::string> missed;
  std::size_t expected = 0;
  for (const auto& name : all) {
    if (!name.starts_with(prefix)) continue;
    ++expected;
    // Erasing each expected name as it is found leaves in got just the names that should not have
    // been listed.
    if (!got.erase(name)) missed.push_back(name);
  }
  check_that(missed.empty(),
             fmt::format(fmt::runtime(texts::kListingMissed), quoted, missed.size(), expected, shown(missed)));
  std::vector<std::string> strays;
  for (const auto& [name, hash] : got) strays.push_back(name);
  check_that(strays.empty(), fmt::format(fmt::runtime(texts::kListingStrays), quoted, shown(strays)));
}

}  // namespace

// Every name is set before the first listing, so each prefix is tried against the full set.
awaitable<void> StoreTester::test_list_refs_of_many_and_unusual_names() const {
  const auto& refs = *store.refs;
  const auto names = unusual_ref_names();
  for (const auto& name : names) unwrap(co_await refs.set_ref(name, fixture(name)));
  for (const std::string prefix : kPrefixes) check_listing(unwrap(co_await refs.list_refs(prefix)), names, prefix);
}

}  // namespace korvane_repo::store::tests
