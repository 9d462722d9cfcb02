// The failure texts of the store conformance suites, which runners report to
// users as they are.
#pragma once

#include <string_view>

namespace korvane_repo::store::tests::texts {

// Forms of a failed step.
inline constexpr std::string_view kStoreError = "store operation returned an error: {}";
inline constexpr std::string_view kAssertion = "assertion failed: {}";
// The values go in left first, then right. The uneven indents line up the two colons, since "
// left" and " right" are both six characters wide.
inline constexpr std::string_view kNotEqual = "assertion `left == right` failed\n  left: {}\n right: {}";
// Named after what was found: this one reports two values that came out equal where they had to
// differ.
inline constexpr std::string_view kEqual = "assertion `left != right` failed\n  left: {}\n right: {}";
// Takes three values, with the message ahead of the two operands, so its argument order is not
// that of kNotEqual.
inline constexpr std::string_view kNotEqualWith = "assertion `left == right` failed: {}\n  left: {}\n right: {}";
inline constexpr std::string_view kRuntime = "failed to build the runtime: {}";
inline constexpr std::string_view kFactoryError = "factory error: {}";
// Has no placeholder because a thrown value that is neither a failure nor an exception, such as an
// int, carries no message to quote.
inline constexpr std::string_view kUnknownPanic = "unknown panic";
inline constexpr std::string_view kBadTimestamp = "fixture timestamp {}: {}";

// Deterministic tests.
inline constexpr std::string_view kExpectedText = "expected Text object";
inline constexpr std::string_view kObjectShouldExist = "object should exist";
inline constexpr std::string_view kDocElementText = "doc + element + text = 3 objects";
// Counts treat each node as a stored object of its own: a commit and its tree add two to the three
// of a small document, 2 + 3 = 5.
inline constexpr std::string_view kCommitChain = "commit + tree + doc + element + text = 5";
// Objects are keyed by hash, so one element used in two places is one object. A walk that follows
// each reference without remembering the hashes it has yielded fails here.
inline constexpr std::string_view kSharedElement = "shared element must appear once";
inline constexpr std::string_view kSharedText = "shared text node must appear once, not twice";
inline constexpr std::string_view kMixedContent = "doc + elem + text + comment + pi";
// Two objects in all: an element without content has no text object standing in for the missing
// content.
inline constexpr std::string_view kEmptyElement = "doc + empty element";
// The walk has to report the gap, because one that simply stopped would pass off a truncated
// document as a whole one.
inline constexpr std::string_view kMissingObject = "subtree should error when a referenced object is missing";
inline constexpr std::string_view kNonexistentRoot = "subtree from nonexistent root should error";

// Object properties.
inline constexpr std::string_view kInclusiveLookup = "inclusive hash lookup should succeed";
inline constexpr std::string_view kVisibleBeforeCommit = "object should NOT be visible before commit";
inline constexpr std::string_view kVisibleAfterCommit = "object should be visible after commit";
inline constexpr std::string_view kRolledBackVisible = "rolled-back object should NOT be visible";
// A rollback may discard just the puts of its own transaction, not what an earlier one committed.
inline constexpr std::string_view kSurvivesRollback = "previously committed object should survive a later rollback";
inline constexpr std::string_view kSharedLeaf = "shared leaf must appear once, not twice";

// Ref properties.
inline constexpr std::string_view kCasCreate = "cas_ref create-if-absent should succeed";
inline constexpr std::string_view kCasSwap = "cas_ref swap should succeed";
// A mismatch covers a ref holding another hash, a ref that exists where none was expected, and an
// absent ref where a hash was expected.
inline constexpr std::string_view kCasReject = "cas_ref should reject on mismatch";
inline constexpr std::string_view kAdversarialGet = "get_ref failed for adversarial name {}";
// In SQL LIKE, "_" matches any one character and "%" any run of them, so an unescaped prefix "a_"
// would also list "ab". The prefix goes in first, then the name wrongly returned.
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

// What a walk that should have yielded each of `expected` objects once found
// instead: objects left out, or objects it never should have reached.
inline constexpr std::string_view kWalkMissed = "the walk left out {} of the {} objects put: {}";
// Omissions and strays have separate texts because a total cannot tell them apart: one object
// missed and one stray leave the count unchanged.
inline constexpr std::string_view kWalkStrays = "the walk yielded objects that were never put: {}";

// Further deterministic tests, after the twenty examples.
inline constexpr std::string_view kHiddenGet = "get finds an object put in a transaction {}";
inline constexpr std::string_view kHiddenIndex = "the inclusive-hash index finds an element put in a transaction {}";
inline constexpr std::string_view kHiddenWalk = "subtree walks a document put in a transaction {}";
// Completes the texts that end in "in a transaction {}", as in "get finds an object put in a
// transaction not yet committed". kRolledBack fits the same slot, so both must read on from the
// word "transaction".
inline constexpr std::string_view kNotYetCommitted = "not yet committed";
inline constexpr std::string_view kRolledBack = "that was rolled back";
// Takes the object's number, the object total, the transaction's number and the transaction total:
// 7, 100, 2, 4 gives "object 7 of 100 (transaction 2 of 4) is missing". kVolumeChanged takes the
// same four in the same order.
inline constexpr std::string_view kVolumeMissing = "object {} of {} (transaction {} of {}) is missing";
inline constexpr std::string_view kVolumeChanged = "object {} of {} (transaction {} of {}) reads back changed";
// Sharing 30 of 32 bytes leaves two to tell the hashes apart, so a store that compares or indexes
// a shortened hash mixes these objects up.
inline constexpr std::string_view kNearHashObject = "object under a hash sharing 30 of its 32 bytes with others";
inline constexpr std::string_view kNearHashAbsent =
    "get of a hash never put, sharing 30 of its 32 bytes with stored ones, finds {}";
inline constexpr std::string_view kNearHashIndex = "inclusive hash sharing 30 of its 32 bytes with others";
// The deleted name goes in first, then the ref lost with it. Deletion is by exact name: removing
// "a" must leave "a/b" alone.
inline constexpr std::string_view kPrefixDeleted = "delete_ref(\"{}\") also deleted {}";
inline constexpr std::string_view kPrefixListed = "refs left after delete_ref(\"{}\")";
// Ref names are case-sensitive: "Main" and "main" are two refs with separate values, which a
// case-insensitive key or comparison would merge.
inline constexpr std::string_view kCaseRef = "ref {} among names differing only in case";
inline constexpr std::string_view kCaseListed = "list_refs(\"{}\") among names differing only in case";
inline constexpr std::string_view kCaseCas = "cas_ref of {} matched the value of a ref differing only in case";
inline constexpr std::string_view kIndexKeptOnRollback =
    "the inclusive-hash index still answers for an element whose put was rolled back";
// A store that inserts only when the hash is absent fails here, as a put has to replace what is
// stored.
inline constexpr std::string_view kLaterPutIgnored = "a later put under a stored hash was ignored: the later put wins";
inline constexpr std::string_view kLaterPutInOneTransaction =
    "of two puts under one hash in one transaction, the later one wins";
// The later kind goes in first: text put over an element ends in "(text after element)".
inline constexpr std::string_view kLaterKindIgnored =
    "a later put under a stored hash was ignored: the later put wins ({} after {})";
inline constexpr std::string_view kNearHashCas =
    "cas_ref matched an expected hash sharing 30 of its 32 bytes with the ref's value";
// Guards against undoing a put by deleting its hash, which would take the earlier committed object
// along with it.
inline constexpr std::string_view kKeptObject = "a committed object reads otherwise once put again in a transaction {}";
inline constexpr std::string_view kKeptIndex =
    "the inclusive-hash index lost a committed element once it was put again in a transaction {}";
// Elements with different object hashes can share an inclusive hash, while the index gives one
// answer for it, so the order of the commits decides which.
inline constexpr std::string_view kIndexKeptFirst =
    "of two elements with one inclusive hash committed one after the other, the index answers with the earlier "
    "one: the later one wins";
inline constexpr std::string_view kLargeMissing = "the {} of {} bytes is missing";
// Takes five values: what was stored, its size, the debug form's length as found and as expected,
// and the offset of the first difference. Those lengths measure the debug form, so they need not
// match the size given before them.
inline constexpr std::string_view kLargeChanged =
    "the {} of {} bytes reads back changed: its debug form is {} bytes long instead of {}, the first difference at "
    "byte {}";
inline constexpr std::string_view kLinksChanged = "the {} reads back changed";
// Takes the prefix, the number left out, the number expected and the names, so 2 of 50 missing
// refs can be told from a listing that came back empty.
inline constexpr std::string_view kListingMissed = "list_refs({}) left out {} of {} refs: {}";
inline constexpr std::string_view kListingStrays = "list_refs({}) listed refs outside the prefix: {}";
inline constexpr std::string_view kListingRepeats = "list_refs({}) listed {} more than once";
inline constexpr std::string_view kListingValue = "list_refs({}) gave {} another hash";

// Tests with two callers at once.
inline constexpr std::string_view kOpenAtOnceLost =
    "with three transactions open at once, what the {} one committed reads otherwise";
inline constexpr std::string_view kOpenAtOnceRolledBack =
    "with three transactions open at once, what the rolled-back one put is stored";
// Exactly one of the two may win, so the count reported here is 0 or 2; it follows the ref's name.
inline constexpr std::string_view kRaceWinners = "of two compare-and-swaps of {} from two threads at once, {} won";
// Catches what the count of winners cannot: a swap that reports success while the ref ends up with
// some other value.
inline constexpr std::string_view kRaceValue =
    "after two compare-and-swaps of {} from two threads at once, the ref holds another value than the winner's";

// Further properties, after the twenty-one.
inline constexpr std::string_view kLargeBeforeCommit = "object {} of an open transaction of {} puts is visible before commit";
// The object's number comes first, then the number of puts in the transaction, which shows how far
// into a large batch the rollback failed.
inline constexpr std::string_view kLargeAfterRollback = "object {} of a rolled-back transaction of {} puts is still stored";
inline constexpr std::string_view kLargeAfterCommit = "object {} of a committed transaction of {} puts";

}  // namespace korvane_repo::store::tests::texts
