#include "repo/store/sqlite/row_ids.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "repo/store/sqlite/rows.hpp"
#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

namespace {

using korvane_xml::hash::ContentHash;

// A walk that has read at least 1/kShare of the table's rows copies the rows,
// or reads the ids, of a table of up to kAtMost rows.
constexpr std::size_t kShare = 8;
constexpr std::size_t kAtMost = std::size_t{2} << 20;

// The one number `sql` selects, at least 0.
Result<std::size_t> select_size(Connection& conn, std::string_view sql) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return *row ? static_cast<std::size_t>(std::max<std::int64_t>(0, (*stmt)->column_int64(0))) : 0;
}

// Hands each row `sql` selects to `take` while it answers true: whether every
// row was taken.
template <typename Take>
Result<bool> each_row(Connection& conn, std::string_view sql, const Take& take) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return true;
    if (!take(**stmt)) return false;
  }
}

// How many rows the objects table holds, about: its largest row id, so rows
// deleted by other programs still count.
Result<std::size_t> estimated_rows(Connection& conn) { return select_size(conn, texts::kLastObjectRow); }

// A hash of another length or type is never found by a lookup either.
std::optional<ContentHash> row_hash(const Statement& stmt) {
  const auto hash = stmt.column_blob(0);
  if (stmt.column_type(0) != ColumnType::Blob || hash.size() != ContentHash::Bytes().size()) return std::nullopt;
  ContentHash::Bytes raw;
  std::memcpy(raw.data(), hash.data(), raw.size());
  return ContentHash(raw);
}

}  // namespace

void RowIds::count_read(Connection& conn, std::size_t count) {
  read_ += count;
  if (read_ < next_check_) return;
  next_check_ = read_ * 2;
  const auto rows = estimated_rows(conn);
  if (!rows || read_ * kShare < *rows) return;
  next_check_ = std::numeric_limits<std::size_t>::max();
  if (*rows > kAtMost) return;
  const auto copied = copy(conn, *rows);
  if (!copied || !*copied) korvane_xml::ignore_failure(load(conn, *rows));
}

void RowIds::end() {
  ids_ = {};
  rows_ = {};
  copied_ = {};
  copied_bytes_ = 0;
  next_check_ = std::numeric_limits<std::size_t>::max();
}

Result<bool> RowIds::read_for(Connection& conn, std::size_t asked) {
  next_check_ = std::numeric_limits<std::size_t>::max();
  const auto rows = estimated_rows(conn);
  if (!rows) return std::unexpected(rows.error());
  if (asked * kShare < *rows || *rows > kAtMost) return false;
  return load(conn, *rows);
}

Result<bool> RowIds::load(Connection& conn, std::size_t expected) {
  ids_ = {};
  ids_.reserve(expected);
  auto done = each_row(conn, texts::kObjectRowIds, [this](const Statement& stmt) {
    if (ids_.size() == kAtMost) return false;
    if (const auto hash = row_hash(stmt)) ids_.emplace(*hash, stmt.column_int64(1));
    return true;
  });
  if (!done || !*done) ids_ = {};
  return done;
}

Result<bool> RowIds::copy(Connection& conn, std::size_t expected) {
  const auto bytes = select_size(conn, texts::kFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes > copied_at_most_) return false;
  // The rows' data is less than the file that holds it.
  copied_ = MappedPages(*bytes);
  if (!copied_) return false;
  rows_.reserve(expected);
  auto done = each_row(conn, texts::kObjectRows, [this](const Statement& stmt) {
    const auto hash = row_hash(stmt);
    if (!hash) return true;
    const auto data = stmt.column_blob(1);
    // The file grew since it was measured: the ids will do.
    if (data.size() > copied_.size() - copied_bytes_) return false;
    rows_.emplace(*hash, std::pair(copied_bytes_, data.size()));
    if (!data.empty()) std::memcpy(copied_.data() + copied_bytes_, data.data(), data.size());
    copied_bytes_ += data.size();
    return true;
  });
  if (!done || !*done) {
    rows_ = {};
    copied_ = {};
    copied_bytes_ = 0;
  }
  return done;
}

std::optional<std::int64_t> RowIds::find(const ContentHash& hash) const {
  const auto found = ids_.find(hash);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

Result<bool> RowIds::read(Connection& conn, const ContentHash& hash,
                          const std::function<void(std::string_view)>& read) const {
  if (const auto row = rows_.find(hash); row != rows_.end()) {
    read(std::string_view(copied_.data() + row->second.first, row->second.second));
    return true;
  }
  if (const auto id = find(hash)) {
    auto found = read_object_data_at(conn, *id, hash, read);
    if (!found || *found) return found;
  }
  return read_object_data(conn, hash, read);
}

}  // namespace korvane_repo::store::sqlite
