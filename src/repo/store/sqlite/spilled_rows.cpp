#include "repo/store/sqlite/spilled_rows.hpp"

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
  if (!file_ || std::fseek(file_.get(), 0, SEEK_END) != 0) return std::unexpected(failure());
  for (const PendingRow& row : rows)
    if (!write_row(file_.get(), row)) return std::unexpected(failure());
  count_ += rows.size();
  rows.clear();
  return {};
}

Result<void> SpilledRows::rewind() {
  read_ = 0;
  if (file_ && std::fseek(file_.get(), 0, SEEK_SET) != 0) return std::unexpected(failure());
  return {};
}

Result<std::vector<PendingRow>> SpilledRows::next(std::size_t bytes) {
  std::vector<PendingRow> rows;
  std::size_t held = 0;
  while (read_ < count_ && (rows.empty() || held < bytes)) {
    PendingRow& row = rows.emplace_back();
    if (!read_row(file_.get(), row)) return std::unexpected(failure());
    held += row.data.size();
    ++read_;
  }
  return rows;
}

void SpilledRows::clear() {
  file_.reset();
  count_ = 0;
  read_ = 0;
}

}  // namespace korvane_repo::store::sqlite
