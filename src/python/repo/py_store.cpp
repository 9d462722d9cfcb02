/*
 * Lets a Python object act as the repository's store. Most methods of PyStore and PyTransaction
 * call the Python method of the same name inside with_python, which holds the interpreter lock and
 * turns Python errors into storage errors. Replies are checked by the small *_of helpers, so a
 * wrong return type becomes an error Result too. Subtree walks and document queries are not
 * forwarded to Python but run by C++ code over this store.
 */
#include "python/repo/py_store.hpp"

#include <fmt/format.h>

#include "python/bind.hpp"
#include "python/gil.hpp"
#include "python/repo/py_objects.hpp"
#include "python/xml/content_hash.hpp"
#include "repo/query/document_query.hpp"
#include "repo/runtime/stop.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/subtree_walk.hpp"

namespace korvane_py::repo::py_store {

namespace {

using korvane_repo::error::Error;
using py_objects::StoreObject;

// Runs `body` with the lock held; a Python error becomes a storage error, but
// one that is no Exception (KeyboardInterrupt, SystemExit) stops the run.
// Once the process is exiting, Python is not called any more. A signal
// (Ctrl+C) is handled first, on the main thread: a store whose methods are
// made in C++ runs no Python code that would handle it.
template <typename Body>
auto with_python(Body&& body) -> decltype(body()) {
  // This has to come before the lock, since taking the lock is itself a call into the interpreter.
  if (korvane_repo::stop::requested()) return std::unexpected(korvane_repo::stop::stopped());
  // Declared outside the try block so that the lock is still held in the handler, where the
  // error's text is read and its Python references are released.
  gil::Acquire gil;
  try {
    // A nonzero result means a signal handler raised; throwing sends that error through the same
    // handler as one from body.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    // The bodies are plain lambdas without co_await, so the lock is not held across a suspension.
    return body();
  } catch (py::error_already_set& e) {
    // Must run first: it throws for errors outside Exception, so only ordinary ones reach the
    // conversion below.
    stop_unless_exception(e);
    return std::unexpected(py_to_store_err(e));
  }
}

// A failed check reported as the Python error it stands for.
Error raised(std::string_view type, const std::string& message) {
  // Uses the same "Type: message" layout as exception_text, so both sources of errors read alike.
  return Error::storage(fmt::format("{}: {}", type, message));
}

Result<Object> object_of(py::handle value) {
  if (!py::isinstance<StoreObject>(value)) return std::unexpected(Error::storage(bind::cast_text(value, "StoreObject")));
  // Conversion can still fail for a commit or tag with a malformed timestamp, and that message
  // becomes the storage error.
  auto object = value.cast<const StoreObject&>().to_object();
  if (!object) return std::unexpected(Error::storage(object.error()));
  return std::move(*object);
}

Result<ContentHash> hash_of(py::handle value) {
  if (!py::isinstance<xml::PyContentHash>(value)) {
    return std::unexpected(Error::storage(bind::cast_text(value, "ContentHash")));
  }
  return value.cast<const xml::PyContentHash&>().value;
}

Result<bool> truth_of(py::handle value) {
  // Only True and False pass. Truthiness is not used, so a store returning 1 or None gets a
  // TypeError text.
  if (!PyBool_Check(value.ptr())) return std::unexpected(raised("TypeError", bind::cast_text(value, "bool")));
  return value.ptr() == Py_True;
}

// The first two items of a tuple (or tuple subclass).
Result<std::pair<py::object, py::object>> pair_of(py::handle value) {
  if (!PyTuple_Check(value.ptr())) return std::unexpected(Error::storage(bind::cast_text(value, "tuple")));
  auto tuple = py::reinterpret_borrow<py::tuple>(value);
  // Items after the second are ignored, while a one-item tuple gives "IndexError: tuple index out
  // of range".
  if (tuple.size() < 2) return std::unexpected(raised("IndexError", "tuple index out of range"));
  return std::make_pair(py::object(tuple[0]), py::object(tuple[1]));
}

Result<std::pair<std::string, ContentHash>> named_ref_of(py::handle value) {
  auto pair = pair_of(value);
  if (!pair) return std::unexpected(pair.error());
  if (!PyUnicode_Check(pair->first.ptr())) {
    return std::unexpected(raised("TypeError", bind::cast_text(pair->first, "str")));
  }
  // A name that is no UTF-8 (lone surrogates) fails as Python's UnicodeEncodeError.
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(pair->first.ptr(), &size);
  // Thrown and not returned, because the Python error is already set; the handler in with_python
  // catches it.
  if (!name) throw py::error_already_set();
  auto hash = hash_of(pair->second);
  if (!hash) return std::unexpected(hash.error());
  // The buffer belongs to the Python string, so it is copied. Using the size keeps any NUL
  // characters inside the name.
  return std::make_pair(std::string(name, static_cast<std::size_t>(size)), *hash);
}

py::object store_object(const Object& object) { return py::cast(StoreObject::from(object)); }

}  // namespace

// The last owner may go away on a thread without the lock, and dropping a reference needs it. The
// member is emptied here because members are destroyed after the body, when the lock is already
// released. An empty reference skips the lock.
PyRef::~PyRef() {
  if (!object_) return;
  gil::Acquire gil;
  object_ = py::object();
}

// Reading the type name or the message runs Python code that may itself raise, so each has its own
// fallback text. ValueError("bad") gives "ValueError: bad". The caller must hold the lock.
std::string exception_text(py::error_already_set& error) {
  std::string type = "<unknown>";
  if (error.type()) {
    try {
      type = py::str(error.type().attr("__qualname__"));
    } catch (py::error_already_set&) {
    }
  }
  std::string message = "<exception str() failed>";
  try {
    message = py::str(error.value());
  } catch (py::error_already_set&) {
  }
  return fmt::format("{}: {}", type, message);
}

Error py_to_store_err(py::error_already_set& error) { return Error::storage(exception_text(error)); }

// Returns normally for ordinary exceptions. Otherwise error is moved into the RunStopped that is
// thrown, so it must not be used afterwards.
void stop_unless_exception(py::error_already_set& error) {
  if (!error.matches(PyExc_Exception))
    throw korvane_repo::store::tests::RunStopped(std::make_exception_ptr(std::move(error)));
}

awaitable<Result<void>> PyTransaction::put(ContentHash hash, Object object) {
  // Capturing by reference works because the parameters live in this coroutine's frame. The Python
  // return value is ignored; only a raised exception counts as failure.
  co_return with_python([&]() -> Result<void> {
    transaction_->get().attr("put")(xml::to_python(hash), store_object(object));
    return {};
  });
}

awaitable<Result<void>> PyTransaction::commit() {
  co_return with_python([&]() -> Result<void> {
    transaction_->get().attr("commit")();
    return {};
  });
}

awaitable<Result<void>> PyTransaction::rollback() {
  co_return with_python([&]() -> Result<void> {
    transaction_->get().attr("rollback")();
    return {};
  });
}

awaitable<Result<std::optional<Object>>> PyStore::get(ContentHash hash) const {
  co_return with_python([&]() -> Result<std::optional<Object>> {
    py::object found = store_->get().attr("get")(xml::to_python(hash));
    // None means the object is not there, which is a success with an empty optional and not an
    // error.
    if (found.is_none()) return std::nullopt;
    auto object = object_of(found);
    if (!object) return std::unexpected(object.error());
    return std::move(*object);
  });
}

awaitable<Result<bool>> PyStore::contains(ContentHash hash) const {
  co_return with_python([&] { return truth_of(store_->get().attr("contains")(xml::to_python(hash))); });
}

awaitable<Result<std::unique_ptr<Transaction>>> PyStore::transaction() const {
  co_return with_python([&]() -> Result<std::unique_ptr<Transaction>> {
    // The returned object is not checked here; an absent method shows up only when put, commit or
    // rollback looks it up.
    return std::make_unique<PyTransaction>(store_->get().attr("transaction")());
  });
}

awaitable<Result<std::optional<HashedObject>>> PyStore::get_by_inclusive_hash(ContentHash inclusive) const {
  co_return with_python([&]() -> Result<std::optional<HashedObject>> {
    py::object found = store_->get().attr("get_by_inclusive_hash")(xml::to_python(inclusive));
    if (found.is_none()) return std::nullopt;
    // The reply is read as the object's own hash followed by the object.
    auto pair = pair_of(found);
    if (!pair) return std::unexpected(pair.error());
    auto hash = hash_of(pair->first);
    if (!hash) return std::unexpected(hash.error());
    auto object = object_of(pair->second);
    if (!object) return std::unexpected(object.error());
    return HashedObject{*hash, std::move(*object)};
  });
}

std::unique_ptr<SubtreeStream> PyStore::subtree(ContentHash root) const { return korvane_repo::store::subtree_walk(*this, root); }

awaitable<Result<std::optional<ContentHash>>> PyStore::get_ref(std::string name) const {
  co_return with_python([&]() -> Result<std::optional<ContentHash>> {
    py::object found = store_->get().attr("get_ref")(py::str(name));
    if (found.is_none()) return std::nullopt;
    auto hash = hash_of(found);
    if (!hash) return std::unexpected(hash.error());
    return *hash;
  });
}

awaitable<Result<void>> PyStore::set_ref(std::string name, ContentHash hash) const {
  co_return with_python([&]() -> Result<void> {
    store_->get().attr("set_ref")(py::str(name), xml::to_python(hash));
    return {};
  });
}

awaitable<Result<void>> PyStore::delete_ref(std::string name) const {
  co_return with_python([&]() -> Result<void> {
    store_->get().attr("delete_ref")(py::str(name));
    return {};
  });
}

awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> PyStore::list_refs(std::string prefix) const {
  co_return with_python([&]() -> Result<std::vector<std::pair<std::string, ContentHash>>> {
    py::object listed = store_->get().attr("list_refs")(py::str(prefix));
    // Only a list or a subclass is accepted; a tuple or generator gives an error.
    if (!PyList_Check(listed.ptr())) return std::unexpected(Error::storage(bind::cast_text(listed, "list")));
    std::vector<std::pair<std::string, ContentHash>> refs;
    for (py::handle item : py::reinterpret_borrow<py::list>(listed)) {
      auto ref = named_ref_of(item);
      // One bad entry fails the whole listing, and the refs read so far are dropped.
      if (!ref) return std::unexpected(ref.error());
      refs.push_back(std::move(*ref));
    }
    return refs;
  });
}

awaitable<Result<bool>> PyStore::cas_ref(std::string name, std::optional<ContentHash> expected,
                                         ContentHash desired) const {
  co_return with_python([&] {
    // An absent expected value is handed to Python as None.
    py::object old = expected ? xml::to_python(*expected) : py::none();
    // False is a normal result here, kept apart from a failure, which travels as an error.
    return truth_of(store_->get().attr("cas_ref")(py::str(name), old, xml::to_python(desired)));
  });
}

awaitable<Result<korvane_repo::query::QueryResult>> PyStore::query_document(
    ContentHash document, std::string expression, korvane_repo::query::QueryMode mode,
    korvane_repo::query::NamespaceBindings bindings) const {
  // Awaited outside with_python, so the lock is not held for the whole query.
  co_return co_await korvane_repo::query::query_document_in(*this, document, std::move(expression), mode,
                                                            std::move(bindings));
}

}  // namespace korvane_py::repo::py_store
