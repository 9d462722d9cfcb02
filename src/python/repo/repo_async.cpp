/*
 * Binds the asyncio repository class: construction turns the Python store argument into the inner
 * repository, and the method table shared with the blocking class is filled in with a policy that
 * hands each operation to the bridge instead of waiting for it.
 */
#include "python/repo/repo_async.hpp"

#include "python/repo/bridge.hpp"
#include "python/repo/methods.hpp"
#include "python/repo/store.hpp"

namespace korvane_py::repo::repo_async {

namespace {

namespace py = pybind11;

// Every method returns a future of the running loop at once.
struct Async {
  template <typename T, typename Convert>
  static py::object run(boost::asio::awaitable<korvane_repo::error::Result<T>> op, Convert convert) {
    return bridge::start(std::move(op), convert);
  }
};

}  // namespace

py::object async_repo_class(py::handle scope) {
  return bind::class_of<AsyncRepo>(scope, "Repo", [](py::handle s) {
    auto cls = bind::final_class<AsyncRepo>(
        s, "Repo", bind::signature("Repo(store)", "Async variant of Repo, exposed as `Repo` in `korvane.repo.aio`."));
    // A wrong store, or a database that cannot be opened, raises here in the constructor rather
    // than through a later future.
    cls.def(py::init([](py::object store) { return AsyncRepo{store::resolve_store(store)}; }), py::arg("store"),
            bind::signature("__init__(self, store)").c_str())
        .def("__repr__", [](const AsyncRepo&) { return "AsyncRepo(...)"; });
    methods::define<Async>(cls);
    return cls;
  });
}

}  // namespace korvane_py::repo::repo_async
