/*
 * Keeps in plain maps what a store should hold, so that a real store can be compared with it, and
 * builds the runtime a case runs on. Puts wait in a list until a commit moves them into the object
 * map and the index, or a rollback drops them. Ref changes skip that list and take effect at once.
 */
#include <fmt/format.h>

#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/prop_tests.hpp"

namespace korvane_repo::store::prop_tests {

namespace {

// Tests run on the calling thread; the pool only serves what they hand it.
constexpr std::size_t kWorkerThreads = 2;

}  // namespace

std::unique_ptr<runtime::Runtime> rt() {
  try {
    return std::make_unique<runtime::Runtime>(kWorkerThreads);
  } catch (const std::exception& e) {
    // This branch has no value to return, so fail must leave by throwing.
    tests::fail(fmt::format(fmt::runtime(tests::texts::kRuntime), e.what()));
  }
}

void StoreModel::put(ContentHash hash, Object object) { pending.emplace_back(hash, std::move(object)); }

void StoreModel::commit() {
  // exchange empties the pending list before the first object is applied and hands over its old
  // contents in put order.
  for (auto& [hash, object] : std::exchange(pending, {})) {
    // The replaced element's entry goes, as the stores drop it with the row it belongs to.
    if (const auto old = objects.find(hash); old != objects.end()) {
      if (const auto* element = old->second.as<object::ElementObject>()) {
        // The entry goes only if it still points at this hash. If elements A and B share an
        // inclusive hash and B was put later, the entry names B, and replacing A must leave it.
        const auto entry = inclusive.find(element->inclusive_hash);
        if (entry != inclusive.end() && entry->second == hash) inclusive.erase(entry);
      }
    }
    // This comes after the removal above, so an element replaced by one with the same inclusive
    // hash keeps an entry. It must also come before the object is moved from.
    if (const auto* element = object.as<object::ElementObject>())
      inclusive.insert_or_assign(element->inclusive_hash, hash);
    objects.insert_or_assign(hash, std::move(object));
  }
}

void StoreModel::rollback() { pending.clear(); }

void StoreModel::set_ref(std::string name, ContentHash hash) { refs.insert_or_assign(std::move(name), hash); }

void StoreModel::delete_ref(const std::string& name) { refs.erase(name); }

bool StoreModel::cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash new_hash) {
  const auto it = refs.find(name);
  const std::optional<ContentHash> current = it == refs.end() ? std::nullopt : std::optional(it->second);
  // Comparing optionals covers both cases: two absent values are equal, and an absent one never
  // equals a hash.
  if (current != expected) return false;
  refs.insert_or_assign(std::move(name), new_hash);
  return true;
}

std::vector<std::pair<std::string, ContentHash>> StoreModel::list_refs(const std::string& prefix) const {
  std::vector<std::pair<std::string, ContentHash>> out;
  for (const auto& [name, hash] : refs)
    if (name.starts_with(prefix)) out.emplace_back(name, hash);
  return out;
}

}  // namespace korvane_repo::store::prop_tests
