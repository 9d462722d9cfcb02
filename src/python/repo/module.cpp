#include "python/repo/module.hpp"

#include "python/bind.hpp"
#include "python/repo/compliance.hpp"
#include "python/repo/objects.hpp"
#include "python/repo/py_objects.hpp"
#include "python/repo/repo_async.hpp"
#include "python/repo/repo_sync.hpp"
#include "python/repo/store.hpp"

namespace korvane_py::repo {

namespace py = pybind11;

void register_module(py::module_ top) {
  py::module_ repo = bind::new_module("repo");
  bind::add(repo, "Repo", repo_sync::repo_class(repo));
  bind::add(repo, "MemoryStore", store::memory_store_class(repo));
  bind::add(repo, "SqliteStore", store::sqlite_store_class(repo));
  bind::add(repo, "Author", objects::author_class(repo));
  bind::add(repo, "CommitObject", objects::commit_object_class(repo));
  bind::add(repo, "TreeEntry", objects::tree_entry_class(repo));
  bind::add(repo, "FileChange", objects::file_change_class(repo));
  py_objects::register_classes(repo);
  compliance::register_classes(repo);

  py::module_ aio = bind::new_module("aio");
  bind::add(aio, "Repo", repo_async::async_repo_class(aio));

  bind::add(repo, "aio", aio);
  bind::add(top, "repo", repo);
  bind::enter_in_sys_modules("korvane._korvane.repo", repo);
  bind::enter_in_sys_modules("korvane._korvane.repo.aio", aio);
}

}  // namespace korvane_py::repo
