// For a walk that wants most of the table: a copy of every row, read in one
// pass in row order, where the table is small enough, else where each row
// sits, read from the hash index in one pass. A copied row costs a lookup in
// memory; a read by row id is about twice as cheap as one through the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "repo/model/hash_table.hpp"
#include "repo/runtime/mapped_pages.hpp"
#include "repo/store/sqlite/connection.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::sqlite {

// The rows of one walk's table: nothing until the walk has read 4,096 objects
// and at least an eighth of the table's rows, then a copy of every row (for a
// file of up to 128 MiB) or every row's id (for a table of up to 2M rows).
// The copy is the table at one moment: a row changed after it is read as it
// was, one added after it through the index.
class RowIds {
 public:
  // The size of file whose rows are copied, at most.
  static constexpr std::size_t kCopiedAtMost = std::size_t{128} << 20;

  RowIds() = default;
  explicit RowIds(std::size_t copied_at_most) : copied_at_most_(copied_at_most) {}

  // Counts `count` more objects read by the walk and copies the rows or reads
  // the ids when it has become large. Without either (a failed read, too
  // large a table) every object is looked up through the index.
  void count_read(Connection& conn, std::size_t count);
  // Hands the data of the object stored under `hash` to `read`, as
  // read_object_data does: its copy when there is one, through its row id
  // when it was read and the row still holds that object, else through the
  // index.
  Result<bool> read(Connection& conn, const korvane_xml::hash::ContentHash& hash,
                    const std::function<void(std::string_view)>& read) const;
  // The walk ended: forgets the rows and ids and reads none again.
  void end();

  // For `asked` lookups that are a large share of the table, reads every
  // object's id now; whether it did.
  Result<bool> read_for(Connection& conn, std::size_t asked);
  // Whether the table held `hash` when read_for read the ids.
  bool holds(const korvane_xml::hash::ContentHash& hash) const { return ids_.contains(hash); }

 private:
  static constexpr std::size_t kFirstCheck = 4096;

  // Holds none, and answers false, when the table turns out to hold more
  // rows than it may.
  Result<bool> load(Connection& conn, std::size_t expected);
  // Copies every row, about `expected`, when the file is small enough;
  // whether it did.
  Result<bool> copy(Connection& conn, std::size_t expected);
  std::optional<std::int64_t> find(const korvane_xml::hash::ContentHash& hash) const;

  std::size_t copied_at_most_ = kCopiedAtMost;
  std::size_t read_ = 0;
  std::size_t next_check_ = kFirstCheck;
  HashMap<std::int64_t> ids_;
  // Where each copied row's data lies in copied_: offset, size.
  HashMap<std::pair<std::size_t, std::size_t>> rows_;
  MappedPages copied_;
  std::size_t copied_bytes_ = 0;
};

}  // namespace korvane_repo::store::sqlite
