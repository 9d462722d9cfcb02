/*
 * Brings refs of a destination repository up to those of a source, sending the objects a ref needs
 * before the ref itself is moved. sync_refs lists the source's refs and runs sync_one on them in
 * turn, while sync_ref runs it for one name. sync_one reads both refs, picks the cheapest transfer
 * it can justify, asks the conflict rule about an existing ref and ends in a compare-and-swap.
 * Errors of kind Ref concern one ref and are collected in the report; other errors end the run.
 */
#include "repo/sync.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "repo/graph.hpp"
#include "repo/refs.hpp"

namespace korvane_repo::sync {

namespace {

constexpr std::string_view kSourceRefNotFound = "source ref not found: ";
constexpr std::string_view kCannotFastForward = "cannot fast-forward '{}': destination is not an ancestor of source";
constexpr std::string_view kRefMoved = "ref changed during synchronisation: ";

// Writes `source` into the destination ref if it still holds `judged`.
awaitable<Result<bool>> move_ref(const store::RefStore& refs, std::string name, std::optional<ContentHash> judged,
                                 ContentHash source) {
  // The swap compares with the value the decision was based on, so a ref that another writer moved
  // during the transfer is left as it is. An empty `judged` stands for a ref that was absent.
  auto swapped = co_await refs.cas_ref(name, judged, source);
  if (!swapped) co_return std::unexpected(std::move(swapped.error()));
  // Being of kind Ref, this error makes sync_refs list the ref as refused and go on with the next
  // one.
  if (!*swapped) co_return std::unexpected(error::Error::ref(std::string(kRefMoved) + name));
  co_return true;
}

// A branch by its own name, any other ref by its full name.
std::string_view shown_name(std::string_view ref) {
  if (ref.starts_with(refs::kHeadsPrefix)) ref.remove_prefix(refs::kHeadsPrefix.size());
  return ref;
}

// sync_ref; `fresh`: the destination holds no history yet, so the ref's
// objects are sent whole without asking it what it holds.
awaitable<Result<bool>> sync_one(const store::ObjectStore& source_objects, const store::RefStore& source_refs,
                                 const store::ObjectStore& destination_objects,
                                 const store::RefStore& destination_refs, std::string name, const RefConflict& rule,
                                 bool fresh) {
  auto source = co_await source_refs.get_ref(name);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (!*source) co_return std::unexpected(error::Error::ref(std::string(kSourceRefNotFound) + name));
  const ContentHash source_hash = **source;

  auto destination = co_await destination_refs.get_ref(name);
  if (!destination) co_return std::unexpected(std::move(destination.error()));
  // Kept from here to the final swap; reading the ref again later would let a change in between go
  // unnoticed.
  const std::optional<ContentHash> judged = *destination;
  // An absent destination ref never compares equal to a hash, so a new ref always goes on to the
  // transfer.
  if (judged == source_hash) co_return false;

  // The destination holds its commit's closure: when the source holds that
  // commit too, only what differs from it needs asking about.
  bool known = false;
  if (judged && !fresh) {
    auto held = co_await source_objects.contains(*judged);
    if (!held) co_return std::unexpected(std::move(held.error()));
    // When the source lacks the destination's commit, it can't work out the difference from it,
    // and the plain transfer below is used.
    known = *held;
  }
  Result<std::uint64_t> transferred = 0;
  if (fresh)
    transferred = co_await transfer_all_objects(source_objects, destination_objects, source_hash);
  else if (known)
    transferred = co_await transfer_objects_since(source_objects, destination_objects, source_hash, *judged);
  else
    transferred = co_await transfer_objects(source_objects, destination_objects, source_hash);
  // Stopping here leaves the ref untouched, so it is not moved to a commit whose transfer failed.
  if (!transferred) co_return std::unexpected(std::move(transferred.error()));
  if (judged) {
    // The rule reads history from the destination store, which is why it runs after the transfer:
    // the source's commits have to be there. A ref that is refused or left alone therefore still
    // leaves the sent objects behind.
    auto allowed = co_await rule.resolve(destination_objects, name, source_hash, *judged);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    // False without an error means nothing needs writing, so the ref counts neither as written nor
    // as refused.
    if (!*allowed) co_return false;
  }
  co_return co_await move_ref(destination_refs, std::move(name), judged, source_hash);
}

}  // namespace

// Has three outcomes: true when the destination is an ancestor of the source, false when the
// source is already contained in the destination's history, and a Ref error when neither reaches
// the other. For a history A, B, C, source C over destination A gives true, and source A over
// destination C gives false.
awaitable<Result<bool>> FastForwardOnly::resolve(const store::ObjectStore& store, std::string name, ContentHash source,
                                                 ContentHash destination) const {
  auto forward = co_await graph::is_ancestor(store, destination, source);
  if (!forward) co_return std::unexpected(std::move(forward.error()));
  if (*forward) co_return true;
  auto behind = co_await graph::is_ancestor(store, source, destination);
  if (!behind) co_return std::unexpected(std::move(behind.error()));
  if (*behind) co_return false;
  co_return std::unexpected(error::Error::ref(fmt::format(fmt::runtime(kCannotFastForward), shown_name(name))));
}

awaitable<Result<SyncReport>> sync_refs(const store::ObjectStore& source_objects,
                                        const store::RefStore& source_refs,
                                        const store::ObjectStore& destination_objects,
                                        const store::RefStore& destination_refs, std::string prefix,
                                        const RefConflict& rule) {
  auto listed = co_await source_refs.list_refs(std::move(prefix));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // A destination without refs holds no history yet: the first ref's objects
  // go whole, in one stream; the search for what it lacks starts after that.
  auto held = co_await destination_refs.list_refs("");
  if (!held) co_return std::unexpected(std::move(held.error()));
  bool fresh = held->empty();
  SyncReport report;
  for (auto& [name, unused_hash] : *listed) {
    // `name` is passed as a copy because the refused branch below still needs it.
    auto synced =
        co_await sync_one(source_objects, source_refs, destination_objects, destination_refs, name, rule, fresh);
    // Cleared whatever the outcome, since even a refused first ref may have sent its objects.
    fresh = false;
    if (synced) {
      if (*synced) ++report.written;
    } else if (synced.error().kind() == error::ErrorKind::Ref) {
      report.refused.push_back({std::move(name), std::move(synced.error())});
    } else {
      // The report is dropped here, but refs moved in earlier rounds stay moved.
      co_return std::unexpected(std::move(synced.error()));
    }
  }
  co_return report;
}

awaitable<Result<bool>> sync_ref(const store::ObjectStore& source_objects, const store::RefStore& source_refs,
                                 const store::ObjectStore& destination_objects,
                                 const store::RefStore& destination_refs, std::string name,
                                 const RefConflict& rule) {
  // Passing false makes the transfer ask what the destination holds, as no listing has shown it to
  // be empty.
  co_return co_await sync_one(source_objects, source_refs, destination_objects, destination_refs, std::move(name), rule,
                              false);
}

}  // namespace korvane_repo::sync
