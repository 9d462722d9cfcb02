#include "repo/store/sqlite/rows.hpp"

#include <algorithm>
#include <limits>

#include "repo/store/sqlite/schema.hpp"
#include "repo/store/sqlite/spilled_rows.hpp"
#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

namespace {

std::span<const std::uint8_t> bytes(const ContentHash& hash) { return hash.bytes(); }

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_string(std::span<const std::uint8_t> blob) {
  return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

// Binds ?1 to the hash and steps once: the lease then sits on the first row,
// if any.
Result<bool> first_row_by_hash(StatementLease& stmt, const ContentHash& hash) {
  if (auto bound = stmt->bind_blob(1, bytes(hash)); !bound) return std::unexpected(bound.error());
  return stmt->step();
}

Result<bool> first_row_by_name(StatementLease& stmt, std::string_view name) {
  if (auto bound = stmt->bind_text(1, name); !bound) return std::unexpected(bound.error());
  return stmt->step();
}

}  // namespace

namespace {

// Hands the data column of the row the statement sits on to `read`, if any.
Result<bool> hand_over(StatementLease& stmt, Result<bool> row, const std::function<void(std::string_view)>& read) {
  if (!row || !*row) return row;
  const auto blob = stmt->column_blob(0);
  read(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  return true;
}

}  // namespace

Result<bool> read_object_data(Connection& conn, const ContentHash& hash,
                              const std::function<void(std::string_view)>& read) {
  auto stmt = conn.cached(texts::kGetObject);
  if (!stmt) return std::unexpected(stmt.error());
  return hand_over(*stmt, first_row_by_hash(*stmt, hash), read);
}

Result<bool> read_object_data_at(Connection& conn, std::int64_t id, const ContentHash& hash,
                                 const std::function<void(std::string_view)>& read) {
  auto stmt = conn.cached(texts::kGetObjectAt);
  if (!stmt) return std::unexpected(stmt.error());
  auto bound = (*stmt)->bind_int64(1, id);
  if (bound) bound = (*stmt)->bind_blob_in_place(2, bytes(hash));
  if (!bound) return std::unexpected(bound.error());
  return hand_over(*stmt, (*stmt)->step(), read);
}

Result<bool> object_exists(Connection& conn, const ContentHash& hash) {
  auto stmt = conn.cached(texts::kContainsObject);
  if (!stmt) return std::unexpected(stmt.error());
  return first_row_by_hash(*stmt, hash);
}

Result<bool> holds_row_larger_than(Connection& conn, std::size_t bytes) {
  auto stmt = conn.cached(texts::kHoldsLargerThan);
  if (!stmt) return std::unexpected(stmt.error());
  const auto bound = (*stmt)->bind_int64(1, static_cast<std::int64_t>(std::min<std::size_t>(bytes, std::numeric_limits<std::int64_t>::max())));
  if (!bound) return std::unexpected(bound.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return *row && (*stmt)->column_int64(0) != 0;
}

Result<std::optional<std::pair<ContentHash, std::string>>> select_by_inclusive_hash(Connection& conn,
                                                                                    const ContentHash& inclusive) {
  auto stmt = conn.cached(texts::kGetByInclusiveHash);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = first_row_by_hash(*stmt, inclusive);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto hash = read_hash((*stmt)->column_blob(0));
  if (!hash) return std::unexpected(hash.error());
  return std::pair{*hash, as_string((*stmt)->column_blob(1))};
}

namespace {

// From this many rows on, a write reads the pages it changes through the cache
// rather than the memory map (texts::kWriteTuning); for fewer, switching would
// cost more than the pages it keeps out of memory.
constexpr std::size_t kUnmappedWriteRows = 10'000;

// Rows read back from the file per batch.
constexpr std::size_t kReadBackBytes = 4 << 20;

// Bound in place: the row stays until its step is done, and its data goes then.
Result<void> insert_row(Statement& stmt, PendingRow& row) {
  auto bound = stmt.bind_blob_in_place(1, bytes(row.hash));
  if (bound) bound = stmt.bind_blob_in_place(2, bytes(row.data));
  if (bound) bound = row.inclusive_hash ? stmt.bind_blob_in_place(3, bytes(*row.inclusive_hash)) : stmt.bind_null(3);
  if (bound) bound = stmt.run();
  stmt.reset();
  row.data = std::string();
  return bound;
}

}  // namespace

void order_by_hash(std::vector<PendingRow>& rows) { std::ranges::sort(rows, {}, &PendingRow::hash); }

namespace {

// One sorted run into the hash index fills it page after page; several,
// each over the whole range of hashes, would revisit every page once per run.
Result<void> write_rows(Connection& conn, SpilledRows& earlier, std::vector<PendingRow>& rows,
                       const std::function<bool()>& keep) {
  // Immediate: the write lock is waited for under the busy timeout; a deferred
  // transaction whose read must become a write fails at once when another wrote.
  auto tx = TransactionGuard::begin(conn, texts::kBeginImmediate);
  if (!tx) return std::unexpected(tx.error());
  auto stmt = conn.cached(texts::kInsertObject);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<PendingRow> taken = std::exchange(rows, {});
  order_by_hash(taken);
  SpilledRows set_aside = std::exchange(earlier, SpilledRows());
  auto written = set_aside.merge(taken, kReadBackBytes, [&stmt](PendingRow& row) { return insert_row(**stmt, row); });
  if (!written) return written;
  if (keep && !keep()) return Result<void>();  // the guard rolls back
  return tx->commit();
}

}  // namespace

Result<void> insert_objects(Connection& conn, SpilledRows& earlier, std::vector<PendingRow>& rows,
                            const std::function<bool()>& keep) {
  if (earlier.count() + rows.size() < kUnmappedWriteRows) return write_rows(conn, earlier, rows, keep);
  if (auto unmapped = conn.execute_batch(texts::kWriteTuning); !unmapped) return unmapped;
  auto written = write_rows(conn, earlier, rows, keep);
  // Without the map again, reads only lose speed: the outcome is the write's.
  korvane_xml::ignore_failure(conn.execute_batch(texts::kReadTuning));
  return written;
}

Result<std::optional<ContentHash>> select_ref(Connection& conn, std::string_view name) {
  auto stmt = conn.cached(texts::kGetRef);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = first_row_by_name(*stmt, name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto hash = read_hash((*stmt)->column_blob(0));
  if (!hash) return std::unexpected(hash.error());
  return *hash;
}

Result<void> write_ref(Connection& conn, std::string_view name, const ContentHash& hash) {
  auto stmt = conn.prepare(texts::kSetRef);
  if (!stmt) return std::unexpected(stmt.error());
  auto done = stmt->bind_text(1, name);
  if (done) done = stmt->bind_blob(2, bytes(hash));
  if (done) done = stmt->run();
  return done;
}

Result<void> remove_ref(Connection& conn, std::string_view name) {
  auto stmt = conn.prepare(texts::kDeleteRef);
  if (!stmt) return std::unexpected(stmt.error());
  auto done = stmt->bind_text(1, name);
  if (done) done = stmt->run();
  return done;
}

Result<std::vector<std::pair<std::string, ContentHash>>> select_refs(Connection& conn, std::string_view prefix) {
  auto stmt = conn.cached(texts::kListRefs);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_blob(1, bytes(prefix)); !bound) return std::unexpected(bound.error());
  std::vector<std::pair<std::string, ContentHash>> refs;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return refs;
    auto hash = read_hash((*stmt)->column_blob(1));
    if (!hash) return std::unexpected(hash.error());
    refs.emplace_back(std::string((*stmt)->column_text(0)), *hash);
  }
}

Result<bool> swap_ref(Connection& conn, std::string_view name, const std::optional<ContentHash>& expected,
                      const ContentHash& desired) {
  auto tx = TransactionGuard::begin(conn, texts::kBeginImmediate);
  if (!tx) return std::unexpected(tx.error());
  auto current = select_ref(conn, name);
  if (!current) return std::unexpected(current.error());
  if (*current != expected) return false;
  if (auto written = write_ref(conn, name, desired); !written) return std::unexpected(written.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

}  // namespace korvane_repo::store::sqlite
