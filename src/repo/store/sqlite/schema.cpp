/*
 * Brings a SQLite connection to the point where the object store can use it: opened, tuned, and
 * with its schema created or its version checked. open_database runs these steps in that order and
 * gives up at the first failure, so a caller gets a connection only once the version matches. The
 * version helpers run inside init_schema's transaction. read_hash stands apart and turns column
 * bytes into a hash.
 */
#include "repo/store/sqlite/schema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

Result<Connection> open_database(const std::string& path, std::chrono::milliseconds busy_timeout) {
  auto conn = Connection::open(path, {.flags = texts::kOpenFlags,
                                      .busy_timeout_ms = static_cast<int>(busy_timeout.count()),
                                      .cache_capacity = texts::kStatementCacheCapacity});
  if (!conn) return std::unexpected(conn.error());
  if (auto tuned = conn->execute_batch(texts::kReadTuning); !tuned) return std::unexpected(tuned.error());
  auto ready = init_schema(*conn);
  if (!ready) return std::unexpected(ready.error());
  return conn;
}

namespace {

// The stored version, or none when the table has no row.
Result<std::optional<std::int64_t>> read_version(Connection& conn) {
  auto select = conn.prepare(texts::kSelectVersion);
  if (!select) return std::unexpected(select.error());
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  // Result columns count from 0, while the parameter bound in insert_version counts from 1.
  return select->column_int64(0);
}

Result<void> insert_version(Connection& conn) {
  auto insert = conn.prepare(texts::kInsertVersion);
  if (!insert) return std::unexpected(insert.error());
  if (auto bound = insert->bind_int64(1, texts::kSchemaVersion); !bound) return bound;
  return insert->run();
}

}  // namespace

Result<void> init_schema(Connection& conn) {
  // One write transaction, so that two first opens of a new file cannot both
  // write a version row and nobody sees half a schema.
  auto tx = TransactionGuard::begin(conn, texts::kBeginImmediate);
  if (!tx) return std::unexpected(tx.error());
  // Runs on every open, so the batch has to accept a database that already has its tables.
  if (auto made = conn.execute_batch(texts::kSchema); !made) return made;

  auto version = read_version(conn);
  if (!version) return std::unexpected(version.error());
  // No row means a new database; a stored version, lower or higher, has to equal kSchemaVersion
  // exactly.
  if (!*version) {
    if (auto inserted = insert_version(conn); !inserted) return inserted;
  } else if (**version != texts::kSchemaVersion) {
    return std::unexpected(error::Error::storage(
        fmt::format(fmt::runtime(texts::kSchemaMismatch), **version, texts::kSchemaVersion)));
  }
  return tx->commit();
}

Result<korvane_xml::hash::ContentHash> read_hash(std::span<const std::uint8_t> bytes) {
  korvane_xml::hash::ContentHash::Bytes raw;
  // raw has a fixed size: copying a longer span would write past its end, and a shorter one would
  // leave its tail unset.
  if (bytes.size() != raw.size()) {
    return std::unexpected(error::Error::storage(std::string(texts::kInvalidHashLength)));
  }
  std::ranges::copy(bytes, raw.begin());
  return korvane_xml::hash::ContentHash(raw);
}

}  // namespace korvane_repo::store::sqlite
