// The store interface: every reader and writer of repository data goes through
// these classes, so the same code runs on every store.
//
// Every operation is a coroutine returning Result<T>; absence is a normal
// result (an empty optional, false), never an error. Arguments are taken by
// value because an operation may outlive the caller's temporaries. Stores are
// shared by many tasks and threads and synchronise internally; a Transaction
// and a SubtreeStream belong to one task at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "repo/model/error.hpp"
#include "repo/model/object.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;
using object::Object;

using HashedObject = std::pair<ContentHash, Object>;
// One item of a subtree stream: an object with its hash, or the error that ends the stream.
using SubtreeItem = Result<HashedObject>;

// A pull stream of subtree items. It refers to the store that made it and must
// not outlive it.
class SubtreeStream {
 public:
  virtual ~SubtreeStream() = default;
  // The next item, or nullopt once the stream has ended; it ends after its
  // first error item.
  virtual awaitable<std::optional<SubtreeItem>> next() = 0;
};

// A walk whose next hash may depend on the objects read so far (history,
// ancestry): it chooses the order and when to stop; the store only reads.
class ObjectWalk {
 public:
  virtual ~ObjectWalk() = default;
  // The next hash to read; nullopt ends the walk.
  virtual std::optional<ContentHash> next_hash() = 0;
  // The object stored under the hash next_hash just gave.
  virtual void take(const ContentHash& hash, Object object) = 0;
  // How many hashes next_hash now gives, whatever their objects, once every
  // hash given so far was taken: a store may ask for that many first and then
  // take each object in the order given (by its hash). The default, 1.
  virtual std::size_t known_ahead() const { return 1; }
};

// Puts of a transaction that copy objects their caller keeps, without
// suspending, on whichever thread calls them: a caller may have them run on
// another thread than its other calls to the transaction, though never at the
// same time as one of those.
class CopyingPuts {
 public:
  using Held = std::pair<const ContentHash, Object>;
  // As put_all of copies of the pairs, which stay unchanged until it returns.
  virtual void put_copies(std::span<const Held* const> objects) = 0;

 protected:
  ~CopyingPuts() = default;
};

// A commit that writes while its caller still decides whether to keep what it
// writes: nothing is visible to anyone before `keep` answers, and false leaves
// the store as it was. `keep` is called once every row is written (not at all
// when the write fails first), on the committing thread and with the store's
// connection held: until it answers, the caller must not use the store.
class DecidingCommit {
 public:
  virtual Result<void> commit_if(const std::function<bool()>& keep) = 0;

 protected:
  ~DecidingCommit() = default;
};

// A batch of object puts. Destroying it without commit writes nothing.
class Transaction {
 public:
  virtual ~Transaction() = default;
  // Buffers the pair; nothing becomes visible. The hash is not checked.
  virtual awaitable<Result<void>> put(ContentHash hash, Object object) = 0;
  // Buffers every pair in order, as that many puts would; stops at the first
  // failure. The default calls put for each.
  virtual awaitable<Result<void>> put_all(std::vector<HashedObject> objects);
  // Applies every buffered pair in put order (a later put of a hash wins) and
  // empties the buffer.
  virtual awaitable<Result<void>> commit() = 0;
  // Empties the buffer; the transaction stays usable.
  virtual awaitable<Result<void>> rollback() = 0;
  // This transaction's copying puts, if it has them; the default has none.
  virtual CopyingPuts* copying() { return nullptr; }
  // This transaction's deciding commit, if it has one; the default has none.
  virtual DecidingCommit* deciding() { return nullptr; }
};

// Content-addressed objects. Readers see committed objects only.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // A copy of the object committed under `hash`, or nullopt.
  virtual awaitable<Result<std::optional<Object>>> get(ContentHash hash) const = 0;
  virtual awaitable<Result<bool>> contains(ContentHash hash) const = 0;
  // Whether each hash is committed, in order; the first failure of contains
  // ends it. The default asks contains for each in turn.
  virtual awaitable<Result<std::vector<bool>>> contains_all(std::vector<ContentHash> hashes) const;
  // Reads what `walk` asks for, in its order, until it ends; an object that is
  // not stored fails with NotFound and ends the read. `walk` must outlive the
  // operation. The default gets one object at a time.
  virtual awaitable<Result<void>> read_walk(ObjectWalk& walk) const;
  // The objects committed under `hashes`, in order; one that is not stored
  // fails with NotFound. The default reads them through read_walk.
  virtual awaitable<Result<std::vector<Object>>> read_all(std::vector<ContentHash> hashes) const;
  // The largest object, by the size of its JSON form, that this store's
  // transactions can carry; none (the default) when any size can.
  virtual std::optional<std::size_t> max_object_bytes() const;
  // Whether some object held is larger than `bytes` by the size of its JSON
  // form; true (the default) when the store cannot tell without reading them.
  virtual awaitable<Result<bool>> may_hold_larger_than(std::size_t bytes) const;
  // A new, empty transaction on this store.
  virtual awaitable<Result<std::unique_ptr<Transaction>>> transaction() const = 0;
  // A committed Element whose inclusive_hash equals `inclusive`, with the hash
  // it is stored under; other kinds are never found.
  virtual awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const = 0;
  // Every object reachable from `root`, each once, the root first; an object
  // that is not stored yields NotFound and ends the stream. Creating the
  // stream does no work.
  virtual std::unique_ptr<SubtreeStream> subtree(ContentHash root) const = 0;
};

// Named refs. Not versioned, not transactional: every change takes effect at once.
class RefStore {
 public:
  virtual ~RefStore() = default;
  virtual awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const = 0;
  // Creates the ref or overwrites its value.
  virtual awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const = 0;
  // Deleting an absent name succeeds.
  virtual awaitable<Result<void>> delete_ref(std::string name) const = 0;
  // Every ref whose name begins with `prefix` byte for byte (no wildcards), in
  // no defined order; the empty prefix lists all.
  virtual awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const = 0;
  // As one step: when the ref's value equals `expected` (both absent, or both
  // present and equal) sets it to `desired` and returns true; else writes
  // nothing and returns false.
  virtual awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                          ContentHash desired) const = 0;
};

}  // namespace korvane_repo::store
