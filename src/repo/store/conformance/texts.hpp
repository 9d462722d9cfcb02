// The failure texts of the store conformance suites, which runners report to
// users as they are.
#pragma once

#include <string_view>

namespace korvane_repo::store::tests::texts {

// Forms of a failed step.
inline constexpr std::string_view kStoreError = "store operation returned an error: {}";
inline constexpr std::string_view kAssertion = "assertion failed: {}";
inline constexpr std::string_view kNotEqual = "assertion `left == right` failed\n  left: {}\n right: {}";
inline constexpr std::string_view kEqual = "assertion `left != right` failed\n  left: {}\n right: {}";
inline constexpr std::string_view kNotEqualWith = "assertion `left == right` failed: {}\n  left: {}\n right: {}";
inline constexpr std::string_view kRuntime = "failed to build the runtime: {}";
inline constexpr std::string_view kFactoryError = "factory error: {}";
inline constexpr std::string_view kUnknownPanic = "unknown panic";
inline constexpr std::string_view kBadTimestamp = "fixture timestamp {}: {}";

// Deterministic tests.
inline constexpr std::string_view kExpectedText = "expected Text object";
inline constexpr std::string_view kObjectShouldExist = "object should exist";
inline constexpr std::string_view kDocElementText = "doc + element + text = 3 objects";
inline constexpr std::string_view kCommitChain = "commit + tree + doc + element + text = 5";
inline constexpr std::string_view kSharedElement = "shared element must appear once";
inline constexpr std::string_view kSharedText = "shared text node must appear once, not twice";
inline constexpr std::string_view kMixedContent = "doc + elem + text + comment + pi";
inline constexpr std::string_view kEmptyElement = "doc + empty element";
inline constexpr std::string_view kMissingObject = "subtree should error when a referenced object is missing";
inline constexpr std::string_view kNonexistentRoot = "subtree from nonexistent root should error";

// Object properties.
inline constexpr std::string_view kInclusiveLookup = "inclusive hash lookup should succeed";
inline constexpr std::string_view kVisibleBeforeCommit = "object should NOT be visible before commit";
inline constexpr std::string_view kVisibleAfterCommit = "object should be visible after commit";
inline constexpr std::string_view kRolledBackVisible = "rolled-back object should NOT be visible";
inline constexpr std::string_view kSurvivesRollback = "previously committed object should survive a later rollback";
inline constexpr std::string_view kSharedLeaf = "shared leaf must appear once, not twice";

// Ref properties.
inline constexpr std::string_view kCasCreate = "cas_ref create-if-absent should succeed";
inline constexpr std::string_view kCasSwap = "cas_ref swap should succeed";
inline constexpr std::string_view kCasReject = "cas_ref should reject on mismatch";
inline constexpr std::string_view kAdversarialGet = "get_ref failed for adversarial name {}";
inline constexpr std::string_view kAdversarialList =
    "list_refs({}) returned {} which doesn't start with prefix (LIKE wildcard false positive!)";
inline constexpr std::string_view kAdversarialFind = "list_refs should find the adversarial ref itself";
inline constexpr std::string_view kFirstCas = "first cas_ref (create) should succeed";
inline constexpr std::string_view kSecondCas = "second cas_ref (swap) should succeed";

// Model consistency.
inline constexpr std::string_view kCasMismatch = "cas_ref result mismatch for {}";
inline constexpr std::string_view kListMismatch = "list_refs({}) mismatch";
inline constexpr std::string_view kObjectMismatch = "object mismatch for {}";
inline constexpr std::string_view kRefMismatch = "ref mismatch for {}";
inline constexpr std::string_view kInclusiveIndexed = "inclusive hash {} should be indexed";

}  // namespace korvane_repo::store::tests::texts
