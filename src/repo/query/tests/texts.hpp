// The failure texts of the query tests, which runners report to users as they are.
#pragma once

#include <string_view>

namespace korvane_repo::query::tests::texts {

// Concerns the store under test itself rather than the answer to a query; source_of() is the step
// that needs the query half.
inline constexpr std::string_view kNoQueryStore = "the store under test offers no per-document query";

// A result of another case than the mode asked for.
inline constexpr std::string_view kExpectedCount = "expected Count";
// Default message of texts_of(); a test may pass its own, as the revision tests do with
// kExpectedTextResults.
inline constexpr std::string_view kExpectedText = "expected Text";
inline constexpr std::string_view kExpectedXml = "expected Xml";

// Paths, predicates and functions.
inline constexpr std::string_view kShouldContainElement = "should contain element";
// A substring test accepts both words: 'act' opens 'active' and follows 'in' in 'inactive'.
inline constexpr std::string_view kBothContainAct = "'active' and 'inactive' both contain 'act'";
inline constexpr std::string_view kParentIsItem = "parent is the app:item element";

// Non-matching and failing queries.
inline constexpr std::string_view kNoSlashesMatchesNothing = "app:item from document root matches nothing";
// A malformed expression must give an error, whereas the predicate of the next text is valid and
// merely selects nothing.
inline constexpr std::string_view kUnbalancedBracket = "unbalanced bracket should error";
inline constexpr std::string_view kChildPredicate = "child-element predicate matches nothing";
// A prefix without a binding is an error, not an empty result, so a forgotten binding cannot pass
// for "no matches".
inline constexpr std::string_view kUnknownPrefix = "unknown prefix should error at compile time";
// Here the prefix is bound; the element is passed over because a name in no namespace differs from
// the same local name in one.
inline constexpr std::string_view kNoNamespace = "no-ns element should not match ns query";
// The hash names an existing object of the wrong kind; in the next text it names no object.
inline constexpr std::string_view kCommitHash = "querying a commit hash directly should error";
inline constexpr std::string_view kMissingHash = "querying missing hash should error";

// Result fidelity and document shapes.
inline constexpr std::string_view kMixedContent = "should find <item> despite comment/PI siblings";
inline constexpr std::string_view kTextOrder = "text order must match document order";
inline constexpr std::string_view kNamespaceUri = "serialized XML should contain namespace URI, got: {}";
// Placeholders are filled in order: the attribute first, then the text it was looked for in.
inline constexpr std::string_view kAttributeMissing = "attribute {} missing from: {}";
inline constexpr std::string_view kChildMissing = "{} missing";
inline constexpr std::string_view kChildrenOutOfOrder = "children out of order: {}";
inline constexpr std::string_view kTextViaQuery = "text via query must match";
// The quotes belong to this text, while the argument of kUnexpectedDocResult arrives already
// passed through debug::quoted.
inline constexpr std::string_view kExportMissing = "export missing '{}'";
// After the substring checks: the whole text against the expected one.
inline constexpr std::string_view kCanonicalFragment = "query fragment in canonical form";
// Canonical form settles such things as attribute order, so only real differences fail.
inline constexpr std::string_view kCanonicalExport = "exported document in canonical form";
inline constexpr std::string_view kNotWellFormed = "{} is no well-formed XML: {}";
// Equal siblings have equal content, so counting distinct content would fall short: three equal
// items count 3, not 1.
inline constexpr std::string_view kRepeatedSiblings = "identical siblings must all be counted";
// For example, "  a  b " is reported as "a  b"; as a string result, the next case, it stays whole.
inline constexpr std::string_view kNodeTextTrimmed =
    "the text of a node loses the white space at its ends and keeps the white space inside";
inline constexpr std::string_view kStringTextKept = "a string result keeps its white space";

// Refs, revisions and resolution.
inline constexpr std::string_view kExpectedTextResults = "expected Text results";
inline constexpr std::string_view kTwoBranches = "should query 2 branches";
// Two refs on one commit give 1 result.
inline constexpr std::string_view kDeduplicate = "should deduplicate same doc_hash";
inline constexpr std::string_view kMissingRef = "should error for missing ref";
inline constexpr std::string_view kHeadNotSet = "HEAD not set should error";
inline constexpr std::string_view kExpectedDocument = "expected Document";
inline constexpr std::string_view kResolveElement = "resolving to an element should error";
inline constexpr std::string_view kEmptyPrefix = "no matching refs should return empty vec";
inline constexpr std::string_view kTreeEntries = "tree should have entries";

// Trees and per-document queries.
inline constexpr std::string_view kTreeWide = "3 items across 2 docs";
// Holds for the tree of commit_two_files; in the multi-document tree b.xml has 1 item.
inline constexpr std::string_view kFileScoped = "b.xml has 2 items";
inline constexpr std::string_view kTwoDocuments = "should have results from 2 documents";
inline constexpr std::string_view kIncludeA = "should include a.xml";
inline constexpr std::string_view kIncludeB = "should include b.xml";
inline constexpr std::string_view kUnexpectedDocResult = "unexpected doc result: {}";
inline constexpr std::string_view kOnlyB = "should only query b.xml";
// Documents without a match are left out, not listed with a count of 0.
inline constexpr std::string_view kNoMatches = "no documents should have matches";
inline constexpr std::string_view kTotalAcrossDocs = "total across docs should be 3";

}  // namespace korvane_repo::query::tests::texts
