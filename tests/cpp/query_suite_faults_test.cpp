// The query suite catches real faults: a store with one deliberate fault in
// its query, refs or writes fails the query tests that guard against it, with
// their texts, and still passes the tests the fault cannot reach. Also the
// harness's fixtures and the runner's ordering and factory failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "repo/query/tests/query_suite.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/refs.hpp"
#include "support/read_only_refs.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo;
using boost::asio::awaitable;
using error::Error;
using error::Result;
using korvane_xml::hash::ContentHash;
using object::Object;
using query::NamespaceBindings;
using query::QueryMode;
using query::QueryResult;
using store::memory::MemoryStore;
using store::tests::StoreFactory;
using store::tests::TestStore;
namespace tests = query::tests;

// What a faulty query half does with the memory store's answer.
enum class QueryFault {
  AlwaysErrors,               // every query fails with a storage error
  AlwaysZero,                 // every query answers Count 0, whatever the mode
  CountAsText,                // a Count-mode query answers Text with the count
  RootElementContext,         // relative paths start at the root element
  CompileErrorsMatchNothing,  // an expression that fails to compile matches nothing
  ReversedTexts,              // Text lists come back in reverse order
  FragmentsLoseNamespaces,    // Xml fragments carry no namespace declarations
};

// An empty answer in the shape of the mode asked for, so that a test fails over the missing error
// and not over an unexpected variant. Xml leaves the switch and takes the final return, which
// gives the function a result on every path.
QueryResult empty_of(QueryMode mode) {
  switch (mode) {
    case QueryMode::Count: return {QueryResult::Count{0}};
    case QueryMode::Text: return {QueryResult::Text{}};
    case QueryMode::Xml: break;
  }
  return {QueryResult::Xml{}};
}

// Wraps the memory store's query half and applies one fault, fixed at construction. A fault acts
// either before the inner query, by answering at once or rewriting the expression, or after it, on
// the error or in alter.
class FaultyQueries final : public query::QueryStore {
 public:
  FaultyQueries(std::shared_ptr<MemoryStore> inner, QueryFault fault) : inner_(std::move(inner)), fault_(fault) {}

  awaitable<Result<QueryResult>> query_document(ContentHash document, std::string expression, QueryMode mode,
                                                NamespaceBindings bindings) const override {
    switch (fault_) {
      // Answers without asking the inner store, so even an expression that would not compile gets
      // this error. Tests that only ask for some error therefore still pass.
      case QueryFault::AlwaysErrors: co_return std::unexpected(Error::storage("query engine offline"));
      case QueryFault::AlwaysZero: co_return QueryResult{QueryResult::Count{0}};
      case QueryFault::RootElementContext:
        if (!expression.empty() && expression[0] != '/' && expression.find('(') == std::string::npos)
          expression = "/*/" + expression;
        break;
      default: break;
    }
    auto answer = co_await inner_->query_document(document, std::move(expression), mode, std::move(bindings));
    if (!answer) {
      // Only Xml errors are turned into an empty answer. Errors for a commit hash or a missing
      // hash pass through, which is why the tests for those are expected to pass under this fault.
      if (fault_ == QueryFault::CompileErrorsMatchNothing && answer.error().kind() == error::ErrorKind::Xml)
        co_return empty_of(mode);
      co_return answer;
    }
    co_return alter(std::move(*answer));
  }

 private:
  // Each branch tests both the variant held and the fault, so at most one applies and other
  // answers come back unchanged.
  QueryResult alter(QueryResult result) const {
    // A count of 3 becomes a Text answer holding the single string 3.
    if (auto* count = std::get_if<QueryResult::Count>(&result.value); count && fault_ == QueryFault::CountAsText)
      return {QueryResult::Text{{std::to_string(count->count)}}};
    // Reversal leaves a list of one text as it was, so only queries with several results can show
    // this fault.
    if (auto* text = std::get_if<QueryResult::Text>(&result.value); text && fault_ == QueryFault::ReversedTexts)
      std::ranges::reverse(text->texts);
    if (auto* xml = std::get_if<QueryResult::Xml>(&result.value);
        xml && fault_ == QueryFault::FragmentsLoseNamespaces) {
      // Matches the default and the prefixed form together with the space in front: app:item
      // xmlns:app="urn:test:app" id="1" becomes app:item id="1". Static, so the pattern is
      // compiled once and not per answer.
      static const std::regex declaration(R"( xmlns(:\w+)?="[^"]*")");
      for (auto& fragment : xml->fragments) fragment = std::regex_replace(fragment, declaration, "");
    }
    return result;
  }

  std::shared_ptr<MemoryStore> inner_;
  QueryFault fault_;
};

// Elements changed on their way into the store.
using ElementEdit = std::function<void(object::ElementObject&)>;

class EditingTransaction final : public store::Transaction {
 public:
  EditingTransaction(std::unique_ptr<store::Transaction> inner, ElementEdit edit)
      : inner_(std::move(inner)), edit_(std::move(edit)) {}
  awaitable<Result<void>> put(ContentHash hash, Object object) override {
    if (const auto* element = object.as<object::ElementObject>()) {
      // The edit works on a copy because as yields a pointer to const; object is replaced only
      // afterwards, and element must not be read from then on.
      auto edited = *element;
      edit_(edited);
      object = Object(std::move(edited));
    }
    // The edited element is stored under the hash of the unedited one. Whatever refers to the
    // element by that hash still finds it, so the fault shows in the content alone.
    return inner_->put(hash, std::move(object));
  }
  awaitable<Result<void>> commit() override { return inner_->commit(); }
  awaitable<Result<void>> rollback() override { return inner_->rollback(); }

 private:
  std::unique_ptr<store::Transaction> inner_;
  ElementEdit edit_;
};

// Only transactions differ from the inner store. Reads are passed straight through and see the
// edit because it was made on the way in.
class EditingObjects final : public store::ObjectStore {
 public:
  EditingObjects(std::shared_ptr<MemoryStore> inner, ElementEdit edit) : inner_(std::move(inner)), edit_(std::move(edit)) {}
  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override { return inner_->get(hash); }
  awaitable<Result<bool>> contains(ContentHash hash) const override { return inner_->contains(hash); }
  awaitable<Result<std::unique_ptr<store::Transaction>>> transaction() const override {
    auto tx = co_await inner_->transaction();
    if (!tx) co_return tx;
    co_return std::make_unique<EditingTransaction>(std::move(*tx), edit_);
  }
  awaitable<Result<std::optional<store::HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override {
    return inner_->get_by_inclusive_hash(inclusive);
  }
  std::unique_ptr<store::SubtreeStream> subtree(ContentHash root) const override { return inner_->subtree(root); }

 private:
  std::shared_ptr<MemoryStore> inner_;
  ElementEdit edit_;
};

// A memory store seen through the halves the factory swaps in.
StoreFactory with(std::function<TestStore(std::shared_ptr<MemoryStore>)> assemble) {
  // Builds a new memory store on each call, so nothing written in one test can be seen by the
  // next.
  return [assemble] { return std::expected<TestStore, std::string>(assemble(std::make_shared<MemoryStore>())); };
}

StoreFactory query_fault(QueryFault fault) {
  // Objects and refs go to the plain store; the faulty query half reads from the same one, so the
  // answers differ only by the fault.
  return with([fault](auto m) { return TestStore{m, m, std::make_shared<FaultyQueries>(m, fault)}; });
}

StoreFactory element_edit(ElementEdit edit) {
  // Only the object half is swapped. The query half reads the same memory store directly and
  // therefore meets the edited elements.
  return with([edit](auto m) { return TestStore{std::make_shared<EditingObjects>(m, edit), m, m}; });
}

// Test name -> failure text of every failing test.
std::map<std::string, std::string> failures(const StoreFactory& factory) {
  std::map<std::string, std::string> out;
  const auto results = tests::run_query_tests(factory);
  // A run cut short by a factory error would leave tests out of the map, and those would look as
  // if they had passed.
  EXPECT_EQ(results.size(), tests::query_tests().size());
  for (const auto& result : results)
    if (!result.passed) out[result.name] = result.error.value_or("");
  return out;
}

// One fault and what it must and must not break; tests named in neither list are not checked.
// failing is a list of pairs and not a map, so a test may appear twice when two texts must both
// occur in its message, as test_query_child_order_preserved does.
struct FaultCase {
  std::string name;
  StoreFactory factory;
  // Tests that must fail, each with a text its failure must contain.
  std::vector<std::pair<std::string, std::string>> failing;
  // Tests the fault cannot reach: they must pass.
  std::vector<std::string> passing;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

// The passing lists matter as much as the failing ones. Under query_always_zero, for example,
// tests that expect zero matches pass because a constant 0 is right for them, while those that
// expect an error, a Text or an Xml answer fail. The texts are fragments of the suite's own
// messages, so rewording a message there means changing it here.
std::vector<FaultCase> fault_cases() {
  return {
      {"query_always_errors",
       query_fault(QueryFault::AlwaysErrors),
       {{"test_query_no_matches", "query engine offline"},
        {"test_query_malformed_xpath_no_slashes", "query engine offline"},
        {"test_query_malformed_predicate_no_at", "query engine offline"},
        {"test_query_prefix_vs_no_namespace", "query engine offline"},
        {"test_query_count", "query engine offline"}},
       {"test_query_malformed_xpath_unbalanced_bracket", "test_query_unknown_prefix_returns_zero",
        "test_query_on_commit_hash_errors", "test_query_on_missing_hash_errors", "test_query_by_tag",
        "test_resolve_full_ref_path", "test_resolve_to_tree_from_commit", "test_query_refs_empty_prefix"}},
      {"query_always_zero",
       query_fault(QueryFault::AlwaysZero),
       {{"test_query_malformed_xpath_unbalanced_bracket", "unbalanced bracket should error"},
        {"test_query_unknown_prefix_returns_zero", "unknown prefix should error at compile time"},
        {"test_query_on_commit_hash_errors", "querying a commit hash directly should error"},
        {"test_query_on_missing_hash_errors", "querying missing hash should error"},
        {"test_query_text", "expected Text"},
        {"test_query_xml", "expected Xml"},
        {"test_query_different_revisions", "expected Text results"},
        {"test_query_by_document_returns_paths", "should have results from 2 documents"}},
       {"test_query_no_matches", "test_query_malformed_xpath_no_slashes", "test_query_malformed_predicate_no_at",
        "test_query_prefix_vs_no_namespace", "test_query_by_document_skips_empty"}},
      {"count_answered_as_text",
       query_fault(QueryFault::CountAsText),
       {{"test_query_count", "expected Count"},
        {"test_query_no_matches", "expected Count"},
        {"test_query_tree_wide_count", "3 items across 2 docs"},
        {"test_query_by_document_returns_paths", "unexpected doc result: \"a.xml\""},
        {"test_query_by_document_file_filter", "expected Count"},
        {"test_query_by_document_no_filter_queries_all", "total across docs should be 3"}},
       {"test_query_text", "test_query_count_function", "test_query_different_revisions",
        "test_query_by_document_file_filter_substring", "test_query_all_refs"}},
      {"root_element_as_context",
       query_fault(QueryFault::RootElementContext),
       {{"test_query_malformed_xpath_no_slashes", "app:item from document root matches nothing"}},
       {"test_query_count", "test_query_absolute_path", "test_query_string_function"}},
      {"compile_errors_match_nothing",
       query_fault(QueryFault::CompileErrorsMatchNothing),
       {{"test_query_unknown_prefix_returns_zero", "unknown prefix should error at compile time"},
        {"test_query_malformed_xpath_unbalanced_bracket", "unbalanced bracket should error"}},
       {"test_query_on_commit_hash_errors", "test_query_on_missing_hash_errors"}},
      {"texts_reversed",
       query_fault(QueryFault::ReversedTexts),
       {{"test_query_roundtrip_fidelity", "text order must match document order"},
        {"test_query_by_document_file_filter_substring", R"(left: ["beta", "alpha"])"}},
       {"test_query_text", "test_query_string_function", "test_query_different_revisions"}},
      {"fragments_lose_namespaces",
       query_fault(QueryFault::FragmentsLoseNamespaces),
       {{"test_query_xml_preserves_namespace",
         R"(serialized XML should contain namespace URI, got: <app:item id="1")"},
        {"test_query_xml", R"(query fragment in canonical form
  left: "<app:item id=\"1\" status=\"active\">)"}},
       {"test_query_xml_preserves_attributes", "test_query_child_order_preserved"}},
      {"attributes_dropped",
       element_edit([](object::ElementObject& e) { e.attributes.clear(); }),
       {{"test_query_xml_preserves_attributes", "left: 0"},
        {"test_query_with_predicate", "left: 0"},
        {"test_query_roundtrip_fidelity", "left: []"}},
       {"test_query_count", "test_query_text_concatenation", "test_query_child_order_preserved"}},
      {"children_reversed",
       element_edit([](object::ElementObject& e) { std::ranges::reverse(e.children); }),
       {{"test_query_child_order_preserved", "children out of order: <root"},
        {"test_query_child_order_preserved", "><third/><second/><first/></root>"},
        {"test_query_roundtrip_fidelity", "text order must match document order"},
        {"test_query_last_function", R"(left: ["Alpha"])"},
        {"test_query_text_concatenation", R"(left: "!worldHello")"}},
       {"test_query_count", "test_query_deep_nesting", "test_query_mixed_content_skips_non_elements"}},
      {"ref_writes_fail",
       with([](auto m) { return TestStore{m, std::make_shared<korvane_test::ReadOnlyRefs>(m), m}; }),
       {{"test_query_by_branch", "refs are read-only"},
        {"test_query_on_commit_hash_errors", "refs are read-only"},
        {"test_resolve_element_hash_errors", "refs are read-only"},
        {"test_query_by_document_skips_empty", "refs are read-only"}},
       {"test_query_count", "test_query_nonexistent_ref", "test_resolve_head_not_set", "test_query_refs_empty_prefix",
        "test_query_roundtrip_fidelity"}},
  };
}

class QueryFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(QueryFaults, FailTheGuardingTests) {
  const auto& c = GetParam();
  const auto failed = failures(c.factory);
  for (const auto& [test, text] : c.failing) {
    const auto found = failed.find(test);
    // Recorded without ending the test, so one run reports each guard that missed the fault. The
    // continue keeps found from being dereferenced at the end iterator.
    if (found == failed.end()) {
      ADD_FAILURE() << test << " passed";
      continue;
    }
    EXPECT_NE(found->second.find(text), std::string::npos) << test << " failed with: " << found->second;
  }
  // at runs only when the expectation fails, since the message is streamed in that case alone, and
  // then the key is present. Evaluated otherwise it would throw.
  for (const auto& test : c.passing) EXPECT_FALSE(failed.contains(test)) << test << ": " << failed.at(test);
}

// gtest appends the case name to the test name, so the names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, QueryFaults, testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
