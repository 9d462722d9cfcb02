#include "repo/store/sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include "repo/runtime/runtime.hpp"
#include "repo/store/refs.hpp"
#include "repo/store/sqlite/connection.hpp"
#include "repo/store/sqlite/row_ids.hpp"
#include "repo/store/sqlite/shared_connection.hpp"
#include "repo/store/sqlite/texts.hpp"
#include "repo/store/subtree_walk.hpp"
#include "repo/transfer/graph.hpp"
#include "support/faulty_store.hpp"
#include "support/history.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using korvane_repo::error::Error;
using korvane_repo::object::Object;
using korvane_repo::runtime::block_on;
using korvane_repo::store::sqlite::Connection;
using korvane_repo::store::sqlite::SqliteStore;
using korvane_test::element;
using korvane_test::h;
using korvane_test::StoreContract;
using korvane_test::text;
using korvane_xml::hash::ContentHash;
namespace texts = korvane_repo::store::sqlite::texts;

fs::path fresh_dir(const std::string& label) {
  static int counter = 0;
  const fs::path dir =
      fs::temp_directory_path() / ("korvane-sqlite-" + std::to_string(::getpid()) + "-" + label + "-" +
                                   std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A store on a file in its own directory, removed with the last handle.
korvane_test::StoreUnderTest file_store() {
  const fs::path dir = fresh_dir("contract");
  auto opened = SqliteStore::open((dir / "repo.db").string());
  EXPECT_TRUE(opened) << opened.error().display();
  std::shared_ptr<SqliteStore> store(new SqliteStore(std::move(*opened)), [dir](SqliteStore* s) {
    delete s;
    fs::remove_all(dir);
  });
  return korvane_test::store_under_test(store);
}

INSTANTIATE_TEST_SUITE_P(
    Sqlite, StoreContract,
    testing::Values(korvane_test::StoreFactory{"sqlite_memory",
                                               [] {
                                                 return korvane_test::store_under_test(
                                                     std::make_shared<SqliteStore>(SqliteStore::open_in_memory().value()));
                                               }},
                    korvane_test::StoreFactory{"sqlite_file", file_store}),
    korvane_test::store_name);

class SqliteStoreFile : public testing::Test {
 protected:
  SqliteStoreFile() : dir_(fresh_dir("file")), path_((dir_ / "repo.db").string()) {}
  ~SqliteStoreFile() override { fs::remove_all(dir_); }

  SqliteStore open(korvane_repo::store::sqlite::StoreOptions options = {}) {
    auto store = SqliteStore::open(path_, options);
    EXPECT_TRUE(store) << store.error().display();
    return std::move(*store);
  }
  // A second connection of our own, as other programs on the same file have.
  Connection raw() {
    auto conn = Connection::open(path_, {.flags = texts::kOpenFlags, .busy_timeout_ms = 5000});
    EXPECT_TRUE(conn);
    return std::move(*conn);
  }
  // Deletes the row of `seed`'s hash, as another program might.
  void remove_row(std::string_view seed) {
    auto conn = raw();
    auto stmt = conn.prepare("DELETE FROM objects WHERE hash = ?1");
    ASSERT_TRUE(stmt && stmt->bind_blob(1, h(seed).bytes()) && stmt->run());
  }
  void execute(const std::string& sql) {
    auto conn = raw();
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().display();
  }
  void put_all(const SqliteStore& store, std::vector<std::pair<std::string_view, Object>> objects) {
    auto tx = block_on(store.transaction());
    ASSERT_TRUE(tx);
    for (auto& [seed, object] : objects) ASSERT_TRUE(block_on((*tx)->put(h(seed), std::move(object))));
    auto done = block_on((*tx)->commit());
    ASSERT_TRUE(done) << done.error().display();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteStoreFile, RowsUseRawHashesAndJsonBlobs) {
  const SqliteStore store = open();
  put_all(store, {{"e", element("root", {"t"}, "incl")}, {"t", text("hello")}});
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/main", h("e"))));
  auto conn = raw();
  const ContentHash text_hash = h("t");
  const ContentHash element_hash = h("e");
  auto stmt = conn.prepare(
      "SELECT typeof(hash), length(hash), typeof(data), typeof(inclusive_hash), length(inclusive_hash), "
      "CAST(data AS TEXT) FROM objects WHERE hash = ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_blob(1, text_hash.bytes()));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0), "blob");
  EXPECT_EQ(stmt->column_int64(1), 32);
  EXPECT_EQ(stmt->column_text(2), "blob");
  EXPECT_EQ(stmt->column_text(3), "null");
  EXPECT_EQ(stmt->column_text(5), R"({"Text":{"content":"hello"}})");
  stmt = conn.prepare("SELECT length(inclusive_hash) FROM objects WHERE hash = ?1");
  ASSERT_TRUE(stmt->bind_blob(1, element_hash.bytes()));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int64(0), 32);
  stmt = conn.prepare("SELECT typeof(name), typeof(hash), length(hash) FROM refs");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0), "text");
  EXPECT_EQ(stmt->column_text(1), "blob");
  EXPECT_EQ(stmt->column_int64(2), 32);
}

TEST_F(SqliteStoreFile, CorruptRowsFailWithStorageErrors) {
  const SqliteStore store = open();
  put_all(store, {{"e", element("root", {}, "incl")}});
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/main", h("x"))));
  // Damage the rows behind the store's back.
  execute("UPDATE objects SET data = CAST('{\"Text\":' AS BLOB); "
          "INSERT INTO refs (name, hash) VALUES ('refs/heads/short', zeroblob(31));");

  auto got = block_on(store.get(h("e")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), korvane_repo::error::ErrorKind::Storage);
  EXPECT_TRUE(block_on(store.contains(h("e"))).value());
  EXPECT_EQ(block_on(store.get_by_inclusive_hash(h("incl"))).error().kind(), korvane_repo::error::ErrorKind::Storage);

  const Error short_hash = Error::storage("invalid hash length in database");
  EXPECT_EQ(block_on(store.get_ref("refs/heads/short")).error(), short_hash);
  EXPECT_EQ(block_on(store.cas_ref("refs/heads/short", std::nullopt, h("y"))).error(), short_hash);
  EXPECT_EQ(block_on(store.list_refs("refs/")).error(), short_hash);
  EXPECT_EQ(block_on(korvane_repo::refs::list_branches(store)).error(), short_hash);
  // Listings that do not cover the row, and the intact ref, still work.
  EXPECT_EQ(block_on(store.list_refs("refs/heads/m")).value().size(), 1u);
  EXPECT_EQ(block_on(store.get_ref("refs/heads/main")).value(), h("x"));

  execute("UPDATE objects SET hash = zeroblob(5)");
  EXPECT_EQ(block_on(store.get_by_inclusive_hash(h("incl"))).error(), short_hash);
}

TEST_F(SqliteStoreFile, FailedCommitWritesNoRowAndEmptiesTheBatch) {
  const SqliteStore store = open();
  execute("CREATE TRIGGER refuse BEFORE INSERT ON objects WHEN CAST(NEW.data AS TEXT) LIKE '%poison%' "
          "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h("a"), text("fine"))));
  ASSERT_TRUE(block_on((*tx)->put(h("b"), text("poison"))));
  ASSERT_TRUE(block_on((*tx)->put(h("c"), text("fine too"))));
  EXPECT_EQ(block_on((*tx)->commit()).error(), Error::storage("refused by trigger"));
  for (auto seed : {"a", "b", "c"}) EXPECT_FALSE(block_on(store.contains(h(seed))).value()) << seed;

  // The batch is gone: committing again writes nothing, and the store goes on.
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_FALSE(block_on(store.contains(h("a"))).value());
  ASSERT_TRUE(block_on((*tx)->put(h("a"), text("fine"))));
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_TRUE(block_on(store.contains(h("a"))).value());
}

TEST_F(SqliteStoreFile, PutsOfStoredBytesWriteNothingAndOtherBytesReplaceTheRow) {
  const SqliteStore store = open();
  put_all(store, {{"e", element("root", {"t"}, "incl")}, {"t", text("hello")}});
  auto watcher = raw();
  // Changes when another connection commits a change to the file.
  const auto file_version = [&watcher] {
    auto stmt = watcher.prepare("PRAGMA data_version");
    EXPECT_TRUE(stmt && stmt->step().value());
    return stmt->column_int64(0);
  };
  const auto row = [this](std::string_view seed) {
    auto conn = raw();
    auto stmt = conn.prepare("SELECT CAST(data AS TEXT), hex(inclusive_hash) FROM objects WHERE hash = ?1");
    EXPECT_TRUE(stmt && stmt->bind_blob(1, h(seed).bytes()));
    EXPECT_TRUE(stmt->step().value());
    return std::pair{std::string(stmt->column_text(0)), std::string(stmt->column_text(1))};
  };
  const auto stored_element = row("e");
  const auto before = file_version();

  put_all(store, {{"t", text("hello")}, {"e", element("root", {"t"}, "incl")}, {"t", text("hello")}});
  EXPECT_EQ(file_version(), before);
  EXPECT_EQ(row("e"), stored_element);

  // Within one batch the last put of a hash wins.
  put_all(store, {{"t", text("one")}, {"t", text("two")}});
  EXPECT_NE(file_version(), before);
  EXPECT_EQ(row("t").first, R"({"Text":{"content":"two"}})");

  // Rows changed behind the store's back are rewritten in full by a put.
  execute("UPDATE objects SET inclusive_hash = NULL");
  put_all(store, {{"e", element("root", {"t"}, "incl")}});
  EXPECT_EQ(row("e"), stored_element);
  execute("UPDATE objects SET data = CAST('{}' AS TEXT)");
  put_all(store, {{"e", element("root", {"t"}, "incl")}});
  EXPECT_EQ(row("e"), stored_element);
  // The same bytes stored as TEXT are not the stored form either.
  execute("UPDATE objects SET data = CAST(data AS TEXT)");
  const auto retyped = file_version();
  put_all(store, {{"e", element("root", {"t"}, "incl")}});
  EXPECT_NE(file_version(), retyped);
  auto conn = raw();
  auto types = conn.prepare("SELECT typeof(data) FROM objects WHERE hash = ?1");
  ASSERT_TRUE(types && types->bind_blob(1, h("e").bytes()) && types->step().value());
  EXPECT_EQ(types->column_text(0), "blob");
}

// Every row of the file at `path`, in hash order: hash, data, inclusive hash, type of data.
std::vector<std::string> rows_of(const std::string& path) {
  auto conn = Connection::open(path, {.flags = texts::kOpenFlags, .busy_timeout_ms = 5000});
  EXPECT_TRUE(conn);
  auto stmt = conn->prepare(
      "SELECT hex(hash) || ' ' || CAST(data AS TEXT) || ' ' || ifnull(hex(inclusive_hash), '-') || ' ' || "
      "typeof(data) FROM objects ORDER BY hash");
  EXPECT_TRUE(stmt);
  std::vector<std::string> rows;
  while (stmt->step().value()) rows.emplace_back(stmt->column_text(0));
  return rows;
}

TEST_F(SqliteStoreFile, OnePutAllOfManyObjectsStoresTheRowsOfAsManyPuts) {
  // More objects than are encoded together, elements among them, and a hash
  // put twice in one put_all and again in the next: the last put wins.
  std::vector<std::string> names;
  for (int i = 0; i < 2500; ++i) names.push_back("t" + std::to_string(i));
  const auto objects = [&] {
    std::vector<std::pair<std::string_view, Object>> made;
    for (const auto& name : names) made.emplace_back(name, text(name));
    for (std::size_t i = 0; i + 1 < names.size(); i += 100)
      made.emplace_back(names[i + 1], element("e", {names[i]}, names[i]));
    made.emplace_back("t7", text("seven again"));
    return made;
  };
  const SqliteStore each = open();
  put_all(each, objects());
  put_all(each, {{"t8", text("eight again")}});

  const std::string other = (dir_ / "all.db").string();
  {
    const auto all = SqliteStore::open(other);
    ASSERT_TRUE(all);
    auto tx = block_on(all->transaction());
    ASSERT_TRUE(tx);
    std::vector<korvane_repo::store::HashedObject> hashed;
    for (auto& [seed, object] : objects()) hashed.emplace_back(h(seed), std::move(object));
    ASSERT_TRUE(block_on((*tx)->put_all(std::move(hashed))));
    ASSERT_TRUE(block_on((*tx)->put_all({{h("t8"), text("eight again")}})));
    ASSERT_TRUE(block_on((*tx)->commit()));
  }
  const auto rows = rows_of(path_);
  EXPECT_EQ(rows.size(), names.size());
  EXPECT_EQ(rows, rows_of(other));
}

// Every item of a stream (the first `most`): "hash" per object, the error's
// text for an error.
std::vector<std::string> drain(korvane_repo::store::SubtreeStream& stream,
                               std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string> items;
  while (items.size() < most)
    if (auto item = block_on(stream.next()); !item)
      break;
    else
    items.push_back(*item ? (*item)->first.to_prefixed() : item->error().display());
  return items;
}

TEST_F(SqliteStoreFile, SubtreeReadInBatchesYieldsWhatOneReadPerObjectDoes) {
  const SqliteStore store = open();
  // Elements sharing children and more objects than one batch reads, so
  // that visited hashes and batch ends both come up.
  std::vector<std::string> names;
  for (int i = 0; i < 2600; ++i) names.push_back("t" + std::to_string(i % 2000));
  std::vector<std::pair<std::string_view, Object>> objects;
  for (int i = 0; i < 2000; ++i) objects.emplace_back(names[i], text(names[i]));
  std::vector<std::string_view> left(names.begin(), names.begin() + 1300);
  std::vector<std::string_view> right(names.begin() + 1300, names.end());
  objects.emplace_back("left", element("left", left));
  objects.emplace_back("right", element("right", right));
  objects.emplace_back("root", element("root", {"left", "right", "left"}));
  put_all(store, std::move(objects));

  const auto by_batches = [&] { return drain(*store.subtree(h("root"))); };
  const auto one_by_one = [&] { return drain(*korvane_repo::store::subtree_walk(store, h("root"))); };
  auto whole = by_batches();
  EXPECT_EQ(whole.size(), 2003u);
  EXPECT_EQ(whole, one_by_one());

  // A missing object: the same items up to it, then its error, then the end.
  remove_row("t1500");
  auto cut = by_batches();
  EXPECT_EQ(cut, one_by_one());
  ASSERT_GT(cut.size(), 1024u);
  EXPECT_EQ(cut.back(), Error::not_found(h("t1500")).display());

  // A row that does not decode ends the walk with its Storage error.
  execute("UPDATE objects SET data = CAST('{' AS BLOB) WHERE length(data) < 40 AND data LIKE '%t1999%'");
  EXPECT_EQ(by_batches(), one_by_one());
}

// A walk over most of the table copies the table's rows once it has read a
// few thousand; it yields what one read per object does on the table as it
// was then, with objects added later read from the table as it is: rows
// changed under it after that (gone, written again, damaged, an object added
// that it needs later, a deleted row's id taken by another) are read as they
// were copied.
TEST_F(SqliteStoreFile, SubtreeWalkOverMostOfTheTableYieldsWhatOneReadPerObjectDoes) {
  constexpr int kGroups = 6;
  constexpr int kLeaves = 1000;  // per group
  constexpr std::size_t kBefore = 4500;  // items taken before the change: g5 down to g2
  std::vector<std::string> names;
  for (int i = 0; i < kGroups * kLeaves; ++i) names.push_back("t" + std::to_string(i));
  const auto fill = [&](const SqliteStore& store) {
    std::vector<std::pair<std::string_view, Object>> objects;
    for (const std::string& leaf : names) objects.emplace_back(leaf, text(leaf));
    std::vector<std::string> group_names;
    for (int g = 0; g < kGroups; ++g) group_names.push_back("g" + std::to_string(g));
    std::vector<std::string_view> root_children = {"last", "late", "again"};
    for (int g = 0; g < kGroups; ++g) {
      std::vector<std::string_view> leaves(names.begin() + g * kLeaves, names.begin() + (g + 1) * kLeaves);
      objects.emplace_back(group_names[g], element(group_names[g], leaves));
      root_children.push_back(group_names[g]);
    }
    objects.emplace_back("again", text("again"));
    objects.emplace_back("root", element("root", root_children));
    put_all(store, std::move(objects));
    put_all(store, {{"last", text("last")}});  // the row with the largest id
  };
  // `copied` is the change as the copy sees it.
  struct Case {
    std::string name;
    std::function<void(const SqliteStore&)> change;
    std::function<void(const SqliteStore&)> copied;
  };
  const auto none = [](const SqliteStore&) {};
  const auto add_late = [this](const SqliteStore& store) { put_all(store, {{"late", text("late")}}); };
  const std::vector<Case> cases = {
      {"nothing", none, none},
      {"a row gone", [&](const SqliteStore&) { remove_row("t5"); }, none},
      {"a row written again",
       [&](const SqliteStore& store) {
         remove_row("again");
         put_all(store, {{"again", text("again")}});
       },
       none},
      {"a row damaged",
       [&](const SqliteStore&) { execute("UPDATE objects SET data = CAST('{' AS BLOB) WHERE data LIKE '%\"t7\"%'"); },
       none},
      {"an object added", add_late, add_late},
      {"a deleted row's id taken",
       [&](const SqliteStore& store) {
         remove_row("last");
         put_all(store, {{"late", text("late")}});
       },
       add_late},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    const SqliteStore store = open();
    fill(store);
    auto stream = store.subtree(h("root"));
    auto items = drain(*stream, kBefore);
    c.change(store);
    for (auto& item : drain(*stream)) items.push_back(std::move(item));
    const fs::path copied_path = dir_ / (std::to_string(&c - cases.data()) + ".db");
    const SqliteStore as_copied = SqliteStore::open(copied_path.string()).value();
    fill(as_copied);
    c.copied(as_copied);
    EXPECT_EQ(items, drain(*korvane_repo::store::subtree_walk(as_copied, h("root"))));
    EXPECT_EQ(items.front(), h("root").to_prefixed());
    EXPECT_GT(items.size(), kBefore);
  }
}

// Once a walk has read most of a table, a row is read from the copy of every
// row, or through its id when the file is too large to copy; either way a
// row changed afterwards never gives another object's data. The copy gives a
// row as it was copied; a read by id gives it as it is now.
TEST_F(SqliteStoreFile, RowsOfALargeWalkAreReadFromTheCopyOrByTheirIds) {
  using korvane_repo::store::sqlite::RowIds;
  constexpr int kRows = 5000;
  std::vector<std::pair<std::string_view, Object>> objects;
  std::vector<std::string> names;
  for (int i = 0; i < kRows; ++i) names.push_back("r" + std::to_string(i));
  for (const auto& name : names) objects.emplace_back(name, text(name));
  struct Case {
    std::string name;
    std::size_t copied_at_most;
    std::vector<std::pair<std::string, std::string>> expected;  // seed, data or "-" when not found
  };
  const std::string r1 = text("r1").serialize(), last = text("last").serialize(), late = text("late").serialize();
  const std::vector<Case> cases = {
      {"copied", RowIds::kCopiedAtMost, {{"r1", r1}, {"last", last}, {"late", late}, {"r2", text("r2").serialize()}}},
      {"read by id", 0, {{"r1", "-"}, {"last", "-"}, {"late", late}, {"r2", text("r2").serialize()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    const SqliteStore store = open();
    put_all(store, objects);
    put_all(store, {{"last", text("last")}});  // the row with the largest id
    auto conn = raw();
    RowIds rows(c.copied_at_most);
    rows.count_read(conn, kRows);
    // r1 gone; "last" gone and its id taken by "late".
    for (const char* seed : {"r1", "last"}) remove_row(seed);
    put_all(store, {{"late", text("late")}});
    for (const auto& [seed, expected] : c.expected) {
      std::string data = "-";
      const auto found = rows.read(conn, h(seed), [&data](std::string_view row) { data = row; });
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(*found, expected != "-") << seed;
      EXPECT_EQ(data, expected) << seed;
    }
  }
}

// Whether an object is larger than a size is told from the rows' lengths
// alone, exactly: a row is its object's JSON form.
TEST_F(SqliteStoreFile, TellsExactlyWhetherAnObjectIsLargerThanASize) {
  const SqliteStore store = open();
  const auto larger = [&store](std::size_t bytes) { return block_on(store.may_hold_larger_than(bytes)).value(); };
  EXPECT_FALSE(larger(0));
  const Object large = element("e", {"a", "b", "c"});
  put_all(store, {{"t", text(std::string(100, 'x'))}, {"e", large}, {"u", text("u")}});
  const std::size_t size = std::max(large.serialized_size(), text(std::string(100, 'x')).serialized_size());
  for (const auto& [bytes, expected] : {std::pair(std::size_t{0}, true), std::pair(size - 1, true),
                                        std::pair(size, false), std::pair(std::size_t(-1), false)})
    EXPECT_EQ(larger(bytes), expected) << bytes;
}

TEST_F(SqliteStoreFile, ContainsAllAnswersInOrderAcrossBatches) {
  const SqliteStore store = open();
  std::vector<std::pair<std::string_view, Object>> objects;
  std::vector<std::string> names;
  for (int i = 0; i < 2100; ++i) names.push_back("c" + std::to_string(i));
  for (int i = 0; i < 2100; i += 3) objects.emplace_back(names[i], text(names[i]));
  put_all(store, std::move(objects));

  std::vector<ContentHash> asked;
  std::vector<bool> expected;
  for (int i = 2099; i >= 0; --i) {
    asked.push_back(h(names[i]));
    expected.push_back(block_on(store.contains(h(names[i]))).value());
  }
  asked.push_back(h("c3"));  // asked twice
  expected.push_back(true);
  EXPECT_EQ(block_on(store.contains_all(asked)).value(), expected);
  EXPECT_EQ(block_on(store.contains_all({})).value(), std::vector<bool>{});

  // A failure is the one contains meets.
  const SqliteStore waiting = open({.busy_timeout = std::chrono::milliseconds(50)});
  auto conn = raw();
  ASSERT_TRUE(conn.execute_batch("BEGIN EXCLUSIVE"));
  auto failed = block_on(waiting.contains_all(asked));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), block_on(waiting.contains(h("c1"))).error());
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
}

// A write of many rows reads the pages it changes through the cache instead of
// the memory map; what it stores and what reads after it see are the same.
// SQLite's own allocations for a commit of one large row stay about one copy
// of it (the record it assembles), whatever else the commit holds.
TEST_F(SqliteStoreFile, CommitOfALargeRowHoldsOneMoreCopyOfIt) {
  const SqliteStore store = open();
  if (sqlite3_memory_used() == 0) GTEST_SKIP() << "SQLite keeps no memory statistics";
  const std::string large(8 << 20, 'x');
  const Object object = text(large);
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h("large"), object)));
  const auto before = sqlite3_memory_used();
  sqlite3_memory_highwater(1);
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_LT(sqlite3_memory_highwater(0) - before, static_cast<sqlite3_int64>(large.size() * 3 / 2));
  EXPECT_EQ(block_on(store.get(h("large"))).value(), object);
}

// Bytes the allocator hands out at the moment (0 where it does not say).
std::size_t allocated_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A transaction whose rows outgrow what it keeps in memory still commits all
// or nothing, a later put still wins, and a commit the lock refused can be
// tried again with every row.
TEST_F(SqliteStoreFile, ATransactionLargerThanItsMemoryWritesAllOrNothing) {
  const SqliteStore store = open({.busy_timeout = std::chrono::milliseconds(50)});
  constexpr int kRows = 48;
  const auto row = [](int i) { return text(std::string(1 << 20, static_cast<char>('a' + i % 26))); };
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(tx);
  const std::size_t before = allocated_bytes();
  ASSERT_TRUE(block_on((*tx)->put(h("again"), text("first"))));
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(block_on((*tx)->put(h("r" + std::to_string(i)), row(i))));
    // Put again in rows set aside at different times: the latest put wins.
    if (i % 10 == 5) {
      ASSERT_TRUE(block_on((*tx)->put(h("often"), text(std::to_string(i)))));
    }
  }
  ASSERT_TRUE(block_on((*tx)->put(h("again"), text("last"))));
  const std::size_t held = allocated_bytes() - std::min(before, allocated_bytes());
  EXPECT_LT(held, std::size_t{kRows << 20} / 2);

  auto conn = raw();
  ASSERT_TRUE(conn.execute_batch("BEGIN EXCLUSIVE"));
  EXPECT_EQ(block_on((*tx)->commit()).error(), Error::storage("database is locked"));
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
  EXPECT_FALSE(block_on(store.contains(h("r0"))).value());

  ASSERT_TRUE(block_on((*tx)->commit()));
  for (int i = 0; i < kRows; ++i) EXPECT_EQ(block_on(store.get(h("r" + std::to_string(i)))).value(), row(i)) << i;
  EXPECT_EQ(block_on(store.get(h("again"))).value(), text("last"));
  EXPECT_EQ(block_on(store.get(h("often"))).value(), text("45"));

  // Rolled back, rows set aside are gone too.
  for (int i = 0; i < kRows; ++i) ASSERT_TRUE(block_on((*tx)->put(h("s" + std::to_string(i)), row(i))));
  ASSERT_TRUE(block_on((*tx)->rollback()));
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_FALSE(block_on(store.contains(h("s0"))).value());
}

TEST_F(SqliteStoreFile, WriteOfManyRowsStoresAndReadsAsASmallOneDoes) {
  const SqliteStore store = open();
  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) names.push_back("m" + std::to_string(i));
  std::vector<std::pair<std::string_view, Object>> objects;
  for (const std::string& name : names) objects.emplace_back(name, text(name));
  put_all(store, std::move(objects));
  put_all(store, {{"m7", text("m7")}, {"small", text("small")}});

  std::vector<ContentHash> asked;
  for (const std::string& name : names) asked.push_back(h(name));
  asked.push_back(h("small"));
  asked.push_back(h("absent"));
  std::vector<bool> expected(asked.size(), true);
  expected.back() = false;
  EXPECT_EQ(block_on(store.contains_all(asked)).value(), expected);
  EXPECT_EQ(block_on(store.get(h("m11999"))).value(), text("m11999"));
  auto conn = raw();
  auto count = conn.prepare("SELECT count(*) FROM objects");
  ASSERT_TRUE(count && count->step().value());
  EXPECT_EQ(count->column_int64(0), 12001);
}

// What each commit walk gives from one store, a line per walk: the hashes
// listed, the answer, or the error's text.
std::vector<std::string> commit_walks(const korvane_repo::store::ObjectStore& store) {
  namespace graph = korvane_repo::graph;
  const auto shown = [](const auto& result, const auto& show) -> std::string {
    return result ? show(*result) : "error: " + result.error().display();
  };
  const auto listed = [](const std::vector<korvane_repo::graph::HistoryEntry>& history) {
    std::string out;
    for (const auto& [hash, commit] : history) out += hash.to_prefixed().substr(7, 8) + " ";
    return out;
  };
  const auto hash_or_none = [](const std::optional<ContentHash>& hash) {
    return hash ? hash->to_prefixed() : std::string("none");
  };
  const auto yes_no = [](bool reached) { return std::string(reached ? "yes" : "no"); };
  return {shown(block_on(graph::walk_history(store, h("c2599"), std::nullopt)), listed),
          shown(block_on(graph::walk_history(store, h("c2599"), 1500)), listed),
          shown(block_on(graph::walk_history(store, h("side"), std::nullopt)), listed),
          shown(block_on(graph::common_ancestor(store, h("c2599"), h("side"))), hash_or_none),
          shown(block_on(graph::common_ancestor(store, h("side"), h("c2599"))), hash_or_none),
          shown(block_on(graph::is_ancestor(store, h("c3"), h("c2599"))), yes_no),
          shown(block_on(graph::is_ancestor(store, h("side"), h("c2599"))), yes_no)};
}

TEST_F(SqliteStoreFile, CommitWalksReadInBatchesGiveWhatOneReadPerObjectDoes) {
  const SqliteStore store = open();
  // A main line of 2,600 commits whose every seventh merges a commit forked
  // five back, so that breadth-first walks meet seen commits; a side branch
  // forks at c1000. Every walk reads past one batch.
  std::vector<std::string> seeds;
  seeds.reserve(12000);  // no reallocation: the graph holds views of these
  const auto seed = [&seeds](std::string name) -> std::string_view { return seeds.emplace_back(std::move(name)); };
  korvane_test::CommitGraph graph;
  for (int i = 0; i < 2600; ++i) {
    std::vector<std::string_view> parents;
    if (i > 0) parents.push_back(seed("c" + std::to_string(i - 1)));
    if (i > 5 && i % 7 == 0) {
      parents.push_back(seed("m" + std::to_string(i)));
      graph.emplace_back(parents.back(), std::vector{seed("c" + std::to_string(i - 5))});
    }
    graph.emplace_back(seed("c" + std::to_string(i)), std::move(parents));
  }
  graph.emplace_back("side", std::vector<std::string_view>{"c1000"});
  korvane_test::put_commits(store, graph, {{"t", text("not a commit")}});

  const korvane_test::FaultyStore one_by_one(store, {});
  auto whole = commit_walks(store);
  EXPECT_EQ(whole, commit_walks(one_by_one));
  EXPECT_EQ(whole[0].size(), 9u * (2600 + 371));
  EXPECT_EQ(whole[3], h("c1000").to_prefixed());
  EXPECT_EQ(whole[5], "yes");
  EXPECT_EQ(whole[6], "no");

  // A missing commit past the first batch, then a row that does not decode:
  // the same lists, answers and errors.
  remove_row("c1300");
  auto conn = raw();
  auto cut = commit_walks(store);
  EXPECT_EQ(cut, commit_walks(one_by_one));
  EXPECT_EQ(cut[0], "error: " + Error::not_found(h("c1300")).display());
  auto damaged = conn.prepare("UPDATE objects SET data = CAST('{' AS BLOB) WHERE hash = ?1");
  ASSERT_TRUE(damaged && damaged->bind_blob(1, h("c2000").bytes()) && damaged->run());
  EXPECT_EQ(commit_walks(store), commit_walks(one_by_one));
}

// Reads a list of hashes in order, recording each object taken and how the
// read ended; it knows the rest of the list ahead, or (one_at_a_time) not.
class ListedWalk final : public korvane_repo::store::ObjectWalk {
 public:
  ListedWalk(std::vector<ContentHash> hashes, bool one_at_a_time)
      : hashes_(std::move(hashes)), one_at_a_time_(one_at_a_time) {}
  std::optional<ContentHash> next_hash() override {
    if (at_ == hashes_.size()) return std::nullopt;
    return hashes_[at_++];
  }
  void take(const ContentHash& hash, Object object) override {
    EXPECT_EQ(hash, hashes_[taken.size()]);
    taken.push_back(hash.to_prefixed() + " " + object.serialize().substr(0, 60));
  }
  std::size_t known_ahead() const override { return one_at_a_time_ ? 1 : std::max<std::size_t>(1, hashes_.size() - at_); }

  std::vector<std::string> taken;

 private:
  std::vector<ContentHash> hashes_;
  bool one_at_a_time_;
  std::size_t at_ = 0;
};

TEST_F(SqliteStoreFile, WalksThatKnowAheadReadWhatOneReadAtATimeDoes) {
  // More rows than one batch reads ahead, than one thread decodes and than a
  // walk reads before it takes the row ids (the rest is read by id), with
  // large rows (decoded where SQLite holds them) among small ones.
  constexpr int kRows = 4500;
  const auto seed = [](int i) { return "w" + std::to_string(i); };
  std::vector<std::string> seeds;
  for (int i = 0; i < kRows; ++i) seeds.push_back(seed(i));
  // Walk position p reads seed (p * 7919) % kRows (a permutation), large when p % 1000 == 11.
  std::vector<ContentHash> order;
  for (int p = 0; p < kRows; ++p) order.push_back(h(seeds[(p * 7919) % kRows]));
  const auto fill = [&](const SqliteStore& store) {
    std::vector<std::pair<std::string_view, Object>> objects;
    for (int p = 0; p < kRows; ++p) {
      const std::string& name = seeds[(p * 7919) % kRows];
      objects.emplace_back(name, text(p % 1000 == 11 ? std::string(100'000, 'a' + p % 26) : name));
    }
    put_all(store, std::move(objects));
  };
  const auto walk = [&](const SqliteStore& store, bool one_at_a_time) {
    ListedWalk listed(order, one_at_a_time);
    auto read = block_on(store.read_walk(listed));
    listed.taken.push_back(read ? "ended" : "error: " + read.error().display());
    return listed.taken;
  };
  // Damage at walk positions: "-" removes the row, "!" writes a row that
  // does not decode.
  struct Case {
    std::string name;
    std::vector<std::pair<int, char>> damage;
  };
  const std::vector<Case> cases = {
      {"intact", {}},
      {"missing", {{2500, '-'}}},
      {"undecodable", {{300, '!'}}},
      {"undecodable before missing in one batch", {{4100, '!'}, {4101, '-'}}},
      {"missing before undecodable in one batch", {{4100, '-'}, {4101, '!'}}},
      {"undecodable small row before undecodable large one", {{10, '!'}, {11, '!'}}},
      {"undecodable large row before undecodable small one", {{1011, '!'}, {1012, '!'}}},
      {"first and last", {{0, '!'}, {kRows - 1, '-'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    const SqliteStore store = open();
    fill(store);
    auto conn = raw();
    for (const auto& [at, how] : c.damage) {
      auto stmt = conn.prepare(how == '-' ? "DELETE FROM objects WHERE hash = ?1"
                                          : "UPDATE objects SET data = CAST(substr(data, 1, length(data) - 2) AS BLOB) "
                                            "WHERE hash = ?1");
      ASSERT_TRUE(stmt && stmt->bind_blob(1, order[at].bytes()) && stmt->run());
    }
    const auto ahead = walk(store, false);
    EXPECT_EQ(ahead, walk(store, true));
    const std::size_t first = c.damage.empty() ? kRows : static_cast<std::size_t>(c.damage.front().first);
    EXPECT_EQ(ahead.size(), first + 1);
  }
}

TEST_F(SqliteStoreFile, ListsRefsByExactBytes) {
  const SqliteStore store = open();
  const std::vector<std::string> names = {"refs/heads/main", "REFS/HEADS/UPPER", "refs/Heads/mixed",
                                          "refs/heads/a\\b",  "refs/heads/a\\\\b", "refs/heads/\xc3\xa9t\xc3\xa9"};
  for (const auto& name : names) ASSERT_TRUE(block_on(store.set_ref(name, h(name))));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"refs/heads/", {"refs/heads/a\\\\b", "refs/heads/a\\b", "refs/heads/main", "refs/heads/\xc3\xa9t\xc3\xa9"}},
      {"REFS/", {"REFS/HEADS/UPPER"}},
      {"refs/heads/a\\", {"refs/heads/a\\\\b", "refs/heads/a\\b"}},
      {"refs/heads/a\\b", {"refs/heads/a\\b"}},
      {"refs/heads/\xc3", {"refs/heads/\xc3\xa9t\xc3\xa9"}},
      {std::string("refs/heads/main\0x", 17), {}},
  };
  for (const auto& [prefix, expected] : cases) {
    SCOPED_TRACE(prefix);
    const auto listed = block_on(store.list_refs(prefix));
    ASSERT_TRUE(listed);
    std::vector<std::string> got;
    for (const auto& [name, hash] : *listed) got.push_back(name);
    std::ranges::sort(got);
    EXPECT_EQ(got, expected);
  }
  // Branches are listed under the exact prefix only.
  const auto branches = block_on(korvane_repo::refs::list_branches(store)).value();
  EXPECT_EQ(branches.size(), 4u);
}

TEST_F(SqliteStoreFile, SharesTheFileWithOtherTablesAndConnections) {
  execute("CREATE TABLE working_copy (path TEXT PRIMARY KEY, document BLOB)");
  const SqliteStore first = open();
  const SqliteStore second = open();
  put_all(first, {{"t", text("shared")}});
  execute("INSERT INTO working_copy VALUES ('a.xml', x'00')");
  EXPECT_TRUE(block_on(second.contains(h("t"))).value());

  // A swap judged against a stale value loses, whichever connection made it.
  EXPECT_TRUE(block_on(first.cas_ref("refs/heads/main", std::nullopt, h("one"))).value());
  EXPECT_FALSE(block_on(second.cas_ref("refs/heads/main", std::nullopt, h("two"))).value());
  EXPECT_TRUE(block_on(second.cas_ref("refs/heads/main", h("one"), h("two"))).value());
  EXPECT_EQ(block_on(first.get_ref("refs/heads/main")).value(), h("two"));

  // Reopening finds the foreign table untouched and the schema unchanged.
  const SqliteStore third = open();
  auto conn = raw();
  auto count = conn.prepare("SELECT count(*) FROM working_copy");
  ASSERT_TRUE(count && count->step().value());
  EXPECT_EQ(count->column_int64(0), 1);
}

TEST_F(SqliteStoreFile, WriterOnAnotherConnectionMakesOperationsWaitThenFail) {
  const SqliteStore store = open({.busy_timeout = std::chrono::milliseconds(300)});
  auto conn = raw();
  ASSERT_TRUE(conn.execute_batch("BEGIN EXCLUSIVE"));
  // The swap waits out the busy timeout, then reports the library's message.
  const auto started = std::chrono::steady_clock::now();
  auto swapped = block_on(store.cas_ref("refs/heads/main", std::nullopt, h("x")));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), Error::storage("database is locked"));
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
  EXPECT_TRUE(block_on(store.cas_ref("refs/heads/main", std::nullopt, h("x"))).value());
}

TEST_F(SqliteStoreFile, SwapsFromSeveralConnectionsNeverBothWin) {
  // Each thread, on its own connection, moves the ref one step along a chain
  // of hashes from the value it read; every successful swap must be one step.
  auto step = [](int i) { return h("step " + std::to_string(i)); };
  ASSERT_TRUE(block_on(open().set_ref("refs/heads/main", step(0))));
  constexpr int kThreads = 4;
  constexpr int kTries = 25;
  std::vector<int> wins(kThreads, 0);
  auto race = [&](int thread) {
    const SqliteStore store = open();
    for (int t = 0; t < kTries; ++t) {
      const auto current = block_on(store.get_ref("refs/heads/main")).value();
      int at = 0;
      while (step(at) != current) ++at;
      auto swapped = block_on(store.cas_ref("refs/heads/main", current, step(at + 1)));
      ASSERT_TRUE(swapped) << swapped.error().display();
      if (*swapped) ++wins[thread];
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(race, t);
  for (auto& thread : threads) thread.join();
  const int total = std::accumulate(wins.begin(), wins.end(), 0);
  EXPECT_GT(total, 0);
  EXPECT_EQ(block_on(open().get_ref("refs/heads/main")).value(), step(total));
}

TEST(SqliteStore, InMemoryStoresAreSeparateAndTransactionsOutliveTheStore) {
  std::unique_ptr<korvane_repo::store::Transaction> tx;
  {
    const SqliteStore first = SqliteStore::open_in_memory().value();
    const SqliteStore second = SqliteStore::open_in_memory().value();
    ASSERT_TRUE(block_on(first.set_ref("HEAD", h("x"))));
    EXPECT_EQ(block_on(second.get_ref("HEAD")).value(), std::nullopt);
    tx = std::move(block_on(first.transaction()).value());
  }
  ASSERT_TRUE(block_on(tx->put(h("t"), text("late"))));
  EXPECT_TRUE(block_on(tx->commit()));
}

TEST(SqliteStore, BoundValuesOutliveTheCallersBuffers) {
  auto conn = Connection::open(":memory:", {.flags = texts::kOpenFlags});
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT ?1, hex(?2)");
  ASSERT_TRUE(stmt);
  {
    std::string text(40, 't');
    std::vector<std::uint8_t> bytes(40, 0xab);
    ASSERT_TRUE(stmt->bind_text(1, text));
    ASSERT_TRUE(stmt->bind_blob(2, bytes));
    text.assign(40, 'x');
    bytes.assign(40, 0);
  }
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0), std::string(40, 't'));
  std::string hex;
  for (int i = 0; i < 40; ++i) hex += "AB";
  EXPECT_EQ(stmt->column_text(1), hex);
}

TEST(SqliteStore, UnwindingInsideTheLockPoisonsTheStore) {
  auto conn = Connection::open(":memory:", {.flags = texts::kOpenFlags});
  ASSERT_TRUE(conn);
  korvane_repo::store::sqlite::SharedConnection shared(std::move(*conn));
  EXPECT_THROW(shared.with([](Connection&) -> korvane_repo::error::Result<void> { throw std::runtime_error("bug"); }),
               std::runtime_error);
  bool touched = false;
  auto after = shared.with([&](Connection&) -> korvane_repo::error::Result<void> {
    touched = true;
    return {};
  });
  EXPECT_FALSE(touched);
  EXPECT_EQ(after.error(), Error::storage("poisoned lock: another task failed inside"));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
