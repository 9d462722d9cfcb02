/*
 * Holds back the objects put into a transaction until commit, then recomputes their hashes from
 * their content and passes on to the inner store those it lacks. Elements are hashed through the
 * XML text written from their subtree, other objects directly from their record. Reads bypass all
 * this and go straight to the inner store.
 */
#include "repo/verify.hpp"

#include <fmt/format.h>

#include "repo/hash.hpp"

namespace korvane_repo::verify {

namespace {

using error::Error;
using export_::ObjectMap;
using object::ElementObject;
using object::Object;
using store::ContentHash;

constexpr std::string_view kMismatch = "object {} does not match its content";

Result<void> mismatch(const ContentHash& hash) {
  return std::unexpected(Error::invalid_object(fmt::format(kMismatch, hash.to_prefixed())));
}

// The identity of a non-element object, computed from its content.
Result<ContentHash> identity(const Object& object) {
  return std::visit(
      [](const auto& record) -> Result<ContentHash> {
        // Elements are sorted out by the caller before this; the branch is resolved at compile
        // time, so object_id is not instantiated for them.
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, ElementObject>)
          return std::unexpected(Error::invalid_object("an element's identity comes from its text"));
        else
          return hash::object_id(record);
      },
      object.value());
}

// Objects to write element texts with: the batch first, then stored subtrees read on demand.
class Objects {
 public:
  // Both arguments are held by reference and must outlive this object.
  Objects(const ObjectMap& batch, const store::ObjectStore& stored) : batch_(batch), stored_(stored) {}

  const Object* find(const ContentHash& hash) const {
    if (const auto it = batch_.find(hash); it != batch_.end()) return &it->second;
    if (const auto it = read_.find(hash); it != read_.end()) return &it->second;
    return nullptr;
  }

  // Reads from the store the subtrees of the children the batch lacks.
  awaitable<Result<void>> complete(const ElementObject& element) {
    for (const auto& child : element.children) {
      // Also skips a child that an earlier element's check has read, so a stored subtree shared by
      // several batch elements is streamed once.
      if (find(child)) continue;
      auto stream = stored_.subtree(child);
      auto subtree = co_await export_::try_collect_stream(*stream);
      if (!subtree) co_return std::unexpected(std::move(subtree.error()));
      read_.merge(*subtree);
    }
    co_return Result<void>();
  }

 private:
  const ObjectMap& batch_;
  const store::ObjectStore& stored_;
  ObjectMap read_;
};

// Errors from reading the store or writing the text are returned as they are; only a hash that
// fails or differs becomes a mismatch.
awaitable<Result<void>> check_element(const ContentHash& hash, const ElementObject& element, Objects& objects) {
  if (auto completed = co_await objects.complete(element); !completed) co_return completed;
  const export_::ObjectLookup lookup = [&objects](const ContentHash& h) { return objects.find(h); };
  auto text = export_::build_xml_from_lookup(lookup, hash);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto hashes = hash::hash_element_xml(*text);
  // The inclusive hash is a field of the object and not the key it arrives under, so it needs its
  // own comparison.
  if (!hashes || hashes->exclusive != hash || hashes->inclusive != element.inclusive_hash) co_return mismatch(hash);
  co_return Result<void>();
}

}  // namespace

awaitable<Result<void>> check_objects(const ObjectMap& batch, const store::ObjectStore& stored) {
  // One lookup serves the whole batch, so what is read for one element stays available to the
  // later ones.
  Objects objects(batch, stored);
  for (const auto& [hash, object] : batch) {
    if (const auto* element = object.as<ElementObject>()) {
      if (auto checked = co_await check_element(hash, *element, objects); !checked) co_return checked;
      continue;
    }
    auto computed = identity(object);
    // A failure to compute the identity is reported as a mismatch too.
    if (!computed || *computed != hash) co_return mismatch(hash);
  }
  co_return Result<void>();
}

namespace {

// Buffers puts; at commit checks them and writes those the store lacks.
class VerifyingTransaction final : public store::Transaction {
 public:
  explicit VerifyingTransaction(std::shared_ptr<const store::ObjectStore> inner) : inner_(std::move(inner)) {}

  awaitable<Result<void>> put(ContentHash hash, Object object) override {
    // A later put under the same hash replaces the earlier one; nothing is checked yet.
    buffer_.insert_or_assign(hash, std::move(object));
    co_return Result<void>();
  }

  awaitable<Result<void>> commit() override {
    // Emptied before the first suspension, so each way out of commit, errors included, leaves no
    // objects behind, and a second commit without new puts succeeds with nothing to do.
    ObjectMap batch = std::exchange(buffer_, {});
    for (auto it = batch.begin(); it != batch.end();) {
      auto present = co_await inner_->contains(it->first);
      if (!present) co_return std::unexpected(std::move(present.error()));
      // Objects already stored drop out of both the check and the write: with A, B and C put and B
      // present, only A and C go on.
      it = *present ? batch.erase(it) : std::next(it);
    }
    if (batch.empty()) co_return Result<void>();
    // Runs before the inner transaction is opened, so a mismatch leaves nothing there to roll
    // back.
    if (auto checked = co_await check_objects(batch, *inner_); !checked) co_return checked;
    auto tx = co_await inner_->transaction();
    if (!tx) co_return std::unexpected(std::move(tx.error()));
    // Moves the objects out of the batch, so this has to follow the check, which still reads them.
    std::vector<HashedObject> objects(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (auto put = co_await (*tx)->put_all(std::move(objects)); !put) co_return put;
    co_return co_await (*tx)->commit();
  }

  awaitable<Result<void>> rollback() override {
    // The inner transaction exists only within commit, so dropping the buffer is all there is to
    // undo.
    buffer_.clear();
    co_return Result<void>();
  }

 private:
  std::shared_ptr<const store::ObjectStore> inner_;
  ObjectMap buffer_;
};

}  // namespace

// Objects put but not yet committed are not seen here, as they sit in their transaction's buffer.
awaitable<Result<std::optional<Object>>> VerifyingObjectStore::get(ContentHash hash) const {
  return inner_->get(hash);
}

awaitable<Result<bool>> VerifyingObjectStore::contains(ContentHash hash) const { return inner_->contains(hash); }

awaitable<Result<std::unique_ptr<store::Transaction>>> VerifyingObjectStore::transaction() const {
  // Each transaction has its own buffer and shares ownership of the inner store, so it may outlive
  // this object.
  co_return std::make_unique<VerifyingTransaction>(inner_);
}

awaitable<Result<std::optional<HashedObject>>> VerifyingObjectStore::get_by_inclusive_hash(
    ContentHash inclusive) const {
  return inner_->get_by_inclusive_hash(inclusive);
}

std::unique_ptr<store::SubtreeStream> VerifyingObjectStore::subtree(ContentHash root) const {
  return inner_->subtree(root);
}

}  // namespace korvane_repo::verify
