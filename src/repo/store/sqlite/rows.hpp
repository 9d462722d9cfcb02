// The object store's statements over one connection: reads and writes of the
// `objects` and `refs` rows, without locking and without the JSON codec. The
// caller holds the connection exclusively for each call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::sqlite {

using korvane_xml::hash::ContentHash;

// One buffered object: its hash, its JSON bytes and, for an element, its
// inclusive hash.
struct PendingRow {
  ContentHash hash;
  std::string data;
  std::optional<ContentHash> inclusive_hash;
};

// Hands the `data` of the object stored under `hash` to `read` where SQLite
// holds it (valid during the call only); false, without a call, when no
// object is stored under `hash`.
Result<bool> read_object_data(Connection& conn, const ContentHash& hash,
                              const std::function<void(std::string_view)>& read);
// read_object_data of the row with id `id`, when it holds `hash`.
Result<bool> read_object_data_at(Connection& conn, std::int64_t id, const ContentHash& hash,
                                 const std::function<void(std::string_view)>& read);
Result<bool> object_exists(Connection& conn, const ContentHash& hash);
// Whether some row's data is longer than `bytes`.
Result<bool> holds_row_larger_than(Connection& conn, std::size_t bytes);
// The row last inserted whose inclusive hash is `inclusive`: (hash, data), or none.
Result<std::optional<std::pair<ContentHash, std::string>>> select_by_inclusive_hash(Connection& conn,
                                                                                    const ContentHash& inclusive);

class SpilledRows;

// Sorts rows by hash (each hash once): written in that order, the hash index
// fills page after page instead of touching a random page per row.
void order_by_hash(std::vector<PendingRow>& rows);

// Inserts (or replaces) every row, those set aside in `earlier` and `rows`, in
// one SQL transaction and in hash order, a hash put more than once as last
// put: all or nothing. When BEGIN or preparing fails both are
// left as they were; once the inserts start both are emptied whatever follows.
// When `keep` is given, it decides once every row is written: false rolls the
// transaction back.
Result<void> insert_objects(Connection& conn, SpilledRows& earlier, std::vector<PendingRow>& rows,
                            const std::function<bool()>& keep = {});

Result<std::optional<ContentHash>> select_ref(Connection& conn, std::string_view name);
Result<void> write_ref(Connection& conn, std::string_view name, const ContentHash& hash);
Result<void> remove_ref(Connection& conn, std::string_view name);
// Every ref whose name begins with exactly the bytes of `prefix`.
Result<std::vector<std::pair<std::string, ContentHash>>> select_refs(Connection& conn, std::string_view prefix);
// Sets the ref to `desired` when it holds `expected` (none: the ref is absent),
// in one write transaction, so that other connections cannot come between.
Result<bool> swap_ref(Connection& conn, std::string_view name, const std::optional<ContentHash>& expected,
                      const ContentHash& desired);

}  // namespace korvane_repo::store::sqlite
