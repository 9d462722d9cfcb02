// The SQL texts and messages of the SQLite store. The schema and statements
// are shared with every program that opens a repository database, so they
// change only together with the schema version.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane_repo::store::sqlite::texts {

inline constexpr std::int64_t kSchemaVersion = 1;

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int kOpenFlags = 0x8046;
inline constexpr std::size_t kStatementCacheCapacity = 16;

inline constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "                version INTEGER NOT NULL\n"
    "            );\n"
    "            CREATE TABLE IF NOT EXISTS objects (\n"
    "                hash BLOB PRIMARY KEY,\n"
    "                data BLOB NOT NULL,\n"
    "                inclusive_hash BLOB\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_inclusive_hash\n"
    "                ON objects(inclusive_hash)\n"
    "                WHERE inclusive_hash IS NOT NULL;\n"
    "            CREATE TABLE IF NOT EXISTS refs (\n"
    "                name TEXT PRIMARY KEY,\n"
    "                hash BLOB NOT NULL\n"
    "            );";

// Pages are read through a memory map instead of being copied into the
// connection's cache, which a walk over a large file would churn.
inline constexpr std::string_view kReadTuning = "PRAGMA mmap_size = 4294967296";
// A write reads the pages it changes through the cache, large enough for the
// index of a large import: mapped, every page that a large write touches would
// stay in the process's memory.
inline constexpr std::string_view kWriteTuning = "PRAGMA mmap_size = 0; PRAGMA cache_size = -8192";

inline constexpr std::string_view kSelectVersion = "SELECT version FROM schema_version LIMIT 1";
inline constexpr std::string_view kInsertVersion = "INSERT INTO schema_version (version) VALUES (?1)";

inline constexpr std::string_view kGetObject = "SELECT data FROM objects WHERE hash = ?1";
inline constexpr std::string_view kContainsObject = "SELECT 1 FROM objects WHERE hash = ?1";
// A row's data is its object's JSON form: its length is that form's size.
inline constexpr std::string_view kHoldsLargerThan = "SELECT EXISTS(SELECT 1 FROM objects WHERE length(data) > ?1)";
// The hash index read in its order, and a row found by its id that must
// still hold the object.
inline constexpr std::string_view kObjectRowIds = "SELECT hash, rowid FROM objects ORDER BY hash";
inline constexpr std::string_view kGetObjectAt = "SELECT data FROM objects WHERE rowid = ?1 AND hash = ?2";
inline constexpr std::string_view kLastObjectRow = "SELECT max(rowid) FROM objects";
// Every row in the table's order, and the size of the whole file.
inline constexpr std::string_view kObjectRows = "SELECT hash, data FROM objects";
inline constexpr std::string_view kFileBytes =
    "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";
// Of several elements with one inclusive hash, the row inserted last: the one
// committed later (the index holds the row ids in order).
inline constexpr std::string_view kGetByInclusiveHash =
    "SELECT hash, data FROM objects WHERE inclusive_hash = ?1 ORDER BY rowid DESC";
// Leaves a row that already holds these bytes untouched, so that a put of
// stored content writes no page; otherwise the row ends as a replace leaves it.
inline constexpr std::string_view kInsertObject =
    "INSERT INTO objects (hash, data, inclusive_hash) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (hash) DO UPDATE SET data = excluded.data, inclusive_hash = excluded.inclusive_hash "
    "WHERE data IS NOT excluded.data OR inclusive_hash IS NOT excluded.inclusive_hash";

inline constexpr std::string_view kGetRef = "SELECT hash FROM refs WHERE name = ?1";
inline constexpr std::string_view kSetRef = "INSERT OR REPLACE INTO refs (name, hash) VALUES (?1, ?2)";
inline constexpr std::string_view kDeleteRef = "DELETE FROM refs WHERE name = ?1";
// ?1 is the prefix bound as a BLOB: names match byte for byte, with no
// wildcard and no case folding.
inline constexpr std::string_view kListRefs =
    "SELECT name, hash FROM refs WHERE substr(CAST(name AS BLOB), 1, length(?1)) = ?1";

inline constexpr std::string_view kBeginDeferred = "BEGIN DEFERRED";
inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";

inline constexpr std::string_view kInvalidHashLength = "invalid hash length in database";
inline constexpr std::string_view kSchemaMismatch = "schema version mismatch: database has v{}, expected v{}";
inline constexpr std::string_view kSpillFailed = "cannot set buffered objects aside in a temporary file: {}";
// SQLite's own message for a failed allocation (SQLITE_NOMEM).
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace korvane_repo::store::sqlite::texts
