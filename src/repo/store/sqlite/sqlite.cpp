#include "repo/store/sqlite/sqlite.hpp"

#include <algorithm>
#include <deque>
#include <span>
#include <utility>

#include "repo/query/document_query.hpp"
#include "repo/store/sqlite/row_ids.hpp"
#include "repo/store/sqlite/schema.hpp"
#include "repo/store/sqlite/shared_connection.hpp"
#include "repo/store/sqlite/texts.hpp"
#include "repo/store/subtree_walk.hpp"
#include "repo/store/sqlite/walk_rows.hpp"
#include "repo/runtime/work_pool.hpp"

namespace korvane_repo::store::sqlite {

namespace {

// The object's JSON form, written into `scratch`, whose capacity is kept
// between objects. A long child list gets its room first: grown by doubling,
// the buffer would hold it twice for a moment.
void encode(const Object& object, std::string& scratch) {
  scratch.clear();
  if (const auto* element = object.as<object::ElementObject>()) {
    const std::size_t reference = ContentHash().to_prefixed().size() + 3;  // quoted, then a comma
    scratch.reserve(element->children.size() * reference + 4096);
  }
  object.serialize(scratch);
}

// The object stored under `hash`, decoded where SQLite holds its data, or
// none; found through `ids` when they hold it.
Result<std::optional<Object>> find_stored(Connection& conn, const ContentHash& hash, const RowIds& ids = {}) {
  Result<std::optional<Object>> object = std::nullopt;
  auto found = ids.read(conn, hash, [&object](std::string_view data) {
    auto decoded = decode_row(data);
    if (decoded)
      object = std::move(*decoded);
    else
      object = std::unexpected(std::move(decoded.error()));
  });
  if (!found) return std::unexpected(std::move(found.error()));
  return object;
}

// find_stored; NotFound when none is stored.
Result<Object> read_stored(Connection& conn, const ContentHash& hash, const RowIds& ids = {}) {
  auto object = find_stored(conn, hash, ids);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return std::unexpected(error::Error::not_found(hash));
  return std::move(**object);
}

std::optional<ContentHash> inclusive_hash(const Object& object) {
  if (const auto* element = object.as<object::ElementObject>()) return element->inclusive_hash;
  return std::nullopt;
}

// Objects read per read transaction of a walk.
constexpr std::size_t kWalkBatch = 1024;
// Objects a walk knows ahead that are read and decoded together, at most.
constexpr std::size_t kAheadBatch = 4096;

// The subtree walk over one connection: objects are read ahead in batches,
// each batch in one read transaction, so that a walk takes the file's lock
// once per batch rather than once per object. Items and their order are those
// of subtree_walk.
class SqliteSubtreeWalk final : public SubtreeStream {
 public:
  SqliteSubtreeWalk(std::shared_ptr<SharedConnection> shared, ContentHash root)
      : shared_(std::move(shared)), order_(root) {}

  awaitable<std::optional<SubtreeItem>> next() override {
    if (ready_.empty()) fetch();
    if (ready_.empty()) co_return std::nullopt;
    SubtreeItem item = std::move(ready_.front());
    ready_.pop_front();
    co_return item;
  }

 private:
  void fetch() {
    auto read = shared_->with([this](Connection& conn) -> Result<void> {
      auto tx = TransactionGuard::begin(conn, texts::kBeginDeferred);
      if (!tx) return std::unexpected(tx.error());
      std::size_t read = 0;
      for (; ready_.size() < kWalkBatch; ++read) {
        const auto hash = order_.next_hash();
        if (!hash) {
          ids_.end();
          break;
        }
        auto object = read_stored(conn, *hash, ids_);
        if (!object) return std::unexpected(std::move(object.error()));
        order_.push_links(*object);
        ready_.emplace_back(std::in_place, *hash, std::move(*object));
      }
      ids_.count_read(conn, read);
      return tx->commit();
    });
    if (read) return;
    order_.stop();  // the error item ends the stream
    ready_.emplace_back(std::unexpect, std::move(read.error()));
  }

  std::shared_ptr<SharedConnection> shared_;
  WalkOrder order_;
  std::deque<SubtreeItem> ready_;
  RowIds ids_;
};

}  // namespace

bool ran_out_of_memory(const error::Error& error) {
  return error.kind() == error::ErrorKind::Storage && error.message() == texts::kOutOfMemory;
}

// ---- SqliteTransaction

// From this size on, an encoded row moves into the buffer instead of being copied.
constexpr std::size_t kHandOverRow = 1 << 20;
// Rows held in memory (data and bookkeeping) before they are set aside.
constexpr std::size_t kSpillBytes = 16 << 20;

// Objects in one put_all from which their rows are encoded on the pool's
// threads, and how many are encoded together at most.
constexpr std::size_t kSharedEncoding = 64;
constexpr std::size_t kEncodedTogether = 1024;

namespace {

// The row just encoded into `scratch`: a large one is handed over rather
// than held twice, a small one copied at its size.
std::string row_from(std::string& scratch) {
  return scratch.size() >= kHandOverRow ? std::exchange(scratch, std::string()) : scratch;
}

// The rows of `count` objects, object_at(i) each, encoded on the pool's
// threads, each part with a scratch of its own.
template <typename ObjectAt>
std::vector<std::string> encode_all(std::size_t count, const ObjectAt& object_at) {
  std::vector<std::string> rows(count);
  work::Pool& pool = work::Pool::shared();
  const std::size_t parts = pool.parts_for(count);
  pool.run(parts, [&](std::size_t part) {
    std::string scratch;
    for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
      encode(object_at(i).second, scratch);
      rows[i] = row_from(scratch);
    }
  });
  return rows;
}

}  // namespace

void SqliteTransaction::buffer(const ContentHash& hash, const Object& object) {
  encode(object, scratch_);
  keep(hash, row_from(scratch_), inclusive_hash(object));
}

void SqliteTransaction::keep(const ContentHash& hash, std::string row, std::optional<ContentHash> inclusive) {
  const auto [it, fresh] = buffered_.try_emplace(hash, pending_.size());
  if (fresh) {
    pending_.push_back(PendingRow{hash, std::move(row), inclusive});
    pending_bytes_ += pending_.back().data.size() + sizeof(PendingRow) + 2 * sizeof(std::pair<ContentHash, std::size_t>);
    if (pending_bytes_ >= kSpillBytes) set_aside();
    return;
  }
  PendingRow& kept = pending_[it->second];
  if (kept.data != row) kept.data = std::move(row);
  kept.inclusive_hash = inclusive;
}

// A later put of a hash set aside makes a row of its own, written after it.
void SqliteTransaction::set_aside() {
  order_by_hash(pending_);
  if (!spill_error_)
    if (auto appended = spilled_.append(pending_); !appended) spill_error_ = std::move(appended.error());
  pending_ = {};
  buffered_ = {};
  pending_bytes_ = 0;
}

awaitable<Result<void>> SqliteTransaction::put(ContentHash hash, Object object) {
  buffer(hash, object);
  co_return Result<void>();
}

// Room for `more` rows, grown at least twofold: a transaction filled a few
// hundred objects at a time must not move or rehash every row it holds each time.
void SqliteTransaction::make_room(std::size_t more) {
  const std::size_t rows = pending_.size() + more;
  if (rows > pending_.capacity()) pending_.reserve(std::max(rows, 2 * pending_.capacity()));
  const std::size_t keys = buffered_.size() + more;
  if (keys > buffered_.bucket_count() * buffered_.max_load_factor())
    buffered_.reserve(std::max(keys, 2 * buffered_.size()));
}

template <typename ObjectAt, typename Done>
void SqliteTransaction::buffer_all(std::size_t count, const ObjectAt& object_at, const Done& done) {
  make_room(count);
  if (count < kSharedEncoding) {
    for (std::size_t i = 0; i < count; ++i) {
      buffer(object_at(i).first, object_at(i).second);
      done(i);
    }
    return;
  }
  for (std::size_t from = 0; from < count; from += kEncodedTogether) {
    const std::size_t slice = std::min(kEncodedTogether, count - from);
    auto rows = encode_all(slice, [&](std::size_t i) -> decltype(auto) { return object_at(from + i); });
    for (std::size_t i = 0; i < slice; ++i) {
      const auto& [hash, object] = object_at(from + i);
      keep(hash, std::move(rows[i]), inclusive_hash(object));
      done(from + i);
    }
  }
}

// Each object goes once encoded: the objects and their rows are not all held at once.
awaitable<Result<void>> SqliteTransaction::put_all(std::vector<HashedObject> objects) {
  buffer_all(
      objects.size(), [&objects](std::size_t i) -> const HashedObject& { return objects[i]; },
      [&objects](std::size_t i) { objects[i].second = object::TextObject{}; });
  co_return Result<void>();
}

void SqliteTransaction::put_copies(std::span<const Held* const> objects) {
  buffer_all(
      objects.size(), [objects](std::size_t i) -> const Held& { return *objects[i]; }, [](std::size_t) {});
}

awaitable<Result<void>> SqliteTransaction::commit() { co_return commit_if({}); }

Result<void> SqliteTransaction::commit_if(const std::function<bool()>& keep) {
  if (spill_error_) {
    auto failed = std::unexpected(std::move(*spill_error_));
    clear();
    return failed;
  }
  auto done = shared_->with([&](Connection& conn) { return insert_objects(conn, spilled_, pending_, keep); });
  if (pending_.empty()) {
    buffered_.clear();
    pending_bytes_ = 0;
  }
  return done;
}

awaitable<Result<void>> SqliteTransaction::rollback() {
  clear();
  co_return Result<void>();
}

void SqliteTransaction::clear() {
  pending_.clear();
  pending_bytes_ = 0;
  buffered_.clear();
  spilled_.clear();
  spill_error_.reset();
}

// ---- SqliteStore

Result<SqliteStore> SqliteStore::open(const std::string& path, const StoreOptions& options) {
  auto conn = open_database(path, options.busy_timeout);
  if (!conn) return std::unexpected(conn.error());
  return SqliteStore(std::make_shared<SharedConnection>(std::move(*conn)));
}

Result<SqliteStore> SqliteStore::open_in_memory() { return open(":memory:"); }

Result<void> SqliteStore::init_schema() const {
  return shared_->with([](Connection& conn) { return sqlite::init_schema(conn); });
}

awaitable<Result<std::optional<Object>>> SqliteStore::get(ContentHash hash) const {
  co_return shared_->with([&](Connection& conn) { return find_stored(conn, hash); });
}

awaitable<Result<bool>> SqliteStore::contains(ContentHash hash) const {
  co_return shared_->with([&](Connection& conn) { return object_exists(conn, hash); });
}

awaitable<Result<std::vector<bool>>> SqliteStore::contains_all(std::vector<ContentHash> hashes) const {
  std::vector<bool> present;
  present.reserve(hashes.size());
  // Asked about a large share of the table (all of an empty one): its hash
  // index is read once rather than searched per hash.
  if (hashes.size() >= kWalkBatch) {
    auto whole = shared_->with([&](Connection& conn) -> Result<void> {
      auto tx = TransactionGuard::begin(conn, texts::kBeginDeferred);
      if (!tx) return std::unexpected(tx.error());
      RowIds ids;
      auto read = ids.read_for(conn, hashes.size());
      if (!read) return std::unexpected(std::move(read.error()));
      if (*read)
        for (const ContentHash& hash : hashes) present.push_back(ids.holds(hash));
      return tx->commit();
    });
    if (!whole) co_return std::unexpected(std::move(whole.error()));
  }
  while (present.size() < hashes.size()) {
    auto batch = shared_->with([&](Connection& conn) -> Result<void> {
      auto tx = TransactionGuard::begin(conn, texts::kBeginDeferred);
      if (!tx) return std::unexpected(tx.error());
      const std::size_t end = std::min(hashes.size(), present.size() + kWalkBatch);
      while (present.size() < end) {
        auto one = object_exists(conn, hashes[present.size()]);
        if (!one) return std::unexpected(std::move(one.error()));
        present.push_back(*one);
      }
      return tx->commit();
    });
    if (!batch) co_return std::unexpected(std::move(batch.error()));
  }
  co_return present;
}

awaitable<Result<bool>> SqliteStore::may_hold_larger_than(std::size_t bytes) const {
  co_return shared_->with([&](Connection& conn) { return holds_row_larger_than(conn, bytes); });
}

awaitable<Result<void>> SqliteStore::read_walk(ObjectWalk& walk) const {
  bool ended = false;
  AheadReader ahead;
  RowIds ids;
  while (!ended) {
    auto batch = shared_->with([&](Connection& conn) -> Result<void> {
      auto tx = TransactionGuard::begin(conn, texts::kBeginDeferred);
      if (!tx) return std::unexpected(tx.error());
      std::size_t read = 0;
      while (read < kWalkBatch && !ended) {
        if (const std::size_t known = walk.known_ahead(); known > 1) {
          auto batch = ahead.read(conn, walk, std::min(known, kAheadBatch), ids);
          if (!batch) return std::unexpected(std::move(batch.error()));
          read += batch->taken;
          ended = batch->ended;
          continue;
        }
        const auto hash = walk.next_hash();
        if (!hash) {
          ended = true;
          break;
        }
        auto object = read_stored(conn, *hash, ids);
        if (!object) return std::unexpected(std::move(object.error()));
        walk.take(*hash, std::move(*object));
        ++read;
      }
      if (!ended) ids.count_read(conn, read);
      return tx->commit();
    });
    if (!batch) co_return batch;
  }
  co_return Result<void>();
}

awaitable<Result<std::unique_ptr<Transaction>>> SqliteStore::transaction() const {
  co_return std::make_unique<SqliteTransaction>(shared_);
}

std::unique_ptr<SqliteTransaction> SqliteStore::new_transaction() const {
  return std::make_unique<SqliteTransaction>(shared_);
}

awaitable<Result<std::optional<HashedObject>>> SqliteStore::get_by_inclusive_hash(ContentHash inclusive) const {
  auto row = shared_->with([&](Connection& conn) { return select_by_inclusive_hash(conn, inclusive); });
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return std::nullopt;
  auto object = decode_row((*row)->second);
  if (!object) co_return std::unexpected(std::move(object.error()));
  co_return HashedObject((*row)->first, std::move(*object));
}

std::unique_ptr<SubtreeStream> SqliteStore::subtree(ContentHash root) const {
  return std::make_unique<SqliteSubtreeWalk>(shared_, root);
}

awaitable<Result<std::optional<ContentHash>>> SqliteStore::get_ref(std::string name) const {
  co_return shared_->with([&](Connection& conn) { return select_ref(conn, name); });
}

awaitable<Result<void>> SqliteStore::set_ref(std::string name, ContentHash hash) const {
  co_return shared_->with([&](Connection& conn) { return write_ref(conn, name, hash); });
}

awaitable<Result<void>> SqliteStore::delete_ref(std::string name) const {
  co_return shared_->with([&](Connection& conn) { return remove_ref(conn, name); });
}

awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> SqliteStore::list_refs(std::string prefix) const {
  co_return shared_->with([&](Connection& conn) { return select_refs(conn, prefix); });
}

awaitable<Result<bool>> SqliteStore::cas_ref(std::string name, std::optional<ContentHash> expected,
                                             ContentHash desired) const {
  co_return shared_->with([&](Connection& conn) { return swap_ref(conn, name, expected, desired); });
}

awaitable<Result<query::QueryResult>> SqliteStore::query_document(ContentHash document, std::string expression,
                                                                  query::QueryMode mode,
                                                                  query::NamespaceBindings bindings) const {
  co_return co_await query::query_document_in(*this, document, std::move(expression), mode, std::move(bindings));
}

}  // namespace korvane_repo::store::sqlite
