#include "cli/repo/staging.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "xml/utf8.hpp"
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;
using korvane_repo::store::sqlite::Statement;
using korvane_repo::store::sqlite::TransactionGuard;

// The directories on the walk's current path: a directory met again below
// itself is a cycle; one reached again by another path is walked again.
using OnPath = std::set<std::pair<dev_t, ino_t>>;

cli::Result<void> collect_recursive(const Path& dir, std::vector<Path>& list, OnPath& on_path);

cli::Result<void> collect_entries(const Path& dir, std::vector<Path>& list, OnPath& on_path) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read directory"));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read dir entry"));
    const Path entry = it->path();
    if (entry.filename().string().starts_with('.')) continue;
    std::error_code kind_ec;
    const auto status = fs::status(entry, kind_ec);
    if (fs::is_directory(status)) {
      if (auto r = collect_recursive(entry, list, on_path); !r) return r;
    } else if (fs::is_regular_file(status)) {
      list.push_back(entry);
    }
  }
  if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read dir entry"));
  return {};
}

cli::Result<void> collect_recursive(const Path& dir, std::vector<Path>& list, OnPath& on_path) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return collect_entries(dir, list, on_path);
  const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
  if (!on_path.insert(id).second) return {};
  auto collected = collect_entries(dir, list, on_path);
  on_path.erase(id);
  return collected;
}

// Runs a prepared query, handing each row to `read`; the three contexts name
// the preparing, starting and reading failures.
template <typename Read>
cli::Result<void> for_each_row(Connection& db, std::string_view sql, std::string_view table, Read read) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context(fmt::format("failed to query {}", table)));
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_cause(row.error()).context(fmt::format("failed to read {} row", table)));
    if (!*row) return {};
    if (auto r = read(*stmt); !r) return std::unexpected(std::move(r.error()).context(fmt::format("failed to read {} row", table)));
  }
}

}  // namespace

Path full_path(const Path& cwd, const Path& arg) { return arg.is_absolute() ? arg : cwd / arg; }

namespace {

// `full` below `root`, both made lexically normal; none when it does not lie
// strictly inside `root`.
std::optional<Path> path_below(const Path& root, const Path& full) {
  const Path base = root.lexically_normal();
  const Path target = full.lexically_normal();
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end() && !b->empty(); ++b, ++t) {
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  Path rest;
  for (; t != target.end(); ++t) {
    if (*t == "..") return std::nullopt;
    if (!t->empty()) rest /= *t;
  }
  if (rest.empty()) return std::nullopt;  // the root itself is no file of the working copy
  return rest;
}

}  // namespace

std::optional<std::string> working_copy_path(const Path& root, const Path& full) {
  const auto rest = path_below(root, full);
  if (!rest) return std::nullopt;
  std::string text = korvane_xml::utf8::decode_lossy(rest->generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<std::string> unstorable_name(const Path& root, const Path& full) {
  const auto rest = path_below(root, full);
  if (!rest) return std::nullopt;
  const std::string name = rest->generic_string();
  if (korvane_xml::utf8::validation_error(name)) return "its name is not valid UTF-8";
  if (name.find('\\') != std::string::npos) return "its name holds a backslash";
  return std::nullopt;
}

cli::Result<std::string> require_working_copy_path(const Path& root, const Path& full) {
  auto path = working_copy_path(root, full);
  if (!path) return std::unexpected(cli::Error(fmt::format("{} is outside the repository", full.string())));
  return *path;
}

cli::Result<std::vector<Path>> collect_xml_files(const Path& dir) {
  std::vector<Path> list;
  OnPath on_path;
  if (auto r = collect_recursive(dir, list, on_path); !r) return std::unexpected(std::move(r.error()));
  return list;
}

cli::Result<std::string> read_utf8(const Path& file) {
  const std::string failure = fmt::format("failed to read {}", file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(cli::Error(std::strerror(errno)).context(failure));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(cli::Error(std::strerror(errno)).context(failure));
  if (auto bad = korvane_xml::utf8::validation_error(text)) return std::unexpected(cli::Error(*bad).context(failure));
  return text;
}

cli::Result<std::optional<ContentHash>> read_doc_hash(const Statement& stmt, int index) {
  using korvane_repo::store::sqlite::ColumnType;
  switch (stmt.column_type(index)) {
    case ColumnType::Null: return std::nullopt;
    case ColumnType::Blob: break;
    case ColumnType::Integer: return std::unexpected(cli::Error("doc_hash is an integer, not a blob"));
    case ColumnType::Float: return std::unexpected(cli::Error("doc_hash is a real number, not a blob"));
    case ColumnType::Text: return std::unexpected(cli::Error("doc_hash is text, not a blob"));
  }
  const auto blob = stmt.column_blob(index);
  ContentHash::Bytes bytes{};
  if (blob.size() < bytes.size())
    return std::unexpected(cli::Error(fmt::format("doc_hash holds {} bytes, not {}", blob.size(), bytes.size())));
  std::memcpy(bytes.data(), blob.data(), bytes.size());
  return ContentHash(bytes);
}

cli::Result<std::optional<Tracked>> get_working_copy_hash(Connection& db, const std::string& path) {
  auto stmt = db.prepare("SELECT doc_hash FROM working_copy WHERE file_path = ?1");
  if (!stmt) return std::unexpected(sql_cause(stmt.error()));
  if (auto bound = stmt->bind_text(1, path); !bound) return std::unexpected(sql_cause(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(sql_cause(row.error()));
  if (!*row) return std::nullopt;
  auto hash = read_doc_hash(*stmt, 0);
  if (!hash) return std::unexpected(std::move(hash.error()).context("failed to read working_copy row"));
  return Tracked{*hash};
}

cli::Result<std::vector<StagedRow>> get_staged_full(Connection& db) {
  std::vector<StagedRow> rows;
  auto done = for_each_row(db, "SELECT file_path, action, doc_hash FROM staging ORDER BY file_path", "staging",
                           [&](Statement& stmt) -> cli::Result<void> {
                             auto hash = read_doc_hash(stmt, 2);
                             if (!hash) return std::unexpected(std::move(hash.error()));
                             rows.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1)), *hash});
                             return {};
                           });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

cli::Result<std::vector<std::pair<std::string, std::optional<ContentHash>>>> get_working_copy_rows(Connection& db) {
  std::vector<std::pair<std::string, std::optional<ContentHash>>> rows;
  auto done = for_each_row(db, "SELECT file_path, doc_hash FROM working_copy ORDER BY file_path", "working_copy",
                           [&](Statement& stmt) -> cli::Result<void> {
                             auto hash = read_doc_hash(stmt, 1);
                             if (!hash) return std::unexpected(std::move(hash.error()));
                             rows.emplace_back(std::string(stmt.column_text(0)), *hash);
                             return {};
                           });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

namespace {

cli::Result<void> insert_working_copy(Connection& db, const std::vector<std::pair<std::string, ContentHash>>& entries) {
  auto insert = db.prepare("INSERT INTO working_copy (file_path, doc_hash) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(sql_cause(insert.error()).context("failed to update working_copy"));
  for (const auto& [path, hash] : entries) {
    insert->reset();
    auto ran = insert->bind_text(1, path);
    if (ran) ran = insert->bind_blob(2, hash.bytes());
    if (ran) ran = insert->run();
    if (!ran) return std::unexpected(sql_cause(ran.error()).context("failed to update working_copy"));
  }
  return {};
}

// Deletes each of `used` only while it is unchanged: a row that another
// command wrote meanwhile stays staged.
cli::Result<void> delete_staged(Connection& db, const std::vector<StagedRow>& used) {
  auto remove = db.prepare("DELETE FROM staging WHERE file_path = ?1 AND action = ?2 AND doc_hash IS ?3");
  if (!remove) return std::unexpected(sql_cause(remove.error()).context("failed to clear staging"));
  for (const StagedRow& row : used) {
    remove->reset();
    auto ran = remove->bind_text(1, row.path);
    if (ran) ran = remove->bind_text(2, row.action);
    if (ran) ran = row.hash ? remove->bind_blob(3, row.hash->bytes()) : remove->bind_null(3);
    if (ran) ran = remove->run();
    if (!ran) return std::unexpected(sql_cause(ran.error()).context("failed to clear staging"));
  }
  return {};
}

}  // namespace

cli::Result<void> update_working_copy_from_tree(Connection& db,
                                                const std::vector<std::pair<std::string, ContentHash>>& entries,
                                                const std::vector<StagedRow>& used) {
  auto guard = TransactionGuard::begin(db, "BEGIN IMMEDIATE");
  if (!guard) return std::unexpected(sql_cause(guard.error()).context("failed to update working_copy"));
  if (auto r = db.execute_batch("DELETE FROM working_copy"); !r)
    return std::unexpected(sql_cause(r.error()).context("failed to clear working_copy"));
  if (auto r = insert_working_copy(db, entries); !r) return r;
  if (auto r = delete_staged(db, used); !r) return r;
  if (auto r = guard->commit(); !r) return std::unexpected(sql_cause(r.error()).context("failed to update working_copy"));
  return {};
}

}  // namespace korvane::repo::staging
