/*
 * Turns the text naming a revision into a hash, and follows that hash through stored objects to a
 * tree or a document. resolve_revspec uses only the ref store and does not check that the object
 * exists. follow then reads objects until it reaches its goal, and read_tree loads the tree
 * itself. The resolve_to functions chain these steps and pass on the first error.
 */
#include "repo/query/revspec.hpp"

#include <unordered_set>

#include "repo/store/refs.hpp"

namespace korvane_repo::query {

namespace {

constexpr std::string_view kHeadNotSet = "HEAD not set";
constexpr std::string_view kRefNotFound = "ref not found: ";
constexpr std::string_view kCannotResolve = "cannot resolve revspec: ";
constexpr std::string_view kNonVersioning = "revspec resolved to a non-versioning object";
constexpr std::string_view kEmptyTree = "empty tree has no documents";
constexpr std::string_view kExpectedTree = "expected Tree object";
constexpr std::string_view kChainLoops = "object chain loops back on itself";

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

error::Error invalid(std::string_view text) { return error::Error::invalid_object(std::string(text)); }

// The value of a ref that must exist; `missing` is the error when it does not.
awaitable<Result<ContentHash>> required_ref(const store::RefStore& refs, std::string name, error::Error missing) {
  // Tells a failed lookup from an absent ref: the first keeps the store's error, the second gives
  // the caller's.
  auto value = co_await refs.get_ref(std::move(name));
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (!*value) co_return std::unexpected(std::move(missing));
  co_return **value;
}

// Where follow stops. A commit ends the search for a tree, but is only a step on the way to a
// document.
enum class Goal { Tree, Document };

// Follows tags (and, for a document, commits) from `hash` until the goal.
// Every hash is read at most once, so a chain that loops ends with an error.
awaitable<Result<ContentHash>> follow(const store::ObjectStore& objects, ContentHash hash, Goal goal) {
  std::unordered_set<ContentHash> visited;
  for (;;) {
    // Tag A pointing to tag B and back to A is caught at the third step, before A is read again.
    if (!visited.insert(hash).second) co_return std::unexpected(invalid(kChainLoops));
    auto found = co_await objects.get(hash);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(error::Error::not_found(hash));
    const object::Object& object = **found;
    if (const auto* tag = object.as<object::TagObject>()) {
      hash = tag->target;
    } else if (const auto* commit = object.as<object::CommitObject>()) {
      // The tree's hash is returned unread, so its existence and kind are still unchecked;
      // read_tree finds out.
      if (goal == Goal::Tree) co_return commit->tree;
      hash = commit->tree;
    } else if (const auto* tree = object.as<object::TreeObject>()) {
      if (goal == Goal::Tree) co_return hash;
      // front() needs an entry, so a tree without any is an error when a document is wanted.
      if (tree->entries.empty()) co_return std::unexpected(invalid(kEmptyTree));
      co_return tree->entries.front().document;
    } else if (object.kind() == object::ObjectKind::Document && goal == Goal::Document) {
      co_return hash;
    } else {
      co_return std::unexpected(invalid(kNonVersioning));
    }
  }
}

}  // namespace

std::optional<ContentHash> try_parse_hash(std::string_view text) {
  ContentHash::Bytes bytes;
  // Only the full length counts; a shortened hash is treated as a ref name.
  if (text.size() != 2 * bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    // Must come before the shift, as -1 would otherwise end up in the byte. For "aF" the digits
    // are 10 and 15, giving 10 * 16 + 15 = 175.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return ContentHash(bytes);
}

awaitable<Result<ContentHash>> resolve_revspec(const store::RefStore& refs, std::string revspec) {
  // Tried first, so a branch or tag whose name is a full-length hash can be reached only by its
  // refs/ name.
  if (auto hash = try_parse_hash(revspec)) co_return *hash;
  if (revspec == refs::kHead) {
    auto head = co_await refs::resolve_head(refs);
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (!*head) co_return std::unexpected(error::Error::ref(std::string(kHeadNotSet)));
    co_return **head;
  }
  // A full ref name is looked up exactly as given; if it is absent, no branch or tag of that name
  // is tried.
  if (revspec.size() > 4 && revspec.starts_with("refs/")) {
    auto missing = error::Error::ref(std::string(kRefNotFound) + revspec);
    co_return co_await required_ref(refs, revspec, std::move(missing));
  }
  auto branch = co_await refs.get_ref(refs::branch_ref(revspec));
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  // A branch hides a tag of the same name. The tag is looked up only when the branch is absent,
  // not when its lookup fails.
  if (*branch) co_return **branch;
  auto missing = error::Error::ref(std::string(kCannotResolve) + revspec);
  co_return co_await required_ref(refs, refs::tag_ref(revspec), std::move(missing));
}

// Accepts a tag, a commit or a tree; a tree gives back its own hash.
awaitable<Result<ContentHash>> follow_to_tree(const store::ObjectStore& objects, ContentHash hash) {
  co_return co_await follow(objects, hash, Goal::Tree);
}

// From a tag or commit this goes on through the tree to its first entry, whose document is
// returned without being read.
awaitable<Result<ContentHash>> follow_to_document(const store::ObjectStore& objects, ContentHash hash) {
  co_return co_await follow(objects, hash, Goal::Document);
}

// Reads exactly this hash and follows nothing, so a commit or tag here is an error.
awaitable<Result<object::TreeObject>> read_tree(const store::ObjectStore& objects, ContentHash hash) {
  auto found = co_await objects.get(hash);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::unexpected(error::Error::not_found(hash));
  const auto* tree = (*found)->as<object::TreeObject>();
  if (!tree) co_return std::unexpected(invalid(kExpectedTree));
  // Returns a copy, so the result does not depend on the object read here.
  co_return *tree;
}

awaitable<Result<std::pair<ContentHash, object::TreeObject>>> resolve_to_tree(const store::ObjectStore& objects,
                                                                              const store::RefStore& refs,
                                                                              std::string revspec) {
  auto resolved = co_await resolve_revspec(refs, std::move(revspec));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto tree_hash = co_await follow_to_tree(objects, *resolved);
  if (!tree_hash) co_return std::unexpected(std::move(tree_hash.error()));
  // After a commit this is the first read of the tree. A tree reached directly or through tags was
  // already read by follow and is read again.
  auto tree = co_await read_tree(objects, *tree_hash);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  // The hash goes along with the tree for callers that need its identity too.
  co_return std::pair{*tree_hash, std::move(*tree)};
}

awaitable<Result<ContentHash>> resolve_to_document(const store::ObjectStore& objects, const store::RefStore& refs,
                                                   std::string revspec) {
  auto resolved = co_await resolve_revspec(refs, std::move(revspec));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return co_await follow_to_document(objects, *resolved);
}

}  // namespace korvane_repo::query
