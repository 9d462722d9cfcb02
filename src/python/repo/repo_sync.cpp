#include "python/repo/repo_sync.hpp"

#include "python/errors.hpp"
#include "python/gil.hpp"
#include "python/repo/methods.hpp"
#include "python/repo/store.hpp"
#include "repo/runtime/runtime.hpp"

namespace korvane_py::repo::repo_sync {

namespace {

namespace py = pybind11;

// Runs each operation to its end on the calling thread, the interpreter lock
// released meanwhile; the value becomes Python objects once it is held again.
struct Blocking {
  template <typename T, typename Convert>
  static py::object run(boost::asio::awaitable<korvane_repo::error::Result<T>> op, Convert convert) {
    std::optional<korvane_repo::error::Result<T>> out;
    std::optional<errors::PendingError> failure;
    {
      gil::Release release;
      out.emplace(korvane_repo::runtime::block_on(std::move(op)));
      if (!*out) failure.emplace(errors::repo_err(out->error()));
    }
    if (failure) failure->raise();
    if constexpr (std::is_void_v<T>) {
      return convert();
    } else {
      return convert(std::move(**out));
    }
  }
};

}  // namespace

py::object repo_class(py::handle scope) {
  return bind::class_of<Repo>(scope, "Repo", [](py::handle s) {
    auto cls = bind::final_class<Repo>(s, "Repo", bind::signature("Repo(store)"));
    cls.def(py::init([](py::object store) { return Repo{store::resolve_store(store)}; }), py::arg("store"),
            bind::signature("__init__(self, store)").c_str())
        .def("__repr__", [](const Repo&) { return "Repo(...)"; });
    methods::define<Blocking>(cls);
    return cls;
  });
}

}  // namespace korvane_py::repo::repo_sync
