/*
 * Writes trees, commits, tags and branches through an object store and a ref store, and hands
 * queries, diffs, exports and syncs to the layers that do them. Commits and tags follow one path:
 * check the texts, hash and store the record, and only then set the ref, so the ref is not set to
 * a record that failed to be stored. Nothing is kept between calls; the stores come in by
 * reference and must outlive the awaitable. Failures travel back as Result values, and objects
 * stored before a later step failed are not removed.
 */
#include "repo/repo.hpp"

#include <fmt/format.h>

#include "repo/documents/export.hpp"
#include "repo/model/hash.hpp"
#include "repo/model/timestamp.hpp"
#include "repo/query/revspec.hpp"
#include "repo/transfer/verify.hpp"
#include "xml/utf8.hpp"

namespace korvane_repo::repo {

namespace {

// Reported when the branch no longer has the tip that the commit was built on. Calling commit()
// again reads the new tip.
constexpr std::string_view kBranchMoved = "branch '{}' moved during commit; try again";

// Why `text` cannot be stored as `field`, or nothing.
Result<void> check_text(std::string_view field, std::string_view text, bool line_breaks) {
  // Comes before the loop because decoding character by character relies on well-formed sequences.
  if (korvane_xml::utf8::validation_error(text))
    return std::unexpected(error::Error::invalid_object(fmt::format("the {} is not valid UTF-8", field)));
  // decode sets length to the bytes it used, and the loop steps by that: past U+00E9, for
  // instance, by two. An empty text never enters the loop and passes.
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = korvane_xml::utf8::decode(text, at, length);
    // Refuses characters that XML cannot hold, such as U+0000, and, where line_breaks is false,
    // line feed and carriage return too. A name with a line feed gives "the name holds U+000A,
    // which cannot be stored". A tab is an XML character and passes in each field.
    if (!korvane_xml::utf8::is_xml_char(c) || (!line_breaks && (c == '\n' || c == '\r')))
      return std::unexpected(error::Error::invalid_object(
          fmt::format("the {} holds U+{:04X}, which cannot be stored", field, static_cast<std::uint32_t>(c))));
  }
  return {};
}

}  // namespace

// Only the message may span lines. The fields are checked in the order message, name, e-mail, and
// the first one at fault is the one reported.
Result<void> check_storable(const object::Author& person, std::string_view message) {
  if (auto r = check_text("message", message, true); !r) return r;
  if (auto r = check_text("name", person.name, false); !r) return r;
  return check_text("e-mail", person.email, false);
}

}  // namespace korvane_repo::repo

namespace korvane_repo::repo::ops {

namespace {

// One transaction holding exactly this one put.
awaitable<Result<void>> store_object(const store::ObjectStore& objects, ContentHash id, object::Object object) {
  auto tx = co_await objects.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  auto put = co_await (*tx)->put(id, std::move(object));
  // Returns before commit(), so a failed put leaves its transaction uncommitted.
  if (!put) co_return put;
  co_return co_await (*tx)->commit();
}

// Hashes the record, stores it and returns its id.
template <typename Record>
awaitable<Result<ContentHash>> store_record(const store::ObjectStore& objects, Record record) {
  // The id has to be taken before the record is moved into the store call below.
  auto id = hash::object_id(record);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto stored = co_await store_object(objects, *id, object::Object(std::move(record)));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return *id;
}

// The object under `hash`, which must exist.
awaitable<Result<object::Object>> fetch(const store::ObjectStore& objects, ContentHash hash) {
  auto found = co_await objects.get(hash);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // A lookup has two layers: the outer one holds a store error, the inner one is empty when the
  // hash is unknown. The second becomes a not_found error, so callers have a single failure to
  // handle.
  if (!*found) co_return std::unexpected(error::Error::not_found(hash));
  co_return std::move(**found);
}

}  // namespace

awaitable<Result<ContentHash>> build_tree(const store::ObjectStore& objects, PathEntries entries) {
  std::vector<object::TreeEntry> tree_entries;
  tree_entries.reserve(entries.size());
  // The paths are moved out of the by-value entries. The document hashes go in as given, without a
  // lookup, so storing the documents is up to the caller.
  for (auto& [path, document] : entries) tree_entries.push_back({std::move(path), document});
  co_return co_await store_record(objects, object::TreeObject::new_(std::move(tree_entries)));
}

awaitable<Result<ContentHash>> commit(const store::ObjectStore& objects, const store::RefStore& refs,
                                      std::string branch, ContentHash tree, object::Author author,
                                      std::string message) {
  // The tip read here is both the new commit's parent and the value the branch must still have
  // when it is moved. Another writer who gets in between causes an error, not a lost commit.
  auto tip = co_await refs::get_branch(refs, branch);
  if (!tip) co_return std::unexpected(std::move(tip.error()));
  co_return co_await commit_onto(objects, refs, std::move(branch), *tip, tree, std::move(author), std::move(message));
}

// For callers that already know which tip their tree was built on. An empty tip gives a commit
// without parents.
awaitable<Result<ContentHash>> commit_onto(const store::ObjectStore& objects, const store::RefStore& refs,
                                           std::string branch, std::optional<ContentHash> tip, ContentHash tree,
                                           object::Author author, std::string message) {
  // Checked before the author and message are moved from and before anything is stored, so a
  // refused text leaves no trace.
  if (auto storable = check_storable(author, message); !storable) co_return std::unexpected(storable.error());
  object::CommitObject record{.tree = tree,
                              .author = std::move(author),
                              .timestamp = timestamp::now(),
                              .message = std::move(message)};
  if (tip) record.parents.push_back(*tip);
  auto id = co_await store_record(objects, std::move(record));
  if (!id) co_return id;
  // Moves the branch only if it still stands at tip. If two writers both start from A and the
  // first moves the branch to B, the second still expects A and is turned away.
  auto moved = co_await refs.cas_ref(refs::branch_ref(branch), tip, *id);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  // The outer Result was a store error; a false inside it means the tip did not match. The commit
  // object is already stored by now, but the branch does not point to it.
  if (!*moved) co_return std::unexpected(error::Error::ref(fmt::format(kBranchMoved, branch)));
  // HEAD receives the commit's id, not the branch name, and only after the branch has moved. An
  // error from here therefore reaches the caller with the branch already at the new commit.
  auto head = co_await refs::set_head(refs, *id);
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return id;
}

awaitable<Result<void>> create_tag(const store::ObjectStore& objects, const store::RefStore& refs, std::string name,
                                   ContentHash target, object::Author tagger, std::string message) {
  if (auto storable = check_storable(tagger, message); !storable) co_return std::unexpected(storable.error());
  // Built before the name is moved into the record.
  std::string ref = refs::tag_ref(name);
  object::TagObject record{.target = target,
                           .name = std::move(name),
                           .tagger = std::move(tagger),
                           .timestamp = timestamp::now(),
                           .message = std::move(message)};
  auto id = co_await store_record(objects, std::move(record));
  if (!id) co_return std::unexpected(std::move(id.error()));
  // The ref points at the tag object, which in turn holds the target. Unlike commit_onto(), no
  // expected old value is passed.
  co_return co_await refs.set_ref(std::move(ref), *id);
}

// Sets the ref alone: no object is written, the target is not looked up, and HEAD stays as it is.
awaitable<Result<void>> create_branch(const store::RefStore& refs, std::string name, ContentHash target) {
  co_return co_await refs.set_ref(refs::branch_ref(name), target);
}

// Removes the ref and touches neither the commits it led to nor HEAD.
awaitable<Result<void>> delete_branch(const store::RefStore& refs, std::string name) {
  co_return co_await refs.delete_ref(refs::branch_ref(name));
}

awaitable<Result<std::vector<diff::FileChange>>> diff_trees(const store::ObjectStore& objects, ContentHash a,
                                                            ContentHash b) {
  auto old_object = co_await fetch(objects, a);
  if (!old_object) co_return std::unexpected(std::move(old_object.error()));
  auto new_object = co_await fetch(objects, b);
  if (!new_object) co_return std::unexpected(std::move(new_object.error()));
  const auto* old_tree = old_object->as<object::TreeObject>();
  const auto* new_tree = new_object->as<object::TreeObject>();
  // Both hashes must name trees. A commit's hash is found by fetch() but refused here, since it is
  // not followed to its tree.
  if (!old_tree || !new_tree) co_return std::unexpected(error::Error::invalid_object("expected Tree object"));
  // The first tree is the old side and the second the new one; swapping them would reverse the
  // direction of the changes.
  co_return diff::diff_trees(*old_tree, *new_tree);
}

awaitable<Result<std::string>> export_xml(const store::ObjectStore& objects, ContentHash document) {
  // The namespace ends in an underscore because export is a C++ keyword.
  co_return co_await export_::export_xml(objects, document);
}

awaitable<Result<std::pair<ContentHash, object::TreeObject>>> resolve_to_tree(const store::ObjectStore& objects,
                                                                              const store::RefStore& refs,
                                                                              std::string revspec) {
  co_return co_await query::resolve_to_tree(objects, refs, std::move(revspec));
}

awaitable<Result<object::TreeObject>> read_tree(const store::ObjectStore& objects, ContentHash tree) {
  co_return co_await query::read_tree(objects, tree);
}

// The first pair of stores is the source and the second the destination. All are held by
// reference, as is the rule, so they have to live until the sync has finished.
awaitable<Result<sync::SyncReport>> push_refs(const store::ObjectStore& objects, const store::RefStore& refs,
                                           const store::ObjectStore& to_objects, const store::RefStore& to_refs,
                                           std::string prefix, const sync::RefConflict& rule) {
  co_return co_await sync::sync_refs(objects, refs, to_objects, to_refs, std::move(prefix), rule);
}

awaitable<Result<sync::SyncReport>> pull_refs(const store::ObjectStore& objects, const store::RefStore& refs,
                                           const store::ObjectStore& from_objects, const store::RefStore& from_refs,
                                           std::string prefix, const sync::RefConflict& rule,
                                           verify::CheckedText checked) {
  // A view over `objects`, not owning it: the caller keeps the store alive.
  const verify::VerifyingObjectStore verifying(
      std::shared_ptr<const store::ObjectStore>(std::shared_ptr<const store::ObjectStore>(), &objects),
      std::move(checked));
  // The direction is the reverse of push_refs: from the other side into ours. Objects are written
  // through the wrapper, while refs go straight to refs. The wrapper lives in this coroutine's
  // frame, so the sync has to be awaited here and not returned unawaited.
  co_return co_await sync::sync_refs(from_objects, from_refs, verifying, refs, std::move(prefix), rule);
}

}  // namespace korvane_repo::repo::ops
