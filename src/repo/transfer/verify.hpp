// Checking objects that come from elsewhere (a peer, a client) against the
// hashes they arrive under, before they are stored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "repo/documents/export.hpp"
#include "repo/model/hash_table.hpp"
#include "repo/store/store.hpp"
#include "repo/transfer/kept_texts.hpp"

namespace korvane_repo::work {
class Pool;
}

namespace korvane_repo::verify {

using error::Result;
using store::awaitable;
using store::HashedObject;

// Checks every pair of `batch`: each kind against the identity of its own
// content; an element through the text its subtree writes (from the batch and
// the stored objects below it), and its recorded inclusive hash too. The first
// mismatch is InvalidObject "object {hash} does not match its content". Every
// hash a batch object links to (child, document root or prologue, tree entry,
// commit tree or parent, tag target) must be in the batch or in `stored`,
// else NotFound. A subtree past the export bound fails as export does.
// Receives an element whose text a check wrote and found to be its own, with
// that text (as export_::build_xml_from_lookup writes it).
using CheckedText = std::function<void(const store::ContentHash& element, std::string text)>;

// How the check of a large element's text is spread over threads; the
// verdict is the same however it is spread.
struct Spread {
  work::Pool* pool = nullptr;                       // null: work::Pool::shared()
  std::size_t least_objects = 4096;                 // a smaller batch is looked over on the calling thread
  std::size_t least_bytes = std::size_t{1} << 19;  // a shorter text is checked there too
};

// What a check tells of its reads of the store: `done` once it has read all
// it needs, before its elements' texts are checked; `again` before it reads
// once more after all (then `done` follows again). Between the two the store
// may be busy with a write that waits for the verdict.
struct StoreReads {
  std::function<void()> done;
  std::function<void()> again;
};

// `checked`, when given, receives the texts of the batch's top elements that
// pass; `kept`, when given, supplies texts of stored elements and keeps those
// texts. `identified`, when given, holds hashes of batch objects (not
// elements) whose identities were already computed from these same objects
// and found equal to them. `reads`, when given, hears when the check stops
// reading `stored`.
awaitable<Result<void>> check_objects(const export_::ObjectMap& batch, const store::ObjectStore& stored,
                                      const CheckedText& checked = {}, const Spread& spread = {},
                                      KeptTexts* kept = nullptr, const HashSet* identified = nullptr,
                                      const StoreReads& reads = {});

// An object store whose transactions check their objects at commit
// (check_objects) and write only those the store does not hold yet, so an
// object stored under its hash is never replaced. A failed check writes
// nothing and empties the transaction. Everything else goes to the inner store.
// `checked` and `kept` are handed to each check.
class VerifyingObjectStore final : public store::ObjectStore {
 public:
  explicit VerifyingObjectStore(std::shared_ptr<const store::ObjectStore> inner, CheckedText checked = {},
                                std::shared_ptr<KeptTexts> kept = {})
      : inner_(std::move(inner)), checked_(std::move(checked)), kept_(std::move(kept)) {}

  awaitable<Result<std::optional<store::Object>>> get(store::ContentHash hash) const override;
  awaitable<Result<bool>> contains(store::ContentHash hash) const override;
  awaitable<Result<std::vector<bool>>> contains_all(std::vector<store::ContentHash> hashes) const override;
  awaitable<Result<void>> read_walk(store::ObjectWalk& walk) const override;
  awaitable<Result<std::vector<store::Object>>> read_all(std::vector<store::ContentHash> hashes) const override;
  std::optional<std::size_t> max_object_bytes() const override;
  awaitable<Result<std::unique_ptr<store::Transaction>>> transaction() const override;
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(store::ContentHash inclusive) const override;
  std::unique_ptr<store::SubtreeStream> subtree(store::ContentHash root) const override;

 private:
  std::shared_ptr<const store::ObjectStore> inner_;
  CheckedText checked_;
  std::shared_ptr<KeptTexts> kept_;
};

}  // namespace korvane_repo::verify
