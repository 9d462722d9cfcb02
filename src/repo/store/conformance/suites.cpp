/*
 * Lists the store tests and properties and turns each run into a result instead of an escaping
 * exception. Fixed tests are tables of member pointers; each one's coroutine runs to its end on a
 * new runtime. A property pairs a generator with a harness method and gets a new store from the
 * factory for each input tried. Failures become text in the result, except RunStopped, which is
 * passed on so that it ends the whole run.
 */
#include "repo/store/conformance/suites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <tuple>

#include "repo/store/conformance/checks.hpp"

namespace korvane_repo::store::tests {

namespace {

using prop_strategies::arb_adversarial_ref_scenario;
using prop_strategies::arb_branch_name;
using prop_strategies::arb_content_hash;
using prop_strategies::arb_element_object;
using prop_strategies::arb_object;
using prop_strategies::arb_object_dag;
using prop_strategies::arb_op_sequence;
using prop_strategies::arb_ref_name;
using prop_tests::PropStoreTester;
using namespace proptest;

// The reported name is the method's own name turned into a string, so renaming a method renames
// its test.
#define KORVANE_TEST(name) \
  DeterministicTest { #name, &StoreTester::name }
// The array takes its size from the list, so a new test needs one line here besides its
// declaration. A method declared in StoreTester but not listed is not run by this suite.
constexpr std::array kDeterministicTests = {
    KORVANE_TEST(test_put_and_get),
    KORVANE_TEST(test_contains_after_commit),
    KORVANE_TEST(test_rollback_discards),
    KORVANE_TEST(test_inclusive_hash_index),
    KORVANE_TEST(test_cas_ref_create_if_absent),
    KORVANE_TEST(test_cas_ref_swap),
    KORVANE_TEST(test_cas_ref_reject_mismatch),
    KORVANE_TEST(test_list_refs_with_prefix),
    KORVANE_TEST(test_delete_ref),
    KORVANE_TEST(test_roundtrip_all_object_types),
    KORVANE_TEST(test_subtree_document),
    KORVANE_TEST(test_subtree_commit),
    KORVANE_TEST(test_subtree_diamond_dag),
    KORVANE_TEST(test_subtree_tag),
    KORVANE_TEST(test_subtree_mixed_content),
    KORVANE_TEST(test_subtree_missing_object),
    KORVANE_TEST(test_subtree_empty_element),
    KORVANE_TEST(test_subtree_nonexistent_root),
    KORVANE_TEST(test_subtree_tree),
    KORVANE_TEST(test_subtree_tree_shared_elements),
    KORVANE_TEST(test_uncommitted_puts_stay_hidden),
    KORVANE_TEST(test_volume_roundtrip),
    KORVANE_TEST(test_hashes_sharing_a_long_prefix),
    KORVANE_TEST(test_delete_ref_keeps_longer_names),
    KORVANE_TEST(test_ref_names_differing_in_case),
    KORVANE_TEST(test_rollback_undoes_index_entries),
    KORVANE_TEST(test_later_put_wins),
    KORVANE_TEST(test_rollback_keeps_committed_objects),
    KORVANE_TEST(test_hashes_sharing_a_long_suffix),
    KORVANE_TEST(test_index_follows_the_later_element),
    KORVANE_TEST(test_large_contents),
    KORVANE_TEST(test_roundtrip_paths_and_repeated_links),
    KORVANE_TEST(test_list_refs_of_many_and_unusual_names),
};
// Kept in a table of its own so that a caller chooses separately whether to run the tests with two
// callers at once.
constexpr std::array kConcurrentTests = {
    KORVANE_TEST(test_transactions_open_at_once),
    KORVANE_TEST(test_cas_from_two_threads),
};
#undef KORVANE_TEST

// The most puts one case of the large-transaction property draws, and the
// share of the configured cases it draws: one in sixteen.
constexpr std::size_t kLargeTransaction = 300;
constexpr std::uint32_t kLargeTransactionShare = 16;

// One wording for both places where a store cannot be made: inside a property case and before a
// fixed test.
std::string factory_error(const std::string& text) { return fmt::format(fmt::runtime(texts::kFactoryError), text); }

// The division rounds down, and the minimum keeps at least one case: with a share of 16, 256
// configured cases give 16, 100 give 6, and 8 give 1 instead of 0. The share must not be zero.
std::uint32_t share_of(std::uint32_t configured, std::uint32_t share) { return std::max(configured / share, 1u); }

// A property over generated tuples: each case makes a store, builds the
// harness and calls `method` with the tuple's members.
template <typename... Args>
StoreProperty property(std::string_view name, void (PropStoreTester::*method)(Args...) const,
                       std::function<Gen<std::tuple<Args...>>()> generator, std::uint32_t case_share = 1) {
  // The captures are copies, because this function object is stored in the property and called
  // long after property has returned.
  auto run = [method, generator, case_share](const StoreFactory& factory, const Config& config) {
    using Input = std::tuple<Args...>;
    // The caller's configuration is shared by all properties, so the case count is changed in a
    // copy.
    Config shared = config;
    shared.cases = share_of(config.cases, case_share);
    // The callback's answer is the failure text, or nullopt when the case holds. It may capture by
    // reference because it is used within this call.
    return check<Input>(shared, generator(), [&](const Input& input) -> std::optional<std::string> {
      auto store = factory();
      // A store that cannot be made fails the case with its reason, as a broken law would.
      if (!store) return factory_error(store.error());
      const PropStoreTester tester(std::move(*store));
      try {
        // The tuple's members are passed as const references and the method takes its parameters
        // by value, so it works on copies and the input stays unchanged.
        std::apply([&](const Args&... args) { (tester.*method)(args...); }, input);
      } catch (const RunStopped&) {
        // This handler must come before the catch-all, which would otherwise record the stop as a
        // failed case.
        throw;
      } catch (...) {
        return current_failure_text();
      }
      return std::nullopt;
    });
  };
  // The share is stored as well as captured, so that StoreProperty::cases can report the number of
  // cases that run really asks for.
  return {.name = name, .run = std::move(run), .case_share = case_share};
}

// property takes tuples only, so a lone generated value is wrapped in a tuple of one.
template <typename T>
Gen<std::tuple<T>> single(Gen<T> gen) {
  return gen.map([](T value) { return std::tuple<T>(std::move(value)); });
}

std::vector<StoreProperty> make_properties() {
  // The object generator yields one pair, while the methods take hash and object as two
  // parameters, so the pair is unpacked into a tuple.
  const auto pair_of_object = [] {
    return arb_object().map(
        [](HashedObject p) { return std::tuple<ContentHash, Object>(p.first, std::move(p.second)); });
  };
  // hash and name hold generator functions, not generated values; each call makes a new generator.
  // The lambdas below capture them by copy since they outlive this function.
  const auto hash = arb_content_hash;
  const auto name = arb_ref_name;
  const auto branch_names = [](std::size_t min, std::size_t max) { return vector_of(arb_branch_name(), min, max); };
  return {
      property("prop_object_roundtrip", &PropStoreTester::prop_object_roundtrip, {pair_of_object}),
      property("prop_idempotent_put", &PropStoreTester::prop_idempotent_put, {pair_of_object}),
      property("prop_contains_after_commit", &PropStoreTester::prop_contains_after_commit, {pair_of_object}),
      property("prop_rollback_isolation", &PropStoreTester::prop_rollback_isolation, {pair_of_object}),
      property("prop_inclusive_hash_index", &PropStoreTester::prop_inclusive_hash_index,
               {[=] { return tuple_of(hash(), arb_element_object()); }}),
      property("prop_get_nonexistent", &PropStoreTester::prop_get_nonexistent, {[=] { return single(hash()); }}),
      property("prop_transaction_atomicity", &PropStoreTester::prop_transaction_atomicity,
               {[] { return single(vector_of(arb_object(), 2, 8)); }}),
      property("prop_subtree_completeness", &PropStoreTester::prop_subtree_completeness, {[] {
                 // The first member holds the objects and the second the hash of the root from
                 // which the walk starts.
                 return arb_object_dag().map([](auto dag) {
                   return std::tuple<std::vector<HashedObject>, ContentHash>(std::move(dag.first), dag.second);
                 });
               }}),
      property("prop_subtree_deduplication", &PropStoreTester::prop_subtree_deduplication,
               {[] { return single(pattern("[a-zA-Z0-9]{1,20}")); }}),
      property("prop_subtree_missing_object", &PropStoreTester::prop_subtree_missing_object,
               {[=] { return single(hash()); }}),
      property("prop_ref_roundtrip", &PropStoreTester::prop_ref_roundtrip, {[=] { return tuple_of(name(), hash()); }}),
      property("prop_ref_delete", &PropStoreTester::prop_ref_delete, {[=] { return tuple_of(name(), hash()); }}),
      property("prop_cas_create", &PropStoreTester::prop_cas_create, {[=] { return tuple_of(name(), hash()); }}),
      property("prop_cas_swap", &PropStoreTester::prop_cas_swap, {[=] { return tuple_of(name(), hash(), hash()); }}),
      property("prop_cas_reject", &PropStoreTester::prop_cas_reject,
               {[=] { return tuple_of(name(), hash(), hash(), hash()); }}),
      property("prop_list_refs_prefix", &PropStoreTester::prop_list_refs_prefix,
               {[=] { return tuple_of(branch_names(2, 4), branch_names(1, 3), hash()); }}),
      property("prop_ref_independence", &PropStoreTester::prop_ref_independence,
               {[=] { return tuple_of(name(), name(), hash(), hash()); }}),
      property("prop_ref_overwrite", &PropStoreTester::prop_ref_overwrite,
               {[=] { return tuple_of(name(), hash(), hash()); }}),
      property("prop_list_refs_adversarial", &PropStoreTester::prop_list_refs_adversarial,
               {[=] { return tuple_of(arb_adversarial_ref_scenario(), hash()); }}),
      property("prop_cas_linearizability", &PropStoreTester::prop_cas_linearizability,
               {[=] { return tuple_of(name(), hash(), hash()); }}),
      property("prop_model_consistency", &PropStoreTester::prop_model_consistency,
               {[] { return single(arb_op_sequence()); }}),
      property("prop_large_transaction_atomicity", &PropStoreTester::prop_large_transaction_atomicity,
               {[] { return single(vector_of(arb_object(), 2, kLargeTransaction)); }}, kLargeTransactionShare),
  };
}

}  // namespace

// Rethrows the exception being handled in order to learn its type, so it may only be called from
// inside a catch block; elsewhere the bare throw would end the program. Anything not derived from
// std::exception gets a fixed text.
std::string current_failure_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(texts::kUnknownPanic);
  }
}

std::span<const DeterministicTest> deterministic_tests() { return kDeterministicTests; }

// The runtime is built inside the try, so failing to build one is reported as this test's failure.
// It is also destroyed before the result is returned.
TestResult run_body(std::string_view name, awaitable<void> body) {
  TestResult result{.name = std::string(name)};
  try {
    auto runtime = prop_tests::rt();
    runtime->block_on_here(std::move(body));
    // Reached only when the body ran to its end without throwing.
    result.passed = true;
  } catch (const RunStopped&) {
    throw;
  } catch (...) {
    result.error = current_failure_text();
  }
  return result;
}

// The coroutine refers to the tester and does not own it, so the tester must live until run_body
// returns, which is after the body has ended.
TestResult run_test(const StoreTester& tester, const DeterministicTest& test) {
  return run_body(test.name, (tester.*test.run)());
}

// For a test whose store could not be made: it still gets a result under its own name, so it does
// not drop out of the report.
TestResult factory_failure(std::string_view name, const std::string& text) {
  return {.name = std::string(name), .passed = false, .error = factory_error(text)};
}

std::vector<TestResult> run_deterministic_tests(const StoreFactory& factory) {
  return run_each<StoreTester>(deterministic_tests(), factory);
}

std::span<const DeterministicTest> concurrent_tests() { return kConcurrentTests; }

std::vector<TestResult> run_concurrent_tests(const StoreFactory& factory) {
  return run_each<StoreTester>(concurrent_tests(), factory);
}

// Uses the same rounding as the run itself, so the reported count agrees with the configured one:
// 100 cases at a share of 16 are reported as 6.
std::uint32_t StoreProperty::cases(std::uint32_t configured) const { return share_of(configured, case_share); }

std::span<const StoreProperty> store_properties() {
  // Built on the first call and kept until the program ends, so the returned span stays valid. The
  // language makes this initialisation happen once even when threads call at the same time.
  static const std::vector<StoreProperty> properties = make_properties();
  return properties;
}

std::vector<PropertyResult> run_property_tests(const StoreFactory& factory, const Config& config) {
  std::vector<PropertyResult> out;
  // A property that fails is recorded like one that holds, and the loop goes on to the next.
  for (const auto& p : store_properties())
    out.push_back({std::string(p.name), p.run(factory, config), p.cases(config.cases)});
  return out;
}

}  // namespace korvane_repo::store::tests
