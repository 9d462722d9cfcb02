// Properties of refs: reading back, deleting, compare-and-swap in its three
// outcomes, prefix listing (wildcard characters included) and overwriting.
#include <fmt/format.h>

#include <set>

#include "repo/model/debug.hpp"
#include "repo/store/conformance/case_runtime.hpp"
#include "repo/store/conformance/checks.hpp"

namespace korvane_repo::store::prop_tests {

using namespace tests;
using Hash = std::optional<ContentHash>;

// A lambda coroutine reads its captures through the closure object, which dies at the end of this
// statement. The body must therefore finish inside run_case, and nothing it starts may use the
// captures later. The same holds for every case below.
void PropStoreTester::prop_ref_roundtrip(std::string name, ContentHash hash) const {
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(name, hash));
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(hash));
  }());
}

void PropStoreTester::prop_ref_delete(std::string name, ContentHash hash) const {
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(name, hash));
    unwrap(co_await store.refs->delete_ref(name));
    // An empty optional means the ref is absent, which is different from a ref that holds some
    // hash.
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash());
  }());
}

void PropStoreTester::prop_cas_create(std::string name, ContentHash hash) const {
  run_case([&]() -> awaitable<void> {
    // An expected value of nullopt means the ref must not exist yet, which holds because the case
    // has a fresh store. Only the returned flag is checked here; prop_cas_linearizability also
    // relies on the value written.
    check_that(unwrap(co_await store.refs->cas_ref(name, std::nullopt, hash)), texts::kCasCreate);
  }());
}

void PropStoreTester::prop_cas_swap(std::string name, ContentHash h1, ContentHash h2) const {
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(name, h1));
    check_that(unwrap(co_await store.refs->cas_ref(name, h1, h2)), texts::kCasSwap);
    // The flag alone would not show that h2 was written, so the ref is read back. When h1 and h2
    // are equal the case still holds, but the read cannot tell old from new.
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(h2));
  }());
}

void PropStoreTester::prop_cas_reject(std::string name, ContentHash h1, ContentHash h2, ContentHash h3) const {
  // With equal hashes the expected value would match and the swap would rightly succeed, so such
  // an input counts as holding without a run.
  if (h1 == h2) return;
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(name, h1));
    // A mismatch is a successful call that returns false; unwrap keeps it apart from a call that
    // failed.
    check_that(!unwrap(co_await store.refs->cas_ref(name, h2, h3)), texts::kCasReject);
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(h1));
  }());
}

void PropStoreTester::prop_list_refs_prefix(std::vector<std::string> heads, std::vector<std::string> tags,
                                            ContentHash hash) const {
  // Generated names may repeat, and setting a ref twice leaves one ref. Heads x, y, x must
  // therefore list as two entries, which is the size of the set, not of the vector.
  const std::set<std::string> head_set(heads.begin(), heads.end());
  const std::set<std::string> tag_set(tags.begin(), tags.end());
  run_case([&]() -> awaitable<void> {
    for (const auto& n : heads) unwrap(co_await store.refs->set_ref("refs/heads/" + n, hash));
    for (const auto& n : tags) unwrap(co_await store.refs->set_ref("refs/tags/" + n, hash));
    check_eq(unwrap(co_await store.refs->list_refs("refs/heads/")).size(), head_set.size());
    check_eq(unwrap(co_await store.refs->list_refs("refs/tags/")).size(), tag_set.size());
  }());
}

void PropStoreTester::prop_ref_independence(std::string a, std::string b, ContentHash ha, ContentHash hb) const {
  // If both names were the same, deleting a would remove b as well, and the last check could not
  // hold.
  if (a == b) return;
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(a, ha));
    unwrap(co_await store.refs->set_ref(b, hb));
    unwrap(co_await store.refs->delete_ref(a));
    check_eq(unwrap(co_await store.refs->get_ref(a)), Hash());
    check_eq(unwrap(co_await store.refs->get_ref(b)), Hash(hb));
  }());
}

void PropStoreTester::prop_ref_overwrite(std::string name, ContentHash h1, ContentHash h2) const {
  run_case([&]() -> awaitable<void> {
    unwrap(co_await store.refs->set_ref(name, h1));
    unwrap(co_await store.refs->set_ref(name, h2));
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(h2));
  }());
}

void PropStoreTester::prop_list_refs_adversarial(AdversarialRefScenario scenario, ContentHash hash) const {
  run_case([&]() -> awaitable<void> {
    const std::string& name = scenario.adversarial_name;
    unwrap(co_await store.refs->set_ref(name, hash));
    // The decoy carries the same hash as the first ref, so a wrong match shows by its name and not
    // by its value.
    unwrap(co_await store.refs->set_ref(scenario.decoy_name, hash));
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(hash),
             fmt::format(fmt::runtime(texts::kAdversarialGet), debug::quoted(name)));
    const auto listed = unwrap(co_await store.refs->list_refs(name));
    for (const auto& [entry, entry_hash] : listed) {
      if (!entry.starts_with(name))
        fail(fmt::format(fmt::runtime(texts::kAdversarialList), debug::quoted(name), debug::quoted(entry)));
    }
    // An empty listing passes the loop above, so the ref's own name must also be found. A name
    // counts as beginning with itself.
    bool found = false;
    for (const auto& [entry, entry_hash] : listed) found = found || entry == name;
    check_that(found, texts::kAdversarialFind);
  }());
}

// The swaps run one after the other in one coroutine. The second expects h1, so it succeeds only
// if it sees what the first one wrote.
void PropStoreTester::prop_cas_linearizability(std::string name, ContentHash h1, ContentHash h2) const {
  run_case([&]() -> awaitable<void> {
    check_that(unwrap(co_await store.refs->cas_ref(name, std::nullopt, h1)), texts::kFirstCas);
    check_that(unwrap(co_await store.refs->cas_ref(name, h1, h2)), texts::kSecondCas);
    check_eq(unwrap(co_await store.refs->get_ref(name)), Hash(h2));
  }());
}

}  // namespace korvane_repo::store::prop_tests
