// Copying refs, with every object they reach, from one store to another.
// Objects go first, in bounded destination transactions; a ref that
// already names another hash moves only when a conflict rule allows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "repo/documents/export.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::sync {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;

// Decides whether a destination ref holding `destination` may be moved to
// `source`. The destination store already holds the source's history.
class RefConflict {
 public:
  virtual ~RefConflict() = default;
  // True: move the ref; false: leave it; an error ends the synchronisation.
  virtual awaitable<Result<bool>> resolve(const store::ObjectStore& store, std::string name, ContentHash source,
                                          ContentHash destination) const = 0;
};

// Moves a ref only forward: when the destination commit is the source commit
// or one of its ancestors. A destination that already contains the source is
// left as it is. Diverged histories fail with Ref "cannot fast-forward
// '{branch}': destination is not an ancestor of source".
class FastForwardOnly final : public RefConflict {
 public:
  awaitable<Result<bool>> resolve(const store::ObjectStore& store, std::string name, ContentHash source,
                                  ContentHash destination) const override;
};

// A ref that sync_refs could not bring over, with the Ref error saying why.
struct RefusedRef {
  std::string name;
  error::Error error;
};

struct SyncReport {
  std::uint64_t written = 0;
  std::vector<RefusedRef> refused;
};

// Brings every source ref under `prefix` (in listing order) to the
// destination with sync_ref. A ref that fails with a Ref error is recorded as
// refused and the others still go through; any other error ends the call.
// A ref the destination lacks, when it has others, is transferred as with
// transfer_objects_since beside the nearest commit of its history the
// destination holds (a short walk), else beside the commit of the
// destination's HEAD or first branch when the source holds it.
awaitable<Result<SyncReport>> sync_refs(const store::ObjectStore& source_objects,
                                           const store::RefStore& source_refs,
                                           const store::ObjectStore& destination_objects,
                                           const store::RefStore& destination_refs, std::string prefix,
                                           const RefConflict& rule);

// One ref: created when the destination lacks it, left when equal, otherwise
// moved when `rule` allows. The move is a compare-and-swap against the value
// that was judged: a ref moved by someone else meanwhile fails with Ref.
// Objects are transferred before the ref is written or judged.
awaitable<Result<bool>> sync_ref(const store::ObjectStore& source_objects, const store::RefStore& source_refs,
                                 const store::ObjectStore& destination_objects,
                                 const store::RefStore& destination_refs, std::string name,
                                 const RefConflict& rule);

// Objects written per transaction into a store with an object limit (a
// server), by their serialised size: well under what a server lets one
// connection hold uncommitted, and small enough that the server checks and
// writes each batch while the next ones arrive.
inline constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

// Copies the objects reachable from `root` that the destination lacks; the
// search stops at objects the destination holds (their closure is held), and
// reads from the source only what is missing. They go in transactions of
// about `batch_bytes` each (by default kBatchBytes into a store with an object
// limit, one transaction into any other; none when nothing is missing),
// children before the objects that link to them, so that every committed
// batch is closed under links. An object larger than the destination's
// max_object_bytes fails before anything is written: Storage "object {hash}
// at {path} is too large to send ({n} bytes, limit {max})", the path being the
// tree entry and the element path in its document ("docs/a.xml:/r/s/text()").
// Returns how many objects were written.
awaitable<Result<std::uint64_t>> transfer_objects(const store::ObjectStore& source,
                                                  const store::ObjectStore& destination, ContentHash root,
                                                  std::optional<std::size_t> batch_bytes = std::nullopt);

// As transfer_objects, for a destination known to hold `held`, a commit the
// source holds too, and so its whole closure: each new object is walked
// beside the object in its place in `held` (read from the source), whatever
// those old objects link to is taken as held, and the destination is asked
// only about the rest.
awaitable<Result<std::uint64_t>> transfer_objects_since(const store::ObjectStore& source,
                                                        const store::ObjectStore& destination, ContentHash root,
                                                        ContentHash held,
                                                        std::optional<std::size_t> batch_bytes = std::nullopt);

// As transfer_objects, for a destination that holds no history yet: every
// object reachable from `root` is read in one subtree stream and written,
// nothing is asked of the destination. Into a store that takes everything in
// one transaction, the objects are put as the stream yields them (nothing is
// visible before the commit, so their order does not matter there). Into one
// that takes bounded batches, each batch goes as soon as its objects have
// come free (every object they link to gone before), while the stream is read
// on, when the source tells without reading that none of its objects is over
// the destination's limit; else everything is read and measured first. A
// stream that fails or lacks `root` gives way to transfer_objects (for what
// its batches did not bring), whose failure is returned.
awaitable<Result<std::uint64_t>> transfer_all_objects(const store::ObjectStore& source,
                                                      const store::ObjectStore& destination, ContentHash root,
                                                      std::optional<std::size_t> batch_bytes = std::nullopt);

// Drains a subtree stream into a map; the first error item is returned.
using export_::try_collect_stream;

}  // namespace korvane_repo::sync
