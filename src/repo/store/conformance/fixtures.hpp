// Values and steps shared by the conformance tests: fixture hashes, small
// objects, one-transaction writes and subtree collection. Every step fails the
// test through checks.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "repo/model/object.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::tests {

// The SHA-256 digest of the name's bytes.
ContentHash fixture(std::string_view name);

Object text(std::string content);
// An element with no namespace, declarations or attributes.
object::ElementObject element(std::string local_name, std::vector<ContentHash> children, ContentHash inclusive);
// A document with an empty prologue.
Object document(ContentHash root);
// An RFC 3339 instant in UTC; the texts are the tests' own constants.
timestamp::Timestamp utc(std::string_view text);

// The pairs as a list. (g++ 12 miscompiles braced lists of pairs inside coroutines.)
template <typename... P>
std::vector<HashedObject> pairs(P... items) {
  std::vector<HashedObject> out;
  out.reserve(sizeof...(P));
  (out.push_back(HashedObject(std::move(items))), ...);
  return out;
}

// A small object of each kind, in the order of the kinds.
std::vector<Object> one_of_each_kind();

// Opens a transaction, puts every pair in order and commits.
awaitable<void> commit_all(const ObjectStore& store, std::vector<HashedObject> objects);

// The hash the inclusive-hash index answers `inclusive` with, or absent.
awaitable<std::optional<ContentHash>> indexed(const ObjectStore& store, ContentHash inclusive);

// Every pair the walk from `root` yields, in stream order; an error item fails the test.
awaitable<std::vector<HashedObject>> subtree_pairs(const ObjectStore& store, ContentHash root);
// The count check of a walk that must yield each object of `put` once: the
// walk's length against put's, with `message` when only repeats can explain a
// difference, else a message naming the objects left out or never put.
void check_walked_once(const std::vector<HashedObject>& walked, const std::vector<HashedObject>& put,
                       std::string_view message);

// Every item the walk from `root` yields, errors included.
awaitable<std::vector<SubtreeItem>> subtree_items(const ObjectStore& store, ContentHash root);

}  // namespace korvane_repo::store::tests
