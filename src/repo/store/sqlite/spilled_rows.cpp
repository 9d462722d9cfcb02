/*
 * Keeps sorted batches of rows in one temporary file and merges them back in hash order. append
 * writes each batch as a run and notes its offset and row count; merge gives every run a cursor,
 * and a heap over the cursors picks the next row. The cursors share the file's single position, so
 * refill seeks before it reads. Rows must arrive already sorted by hash, since neither append nor
 * merge sorts them.
 */
#include "repo/store/sqlite/spilled_rows.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

namespace {

// A row in the file: its hash, 1 and the inclusive hash or 0, the data's
// length (8 bytes, host order), the data.
bool write_row(std::FILE* file, const PendingRow& row) {
  // With 100 bytes of data a row takes 32 + 1 + 8 + 100 = 141 bytes, or 173 with an inclusive
  // hash. read_row must read the fields in this same order.
  const std::uint8_t inclusive = row.inclusive_hash ? 1 : 0;
  const std::uint64_t length = row.data.size();
  return std::fwrite(row.hash.bytes().data(), 1, 32, file) == 32 && std::fwrite(&inclusive, 1, 1, file) == 1 &&
         (!row.inclusive_hash || std::fwrite(row.inclusive_hash->bytes().data(), 1, 32, file) == 32) &&
         std::fwrite(&length, sizeof length, 1, file) == 1 &&
         std::fwrite(row.data.data(), 1, row.data.size(), file) == row.data.size();
}

bool read_hash(std::FILE* file, ContentHash& hash) {
  ContentHash::Bytes raw;
  if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return false;
  hash = ContentHash(raw);
  return true;
}

// Expects a fresh row: when the flag is 0, inclusive_hash is left as it was.
bool read_row(std::FILE* file, PendingRow& row) {
  std::uint8_t inclusive = 0;
  std::uint64_t length = 0;
  if (!read_hash(file, row.hash) || std::fread(&inclusive, 1, 1, file) != 1) return false;
  if (inclusive != 0) {
    ContentHash hash;
    if (!read_hash(file, hash)) return false;
    row.inclusive_hash = hash;
  }
  if (std::fread(&length, sizeof length, 1, file) != 1) return false;
  row.data.resize(length);
  return std::fread(row.data.data(), 1, length, file) == length;
}

error::Error failure() {
  return error::Error::storage(fmt::format(fmt::runtime(texts::kSpillFailed), std::strerror(errno)));
}

}  // namespace

Result<void> SpilledRows::append(std::vector<PendingRow>& rows) {
  if (!file_) file_.reset(std::tmpfile());
  // A merge leaves the position inside the file, and a stream needs a seek between reading and
  // writing.
  if (!file_ || std::fseek(file_.get(), 0, SEEK_END) != 0) return std::unexpected(failure());
  const std::int64_t offset = std::ftell(file_.get());
  if (offset < 0) return std::unexpected(failure());
  for (const PendingRow& row : rows)
    if (!write_row(file_.get(), row)) return std::unexpected(failure());
  // Noted only once every row is written: after a failure no run points at the partial rows, and
  // `rows` keeps its contents.
  runs_.push_back(Run{offset, rows.size()});
  rows.clear();
  return {};
}

namespace {

// A run read back a few rows at a time: `rows` from `at` on are not handed
// over yet; `next_offset` is where the rows after them begin in the file.
struct Cursor {
  std::vector<PendingRow> rows;
  std::size_t at = 0;
  std::int64_t next_offset = 0;
  std::size_t left = 0;  // in the file after `rows`
};

// Reads the cursor's next rows, about `bytes` of data and at least one.
Result<void> refill(std::FILE* file, Cursor& cursor, std::size_t bytes) {
  cursor.rows.clear();
  cursor.at = 0;
  if (cursor.left == 0) return {};
  if (std::fseek(file, cursor.next_offset, SEEK_SET) != 0) return std::unexpected(failure());
  std::size_t held = 0;
  // With `bytes` 100 and rows of 60, 60 and 10, two are read: 60 is below the limit, 120 is not.
  while (cursor.left > 0 && (cursor.rows.empty() || held < bytes)) {
    PendingRow& row = cursor.rows.emplace_back();
    if (!read_row(file, row)) return std::unexpected(failure());
    held += row.data.size();
    --cursor.left;
  }
  cursor.next_offset = std::ftell(file);
  if (cursor.next_offset < 0) return std::unexpected(failure());
  return {};
}

}  // namespace

Result<void> SpilledRows::merge(std::vector<PendingRow>& last, std::size_t bytes, const Write& write) {
  // The extra cursor is for `last`; its `left` stays 0, so refill never touches the file for it,
  // which may not exist.
  std::vector<Cursor> cursors(runs_.size() + 1);
  const std::size_t share = std::max<std::size_t>(bytes / std::max<std::size_t>(runs_.size(), 1), 1);
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    cursors[i].next_offset = runs_[i].offset;
    cursors[i].left = runs_[i].count;
    if (auto read = refill(file_.get(), cursors[i], share); !read) return read;
  }
  cursors.back().rows = std::move(last);
  last.clear();
  // The run whose next row comes first: the lowest hash, the earliest run among equals.
  const auto later = [&cursors](std::size_t a, std::size_t b) {
    const ContentHash& x = cursors[a].rows[cursors[a].at].hash;
    const ContentHash& y = cursors[b].rows[cursors[b].at].hash;
    // The heap keeps its greatest element in front, so the comparison is reversed. For a hash in
    // runs 0 and 2, run 0 goes first and the later put is written last.
    return y < x || (x == y && b < a);
  };
  std::vector<std::size_t> heads;
  for (std::size_t i = 0; i < cursors.size(); ++i)
    if (!cursors[i].rows.empty()) heads.push_back(i);
  std::ranges::make_heap(heads, later);
  while (!heads.empty()) {
    std::ranges::pop_heap(heads, later);
    Cursor& cursor = cursors[heads.back()];
    if (auto written = write(cursor.rows[cursor.at]); !written) return written;
    if (++cursor.at == cursor.rows.size())
      if (auto read = refill(file_.get(), cursor, share); !read) return read;
    // No rows after a refill means the run is finished; it must leave the heap, because the
    // comparison reads the row at `at`.
    if (cursor.at < cursor.rows.size())
      std::ranges::push_heap(heads, later);
    else
      heads.pop_back();
  }
  return {};
}

void SpilledRows::clear() {
  file_.reset();
  runs_.clear();
}

// A hash set aside in two runs counts twice.
std::size_t SpilledRows::count() const {
  std::size_t rows = 0;
  for (const Run& run : runs_) rows += run.count;
  return rows;
}

}  // namespace korvane_repo::store::sqlite
