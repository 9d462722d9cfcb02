// Opening a repository database and checking the object store's schema.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "repo/store/sqlite/connection.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::sqlite {

// Opens or creates the database at `path` (":memory:" for a private one) with
// the store's flags and statement cache and the given busy timeout, then runs
// init_schema.
Result<Connection> open_database(const std::string& path, std::chrono::milliseconds busy_timeout);

// Creates the tables and index if missing, writes the version row into a new
// database and checks the version of an existing one, all in one transaction.
// Fails with the library's message or the schema-version-mismatch text.
Result<void> init_schema(Connection& conn);

// A hash read from a hash column: exactly 32 bytes, else "invalid hash length
// in database".
Result<korvane_xml::hash::ContentHash> read_hash(std::span<const std::uint8_t> bytes);

}  // namespace korvane_repo::store::sqlite
