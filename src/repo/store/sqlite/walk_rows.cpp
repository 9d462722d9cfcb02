#include "repo/store/sqlite/walk_rows.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "repo/store/sqlite/rows.hpp"

namespace korvane_repo::store::sqlite {

namespace {

// A row up to this size is copied aside and decoded with the others; a larger
// one is decoded at once where SQLite holds it, as a single read would.
constexpr std::size_t kCopiedRow = std::size_t{64} << 10;
// A batch stops once this much was copied aside.
constexpr std::size_t kCopiedBytes = std::size_t{8} << 20;
// Fewer rows are decoded on the reading thread alone.
constexpr std::size_t kSharedRows = 256;
constexpr unsigned kMaxThreads = 4;
// Rows a decoding thread claims at a time.
constexpr std::size_t kClaim = 64;

template <typename Row>
void decode_range(std::string_view copied, std::span<Row> rows) {
  for (Row& row : rows)
    if (!row.decoded) row.decoded = decode_row(copied.substr(row.offset, row.size));
}

// Decodes every row not decoded yet, on up to kMaxThreads threads. A thread's
// exception (out of memory) is thrown here once all have stopped.
template <typename Row>
void decode_all(std::string_view copied, std::span<Row> rows) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  if (rows.size() < kSharedRows || threads == 1) return decode_range(copied, rows);
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(threads);
  const auto work = [&](unsigned worker) {
    try {
      for (std::size_t from; (from = next.fetch_add(kClaim)) < rows.size();)
        decode_range(copied, rows.subspan(from, std::min(kClaim, rows.size() - from)));
    } catch (...) {
      failures[worker] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (unsigned worker = 1; worker < threads; ++worker) helpers.emplace_back(work, worker);
    } catch (const std::system_error&) {
      // No thread to be had: those started and this one decode everything.
    }
    work(0);
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

Result<Object> decode_row(std::string_view data) {
  auto object = Object::deserialize(data);
  if (!object) return std::unexpected(error::Error::storage(object.error().display()));
  return std::move(*object);
}

Result<AheadRead> AheadReader::read(Connection& conn, ObjectWalk& walk, std::size_t count, const RowIds& ids) {
  AheadRead done;
  hashes_.clear();
  rows_.clear();
  copied_.clear();
  copied_.reserve(kCopiedBytes + kCopiedRow);
  std::optional<error::Error> stop;
  while (rows_.size() < count && copied_.size() < kCopiedBytes && !stop) {
    const auto hash = walk.next_hash();
    if (!hash) {
      done.ended = true;
      break;
    }
    Row row;
    auto found = ids.read(conn, *hash, [&](std::string_view data) {
      if (data.size() > kCopiedRow) {
        row.decoded = decode_row(data);
      } else {
        row.offset = copied_.size();
        row.size = data.size();
        copied_.append(data);
      }
    });
    if (!found)
      stop = std::move(found.error());
    else if (!*found)
      stop = error::Error::not_found(*hash);
    else {
      hashes_.push_back(*hash);
      rows_.push_back(std::move(row));
    }
  }
  decode_all(std::string_view(copied_), std::span(rows_));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& object = *rows_[i].decoded;
    if (!object) return std::unexpected(std::move(object.error()));
    walk.take(hashes_[i], std::move(*object));
    ++done.taken;
  }
  if (stop) return std::unexpected(std::move(*stop));
  return done;
}

}  // namespace korvane_repo::store::sqlite
