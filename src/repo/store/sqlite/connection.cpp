/*
 * Turns SQLite's result codes into Results and ties its handles to object lifetimes. A statement
 * is bound, stepped, read column by column and reset before it is bound again; batches skip that
 * path and run straight from their text. Cached statements live in a list ordered by use, and
 * leases point into its nodes. The transaction guard sends its SQL as batches and asks SQLite,
 * when it goes, whether there is still something to roll back.
 */
#include "repo/store/sqlite/connection.hpp"

#include <sqlite3.h>

#include <utility>

#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

namespace {

// Must run before any other call on `db`, whose message describes the latest call only. An
// extended code keeps its primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5,
// SQLITE_BUSY.
error::Error failure(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_NOMEM) return error::Error::storage(std::string(texts::kOutOfMemory));
  return error::Error::storage(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Assigning to itself would otherwise finalise the very handle it keeps.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// A moved-from statement holds null, which sqlite3_finalize ignores.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// For calls whose only success is SQLITE_OK; `step` has two other successes and sorts its codes
// itself.
Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(failure(db_, rc));
}

namespace {

// A zero-length BLOB still needs a non-null pointer, or SQLite binds NULL.
const void* blob_data(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

}  // namespace

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  return check(sqlite3_bind_blob64(stmt_, index, blob_data(bytes), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_blob_in_place(int index, std::span<const std::uint8_t> bytes) {
  return check(sqlite3_bind_blob64(stmt_, index, blob_data(bytes), bytes.size(), SQLITE_STATIC));
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // A default string_view has a null pointer, which SQLite would bind as NULL instead of as empty
  // text.
  return check(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure(db_, rc));
}

// Does not reset: SQLite refuses new bindings on a statement that has been stepped until `reset`
// is called.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // The returned code is dropped because it only repeats the failure of the last step, already
  // reported there. Resetting keeps the bindings, so they are cleared separately; after that
  // SQLite holds no pointer from bind_blob_in_place.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// SQL NULL and a zero-length BLOB both come back as an empty span; column_is_null tells them
// apart.
std::span<const std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return data ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>();
}

std::string_view Statement::column_text(int index) const {
  // Fetched before the size: this call may convert the value to UTF-8, and the byte count must be
  // that of the converted text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return data ? std::string_view(data, size) : std::string_view();
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

// ---- Connection

void Connection::Close::operator()(sqlite3* db) const {
  // close_v2 waits for statements still alive instead of failing.
  sqlite3_close_v2(db);
}

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, options.flags, nullptr);
  // Takes ownership before `rc` is looked at, because a failed open usually still yields a handle
  // that has to be closed.
  Connection conn(raw, options.cache_capacity);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + path;
    return std::unexpected(error::Error::storage(std::move(message)));
  }
  // From here on codes carry details above the low byte, so comparisons with a primary code need
  // the 0xff mask.
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, options.busy_timeout_ms) != SQLITE_OK) {
    return std::unexpected(failure(raw, SQLITE_ERROR));
  }
  return conn;
}

// Moving a list leaves its nodes in place, so leases stay valid. A TransactionGuard points at the
// Connection itself, which must not move while one is active.
Connection::Connection(Connection&&) noexcept = default;
// db_ is assigned first, closing the old database while its cached statements still exist;
// close_v2 defers the real close until they are gone.
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() { cache_.clear(); }

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text_z(sql);
  char* message = nullptr;
  // Stops at the first failing statement; outside a transaction the earlier ones stay in effect.
  const int rc = sqlite3_exec(db_.get(), text_z.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(error::Error::storage(std::move(text)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length spares a terminated copy. Only the first statement in `sql` is compiled;
  // the rest is ignored.
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  Statement owned(db_.get(), stmt);
  if (rc != SQLITE_OK) return std::unexpected(failure(db_.get(), rc));
  return owned;
}

// With capacity 2, asking for A, B, A, C leaves [C, A]: the second A moves to the front, so C
// drops B. Two leases on the same text share one statement, so they must not overlap.
Result<StatementLease> Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      // Relinks the node without moving the Statement, so pointers held by other leases stay good.
      cache_.splice(cache_.begin(), cache_, it);
      return StatementLease(cache_.front().stmt);
    }
  }
  // Prepared before anything is dropped, so bad SQL leaves the cache as it was.
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // Finalises the last entry, which must not be on lease at this point.
  if (cache_.size() >= capacity_) cache_.pop_back();
  cache_.push_front(CacheEntry{std::string(sql), std::move(*stmt)});
  return StatementLease(cache_.front().stmt);
}

std::string Connection::last_message() const { return sqlite3_errmsg(db_.get()); }

// ---- TransactionGuard

Result<TransactionGuard> TransactionGuard::begin(Connection& conn, std::string_view begin_sql) {
  auto begun = conn.execute_batch(begin_sql);
  if (!begun) return std::unexpected(begun.error());
  return TransactionGuard(conn);
}

Result<void> TransactionGuard::commit() {
  auto done = conn_->execute_batch("COMMIT");
  // Cleared only on success: after a failed COMMIT the guard still owns the transaction. Once
  // cleared, `commit` must not be called again.
  if (done) conn_ = nullptr;
  return done;
}

TransactionGuard::~TransactionGuard() {
  // After a failed COMMIT SQLite may already have rolled back; then ROLLBACK
  // fails harmlessly. A destructor has no one to report a failure to.
  if (conn_ && !sqlite3_get_autocommit(conn_->handle()))
    korvane_xml::ignore_failure(conn_->execute_batch("ROLLBACK"));
}

}  // namespace korvane_repo::store::sqlite
