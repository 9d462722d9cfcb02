// A thin RAII layer over the SQLite C library: a connection with a small
// cache of prepared statements, statements with bound parameters, and a guard
// that rolls an SQL transaction back unless it is committed. Every failure is
// a Storage error carrying the library's message. Not thread-safe: the owner
// serialises all use of one connection.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "repo/model/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvane_repo::store::sqlite {

using error::Result;

// The storage class of a column's value in the current row.
enum class ColumnType { Integer, Float, Text, Blob, Null };

// One prepared statement. Bound BLOB and TEXT values are copied (but by
// bind_blob_in_place), so the caller's buffer may go as soon as the bind returns.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the SQL text (?1, ?2, …).
  Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  // As bind_blob, without the copy: the bytes must stay as they are until the
  // statement is reset or the parameter bound again.
  Result<void> bind_blob_in_place(int index, std::span<const std::uint8_t> bytes);
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_null(int index);

  // Runs one step: true when a row is ready to be read, false when done.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Result<void> run();
  // Back to the start with no bindings; the statement can be run again.
  void reset();

  // Columns of the current row, 0-based. Views are valid until the next step.
  std::span<const std::uint8_t> column_blob(int index) const;
  std::string_view column_text(int index) const;
  std::int64_t column_int64(int index) const;
  // Whether the column holds SQL NULL.
  bool column_is_null(int index) const;
  ColumnType column_type(int index) const;

 private:
  Result<void> check(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A cached statement lent for one use: reset and unbound when the lease ends.
class StatementLease {
 public:
  explicit StatementLease(Statement& stmt) : stmt_(&stmt) {}
  StatementLease(StatementLease&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease() {
    if (stmt_) stmt_->reset();
  }

  Statement* operator->() const { return stmt_; }
  Statement& operator*() const { return *stmt_; }

 private:
  Statement* stmt_;
};

struct OpenOptions {
  int flags = 0;                 // SQLITE_OPEN_* bits
  int busy_timeout_ms = 0;       // how long a statement waits for another connection's lock
  std::size_t cache_capacity = 0;  // prepared statements kept by `cached`
};

// One open database connection, closed on destruction (after its statements).
class Connection {
 public:
  // Opens `path` (a file name, a "file:" URI when the flags allow, or ":memory:")
  // with extended result codes. Fails with the library's message; a path that
  // cannot be opened also names the path.
  static Result<Connection> open(const std::string& path, const OpenOptions& options);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a batch of statements separated by semicolons.
  Result<void> execute_batch(std::string_view sql);
  // A new statement, owned by the caller.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the cache, prepared on first use; the least recently used
  // one is dropped when the cache is full. The lease must end before the
  // connection does.
  Result<StatementLease> cached(std::string_view sql);

  // The library's message for the last failure on this connection.
  std::string last_message() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  struct CacheEntry {
    std::string sql;
    Statement stmt;
  };

  Connection(sqlite3* db, std::size_t capacity) : db_(db), capacity_(capacity > 0 ? capacity : 1) {}

  // Declared first so that cached statements are finalised before the close.
  std::unique_ptr<sqlite3, Close> db_;
  std::list<CacheEntry> cache_;  // most recently used first
  std::size_t capacity_ = 1;
};

// An SQL transaction begun with `begin_sql` ("BEGIN DEFERRED", "BEGIN
// IMMEDIATE"); rolled back on destruction unless `commit` succeeded.
class TransactionGuard {
 public:
  static Result<TransactionGuard> begin(Connection& conn, std::string_view begin_sql);

  TransactionGuard(TransactionGuard&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  TransactionGuard& operator=(TransactionGuard&&) = delete;
  ~TransactionGuard();

  // "COMMIT". On failure the guard still rolls back when it goes.
  Result<void> commit();

 private:
  explicit TransactionGuard(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace korvane_repo::store::sqlite
