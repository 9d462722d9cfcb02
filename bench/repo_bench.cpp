// The repository on SQLite files: committing an imported document, walking a
// long history, synchronising a branch into an empty file, checking a
// transferred batch against the stored document it changes. Each iteration
// also runs a reference that does the same row work through the plain SQLite
// C API in the same process, on a file of its own; the time reported is the
// operation's (wall clock: commits wait for the disk), and "ratio" is the
// operation's total time over the reference's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/model/timestamp.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/refs.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "repo/store/sqlite/texts.hpp"
#include "repo/transfer/graph.hpp"
#include "repo/transfer/sync.hpp"
#include "repo/transfer/verify.hpp"
#include "spec_like.hpp"

namespace {

namespace fs = std::filesystem;
namespace object = korvane_repo::object;
namespace texts = korvane_repo::store::sqlite::texts;
using korvane_repo::runtime::block_on;
using korvane_repo::store::HashedObject;
using korvane_repo::store::sqlite::SqliteStore;
using korvane_xml::hash::ContentHash;
using Clock = std::chrono::steady_clock;

constexpr int kHistoryCommits = 10'000;
constexpr int kSyncCommits = 1'000;
constexpr const char* kBranch = "refs/heads/main";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename T>
T checked(korvane_repo::error::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().display());
  return std::move(*result);
}

void checked(korvane_repo::error::Result<void> result) {
  if (!result) throw std::runtime_error(result.error().display());
}

// A directory for the benchmark's database files, removed at exit.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("korvane-repo-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The path of `name` in the directory, with no database left there.
  std::string fresh(const std::string& name) const {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(dir_ / (name + suffix));
    return (dir_ / name).string();
  }

 private:
  fs::path dir_;
};

const Scratch& scratch() {
  static const Scratch dir;
  return dir;
}

// ---- The plain SQLite C API, for the references.

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, texts::kOpenFlags, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close_v2(db_); }

  void exec(std::string_view sql) const {
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

void step_done(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(stmt);
}

// One object row as the store writes it: raw hash, JSON, inclusive hash.
struct Row {
  ContentHash hash;
  std::string data;
  std::optional<ContentHash> inclusive;
};

std::vector<Row> rows_of(const std::vector<HashedObject>& objects) {
  std::vector<Row> rows;
  rows.reserve(objects.size());
  for (const auto& [hash, obj] : objects) {
    std::optional<ContentHash> inclusive;
    if (const auto* element = obj.as<object::ElementObject>()) inclusive = element->inclusive_hash;
    rows.push_back({hash, obj.serialize(), inclusive});
  }
  return rows;
}

void bind_row(sqlite3_stmt* stmt, const Row& row) {
  sqlite3_bind_blob(stmt, 1, row.hash.bytes().data(), 32, SQLITE_STATIC);
  sqlite3_bind_blob64(stmt, 2, row.data.data(), row.data.size(), SQLITE_STATIC);
  if (row.inclusive)
    sqlite3_bind_blob(stmt, 3, row.inclusive->bytes().data(), 32, SQLITE_STATIC);
  else
    sqlite3_bind_null(stmt, 3);
}

// Inserts the rows into a new file with the store's schema: one prepared
// statement in one transaction. Returns the seconds from BEGIN to COMMIT.
double insert_rows(const std::string& path, const std::vector<Row>& rows) {
  Database db(path);
  db.exec(texts::kSchema);
  const auto start = Clock::now();
  db.exec("BEGIN");
  {
    Statement insert(db.get(), texts::kInsertObject);
    for (const Row& row : rows) {
      bind_row(insert.get(), row);
      step_done(db.get(), insert.get());
    }
  }
  db.exec("COMMIT");
  return since(start);
}

// ---- Generated repositories

const std::vector<HashedObject>& spec_10mb_objects() {
  static const std::vector<HashedObject> objects = [] {
    auto collected = checked(korvane_repo::import::collect_objects(korvane_bench::spec_like(10 << 20)));
    std::vector<HashedObject> out;
    out.reserve(collected.size());
    for (auto& item : collected) out.emplace_back(item.hash, std::move(item.object));
    return out;
  }();
  return objects;
}

korvane_repo::store::awaitable<korvane_repo::error::Result<void>> commit_all(const SqliteStore& store,
                                                                           std::vector<HashedObject> objects) {
  auto tx = co_await store.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  auto put = co_await (*tx)->put_all(std::move(objects));
  if (!put) co_return put;
  co_return co_await (*tx)->commit();
}

// A history of `commits` commits in a line, each with a tree of one small
// document of its own, written to `path` in one transaction; the branch names
// the last. Returns the commit hashes, newest first.
std::vector<ContentHash> write_history(const std::string& path, int commits) {
  const auto store = checked(SqliteStore::open(path));
  std::vector<HashedObject> objects;
  std::vector<ContentHash> line;
  const object::Author author{"Bench Author", "bench@example.org"};
  for (int i = 0; i < commits; ++i) {
    const std::string n = std::to_string(i);
    auto document = checked(korvane_repo::import::collect_objects(
        "<note xmlns=\"urn:korvane:note\" n=\"" + n + "\"><title>Note " + n + "</title><p>Change " + n +
        " of the history, one paragraph long.</p></note>"));
    const ContentHash document_hash = document.back().hash;
    for (auto& item : document) objects.emplace_back(item.hash, std::move(item.object));
    auto tree = object::TreeObject::new_({{"notes/note.xml", document_hash}});
    const ContentHash tree_hash = checked(korvane_repo::hash::object_id(tree));
    objects.emplace_back(tree_hash, object::Object(std::move(tree)));
    object::CommitObject commit{.tree = tree_hash,
                                .author = author,
                                .timestamp = korvane_repo::timestamp::now(),
                                .message = "change " + n};
    if (!line.empty()) commit.parents.push_back(line.back());
    line.push_back(checked(korvane_repo::hash::object_id(commit)));
    objects.emplace_back(line.back(), object::Object(std::move(commit)));
  }
  checked(block_on(commit_all(store, std::move(objects))));
  checked(block_on(store.set_ref(kBranch, line.back())));
  return {line.rbegin(), line.rend()};
}

struct History {
  std::string path;
  std::vector<ContentHash> commits;  // newest first
};

History make_history(const std::string& name, int commits) {
  std::string path = scratch().fresh(name);
  auto commits_newest_first = write_history(path, commits);
  return {std::move(path), std::move(commits_newest_first)};
}

const History& long_history() {
  static const History line = make_history("history.db", kHistoryCommits);
  return line;
}

const History& sync_source() {
  static const History line = make_history("sync-source.db", kSyncCommits);
  return line;
}

void report(benchmark::State& state, std::size_t objects, double seconds, double reference_seconds) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["objects/s"] = static_cast<double>(objects) * runs / seconds;
  state.counters["reference_ms"] = reference_seconds / runs * 1e3;
  state.counters["ratio"] = seconds / reference_seconds;
}

// ---- Benchmarks

// Commit of the collected objects of a 10 MB spec-like document into a new
// file (put_all, which encodes each to JSON and frees the objects, then the
// SQL transaction of commit), against inserting the same rows.
void BM_CommitImported(benchmark::State& state) {
  const auto& objects = spec_10mb_objects();
  const std::vector<Row> rows = rows_of(objects);
  double seconds = 0;
  double reference = 0;
  double sql = 0;
  for (auto _ : state) {
    reference += insert_rows(scratch().fresh("reference.db"), rows);
    const auto store = checked(SqliteStore::open(scratch().fresh("commit.db")));
    auto copy = objects;
    const auto start = Clock::now();
    const auto tx = checked(block_on(store.transaction()));
    checked(block_on(tx->put_all(std::move(copy))));
    const auto puts_done = Clock::now();
    checked(block_on(tx->commit()));
    const double took = since(start);
    sql += since(puts_done);
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, objects.size(), seconds, reference);
  // The SQL transaction alone, against the same reference.
  state.counters["commit_ratio"] = sql / reference;
}

// The first-commit history of the whole line through walk_history, against
// reading the same rows by hash with one prepared statement.
void BM_WalkHistory(benchmark::State& state) {
  const History& line = long_history();
  const auto store = checked(SqliteStore::open(line.path));
  const Database db(line.path);
  const Statement select(db.get(), texts::kGetObject);
  double seconds = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const ContentHash& hash : line.commits) {
      sqlite3_bind_blob(select.get(), 1, hash.bytes().data(), 32, SQLITE_STATIC);
      if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error("missing commit row");
      std::string data(static_cast<const char*>(sqlite3_column_blob(select.get(), 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
      benchmark::DoNotOptimize(data);
      sqlite3_reset(select.get());
    }
    reference += since(start);

    start = Clock::now();
    auto walked = checked(block_on(korvane_repo::graph::walk_history(store, line.commits.front(), std::nullopt)));
    const double took = since(start);
    if (walked.size() != line.commits.size()) throw std::runtime_error("walk missed commits");
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, line.commits.size(), seconds, reference);
}

// Every object below the line's newest commit (all 80,000 of the file) through
// subtree(), against reading the same rows by hash in the walk's order with one
// prepared statement in one read transaction.
void BM_SubtreeWalk(benchmark::State& state) {
  const History& line = long_history();
  const auto store = checked(SqliteStore::open(line.path));
  const Database db(line.path);
  const Statement select(db.get(), texts::kGetObject);
  std::vector<ContentHash> order;
  for (auto stream = store.subtree(line.commits.front()); auto item = block_on(stream->next());)
    order.push_back(checked(std::move(*item)).first);
  double seconds = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    db.exec("BEGIN");
    for (const ContentHash& hash : order) {
      sqlite3_bind_blob(select.get(), 1, hash.bytes().data(), 32, SQLITE_STATIC);
      if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error("missing row");
      benchmark::DoNotOptimize(sqlite3_column_blob(select.get(), 0));
      sqlite3_reset(select.get());
    }
    db.exec("COMMIT");
    reference += since(start);

    start = Clock::now();
    std::size_t walked = 0;
    for (auto stream = store.subtree(line.commits.front()); auto item = block_on(stream->next());) {
      checked(std::move(*item));
      ++walked;
    }
    const double took = since(start);
    if (walked != order.size()) throw std::runtime_error("walk missed objects");
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, order.size(), seconds, reference);
}

// Copies every row of `source` into a new file at `destination` in one
// transaction: the floor of any synchronisation into an empty store.
double copy_rows(const std::string& source, const std::string& destination) {
  const Database from(source);
  const Database to(destination);
  to.exec(texts::kSchema);
  const auto start = Clock::now();
  to.exec("BEGIN");
  {
    const Statement select(from.get(), "SELECT hash, data, inclusive_hash FROM objects");
    const Statement insert(to.get(), texts::kInsertObject);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      for (int column = 0; column < 3; ++column) sqlite3_bind_value(insert.get(), column + 1,
                                                                     sqlite3_column_value(select.get(), column));
      step_done(to.get(), insert.get());
    }
  }
  to.exec("COMMIT");
  return since(start);
}

std::size_t count_objects(const std::string& path) {
  const Database db(path);
  const Statement count(db.get(), "SELECT count(*) FROM objects");
  sqlite3_step(count.get());
  return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

// sync_refs of a branch of 1,000 commits (each with its tree and a small
// document) into an empty file, against copying the same rows.
void BM_SyncRefs(benchmark::State& state) {
  const History& line = sync_source();
  const auto source = checked(SqliteStore::open(line.path));
  const std::size_t objects = count_objects(line.path);
  const korvane_repo::sync::FastForwardOnly rule;
  double seconds = 0;
  double reference = 0;
  for (auto _ : state) {
    reference += copy_rows(line.path, scratch().fresh("copy.db"));
    const auto destination = checked(SqliteStore::open(scratch().fresh("sync.db")));
    const auto start = Clock::now();
    const auto written =
        checked(block_on(korvane_repo::sync::sync_refs(source, source, destination, destination, "refs/heads/", rule)));
    const double took = since(start);
    if (written.written != 1 || !written.refused.empty()) throw std::runtime_error("branch not synchronised");
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, objects, seconds, reference);
}

// The check of a received batch against a file holding a 7 MB document (check_objects, as a receiving server runs it), against one
// exclusive canonicalisation of the document's text: the floor of a check
// that writes and hashes the whole text once.
struct CheckCase {
  std::string text;
  std::string path;                       // the store the batch is checked against
  korvane_repo::export_::ObjectMap batch;  // the objects the store lacks
};

std::vector<HashedObject> hashed(std::string_view text) {
  std::vector<HashedObject> out;
  for (auto& item : checked(korvane_repo::import::collect_objects(text)))
    out.emplace_back(item.hash, std::move(item.object));
  return out;
}

// `stored` written to a new file; the batch is what `sent` adds to it.
CheckCase make_check_case(const std::string& name, std::string_view stored, std::string sent) {
  CheckCase made{.text = std::move(sent), .path = scratch().fresh(name), .batch = {}};
  std::unordered_set<ContentHash> held;
  {
    const auto store = checked(SqliteStore::open(made.path));
    if (!stored.empty()) {
      auto objects = hashed(stored);
      for (const auto& [hash, obj] : objects) held.insert(hash);
      checked(block_on(commit_all(store, std::move(objects))));
    }
  }
  for (auto& [hash, obj] : hashed(made.text))
    if (!held.contains(hash)) made.batch.insert_or_assign(hash, std::move(obj));
  return made;
}

constexpr std::size_t kCheckedBytes = 7 << 20;

// Sections of a title and three numbered rules each, in three namespaces:
// about 120,000 distinct objects in 7 MB, as a working copy's document.
std::string numbered_spec(std::size_t target_bytes) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<spec:spec xmlns:spec=\"urn:korvane:spec\" xmlns:prose=\"urn:korvane:prose\" "
      "xmlns:rel=\"urn:korvane:relation\" id=\"f0\">\n";
  for (int s = 0; out.size() < target_bytes; ++s) {
    const std::string n = std::to_string(s);
    out += "  <spec:section id=\"f0.s" + n + "\" status=\"draft\">\n    <spec:title>Section " + n +
           " of file 0</spec:title>\n";
    for (int r = 0; r < 3; ++r)
      out += "    <spec:item kind=\"rule\"><prose:p xml:lang=\"en\">Rule " + n + "." + std::to_string(r) +
             ": objects are addressed by <prose:em>content</prose:em> and compared by hash; see <rel:ref target=\"f0.s" +
             std::to_string(s > 0 ? s - 1 : 0) + "\" rel:kind=\"depends\"/>.</prose:p></spec:item>\n";
    out += "  </spec:section>\n";
  }
  return out + "</spec:spec>\n";
}

// One title of the document edited: a handful of elements on one path.
const CheckCase& title_edit() {
  static const CheckCase edit = [] {
    const std::string text = numbered_spec(kCheckedBytes);
    std::string edited = text;
    const std::string title = ">Section 7 of file 0<";
    edited.replace(edited.find(title), title.size(), ">Section 7 of file 0, edited<");
    return make_check_case("check-edit.db", text, std::move(edited));
  }();
  return edit;
}

// The whole document into an empty file, as a first push or a clone sends it.
const CheckCase& whole_document() {
  static const CheckCase whole = make_check_case("check-whole.db", {}, numbered_spec(kCheckedBytes));
  return whole;
}

void check_loop(benchmark::State& state, const CheckCase& sent) {
  const auto store = checked(SqliteStore::open(sent.path));
  double seconds = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(checked(korvane_repo::hash::hash_exclusive(sent.text)));
    reference += since(start);
    start = Clock::now();
    checked(block_on(korvane_repo::verify::check_objects(sent.batch, store)));
    const double took = since(start);
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, sent.batch.size(), seconds, reference);
}

// A file's 7 MB document once committed, with its root.
const std::pair<std::string, ContentHash>& stored_document() {
  static const std::pair<std::string, ContentHash> stored = [] {
    std::string path = scratch().fresh("document.db");
    auto objects = hashed(numbered_spec(kCheckedBytes));
    const ContentHash root = objects.back().first;
    checked(block_on(commit_all(checked(SqliteStore::open(path)), std::move(objects))));
    return std::pair{std::move(path), root};
  }();
  return stored;
}

// Everything below `root` in the file at `path` into an empty file through
// the receiving check, as a clone takes it (transfer_all_objects into a
// checking store), against copying the same rows.
void clone_loop(benchmark::State& state, const std::string& path, const ContentHash& root) {
  const auto from = checked(SqliteStore::open(path));
  const std::size_t objects = count_objects(path);
  double seconds = 0;
  double reference = 0;
  for (auto _ : state) {
    reference += copy_rows(path, scratch().fresh("clone-copy.db"));
    const auto to = std::make_shared<SqliteStore>(checked(SqliteStore::open(scratch().fresh("clone.db"))));
    const korvane_repo::verify::VerifyingObjectStore checking(to);
    const auto start = Clock::now();
    const auto written = checked(block_on(korvane_repo::sync::transfer_all_objects(from, checking, root)));
    const double took = since(start);
    if (written != objects) throw std::runtime_error("clone missed objects");
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, objects, seconds, reference);
}

// The 7 MB document's objects.
void BM_CloneDocument(benchmark::State& state) {
  const auto& [path, root] = stored_document();
  clone_loop(state, path, root);
}

// The 10,000 commits of the long history, each with its tree and small
// document: many small objects, streamed for a while before the commit.
void BM_CloneHistory(benchmark::State& state) {
  const History& line = long_history();
  clone_loop(state, line.path, line.commits.front());
}

// A destination in memory that takes bounded batches, as a server does, and
// notes when the first one is put.
class BoundedDestination final : public korvane_repo::store::ObjectStore {
 public:
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;
  Async<std::optional<object::Object>> get(ContentHash hash) const override { return inner_.get(hash); }
  Async<bool> contains(ContentHash hash) const override { return inner_.contains(hash); }
  std::optional<std::size_t> max_object_bytes() const override { return std::size_t{64} << 20; }
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    if (!first_put) first_put = Clock::now();
    return inner_.transaction();
  }
  Async<std::optional<HashedObject>> get_by_inclusive_hash(ContentHash hash) const override {
    return inner_.get_by_inclusive_hash(hash);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash root) const override {
    return inner_.subtree(root);
  }
  mutable std::optional<Clock::time_point> first_put;

 private:
  korvane_repo::store::memory::MemoryStore inner_;
};

// A first push of the 7 MB document from a file into a destination taking
// bounded batches: the time until its first batch goes (the rest of the push
// overlaps the server's work), against copying the rows; "whole_ms" is the
// whole transfer's.
void BM_PushFirstBatch(benchmark::State& state) {
  const auto& [path, root] = stored_document();
  const auto from = checked(SqliteStore::open(path));
  const std::size_t objects = count_objects(path);
  double seconds = 0;
  double reference = 0;
  double whole = 0;
  for (auto _ : state) {
    reference += copy_rows(path, scratch().fresh("push-copy.db"));
    const BoundedDestination to;
    const auto start = Clock::now();
    const auto written = checked(block_on(korvane_repo::sync::transfer_all_objects(from, to, root)));
    whole += since(start);
    if (written != objects || !to.first_put) throw std::runtime_error("push missed objects");
    const double took = std::chrono::duration<double>(*to.first_put - start).count();
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, objects, seconds, reference);
  state.counters["whole_ms"] = whole / static_cast<double>(state.iterations()) * 1e3;
}

// The last batch of a first push of the 7 MB document (its root element)
// against a file holding every object below it; with argument 1 the texts of
// the root's children are kept from the earlier batches' checks, as a server
// keeps them for one connection.
void BM_CheckLastBatch(benchmark::State& state) {
  struct LastBatch {
    std::string path;
    korvane_repo::export_::ObjectMap batch;
    std::vector<std::pair<ContentHash, korvane_repo::export_::WrittenText>> texts;  // of the root's children
  };
  static const LastBatch last = [] {
    LastBatch made{.path = scratch().fresh("check-last.db"), .batch = {}, .texts = {}};
    auto objects = hashed(numbered_spec(kCheckedBytes));
    korvane_repo::export_::ObjectMap all(objects.begin(), objects.end());
    const ContentHash root = all.at(objects.back().first).as<korvane_repo::object::DocumentObject>()->root;
    const auto lookup = [&all](const ContentHash& hash) -> const korvane_repo::object::Object* {
      const auto it = all.find(hash);
      return it == all.end() ? nullptr : &it->second;
    };
    const auto& top = *all.at(root).as<korvane_repo::object::ElementObject>();
    for (const auto& child : top.children)
      if (all.at(child).as<korvane_repo::object::ElementObject>())
        made.texts.emplace_back(child, checked(korvane_repo::export_::write_element(lookup, child, {})));
    made.batch.emplace(root, all.at(root));
    std::erase_if(objects, [&root](const HashedObject& o) { return o.first == root; });
    checked(block_on(commit_all(checked(SqliteStore::open(made.path)), std::move(objects))));
    return made;
  }();
  const auto store = checked(SqliteStore::open(last.path));
  const auto room = std::make_shared<korvane_repo::verify::TextRoom>(std::size_t{64} << 20);
  double seconds = 0;
  for (auto _ : state) {
    korvane_repo::verify::KeptTexts kept(room);
    if (state.range(0) == 1)
      for (const auto& [hash, text] : last.texts) kept.keep(hash, text);
    const auto start = Clock::now();
    checked(block_on(korvane_repo::verify::check_objects(last.batch, store, {}, {}, &kept)));
    const double took = since(start);
    seconds += took;
    state.SetIterationTime(took);
  }
  report(state, last.batch.size(), seconds, seconds);
}

void BM_CheckTitleEdit(benchmark::State& state) { check_loop(state, title_edit()); }
void BM_CheckWholeDocument(benchmark::State& state) { check_loop(state, whole_document()); }

BENCHMARK(BM_CommitImported)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkHistory)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtreeWalk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncRefs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDocument)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneHistory)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushFirstBatch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckLastBatch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTitleEdit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWholeDocument)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
