// Where each object's row sits in the table, read from the hash index in one
// pass: for a walk that wants most of the table, a read by row id is about
// twice as cheap as a lookup through the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::sqlite {

class RowIds {
 public:
  // Reads the row id of every object, unless the table holds more than
  // `max_rows` rows; then, like after a failure, holds none.
  Result<void> load(Connection& conn, std::size_t max_rows);
  // Hands the data of the object stored under `hash` to `read`, as
  // read_object_data does, through its row id when it was loaded and still
  // holds that object, else through the index.
  Result<bool> read(Connection& conn, const korvane_xml::hash::ContentHash& hash,
                    const std::function<void(std::string_view)>& read) const;
  bool empty() const { return rows_.empty(); }
  void clear();

 private:
  struct Row {
    korvane_xml::hash::ContentHash hash;
    std::int64_t id;
  };

  std::optional<std::int64_t> find(const korvane_xml::hash::ContentHash& hash) const;

  std::vector<Row> rows_;
  std::vector<std::uint32_t> slots_;  // 1 + index into rows_, 0 when empty; a power of two long
};

// An estimate of how many rows the objects table holds: its largest row id,
// so rows deleted by other programs still count.
Result<std::size_t> estimated_rows(Connection& conn);

}  // namespace korvane_repo::store::sqlite
