// The deterministic tests after the twenty examples: faults that need an open
// transaction, volume, near hashes or near ref names to show.
#include <fmt/format.h>

#include <algorithm>

#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

using RefList = std::vector<std::pair<std::string, ContentHash>>;

constexpr std::size_t kVolumeTransactions = 4;
constexpr std::size_t kVolumePerTransaction = 1024;
// Stays below 256, so among these objects near_hash changes a single byte. Index kNearHashes
// itself is never put, which lets check_near_hashes ask for it as an absent hash.
constexpr std::size_t kNearHashes = 32;

// A text, an element over it and a document over that, none committed.
std::vector<HashedObject> hidden_fixtures() {
  // The document links the element and the element links the text, so a walk from hidden_doc would
  // reach all three if they were visible. Only the element carries an inclusive hash, hence the
  // single index lookup in check_hidden.
  return pairs(HashedObject(fixture("hidden_text"), text("hidden")),
               HashedObject(fixture("hidden_elem"), element("root", {fixture("hidden_text")}, fixture("hidden_incl"))),
               HashedObject(fixture("hidden_doc"), document(fixture("hidden_elem"))));
}

// Nothing of hidden_fixtures() can be read: not by get, the index or a walk.
awaitable<void> check_hidden(const ObjectStore& store, std::string_view phase) {
  for (const auto& [hash, object] : hidden_fixtures())
    check_that(!unwrap(co_await store.get(hash)).has_value(), formatted(texts::kHiddenGet, phase));
  check_that(!unwrap(co_await store.get_by_inclusive_hash(fixture("hidden_incl"))).has_value(),
             formatted(texts::kHiddenIndex, phase));
  // subtree_items keeps error items where subtree_pairs would fail the test on them. A walk that
  // yields nothing passes, and so does one that yields errors alone; a single object read fails.
  const auto items = co_await subtree_items(store, fixture("hidden_doc"));
  check_that(std::none_of(items.begin(), items.end(), [](const SubtreeItem& item) { return item.has_value(); }),
             formatted(texts::kHiddenWalk, phase));
}

// Object `i` of the volume test: texts mostly, some elements and comments.
HashedObject volume_object(std::size_t i) {
  // Depends on `i` alone, so test_volume_roundtrip can build the object again to compare instead
  // of keeping thousands in memory. The element case is tested first: 33 satisfies both conditions
  // (33 % 5 = 3, 33 % 7 = 5) and becomes an element, while 5 becomes a comment.
  const ContentHash hash = fixture(fmt::format("volume_{}", i));
  if (i % 5 == 3) {
    object::ElementObject e = element(fmt::format("e{}", i), {fixture("volume_link")}, fixture(fmt::format("vi_{}", i)));
    e.attributes.push_back({.local_name = "n", .value = std::to_string(i)});
    return {hash, std::move(e)};
  }
  if (i % 7 == 5) return {hash, object::CommentObject{fmt::format("comment {}", i)}};
  // The run of 0 to 12 x's varies the length of neighbouring texts, and the number in front keeps
  // their contents distinct.
  return {hash, text(fmt::format("volume text {} {}", i, std::string(i % 13, 'x')))};
}

// Where the hashes of a family differ: in their last two bytes or their first two.
enum class End { Last, First };

// Hash `i` of a family sharing 30 of its bytes, differing at `end`.
ContentHash near_hash(std::string_view family, std::size_t i, End end) {
  // XORs the high byte of `i` into the first of the two bytes and the low byte into the second.
  // Index 0 gives the family's fixture hash unchanged, 1 alters only the second byte and 256 only
  // the first. Different indexes below 65536 therefore give different hashes within a family.
  auto bytes = fixture(family).bytes();
  const std::size_t at = end == End::Last ? 30 : 0;
  bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (i >> 8));
  bytes[at + 1] = static_cast<std::uint8_t>(bytes[at + 1] ^ (i & 0xff));
  return ContentHash(bytes);
}

std::vector<HashedObject> near_hash_objects(End end) {
  std::vector<HashedObject> out;
  for (std::size_t i = 0; i < kNearHashes; ++i)
    out.emplace_back(near_hash("near_text", i, end), text(fmt::format("near {}", i)));
  // Element `i` is paired with inclusive hash `i` of another family, so the index keys are as
  // close to one another as the object hashes, and an answer for a neighbouring key shows as the
  // wrong element.
  for (std::size_t i = 0; i < kNearHashes; ++i)
    out.emplace_back(near_hash("near_elem", i, end),
                     element(fmt::format("n{}", i), {}, near_hash("near_incl", i, end)));
  return out;
}

// Objects, index entries and a ref under hashes that differ only at `end`.
awaitable<void> check_near_hashes(const TestStore& store, End end) {
  const auto& objects = *store.objects;
  const auto near = near_hash_objects(end);
  co_await commit_all(objects, near);
  for (const auto& [hash, expected] : near)
    check_eq(unwrap(co_await objects.get(hash)), std::optional(expected), texts::kNearHashObject);
  // Runs only after the whole set is committed, so that an entry overwritten by a neighbour's
  // would be noticed.
  for (std::size_t i = 0; i < kNearHashes; ++i) {
    check_eq(co_await indexed(objects, near_hash("near_incl", i, end)), std::optional(near_hash("near_elem", i, end)),
             texts::kNearHashIndex);
  }
  // Index 32 was not put, but shares 30 bytes with 32 texts that were. A lookup that compares too
  // few bytes would return one of those, and the message then shows which object came back.
  const auto stray = unwrap(co_await objects.get(near_hash("near_text", kNearHashes, end)));
  check_that(!stray.has_value(), formatted(texts::kNearHashAbsent, stray ? proptest::show(*stray) : ""));

  const std::string ref = "refs/heads/near";
  unwrap(co_await store.refs->set_ref(ref, near_hash("near_ref", 0, end)));
  // The ref holds index 0. Index 1 differs from it only in the second varying byte and 256 only in
  // the first, so a comparison that skips either byte would accept one of these swaps. Both must
  // be refused, which also leaves the ref unchanged for the second attempt.
  for (const std::size_t other : {1, 256}) {
    check_that(!unwrap(co_await store.refs->cas_ref(ref, near_hash("near_ref", other, end), fixture("near_new"))),
               texts::kNearHashCas);
  }
}

// Puts under one hash each, earlier and later, of every kind followed by the
// next and the next followed by it: a store that reads kinds in any fixed
// order shadows some later put.
std::pair<std::vector<HashedObject>, std::vector<HashedObject>> puts_changing_kind() {
  const auto kinds = one_of_each_kind();
  std::vector<HashedObject> earlier;
  std::vector<HashedObject> later;
  const auto add = [&](std::size_t first, std::size_t second) {
    // Both positions go into the name, so the two orders of a pair of kinds get separate hashes
    // and do not overwrite each other. earlier[n] and later[n] share a hash, which
    // test_later_put_wins relies on.
    const ContentHash hash = fixture(fmt::format("later_kind_{}_{}", first, second));
    earlier.emplace_back(hash, kinds[first]);
    later.emplace_back(hash, kinds[second]);
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The modulo closes the circle: after the last kind comes the first. With eight kinds this
    // makes 16 pairs, two for each step round the circle.
    add(i, (i + 1) % kinds.size());
    add((i + 1) % kinds.size(), i);
  }
  return {std::move(earlier), std::move(later)};
}

// Listings are compared as sorted lists, so the tests do not depend on the order in which a store
// returns refs.
RefList sorted_refs(RefList refs) {
  std::sort(refs.begin(), refs.end());
  return refs;
}

// Each name set to its own fixture hash, sorted.
RefList refs_of(std::vector<std::string_view> names) {
  // The name serves as both the ref and the fixture name, matching the tests that set each ref to
  // fixture(name). A listing that pairs a name with another ref's hash therefore fails too.
  RefList out;
  for (const auto name : names) out.emplace_back(std::string(name), fixture(name));
  return sorted_refs(std::move(out));
}

// The expected listings, built outside the coroutines (g++ 12 and braced lists).
RefList left_after_prefix_delete() { return refs_of({"refs/heads/ab", "refs/heads/a/b", "refs/heads/abc"}); }
// What the prefix refs/heads/M must list: the lower-case main is left out, since prefixes are
// matched with case.
RefList upper_case_names() { return refs_of({"refs/heads/Main", "refs/heads/MAIN"}); }
RefList left_after_case_delete() { return refs_of({"refs/heads/main", "refs/heads/MAIN"}); }

}  // namespace

awaitable<void> StoreTester::test_uncommitted_puts_stay_hidden() const {
  const auto& objects = *store.objects;
  auto tx = unwrap(co_await objects.transaction());
  // Moving the objects out is harmless because hidden_fixtures() builds a new list on each call,
  // and check_hidden makes its own.
  for (auto& [hash, object] : hidden_fixtures()) unwrap(co_await tx->put(hash, std::move(object)));
  // Reads through the store and not through `tx`, while the transaction is still open. The second
  // check, after the rollback, catches puts that become visible only when the transaction ends.
  co_await check_hidden(objects, texts::kNotYetCommitted);
  unwrap(co_await tx->rollback());
  co_await check_hidden(objects, texts::kRolledBack);
}

awaitable<void> StoreTester::test_volume_roundtrip() const {
  const auto& objects = *store.objects;
  constexpr std::size_t total = kVolumeTransactions * kVolumePerTransaction;
  for (std::size_t t = 0; t < kVolumeTransactions; ++t) {
    auto tx = unwrap(co_await objects.transaction());
    // Transaction `t` takes the next 1024 indexes: for t = 1 these are 1024 to 2047. Nothing is
    // read until all four are committed, so losses caused by a later transaction show as well.
    for (std::size_t i = t * kVolumePerTransaction; i < (t + 1) * kVolumePerTransaction; ++i) {
      auto [hash, object] = volume_object(i);
      unwrap(co_await tx->put(hash, std::move(object)));
    }
    unwrap(co_await tx->commit());
  }
  for (std::size_t i = 0; i < total; ++i) {
    const auto [hash, expected] = volume_object(i);
    // Counts from one for the failure text: index 1023 belongs to transaction 1 and index 1024 to
    // transaction 2.
    const std::size_t t = i / kVolumePerTransaction + 1;
    const auto found = present(unwrap(co_await objects.get(hash)),
                               formatted(texts::kVolumeMissing, i + 1, total, t, kVolumeTransactions));
    check_eq(found, expected, formatted(texts::kVolumeChanged, i + 1, total, t, kVolumeTransactions));
  }
}

// End::Last varies the last two bytes, so the hashes share their first 30; End::First in the next
// test does the reverse.
awaitable<void> StoreTester::test_hashes_sharing_a_long_prefix() const { co_await check_near_hashes(store, End::Last); }

awaitable<void> StoreTester::test_hashes_sharing_a_long_suffix() const { co_await check_near_hashes(store, End::First); }

awaitable<void> StoreTester::test_delete_ref_keeps_longer_names() const {
  const auto& refs = *store.refs;
  for (const char* name : {"refs/heads/a", "refs/heads/ab", "refs/heads/a/b", "refs/heads/abc"})
    unwrap(co_await refs.set_ref(name, fixture(name)));
  // The deleted name is a plain prefix of ab and abc and a path parent of a/b, so deleting by
  // prefix or by directory would take one of them along.
  unwrap(co_await refs.delete_ref("refs/heads/a"));
  for (const char* name : {"refs/heads/ab", "refs/heads/a/b", "refs/heads/abc"}) {
    check_that(unwrap(co_await refs.get_ref(name)).has_value(), formatted(texts::kPrefixDeleted, "refs/heads/a", name));
  }
  // The lookups above show that the longer names survive; the listing also shows that refs/heads/a
  // itself is gone and that the hashes are unchanged.
  check_eq(sorted_refs(unwrap(co_await refs.list_refs("refs/heads/"))),
           left_after_prefix_delete(),
           formatted(texts::kPrefixListed, "refs/heads/a"));
}

awaitable<void> StoreTester::test_ref_names_differing_in_case() const {
  const auto& refs = *store.refs;
  for (const char* name : {"refs/heads/main", "refs/heads/Main", "refs/heads/MAIN"})
    unwrap(co_await refs.set_ref(name, fixture(name)));
  // Read only after all three are set. A store that folds case would keep one ref, and its single
  // hash could match only one of the three names.
  for (const char* name : {"refs/heads/main", "refs/heads/Main", "refs/heads/MAIN"})
    check_eq(unwrap(co_await refs.get_ref(name)), std::optional(fixture(name)), formatted(texts::kCaseRef, name));
  check_eq(sorted_refs(unwrap(co_await refs.list_refs("refs/heads/M"))),
           upper_case_names(),
           formatted(texts::kCaseListed, "refs/heads/M"));
  // Expects the value of refs/heads/main, which MAIN does not hold, so the swap must be refused.
  // MAIN has to keep its own hash for the last listing to match.
  check_that(!unwrap(co_await refs.cas_ref("refs/heads/MAIN", fixture("refs/heads/main"), fixture("case_new"))),
             formatted(texts::kCaseCas, "refs/heads/MAIN"));
  unwrap(co_await refs.delete_ref("refs/heads/Main"));
  check_eq(sorted_refs(unwrap(co_await refs.list_refs("refs/heads/"))),
           left_after_case_delete(),
           formatted(texts::kCaseListed, "refs/heads/"));
}

awaitable<void> StoreTester::test_rollback_undoes_index_entries() const {
  const auto& objects = *store.objects;
  const ContentHash inclusive = fixture("undo_incl");
  // First case: the inclusive hash has no entry yet, so after the rollback the index must answer
  // with nothing.
  auto rolled = unwrap(co_await objects.transaction());
  unwrap(co_await rolled->put(fixture("undo_rolled"), element("r", {}, inclusive)));
  unwrap(co_await rolled->rollback());
  check_that(!unwrap(co_await objects.get_by_inclusive_hash(inclusive)).has_value(), texts::kIndexKeptOnRollback);

  // Second case: an entry for undo_kept is committed before the rollback. Removing the rolled-back
  // entry is not enough here; the index has to answer with undo_kept again.
  co_await commit_all(objects, pairs(HashedObject(fixture("undo_kept"), element("k", {}, inclusive))));
  auto again = unwrap(co_await objects.transaction());
  unwrap(co_await again->put(fixture("undo_rolled"), element("r", {}, inclusive)));
  unwrap(co_await again->rollback());
  check_eq(co_await indexed(objects, inclusive), std::optional(fixture("undo_kept")), texts::kIndexKeptOnRollback);
}

awaitable<void> StoreTester::test_later_put_wins() const {
  const auto& objects = *store.objects;
  const ContentHash hash = fixture("later_put");
  // Three cases follow: the same hash put in two transactions, twice within one, and with a change
  // of kind between transactions. The first two keep the kind the same, so a failure there does
  // not depend on how kinds are stored.
  co_await commit_all(objects, pairs(HashedObject(hash, text("first"))));
  co_await commit_all(objects, pairs(HashedObject(hash, text("second"))));
  check_eq(unwrap(co_await objects.get(hash)), std::optional(text("second")), texts::kLaterPutIgnored);

  const ContentHash twice = fixture("later_put_twice");
  co_await commit_all(objects, pairs(HashedObject(twice, text("first")), HashedObject(twice, text("second"))));
  check_eq(unwrap(co_await objects.get(twice)), std::optional(text("second")), texts::kLaterPutInOneTransaction);

  const auto [earlier, later] = puts_changing_kind();
  co_await commit_all(objects, earlier);
  co_await commit_all(objects, later);
  // The shared position finds the earlier object for the failure text, which names the kind
  // expected and the kind it replaced.
  for (std::size_t i = 0; i < later.size(); ++i) {
    const auto& [hash, expected] = later[i];
    check_eq(unwrap(co_await objects.get(hash)), std::optional(expected),
             formatted(texts::kLaterKindIgnored, object::kind_name(expected.kind()),
                       object::kind_name(earlier[i].second.kind())));
  }
}

}  // namespace korvane_repo::store::tests
