// Reading a walk's objects in batches: the rows of the hashes a walk knows
// ahead are read one after another on the connection, decoded on several
// threads, and taken in the order the walk gave them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "repo/store/sqlite/row_ids.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::sqlite {

// A stored row decoded; a malformed row is a Storage error.
Result<Object> decode_row(std::string_view data);

struct AheadRead {
  std::size_t taken = 0;
  bool ended = false;  // next_hash gave nothing
};

// Reads one walk's batches, keeping its buffers from one to the next.
class AheadReader {
 public:
  // Asks `walk` for up to `count` hashes (at most what it knows ahead), reads
  // their rows and takes their objects in order. Fails as a read of each in
  // turn would: at the first row that does not decode, is not stored
  // (NotFound) or cannot be read, with every object before it taken.
  // The rows are found through `ids`.
  Result<AheadRead> read(Connection& conn, ObjectWalk& walk, std::size_t count, const RowIds& ids);

 private:
  struct Row {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<Result<Object>> decoded;  // set at once for a large row
  };

  std::vector<ContentHash> hashes_;
  std::vector<Row> rows_;
  std::string copied_;
};

}  // namespace korvane_repo::store::sqlite
