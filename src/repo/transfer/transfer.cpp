// sync::transfer_objects: what the destination lacks, found level by level,
// written children first in bounded, committed batches.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "repo/runtime/stop.hpp"
#include "repo/store/subtree_walk.hpp"
#include "repo/transfer/sync.hpp"
#include "repo/transfer/transfer_order.hpp"

namespace korvane_repo::sync {

namespace {

constexpr std::string_view kTooLarge = "object {} is too large to send ({} bytes, limit {})";
constexpr std::string_view kTooLargeAt = "object {} at {} is too large to send ({} bytes, limit {})";

// A new object's hash, with the hash of the object in its place in a commit
// the destination holds, if any.
using Placed = std::pair<ContentHash, std::optional<ContentHash>>;

// The links of `object`, each with the link in its place in `old` (an object
// of a commit the destination holds) where there is one. A commit's tree goes
// with the old commit's tree and its parents with the old commit itself;
// other links are matched after their common start and end, one for one.
void pair_links(const object::Object& object, const object::Object* old, ContentHash old_hash,
                std::vector<Placed>& out) {
  const auto* commit = object.as<object::CommitObject>();
  const auto* old_commit = old ? old->as<object::CommitObject>() : nullptr;
  if (commit) {
    out.emplace_back(commit->tree, old_commit ? std::optional(old_commit->tree) : std::nullopt);
    for (const auto& parent : commit->parents)
      out.emplace_back(parent, old_commit ? std::optional(old_hash) : std::nullopt);
    return;
  }
  std::vector<ContentHash> links;
  std::vector<ContentHash> old_links;
  store::append_links(object, links);
  if (old) store::append_links(*old, old_links);
  std::size_t front = 0;
  while (front < links.size() && front < old_links.size() && links[front] == old_links[front]) ++front;
  std::size_t back = 0;
  while (back < links.size() - front && back < old_links.size() - front &&
         links[links.size() - 1 - back] == old_links[old_links.size() - 1 - back])
    ++back;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const bool middle = i >= front && i < links.size() - back && i < old_links.size() - back;
    out.emplace_back(links[i], middle ? std::optional(old_links[i]) : std::nullopt);
  }
}

bool links_anything(const object::Object& object) {
  std::vector<ContentHash> links;
  store::append_links(object, links);
  return !links.empty();
}

// What a destination is known to hold: `held` (a commit the source holds
// too) and whatever the objects of its closure read so far link to.
class HeldObjects {
 public:
  explicit HeldObjects(std::optional<ContentHash> held) {
    if (held) known_.insert(*held);
  }
  bool contains(const ContentHash& hash) const { return known_.contains(hash); }
  const object::Object* find(const ContentHash& hash) const {
    const auto found = read_.find(hash);
    return found == read_.end() ? nullptr : &found->second;
  }
  // Reads from `source` the objects of `wanted` not read yet and learns their
  // links. Failing reads are no fault: an object not read is just not paired.
  awaitable<void> read(const store::ObjectStore& source, std::vector<ContentHash> wanted) {
    std::erase_if(wanted, [this](const ContentHash& hash) { return read_.contains(hash); });
    std::ranges::sort(wanted);
    const auto repeated = std::ranges::unique(wanted);
    wanted.erase(repeated.begin(), repeated.end());
    if (wanted.empty()) co_return;
    auto objects = co_await source.read_all(wanted);
    if (!objects) co_return;
    std::vector<ContentHash> links;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      links.clear();
      store::append_links((*objects)[i], links);
      known_.insert(links.begin(), links.end());
      read_.emplace(wanted[i], std::move((*objects)[i]));
    }
  }

 private:
  std::unordered_set<ContentHash> known_;
  export_::ObjectMap read_;
};

// The objects reachable from `root` that the destination lacks, read from the
// source. A held object's closure is held (stores keep their objects closed
// under links), so the search stops there; each level costs one contains_all
// on the destination and one read_all on the source. With `held`, each new
// object is walked beside the object in its place in that commit, and what
// those old objects link to is taken as held without asking.
awaitable<Result<TransferSet>> missing_objects(const store::ObjectStore& source,
                                               const store::ObjectStore& destination, ContentHash root,
                                               std::optional<ContentHash> held) {
  TransferSet missing;
  HeldObjects known(held);
  std::unordered_set<ContentHash> seen{root};
  std::vector<Placed> level{{root, held}};
  std::vector<Placed> links;
  while (!level.empty()) {
    std::erase_if(level, [&known](const Placed& placed) { return known.contains(placed.first); });
    if (level.empty()) break;
    std::vector<ContentHash> asked;
    for (const auto& [hash, unused] : level) asked.push_back(hash);
    auto held_now = co_await destination.contains_all(asked);
    if (!held_now) co_return std::unexpected(std::move(held_now.error()));
    std::vector<Placed> lacking;
    std::vector<ContentHash> wanted;
    for (std::size_t i = 0; i < level.size(); ++i)
      if (!(*held_now)[i]) lacking.push_back(level[i]), wanted.push_back(level[i].first);
    auto objects = co_await source.read_all(std::move(wanted));
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    // The old objects in the places of new ones that link anything.
    std::vector<ContentHash> old;
    for (std::size_t i = 0; i < lacking.size(); ++i)
      if (lacking[i].second && links_anything((*objects)[i])) old.push_back(*lacking[i].second);
    co_await known.read(source, std::move(old));
    level.clear();
    for (std::size_t i = 0; i < lacking.size(); ++i) {
      const auto& [hash, counterpart] = lacking[i];
      links.clear();
      pair_links((*objects)[i], counterpart ? known.find(*counterpart) : nullptr, counterpart.value_or(ContentHash{}),
                 links);
      for (const auto& link : links)
        if (seen.insert(link.first).second) level.push_back(link);
      missing.add(hash, std::move((*objects)[i]));
    }
  }
  co_return missing;
}

// Everything reachable from `root`, read from the source in one stream; none
// when the stream fails or lacks its root.
awaitable<std::optional<TransferSet>> all_objects(const store::ObjectStore& source, ContentHash root) {
  auto stream = source.subtree(root);
  TransferSet objects;
  while (auto item = co_await stream->next()) {
    if (!*item || !stop::check()) co_return std::nullopt;
    objects.add((*item)->first, std::move((*item)->second));
  }
  if (!objects.contains(root)) co_return std::nullopt;
  co_return objects;
}

// How `child` is named below `parent`: a tree entry's path, "/name" of an
// element, "/text()" and the like of other nodes; nothing below a commit or tag.
std::string step_name(const object::Object& parent, const ContentHash& child, const object::Object& object) {
  if (const auto* tree = parent.as<object::TreeObject>()) {
    for (const auto& entry : tree->entries)
      if (entry.document == child) return entry.path + ":";
    return {};
  }
  if (!parent.as<object::ElementObject>() && !parent.as<object::DocumentObject>()) return {};
  if (const auto* element = object.as<object::ElementObject>())
    return "/" + (element->namespace_prefix ? *element->namespace_prefix + ":" : std::string()) + element->local_name;
  switch (object.kind()) {
    case object::ObjectKind::Text: return "/text()";
    case object::ObjectKind::Comment: return "/comment()";
    case object::ObjectKind::PI: return "/processing-instruction()";
    default: return {};
  }
}

// Where `target` sits below `root` among `objects` (a tree entry's path, then
// the element path in its document: "docs/a.xml:/r/s/text()"), found by a
// breadth-first search; empty for a commit, tree or document.
std::string object_path(const TransferSet& objects, ContentHash root, ContentHash target) {
  std::unordered_map<ContentHash, ContentHash> parent_of;
  std::vector<ContentHash> level{root};
  std::vector<ContentHash> links;
  while (!level.empty() && !parent_of.contains(target) && target != root) {
    std::vector<ContentHash> next;
    for (const auto& hash : level) {
      links.clear();
      store::append_links(*objects.find(hash), links);
      for (const auto& link : links)
        if (link != root && objects.contains(link) && parent_of.emplace(link, hash).second) next.push_back(link);
    }
    level = std::move(next);
  }
  std::vector<std::string> steps;
  for (ContentHash at = target; parent_of.contains(at); at = parent_of.at(at))
    steps.push_back(step_name(*objects.find(parent_of.at(at)), at, *objects.find(at)));
  std::string path;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) path += *step;
  if (path.ends_with(':')) path.pop_back();
  return path;
}

// Storage "object {hash} at {path} is too large to send ({n} bytes, limit
// {max})" for the first object of `order` over `limit` (without "at {path}"
// when the object has none).
Result<void> check_sizes(const TransferSet& missing, ContentHash root, const std::vector<TransferSet::Position>& order,
                         const std::vector<std::size_t>& sizes, std::size_t limit) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (sizes[i] <= limit) continue;
    const ContentHash& large = missing.at(order[i]).first;
    const std::string path = object_path(missing, root, large);
    const std::string hash = large.to_prefixed();
    return std::unexpected(error::Error::storage(
        path.empty() ? fmt::format(fmt::runtime(kTooLarge), hash, sizes[i], limit)
                     : fmt::format(fmt::runtime(kTooLargeAt), hash, path, sizes[i], limit)));
  }
  return {};
}

// `order` cut into batches of at most `limit` bytes of serialised objects
// (a bigger object alone).
std::vector<std::vector<store::HashedObject>> bounded_batches(TransferSet objects,
                                                              const std::vector<TransferSet::Position>& order,
                                                              const std::vector<std::size_t>& sizes,
                                                              std::size_t limit) {
  // Where each batch ends in `order`, so each is allocated once.
  std::vector<std::size_t> ends;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && bytes > 0 && (sizes[i] > limit || bytes > limit - sizes[i])) {
      ends.push_back(i);
      bytes = 0;
    }
    bytes += sizes[i];
  }
  if (!order.empty()) ends.push_back(order.size());
  std::vector<std::vector<store::HashedObject>> batches(ends.size());
  std::size_t begin = 0;
  for (std::size_t b = 0; b < ends.size(); begin = ends[b++]) {
    batches[b].reserve(ends[b] - begin);
    for (std::size_t i = begin; i < ends[b]; ++i) batches[b].push_back(objects.take(order[i]));
  }
  return batches;
}

using Batch = std::vector<store::HashedObject>;

// Batches cut beforehand, handed out in order.
class CutBatches {
 public:
  explicit CutBatches(std::vector<Batch> batches) : batches_(std::move(batches)) {}
  // The next batch; none after the last.
  awaitable<std::optional<Batch>> next() {
    if (next_ == batches_.size()) co_return std::nullopt;
    co_return std::move(batches_[next_++]);
  }

 private:
  std::vector<Batch> batches_;
  std::size_t next_ = 0;
};

// Stream items read between two turns given to the other work of the thread
// (the puts of the batch before), so that their replies are taken up soon.
constexpr std::size_t kReadTurn = 128;

// The objects of a subtree stream, children first as they come free, cut into
// batches of at most `limit` bytes of serialised objects (a bigger object
// alone). A stream that fails, or ends without its root, ends the batches
// early, with what had come free before.
class StreamedBatches {
 public:
  StreamedBatches(std::unique_ptr<store::SubtreeStream> stream, ContentHash root, std::size_t limit)
      : stream_(std::move(stream)), root_(root), limit_(limit) {}

  // The next batch; none after the last.
  awaitable<std::optional<Batch>> next() {
    Batch batch;
    std::size_t bytes = 0;
    for (;;) {
      for (; taken_ < free_.size(); ++taken_) {
        const std::size_t size = sizes_[taken_];
        if (!batch.empty() && (size > limit_ || bytes > limit_ - size)) co_return batch;
        bytes += size;
        batch.push_back(std::move(free_[taken_]));
      }
      free_.clear();
      sizes_.clear();
      taken_ = 0;
      if (ended_) break;
      co_await read_turn();
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    if (batch.empty()) co_return std::nullopt;
    co_return batch;
  }

  // Whether the stream ended well, holding its root: then every object of
  // it went into a batch.
  bool whole() const { return ended_ && !failed_ && rooted_; }
  std::uint64_t count() const { return count_; }

 private:
  // Reads a turn of items; what comes free goes to `free_`, with its size.
  awaitable<void> read_turn() {
    for (std::size_t read = 0; read < kReadTurn && !ended_; ++read) {
      auto item = co_await stream_->next();
      if (!item) {
        ended_ = true;
        // Only links that go round keep objects of a whole stream waiting.
        if (rooted_)
          for (auto& pair : queue_.take_waiting()) free_.push_back(std::move(pair));
        break;
      }
      if (!*item || !stop::check()) {
        ended_ = failed_ = true;
        break;
      }
      rooted_ = rooted_ || (*item)->first == root_;
      queue_.add((*item)->first, std::move((*item)->second), free_);
    }
    for (std::size_t i = sizes_.size(); i < free_.size(); ++i) sizes_.push_back(free_[i].second.serialized_size());
    count_ += free_.size();
  }

  std::unique_ptr<store::SubtreeStream> stream_;
  ContentHash root_;
  std::size_t limit_;
  ChildrenFirstQueue queue_;
  Batch free_;
  std::vector<std::size_t> sizes_;
  std::size_t taken_ = 0;
  std::uint64_t count_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool rooted_ = false;
};

// A transaction of its own holding `batch`, not committed yet.
awaitable<Result<std::unique_ptr<store::Transaction>>> put_batch(std::unique_ptr<store::Transaction> tx,
                                                                 std::vector<store::HashedObject> batch) {
  if (auto put = co_await tx->put_all(std::move(batch)); !put) co_return std::unexpected(std::move(put.error()));
  co_return std::move(tx);
}

// The commit of `pending`, if any.
awaitable<Result<void>> commit_pending(store::Transaction* pending) {
  if (!pending) co_return Result<void>();
  co_return co_await pending->commit();
}

// Commits the batches `batches.next()` hands out, in order, each once the one
// before it has committed; a batch is put while the one before it commits,
// and the one after it is asked for meanwhile. The first failure is returned;
// a batch put but not committed is rolled back.
template <class Batches>
awaitable<Result<void>> write_batches(const store::ObjectStore& destination, Batches& batches) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::unique_ptr<store::Transaction> pending;
  auto batch = co_await batches.next();
  while (batch) {
    // Opened before the commit is asked for: a destination that caps the
    // transactions open at once never counts more than these two.
    auto next = co_await destination.transaction();
    if (!next) co_return std::unexpected(std::move(next.error()));
    auto [committed, put, following] = co_await (commit_pending(pending.get()) &&
                                                  put_batch(std::move(*next), std::move(*batch)) && batches.next());
    if (!committed) co_return committed;
    if (!put) co_return std::unexpected(std::move(put.error()));
    pending = std::move(*put);
    batch = std::move(following);
  }
  co_return co_await commit_pending(pending.get());
}

// Objects handed to one put_all of a transaction that takes everything.
constexpr std::size_t kPutChunk = 256;

// One transaction holding every object of `order`, put a few at a time, so
// that no second array of the whole set is made; none when there is nothing.
awaitable<Result<void>> write_whole(const store::ObjectStore& destination, TransferSet objects,
                                    const std::vector<TransferSet::Position>& order) {
  if (order.empty()) co_return Result<void>();
  auto tx = co_await destination.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  for (std::size_t begin = 0; begin < order.size(); begin += kPutChunk) {
    const std::size_t end = std::min(order.size(), begin + kPutChunk);
    std::vector<store::HashedObject> chunk;
    chunk.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) chunk.push_back(objects.take(order[i]));
    if (auto put = co_await (*tx)->put_all(std::move(chunk)); !put) co_return put;
  }
  co_return co_await (*tx)->commit();
}

// Everything reachable from `root`, put into one transaction of the
// destination as the source's stream yields it, a few objects at a time, and
// committed: the order within one transaction does not matter, and no copy of
// the whole set is kept on the way. None, with the transaction rolled back,
// when the stream fails or lacks its root.
awaitable<Result<std::optional<std::uint64_t>>> stream_whole(const store::ObjectStore& source,
                                                             const store::ObjectStore& destination,
                                                             ContentHash root) {
  auto tx = co_await destination.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  auto stream = source.subtree(root);
  std::vector<store::HashedObject> chunk;
  std::uint64_t count = 0;
  bool rooted = false;
  bool whole = true;
  while (auto item = co_await stream->next()) {
    if (!*item || !stop::check()) {
      whole = false;
      break;
    }
    rooted = rooted || (*item)->first == root;
    chunk.push_back(std::move(**item));
    ++count;
    if (chunk.size() < kPutChunk) continue;
    if (auto put = co_await (*tx)->put_all(std::exchange(chunk, {})); !put) co_return std::unexpected(put.error());
  }
  if (!whole || !rooted) {
    korvane_xml::ignore_failure(co_await (*tx)->rollback());
    co_return std::nullopt;
  }
  if (!chunk.empty())
    if (auto put = co_await (*tx)->put_all(std::move(chunk)); !put) co_return std::unexpected(put.error());
  if (auto committed = co_await (*tx)->commit(); !committed) co_return std::unexpected(committed.error());
  co_return count;
}

// Writes `objects`, those reachable from `root`, children first in batches.
awaitable<Result<std::uint64_t>> write_objects(const store::ObjectStore& destination, ContentHash root,
                                               TransferSet objects, std::optional<std::size_t> batch_bytes) {
  const std::uint64_t count = objects.size();
  const auto order = objects.children_first();
  const auto limit = destination.max_object_bytes();
  // Only a store with an object limit (a server) caps what a transaction may
  // hold; into any other the objects go unmeasured, in one transaction.
  if (!limit && !batch_bytes) {
    if (auto written = co_await write_whole(destination, std::move(objects), order); !written)
      co_return std::unexpected(std::move(written.error()));
    co_return count;
  }
  std::vector<std::size_t> sizes(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i) sizes[i] = objects.at(order[i]).second.serialized_size();
  if (limit)
    if (auto fits = check_sizes(objects, root, order, sizes, *limit); !fits) co_return std::unexpected(fits.error());
  CutBatches batches(bounded_batches(std::move(objects), order, sizes, batch_bytes.value_or(kBatchBytes)));
  if (auto written = co_await write_batches(destination, batches); !written)
    co_return std::unexpected(std::move(written.error()));
  co_return count;
}

// Whether every object of `source` is known to fit the destination's object
// limit without reading any of them.
awaitable<bool> fit_without_reading(const store::ObjectStore& source, const store::ObjectStore& destination) {
  const auto limit = destination.max_object_bytes();
  if (!limit) co_return true;
  const auto larger = co_await source.may_hold_larger_than(*limit);
  co_return larger && !*larger;
}

// Everything reachable from `root`, written in batches as the source's stream
// yields it, children first: each batch is put and committed while the
// stream is read on. A stream that fails or lacks `root` leaves what it
// brought committed and gives way to transfer_objects for the rest.
awaitable<Result<std::uint64_t>> stream_batches(const store::ObjectStore& source,
                                                const store::ObjectStore& destination, ContentHash root,
                                                std::size_t batch_bytes) {
  StreamedBatches batches(source.subtree(root), root, batch_bytes);
  if (auto written = co_await write_batches(destination, batches); !written)
    co_return std::unexpected(std::move(written.error()));
  if (batches.whole()) co_return batches.count();
  auto rest = co_await transfer_objects(source, destination, root, batch_bytes);
  if (!rest) co_return rest;
  co_return batches.count() + *rest;
}

}  // namespace

awaitable<Result<std::uint64_t>> transfer_objects(const store::ObjectStore& source,
                                                  const store::ObjectStore& destination, ContentHash root,
                                                  std::optional<std::size_t> batch_bytes) {
  auto missing = co_await missing_objects(source, destination, root, std::nullopt);
  if (!missing) co_return std::unexpected(std::move(missing.error()));
  co_return co_await write_objects(destination, root, std::move(*missing), batch_bytes);
}

awaitable<Result<std::uint64_t>> transfer_objects_since(const store::ObjectStore& source,
                                                        const store::ObjectStore& destination, ContentHash root,
                                                        ContentHash held, std::optional<std::size_t> batch_bytes) {
  auto missing = co_await missing_objects(source, destination, root, held);
  if (!missing) co_return std::unexpected(std::move(missing.error()));
  co_return co_await write_objects(destination, root, std::move(*missing), batch_bytes);
}

awaitable<Result<std::uint64_t>> transfer_all_objects(const store::ObjectStore& source,
                                                      const store::ObjectStore& destination, ContentHash root,
                                                      std::optional<std::size_t> batch_bytes) {
  if (!destination.max_object_bytes() && !batch_bytes) {
    auto streamed = co_await stream_whole(source, destination, root);
    if (!streamed) co_return std::unexpected(std::move(streamed.error()));
    if (*streamed) co_return **streamed;
    co_return co_await transfer_objects(source, destination, root, batch_bytes);
  }
  if (co_await fit_without_reading(source, destination))
    co_return co_await stream_batches(source, destination, root, batch_bytes.value_or(kBatchBytes));
  auto objects = co_await all_objects(source, root);
  // The search then finds what is missing, and reports a failure as it always has.
  if (!objects) co_return co_await transfer_objects(source, destination, root, batch_bytes);
  co_return co_await write_objects(destination, root, std::move(*objects), batch_bytes);
}

}  // namespace korvane_repo::sync
