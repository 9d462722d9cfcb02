/*
 * Exposes two small store descriptions to Python and turns them into repositories. Neither holds
 * an open store: resolve_store makes a fresh one each time a repository is constructed. For SQLite
 * the path is tried once when the description is made and opened again for the repository.
 */
#include "python/repo/store.hpp"

#include <fmt/format.h>

#include "python/bind.hpp"
#include "python/errors.hpp"

namespace korvane_py::repo::store {

namespace {

using korvane_repo::error::Result;
namespace stores = korvane_repo::store;

constexpr const char* kWrongStore = "expected MemoryStore or SqliteStore";
constexpr std::string_view kNulInPath = "nul byte found in provided data at position: {}";

Result<stores::sqlite::SqliteStore> open_sqlite(const std::optional<std::string>& path) {
  return path ? stores::sqlite::SqliteStore::open(*path) : stores::sqlite::SqliteStore::open_in_memory();
}

// Opens once to prove the database usable, then lets it go. A path with a NUL
// is refused: SQLite would open the file named by the part before it.
SqliteStore checked(std::optional<std::string> path) {
  // The path "a\0b" is refused with position 1.
  if (path) {
    if (auto nul = path->find('\0'); nul != std::string::npos) {
      errors::repo_err(korvane_repo::error::Error::storage(fmt::format(kNulInPath, nul))).raise();
    }
  }
  if (auto opened = open_sqlite(path); !opened) errors::repo_err(opened.error()).raise();
  return SqliteStore{std::move(path)};
}

}  // namespace

// A path that opened in checked() can still fail here, as the file may have changed since, so the
// error is returned for resolve_store to raise.
Result<inner::SharedInner> SqliteStore::create_repo_inner() const {
  auto opened = open_sqlite(path);
  if (!opened) return std::unexpected(opened.error());
  return std::make_shared<const inner::RepoInner>(inner::RepoInner{inner::SqliteRepo(std::move(*opened))});
}

py::object memory_store_class(py::handle scope) {
  return bind::class_of<MemoryStore>(scope, "MemoryStore", [](py::handle s) {
    auto cls = bind::final_class<MemoryStore>(s, "MemoryStore", bind::signature("MemoryStore()"));
    cls.def(py::init<>(), bind::signature("__init__(self)").c_str());
    return cls;
  });
}

// No constructor is bound here: instances come from the two factories, and both go through
// checked().
py::object sqlite_store_class(py::handle scope) {
  return bind::class_of<SqliteStore>(scope, "SqliteStore", [](py::handle s) {
    auto cls = bind::final_class<SqliteStore>(s, "SqliteStore");
    cls.def_static(
           "open", [](py::object path) { return checked(bind::text(path, "path")); }, py::arg("path"),
           bind::signature("open(path)").c_str())
        .def_static(
            "open_in_memory", [] { return checked(std::nullopt); }, bind::signature("open_in_memory()").c_str());
    return cls;
  });
}

inner::SharedInner resolve_store(py::handle store) {
  if (py::isinstance<MemoryStore>(store)) {
    // The argument serves only as a marker and nothing is read from it, so two repositories made
    // from one MemoryStore share no data.
    return std::make_shared<const inner::RepoInner>(
        inner::RepoInner{inner::MemoryRepo(stores::memory::MemoryStore())});
  }
  if (py::isinstance<SqliteStore>(store)) {
    auto made = store.cast<const SqliteStore&>().create_repo_inner();
    if (!made) errors::repo_err(made.error()).raise();
    return *made;
  }
  errors::repo_err(kWrongStore).raise();
}

}  // namespace korvane_py::repo::store
