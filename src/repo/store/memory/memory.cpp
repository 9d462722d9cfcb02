/*
 * Keeps objects, refs and an index from inclusive hash to object hash in shared maps behind
 * reader-writer locks. Object writes gather in a transaction's pending list, unseen by readers,
 * until commit hands the list to apply, which updates objects and index together. Ref changes skip
 * transactions and take effect at once under the ref lock. Lookups copy values out before
 * unlocking, so no caller holds a reference into a map.
 */
#include "repo/store/memory/memory.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "repo/query/document_query.hpp"
#include "repo/store/subtree_walk.hpp"

namespace korvane_repo::store::memory {

namespace {

// The lock-holding parts are plain functions so that no lock can span a co_await.

std::optional<Object> find_object(const MemoryStoreInner& inner, const ContentHash& hash) {
  std::shared_lock lock(inner.objects_lock);
  const auto it = inner.objects.find(hash);
  if (it == inner.objects.end()) return std::nullopt;
  return it->second;
}

// Takes the index lock alone and returns a copy of the hash, so a caller can go on to the object
// lock without holding both.
std::optional<ContentHash> find_indexed(const MemoryStoreInner& inner, const ContentHash& inclusive) {
  std::shared_lock lock(inner.index_lock);
  const auto it = inner.inclusive_index.find(inclusive);
  if (it == inner.inclusive_index.end()) return std::nullopt;
  return it->second;
}

// Holds both locks for the whole batch, so a reader of either map sees none of a commit or all of
// it. Entries are applied in order, which makes the later of two puts under one hash win.
void apply(MemoryStoreInner& inner, std::vector<HashedObject> entries) {
  std::unique_lock objects(inner.objects_lock);
  std::unique_lock index(inner.index_lock);
  inner.objects.reserve(inner.objects.size() + entries.size());
  for (auto& [hash, object] : entries) {
    // A replaced element's index entry goes with it, unless a later element took it over.
    if (const auto old = inner.objects.find(hash); old != inner.objects.end()) {
      if (const auto* replaced = old->second.as<object::ElementObject>()) {
        const auto entry = inner.inclusive_index.find(replaced->inclusive_hash);
        // Say elements 1 and 2 share inclusive hash X and 2 was committed later, so X points to 2.
        // Replacing 1 must then leave X alone; erasing it unchecked would hide element 2.
        if (entry != inner.inclusive_index.end() && entry->second == hash) inner.inclusive_index.erase(entry);
      }
    }
    // Comes after the erase, so that an element replaced by one with the same inclusive hash stays
    // indexed, and before the object is moved from, since the pointer refers into it.
    if (const auto* element = object.as<object::ElementObject>())
      inner.inclusive_index.insert_or_assign(element->inclusive_hash, hash);
    inner.objects.insert_or_assign(hash, std::move(object));
  }
}

}  // namespace

awaitable<Result<void>> MemoryTransaction::put(ContentHash hash, Object object) {
  pending_.emplace_back(hash, std::move(object));
  co_return Result<void>();
}

awaitable<Result<void>> MemoryTransaction::put_all(std::vector<HashedObject> objects) {
  // An empty list takes over the caller's vector whole; otherwise the new objects go behind the
  // pending ones, keeping the put order that apply relies on.
  if (pending_.empty()) {
    pending_ = std::move(objects);
  } else {
    pending_.reserve(pending_.size() + objects.size());
    std::move(objects.begin(), objects.end(), std::back_inserter(pending_));
  }
  co_return Result<void>();
}

awaitable<Result<void>> MemoryTransaction::commit() {
  // The exchange leaves the pending list empty, so a second commit applies nothing again and the
  // transaction can take further puts.
  apply(*inner_, std::exchange(pending_, {}));
  co_return Result<void>();
}

awaitable<Result<void>> MemoryTransaction::rollback() {
  // Nothing has reached the shared maps before commit, so dropping the list is the whole rollback.
  pending_.clear();
  co_return Result<void>();
}

awaitable<Result<std::optional<Object>>> MemoryStore::get(ContentHash hash) const {
  co_return find_object(*inner_, hash);
}

awaitable<Result<bool>> MemoryStore::contains(ContentHash hash) const {
  std::shared_lock lock(inner_->objects_lock);
  const bool found = inner_->objects.contains(hash);
  lock.unlock();
  co_return found;
}

awaitable<Result<bool>> MemoryStore::may_hold_larger_than(std::size_t bytes) const {
  std::shared_lock lock(inner_->objects_lock);
  // Scans until the first match. The comparison is strict: an object of exactly `bytes` does not
  // count, and an empty store gives false.
  const bool larger = std::ranges::any_of(inner_->objects,
                                          [bytes](const auto& entry) { return entry.second.serialized_size() > bytes; });
  lock.unlock();
  co_return larger;
}

awaitable<Result<std::unique_ptr<Transaction>>> MemoryStore::transaction() const {
  co_return std::make_unique<MemoryTransaction>(inner_);
}

awaitable<Result<std::optional<HashedObject>>> MemoryStore::get_by_inclusive_hash(ContentHash inclusive) const {
  // The two lookups lock one after the other, never nested, so they cannot deadlock with apply,
  // which takes the object lock first.
  const auto hash = find_indexed(*inner_, inclusive);
  if (!hash) co_return std::nullopt;
  auto object = find_object(*inner_, *hash);
  if (!object) co_return std::nullopt;
  co_return HashedObject(*hash, std::move(*object));
}

std::unique_ptr<SubtreeStream> MemoryStore::subtree(ContentHash root) const { return subtree_walk(*this, root); }

awaitable<Result<std::optional<ContentHash>>> MemoryStore::get_ref(std::string name) const {
  std::shared_lock lock(inner_->refs_lock);
  const auto it = inner_->refs.find(name);
  std::optional<ContentHash> value;
  // The hash is copied while the lock is held, because the iterator may not be used once another
  // thread can change the map.
  if (it != inner_->refs.end()) value = it->second;
  lock.unlock();
  co_return value;
}

awaitable<Result<void>> MemoryStore::set_ref(std::string name, ContentHash hash) const {
  {
    std::unique_lock lock(inner_->refs_lock);
    inner_->refs.insert_or_assign(std::move(name), hash);
  }
  co_return Result<void>();
}

awaitable<Result<void>> MemoryStore::delete_ref(std::string name) const {
  {
    std::unique_lock lock(inner_->refs_lock);
    // Erasing an absent name does nothing and still counts as success.
    inner_->refs.erase(name);
  }
  co_return Result<void>();
}

awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> MemoryStore::list_refs(std::string prefix) const {
  std::vector<std::pair<std::string, ContentHash>> out;
  {
    std::shared_lock lock(inner_->refs_lock);
    // The prefix is compared literally and by case, and an empty one lists every ref. The order is
    // that of the hash map, so callers cannot rely on it.
    for (const auto& [name, hash] : inner_->refs)
      if (name.starts_with(prefix)) out.emplace_back(name, hash);
  }
  co_return out;
}

awaitable<Result<bool>> MemoryStore::cas_ref(std::string name, std::optional<ContentHash> expected,
                                             ContentHash desired) const {
  bool swapped = false;
  {
    // One exclusive lock spans the comparison and the write; with two swaps expecting the same old
    // value and setting new ones, the second sees the first one's result and fails.
    std::unique_lock lock(inner_->refs_lock);
    const auto it = inner_->refs.find(name);
    const std::optional<ContentHash> current =
        it == inner_->refs.end() ? std::nullopt : std::optional<ContentHash>(it->second);
    // An absent ref compares as nullopt, so expecting nullopt means create if absent: it succeeds
    // on a missing name and gives false on an existing one.
    if (current == expected) {
      inner_->refs.insert_or_assign(std::move(name), desired);
      swapped = true;
    }
  }
  co_return swapped;
}

awaitable<Result<query::QueryResult>> MemoryStore::query_document(ContentHash document, std::string expression,
                                                                  query::QueryMode mode,
                                                                  query::NamespaceBindings bindings) const {
  co_return co_await query::query_document_in(*this, document, std::move(expression), mode, std::move(bindings));
}

}  // namespace korvane_repo::store::memory
