/*
 * Covers opening a repository database and the connection layer beneath it. The fixture tests work
 * on real files, because they reopen a database or prepare a damaged one before open_database sees
 * it. The connection tests need no file and use an in-memory database. Error texts are compared in
 * full, so a change of wording in the store shows up here.
 */
#include "repo/store/sqlite/schema.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "repo/store/sqlite/texts.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using namespace korvane_repo::store::sqlite;
using korvane_repo::error::ErrorKind;

constexpr std::chrono::milliseconds kTimeout{5000};

// Gives each test its own directory, named after process id and test name, so test processes
// running at the same time do not share files.
class SqliteSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korvane-schema-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was killed may have left a directory of the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after the test body has returned, when the connections held in its local variables are
  // already closed.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Returns the first column of each row as text, so the integer version 1 comes back as "1". A
  // step that fails ends the loop just like the last row does; the caller then notices it as
  // missing rows.
  static std::vector<std::string> column(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().display();
    std::vector<std::string> out;
    while (stmt && stmt->step().value_or(false)) out.emplace_back(stmt->column_text(0));
    return out;
  }

  fs::path dir_;
};

TEST_F(SqliteSchema, NewFileGetsExactSchemaAndOneVersionRow) {
  // The first pass creates the file and the second finds it complete. The connection closes
  // between them, and the second open must not add another version row.
  for (int open = 0; open < 2; ++open) {
    auto conn = open_database(path("repo.db"), kTimeout);
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_EQ(column(*conn, "SELECT version FROM schema_version"), std::vector<std::string>{"1"});
  }
  auto conn = open_database(path("repo.db"), kTimeout);
  ASSERT_TRUE(conn);
  // sqlite_master keeps each CREATE text as written, less "IF NOT EXISTS"; other
  // programs read the same file, so the texts stay byte for byte.
  EXPECT_EQ(column(*conn, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"),
            (std::vector<std::string>{
                "CREATE TABLE schema_version (\n"
                "                version INTEGER NOT NULL\n"
                "            )",
                "CREATE TABLE objects (\n"
                "                hash BLOB PRIMARY KEY,\n"
                "                data BLOB NOT NULL,\n"
                "                inclusive_hash BLOB\n"
                "            )",
                "CREATE INDEX idx_inclusive_hash\n"
                "                ON objects(inclusive_hash)\n"
                "                WHERE inclusive_hash IS NOT NULL",
                "CREATE TABLE refs (\n"
                "                name TEXT PRIMARY KEY,\n"
                "                hash BLOB NOT NULL\n"
                "            )",
            }));
  // SQLite makes its own indexes for the primary keys of objects and refs. Those have a NULL sql
  // column, so the filter leaves just the declared index.
  EXPECT_EQ(column(*conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{"idx_inclusive_hash"});
}

TEST_F(SqliteSchema, EmptyVersionTableGetsItsRow) {
  {
    // Applies the schema text alone, without the version handling of open_database. The block
    // closes this connection before the real open.
    auto conn = Connection::open(path("repo.db"), {.flags = texts::kOpenFlags});
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(texts::kSchema));
  }
  auto conn = open_database(path("repo.db"), kTimeout);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(column(*conn, "SELECT version FROM schema_version"), std::vector<std::string>{"1"});
}

struct BadFile {
  const char* name;
  // Gets the full path and must leave the file closed. A failed ASSERT inside it leaves only the
  // lambda, so the loop goes on to open the file anyway.
  std::function<void(const std::string&)> make;
  std::string message;  // exact display, or empty: any Storage error
};

TEST_F(SqliteSchema, BadFilesFailWithStorageErrorAndNoStore) {
  const std::vector<BadFile> cases = {
      {"other version",
       [](const std::string& p) {
         auto conn = open_database(p, kTimeout);
         ASSERT_TRUE(conn);
         // Starts from a valid database and changes just the number, so the version is the one
         // thing that can be refused.
         ASSERT_TRUE(conn->execute_batch("UPDATE schema_version SET version = 2"));
       },
       "storage error: schema version mismatch: database has v2, expected v1"},
      {"not a database",
       [](const std::string& p) { std::ofstream(p) << std::string(4096, 'x'); },
       "storage error: file is not a database"},
      {"version unreadable",
       [](const std::string& p) {
         auto conn = Connection::open(p, {.flags = texts::kOpenFlags});
         ASSERT_TRUE(conn);
         // The table has the right name but no version column. As the schema creates tables only
         // if they do not exist, this one stays, and reading the version fails.
         ASSERT_TRUE(conn->execute_batch("CREATE TABLE schema_version (v INTEGER)"));
       },
       "storage error: no such column: version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so names must differ or a case would meet the file
    // of an earlier one.
    const std::string p = path(c.name);
    c.make(p);
    auto conn = open_database(p, kTimeout);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), ErrorKind::Storage);
    EXPECT_EQ(conn.error().display(), c.message);
  }
}

// SQLite creates a missing file but not a missing directory. Its own message does not say which
// file, so the path has to be added.
TEST_F(SqliteSchema, MissingDirectoryNamesThePath) {
  const std::string p = path("missing/repo.db");
  auto conn = open_database(p, kTimeout);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().display(), "storage error: unable to open database file: " + p);
}

TEST_F(SqliteSchema, ReadHashWantsExactly32Bytes) {
  // One byte more than a hash, so that the too-long case can be cut from the same buffer.
  const std::vector<std::uint8_t> bytes(33, 7);
  for (std::size_t n : {0u, 31u, 33u}) {
    auto h = read_hash(std::span(bytes).first(n));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), "storage error: invalid hash length in database");
  }
  auto h = read_hash(std::span(bytes).first(32));
  ASSERT_TRUE(h);
  // The last byte shows that the whole hash was copied.
  EXPECT_EQ(h->bytes()[31], 7);
}

TEST(SqliteConnection, GuardRollsBackUnlessCommitted) {
  auto conn = open_database(":memory:", kTimeout);
  ASSERT_TRUE(conn);
  auto count = [&] {
    auto stmt = conn->prepare("SELECT count(*) FROM refs");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->column_int64(0);
  };
  // Returns void so that ASSERT can be used. The leased statement goes back when the lambda ends,
  // before the guard commits or rolls back.
  auto insert = [&](std::string_view name) {
    auto stmt = conn->cached(texts::kSetRef);
    ASSERT_TRUE(stmt);
    const std::vector<std::uint8_t> hash(32, 1);
    ASSERT_TRUE((*stmt)->bind_text(1, name));
    ASSERT_TRUE((*stmt)->bind_blob(2, hash));
    ASSERT_TRUE((*stmt)->run());
  };
  {
    auto tx = TransactionGuard::begin(*conn, texts::kBeginDeferred);
    ASSERT_TRUE(tx);
    insert("a");
  }
  // The guard left its block without a commit, so the row is gone, and the same name can be
  // inserted afresh below.
  EXPECT_EQ(count(), 0);
  {
    auto tx = TransactionGuard::begin(*conn, texts::kBeginDeferred);
    ASSERT_TRUE(tx);
    insert("a");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(SqliteConnection, CacheEvictsAndReprepares) {
  auto conn = open_database(":memory:", kTimeout);
  ASSERT_TRUE(conn);
  // More distinct statements than the cache holds, twice round: each lease
  // still runs its own text.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) {
      auto stmt = conn->cached("SELECT " + std::to_string(i));
      ASSERT_TRUE(stmt);
      ASSERT_TRUE((*stmt)->step().value_or(false));
      // Each text selects its own number, so a statement handed out for the wrong text would give
      // another value.
      EXPECT_EQ((*stmt)->column_int64(0), i);
    }
  }
  // The table does not exist, so preparing fails and the error comes from cached itself, before
  // any step.
  auto bad = conn->cached("SELECT x FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "storage error: no such table: nowhere");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
