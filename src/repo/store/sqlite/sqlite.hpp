// The store in one SQLite database file: objects as JSON BLOBs keyed by their
// raw 32-byte hash, refs by name. Other tables in the same file belong to
// other programs, which reach them through connections of their own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "repo/store/sqlite/rows.hpp"
#include "repo/store/sqlite/spilled_rows.hpp"
#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::sqlite {

class SharedConnection;

// Whether an operation failed because one of SQLite's allocations did.
bool ran_out_of_memory(const error::Error& error);

class SqliteTransaction final : public Transaction, public CopyingPuts, public DecidingCommit {
 public:
  explicit SqliteTransaction(std::shared_ptr<SharedConnection> shared) : shared_(std::move(shared)) {}

  // Encodes the object to its JSON form at once; the database is not touched.
  // A later put of a buffered hash replaces its row in the buffer. Once the
  // rows in memory pass a few MiB they are set aside in a temporary file.
  awaitable<Result<void>> put(ContentHash hash, Object object) override;
  // As many puts, with room for all rows made first; many objects are
  // encoded on the shared work pool's threads.
  awaitable<Result<void>> put_all(std::vector<HashedObject> objects) override;
  // Writes every buffered row in one SQL transaction: all or none. Fails
  // without writing when rows could not be set aside.
  awaitable<Result<void>> commit() override;
  awaitable<Result<void>> rollback() override;

  // Encodes as put_all does, from objects the caller keeps.
  void put_copies(std::span<const Held* const> objects) override;
  CopyingPuts* copying() override { return this; }

  // As commit, with the SQL transaction left open until `keep` decides.
  Result<void> commit_if(const std::function<bool()>& keep) override;
  DecidingCommit* deciding() override { return this; }

  // put and rollback without suspending, on the calling thread: the encoding
  // can run on another thread than the commit.
  void buffer(const ContentHash& hash, const Object& object);
  void clear();

 private:
  // Buffers an encoded row as buffer does.
  void keep(const ContentHash& hash, std::string row, std::optional<ContentHash> inclusive);
  void make_room(std::size_t more);
  // Buffers `count` objects, each given by object_at(i) with its hash, and
  // calls done(i) once its row is made.
  template <typename ObjectAt, typename Done>
  void buffer_all(std::size_t count, const ObjectAt& object_at, const Done& done);
  void set_aside();

  std::shared_ptr<SharedConnection> shared_;
  std::vector<PendingRow> pending_;
  std::size_t pending_bytes_ = 0;
  std::unordered_map<ContentHash, std::size_t> buffered_;  // hash -> its row in pending_
  SpilledRows spilled_;                     // rows put before those in pending_
  std::optional<error::Error> spill_error_;  // why rows could not be set aside
  std::string scratch_;                     // reused by every encoding
};

// A handle: copies share the connection, which stays open while a handle or a
// transaction holds it. Every operation runs to completion without suspending,
// on the thread that awaits it.
// How a store opens its database file.
struct StoreOptions {
  // How long a statement waits for another connection's lock before it fails
  // with "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
};

class SqliteStore final : public ObjectStore, public RefStore, public query::QueryStore {
 public:
  // Opens or creates the database at `path` and prepares its schema. Fails
  // with Storage: the library's message, or the schema-version mismatch.
  static Result<SqliteStore> open(const std::string& path, const StoreOptions& options = {});
  // A private database that lives as long as the store.
  static Result<SqliteStore> open_in_memory();

  // Creates the schema if missing and checks its version (both openers run it).
  Result<void> init_schema() const;

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override;
  awaitable<Result<bool>> contains(ContentHash hash) const override;
  // One read transaction per batch of hashes rather than one per hash.
  awaitable<Result<std::vector<bool>>> contains_all(std::vector<ContentHash> hashes) const override;
  // One read transaction per batch of objects rather than one per object.
  awaitable<Result<void>> read_walk(ObjectWalk& walk) const override;
  // One pass over the rows' lengths, none decoded.
  awaitable<Result<bool>> may_hold_larger_than(std::size_t bytes) const override;
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override;
  // transaction() without suspending, with its buffering calls at hand.
  std::unique_ptr<SqliteTransaction> new_transaction() const;
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override;
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override;

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override;
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override;
  awaitable<Result<void>> delete_ref(std::string name) const override;
  // Byte-exact prefix match: no wildcards and no case folding.
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override;
  // Atomic also against other connections to the same file.
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override;

  awaitable<Result<query::QueryResult>> query_document(ContentHash document, std::string expression,
                                                       query::QueryMode mode,
                                                       query::NamespaceBindings bindings) const override;

 private:
  explicit SqliteStore(std::shared_ptr<SharedConnection> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<SharedConnection> shared_;
};

}  // namespace korvane_repo::store::sqlite
