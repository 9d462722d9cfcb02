// Where each object's row sits in the table, read from the hash index in one
// pass: for a walk that wants most of the table, a read by row id is about
// twice as cheap as a lookup through the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "repo/hash_table.hpp"
#include "repo/store/sqlite/connection.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::sqlite {

// The row ids of one walk's table: none until the walk has read 4,096
// objects and at least an eighth of the table's rows, then every object's
// (for a table of up to 2M rows).
class RowIds {
 public:
  // Counts `count` more objects read by the walk and reads the ids when it
  // has become large. Without them (a failed read, too large a table) every
  // object is looked up through the index.
  void count_read(Connection& conn, std::size_t count);
  // Hands the data of the object stored under `hash` to `read`, as
  // read_object_data does: through its row id when it was read and the row
  // still holds that object, else through the index.
  Result<bool> read(Connection& conn, const korvane_xml::hash::ContentHash& hash,
                    const std::function<void(std::string_view)>& read) const;
  // The walk ended: forgets the ids and reads none again.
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
  std::optional<std::int64_t> find(const korvane_xml::hash::ContentHash& hash) const;

  std::size_t read_ = 0;
  std::size_t next_check_ = kFirstCheck;
  HashMap<std::int64_t> ids_;
};

}  // namespace korvane_repo::store::sqlite
