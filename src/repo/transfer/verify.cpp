#include "repo/transfer/verify.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/model/hash_table.hpp"
#include "repo/runtime/work_pool.hpp"
#include "repo/store/subtree_walk.hpp"
#include "repo/transfer/object_table.hpp"
#include "repo/transfer/verify_pieces.hpp"

namespace korvane_repo::verify {

namespace {

using error::Error;
using export_::ObjectMap;
using object::ElementObject;
using object::Object;
using store::ContentHash;

constexpr std::string_view kMismatch = "object {} does not match its content";

Result<void> mismatch(const ContentHash& hash) {
  return std::unexpected(Error::invalid_object(fmt::format(kMismatch, hash.to_prefixed())));
}

// The identity of a non-element object, computed from its content.
Result<ContentHash> identity(const Object& object) {
  return std::visit(
      [](const auto& record) -> Result<ContentHash> {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, ElementObject>)
          return std::unexpected(Error::invalid_object("an element's identity comes from its text"));
        else
          return hash::object_id(record);
      },
      object.value());
}

work::Pool& pool_of(const Spread& spread) { return spread.pool != nullptr ? *spread.pool : work::Pool::shared(); }

// The batch's objects in its order: the order in which failures are found.
using Entries = std::vector<const ObjectMap::value_type*>;

// What one look at every batch object finds, in the batch's order.
struct Survey {
  std::optional<ContentHash> mismatch;  // the first object but an element whose content has another identity
  std::vector<ContentHash> outside;     // linked hashes the batch lacks, each once, first mention first
  std::vector<ContentHash> below;       // those an element links to (repeats kept)
  std::vector<ContentHash> tops;        // elements no batch element names as a child
};

// The survey of entries [from, to), with the elements named as children instead of the tops.
struct SurveyPart {
  std::optional<ContentHash> mismatch;
  std::vector<std::pair<ContentHash, bool>> outside;  // with whether an element links to it
  std::vector<ContentHash> named;
};

// Whether `object` is not an element and its identity is `hash`.
bool has_identity(const Object& object, const ContentHash& hash) {
  if (object.as<ElementObject>() != nullptr) return false;
  const auto computed = identity(object);
  return computed && *computed == hash;
}

SurveyPart survey_part(const ObjectMap& batch, const Entries& entries, std::size_t from, std::size_t to,
                       const HashSet* identified) {
  SurveyPart part;
  std::vector<ContentHash> links;
  for (std::size_t i = from; i < to; ++i) {
    const auto& [hash, object] = *entries[i];
    const bool element = object.as<ElementObject>() != nullptr;
    if (!element && !part.mismatch && (identified == nullptr || !identified->contains(hash)) &&
        !has_identity(object, hash))
      part.mismatch = hash;
    links.clear();
    store::append_links(object, links);
    for (const auto& link : links) {
      const auto it = batch.find(link);
      if (it == batch.end())
        part.outside.emplace_back(link, element);
      else if (element && it->second.as<ElementObject>())
        part.named.push_back(link);
    }
  }
  return part;
}

// Looks at every batch object, on several threads when they are many.
Survey survey(const ObjectMap& batch, const Entries& entries, const Spread& spread, const HashSet* identified) {
  work::Pool& pool = pool_of(spread);
  const std::size_t count = entries.size() < spread.least_objects ? 1 : pool.parts_for(entries.size());
  std::vector<SurveyPart> parts(count);
  const auto look = [&](std::size_t p) {
    parts[p] = survey_part(batch, entries, entries.size() * p / count, entries.size() * (p + 1) / count, identified);
  };
  if (count == 1)
    look(0);
  else
    pool.run(count, look);
  Survey found;
  HashSet seen, named;
  for (const auto& part : parts) {
    if (!found.mismatch) found.mismatch = part.mismatch;
    for (const auto& [link, element] : part.outside) {
      if (seen.insert(link).second) found.outside.push_back(link);
      if (element) found.below.push_back(link);
    }
    for (const auto& child : part.named) named.insert(child);
  }
  for (const auto* entry : entries)
    if (entry->second.as<ElementObject>() && !named.contains(entry->first)) found.tops.push_back(entry->first);
  return found;
}

// Every hash a batch object links to that the batch lacks must be stored:
// NotFound for the first that is not.
awaitable<Result<void>> check_links(const std::vector<ContentHash>& outside, const store::ObjectStore& stored) {
  if (outside.empty()) co_return Result<void>();
  auto present = co_await stored.contains_all(outside);
  if (!present) co_return std::unexpected(std::move(present.error()));
  for (std::size_t i = 0; i < outside.size(); ++i)
    if (!(*present)[i]) co_return std::unexpected(Error::not_found(outside[i]));
  co_return Result<void>();
}

// Reads from the store, each once, the stored objects below the batch's
// elements: what their texts are written with besides the batch. A hash is
// asked for once, however many objects link to it; each level is read in hash
// order, which keeps the store's index lookups close together.
class StoredBelow final : public store::ObjectWalk {
 public:
  // `first`: the hashes the batch's elements link to that it lacks. Below an
  // element whose text `kept` holds nothing is read, when the text reads the
  // same in any scope or was written in the scope `scopes` gives for the
  // element (the scope below a top it is a child of).
  StoredBelow(const ObjectMap& batch, const std::vector<ContentHash>& first, const KeptTexts* kept,
              const HashMap<std::string>* scopes = nullptr)
      : batch_(batch), kept_(kept), scopes_(scopes) {
    for (const auto& link : first)
      if (read_.try_add(link).second) next_.push_back(link);
  }

  std::optional<ContentHash> next_hash() override {
    if (at_ == level_.size()) {
      if (next_.empty()) return std::nullopt;
      level_ = std::exchange(next_, {});
      std::ranges::sort(level_);
      at_ = 0;
    }
    return level_[at_++];
  }

  void take(const ContentHash& hash, Object object) override {
    if (auto text = object.as<ElementObject>() ? usable_text(hash) : nullptr)
      known_.emplace(hash, std::move(text));
    else
      push(object);
    *read_.try_add(hash).first = std::move(object);
  }

  // The rest of the level; once it is all read, the next level.
  std::size_t known_ahead() const override {
    return std::max<std::size_t>(1, at_ < level_.size() ? level_.size() - at_ : next_.size());
  }

  const Object* find(const ContentHash& hash) const {
    if (const auto it = batch_.find(hash); it != batch_.end()) return &it->second;
    return read_.find(hash);
  }

  // The kept text of a stored element read, or null.
  const export_::WrittenText* known(const ContentHash& hash) const {
    const auto it = known_.find(hash);
    return it == known_.end() ? nullptr : it->second.get();
  }

 private:
  // The kept text of `hash` that can be written where the element stands.
  std::shared_ptr<const export_::WrittenText> usable_text(const ContentHash& hash) const {
    if (kept_ == nullptr) return nullptr;
    const std::string* scope = nullptr;
    if (scopes_ != nullptr)
      if (const auto it = scopes_->find(hash); it != scopes_->end()) scope = &it->second;
    return kept_->find(hash, scope);
  }

  void push(const Object& object) {
    links_.clear();
    store::append_links(object, links_);
    for (const auto& link : links_) {
      if (batch_.contains(link)) continue;
      if (read_.try_add(link).second) next_.push_back(link);
    }
  }

  const ObjectMap& batch_;
  const KeptTexts* kept_;
  const HashMap<std::string>* scopes_;
  HashMap<std::shared_ptr<const export_::WrittenText>> known_;
  ObjectTable read_;
  std::vector<ContentHash> level_, next_;
  std::vector<ContentHash> links_;
  std::size_t at_ = 0;
};

// Below one top element, at most this many batch elements are checked each
// through its own text, ...
constexpr std::size_t kFewBelow = 64;
// ... and their texts together at most 1/kTextShare of the top's.
constexpr std::size_t kTextShare = 2;

// The batch elements reached from `top` through batch elements, unless there
// are more than kFewBelow.
std::optional<std::vector<ContentHash>> few_below(const ContentHash& top, const ObjectMap& batch) {
  std::vector<ContentHash> below;
  std::unordered_set<ContentHash> seen{top};
  std::vector<const ElementObject*> open{batch.at(top).as<ElementObject>()};
  while (!open.empty()) {
    const ElementObject* element = open.back();
    open.pop_back();
    for (const auto& child : element->children) {
      const auto it = batch.find(child);
      if (it == batch.end() || !it->second.as<ElementObject>() || !seen.insert(child).second) continue;
      if (below.size() == kFewBelow) return std::nullopt;
      below.push_back(child);
      open.push_back(it->second.as<ElementObject>());
    }
  }
  return below;
}

// A small batch: the top's text checks the top alone, and each batch element
// below it is checked through its own text, so nothing else of the text is
// built. True, with all of them added to `checked`, when every one matches;
// false (nothing added) when one does not, or when they are too many or
// their texts too long: the import of the top's text then decides, as for
// any batch.
bool check_each(const ContentHash& top, std::string_view text, const Writer& writer, const ObjectMap& batch,
                HashSet& checked) {
  const auto below = few_below(top, batch);
  if (!below || !hashes_to(top, *batch.at(top).as<ElementObject>(), text)) return false;
  std::size_t budget = text.size() / kTextShare;
  for (const auto& hash : *below) {
    if (checked.contains(hash)) continue;
    auto own = writer.write(hash);
    if (!own || own->text.size() > budget || !hashes_to(hash, *batch.at(hash).as<ElementObject>(), own->text))
      return false;
    budget -= own->text.size();
  }
  checked.insert(top);
  for (const auto& hash : *below) checked.insert(hash);
  return true;
}

// The batch elements that an import of the top's text makes again exactly:
// checked by that text (added to `checked`). Whether the top is among them.
bool check_reproduced(const ContentHash& top, std::string_view text, const ObjectMap& batch,
                      HashSet& checked) {
  Reproduced made(batch);
  // A text import refuses is not checked here: each element is then checked on its own.
  if (!import::prepare_import_into(text, made)) return false;
  for (const auto& hash : made.hashes) checked.insert(hash);
  return std::ranges::find(made.hashes, top) != made.hashes.end();
}

// A large text: the batch elements below the top confirmed in pieces on
// several threads (added to `checked`), when every one is; else false, and
// the import of the whole text decides.
bool check_in_pieces(const ContentHash& top, std::string_view text, const Writer& writer, const ObjectMap& batch,
                     HashSet& checked, const Spread& spread) {
  work::Pool& pool = pool_of(spread);
  if (text.size() < spread.least_bytes || pool.threads() < 2) return false;
  auto confirmed = confirm_in_pieces(top, text, writer, batch, pool);
  if (!confirmed) return false;
  for (const auto& hash : *confirmed) checked.insert(hash);
  return true;
}

// What a check hands on: the texts of the tops that pass.
struct Passed {
  const CheckedText& checked;
  KeptTexts* kept;
};

// Checks the element at `top` through its text, and with it the batch
// elements below it: each through its own text when they are few and small,
// else every one that an import of the top's text reproduces (found in
// pieces when the text is large).
Result<void> check_top(const ContentHash& top, const Writer& writer, const ObjectMap& batch, HashSet& checked,
                       const Passed& passed, const Spread& spread) {
  auto written = writer.write(top);
  if (!written) return std::unexpected(std::move(written.error()));
  const std::string& text = written->text;
  const bool top_passed = check_each(top, text, writer, batch, checked) ||
                          check_in_pieces(top, text, writer, batch, checked, spread) ||
                          check_reproduced(top, text, batch, checked);
  if (!top_passed) return Result<void>();
  if (passed.checked) passed.checked(top, passed.kept != nullptr ? text : std::move(written->text));
  if (passed.kept != nullptr) passed.kept->keep(top, std::move(*written));
  return Result<void>();
}

// Checks one element through the text of its own subtree.
Result<void> check_element(const ContentHash& hash, const ElementObject& element, const Writer& writer) {
  auto written = writer.write(hash);
  if (!written) return std::unexpected(std::move(written.error()));
  auto hashes = hash::hash_element_xml(written->text);
  if (!hashes || hashes->exclusive != hash || hashes->inclusive != element.inclusive_hash) return mismatch(hash);
  return Result<void>();
}

// Checks the batch's elements with texts written by `writer`.
Result<void> check_written(const Writer& writer, const ObjectMap& batch, const Entries& entries, const Survey& found,
                           const Passed& passed, const Spread& spread) {
  HashSet checked;
  for (const auto& top : found.tops)
    if (auto done = check_top(top, writer, batch, checked, passed, spread); !done) return done;
  for (const auto* entry : entries) {
    const auto* element = entry->second.as<ElementObject>();
    if (!element || checked.contains(entry->first)) continue;
    if (auto done = check_element(entry->first, *element, writer); !done) return done;
  }
  return Result<void>();
}

// The scope each stored child of a top is written in below it, for those
// that no other batch element (nor a top in another scope) links to.
HashMap<std::string> scopes_below_tops(const ObjectMap& batch, const Entries& entries,
                                       const std::vector<ContentHash>& tops) {
  const HashSet top_set(tops.begin(), tops.end());
  HashMap<std::string> scopes;
  HashSet mixed;
  for (const auto* entry : entries) {
    const auto* element = entry->second.as<ElementObject>();
    if (element == nullptr) continue;
    const bool top = top_set.contains(entry->first);
    const std::string scope = top ? export_::scope_below(*element) : std::string();
    for (const auto& child : element->children) {
      if (batch.contains(child)) continue;
      if (!top) {
        mixed.insert(child);
        continue;
      }
      const auto [it, added] = scopes.try_emplace(child, scope);
      if (!added && it->second != scope) mixed.insert(child);
    }
  }
  for (const auto& child : mixed) scopes.erase(child);
  return scopes;
}

// Tells `reads` of the reads that end and begin again, each change once.
class Telling {
 public:
  explicit Telling(const StoreReads& reads) : reads_(reads) {}
  void done() { change(true, reads_.done); }
  void again() { change(false, reads_.again); }

 private:
  void change(bool done, const std::function<void()>& hook) {
    if (done_ == done) return;
    done_ = done;
    if (hook) hook();
  }

  const StoreReads& reads_;
  bool done_ = false;
};

// Elements: their identities come from the texts of their subtrees, written
// from the batch and the stored objects below it. A top element's text also
// checks every element below it that it reproduces, so most elements are
// written once. With kept texts, the stored objects below an element whose
// text is kept are neither read nor written; when a write fails that way,
// the check is done again from all the stored objects below the batch.
awaitable<Result<void>> check_elements(const ObjectMap& batch, const Entries& entries, const Survey& found,
                                       const store::ObjectStore& stored, const Passed& passed,
                                       const Spread& spread, const StoreReads& reads) {
  // Nothing below the batch: the store is not read at all.
  const bool below_stored = !found.below.empty();
  Telling told(reads);
  if (passed.kept != nullptr) {
    const HashMap<std::string> scopes = scopes_below_tops(batch, entries, found.tops);
    StoredBelow below(batch, found.below, passed.kept, &scopes);
    if (below_stored)
      if (auto read = co_await stored.read_walk(below); !read) co_return read;
    told.done();
    const Writer writer([&below](const ContentHash& h) { return below.find(h); },
                        [&below](const ContentHash& h) { return below.known(h); });
    auto done = check_written(writer, batch, entries, found, passed, spread);
    if (!writer.failed()) co_return done;
  }
  StoredBelow below(batch, found.below, nullptr);
  if (below_stored) {
    told.again();
    if (auto read = co_await stored.read_walk(below); !read) co_return read;
  }
  told.done();
  const Writer writer([&below](const ContentHash& h) { return below.find(h); });
  co_return check_written(writer, batch, entries, found, passed, spread);
}

}  // namespace

awaitable<Result<void>> check_objects(const ObjectMap& batch, const store::ObjectStore& stored,
                                      const CheckedText& checked, const Spread& spread, KeptTexts* kept,
                                      const HashSet* identified, const StoreReads& reads) {
  Entries entries;
  entries.reserve(batch.size());
  for (const auto& entry : batch) entries.push_back(&entry);
  const Survey found = survey(batch, entries, spread, identified);
  if (found.mismatch) co_return mismatch(*found.mismatch);
  if (auto linked = co_await check_links(found.outside, stored); !linked) co_return linked;
  co_return co_await check_elements(batch, entries, found, stored, Passed{checked, kept}, spread, reads);
}

namespace {

// Objects handed to the inner transaction at a time.
constexpr std::size_t kPutChunk = 256;

// Runs the jobs sent, in order, on a thread of its own while the sender goes on.
class Forwarder {
 public:
  Forwarder() = default;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  // Drops the jobs not begun and waits for the one running.
  ~Forwarder() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void send(std::function<void()> job) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    }
    wake_.notify_all();
  }

  // Returns once every job sent has run; rethrows what one threw.
  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        job();
        job = nullptr;
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// The rows of a batch written by the forwarding thread while the batch is
// checked, and kept or rolled back once the check has decided. Gone without a
// decision, it rolls them back.
class EarlyWrite {
 public:
  EarlyWrite(Forwarder& forwarder, store::DecidingCommit& commit)
      : forwarder_(forwarder), state_(std::make_shared<State>()) {
    forwarder_.send([state = state_, &commit] {
      state->written = commit.commit_if([&state] { return state->told.get(); });
    });
  }
  EarlyWrite(const EarlyWrite&) = delete;
  EarlyWrite& operator=(const EarlyWrite&) = delete;
  ~EarlyWrite() {
    if (decided_) return;
    state_->keep.set_value(false);
    try {
      forwarder_.wait();
    } catch (...) {
      // Unwinding already: the rows were not kept, whatever the write met.
    }
  }

  // Tells the write whether to keep its rows; the write's outcome.
  Result<void> decide(bool keep) {
    decided_ = true;
    state_->keep.set_value(keep);
    forwarder_.wait();
    return std::move(*state_->written);
  }

 private:
  struct State {
    std::promise<bool> keep;
    std::future<bool> told = keep.get_future();
    std::optional<Result<void>> written;
  };

  Forwarder& forwarder_;
  std::shared_ptr<State> state_;
  bool decided_ = false;
};

// Buffers puts; at commit checks them and writes those the store lacks. When
// the inner transaction has copying puts, the objects go, a chunk at a time,
// to another thread that buffers them and hands them to the inner
// transaction (whose rows are made there) while puts go on; the commit then
// writes those rows, unless the store came to hold some of the objects meanwhile;
// when the store holds none, they are written while the check goes on, once
// it has read what it needs of the store, and kept once it passes.
class VerifyingTransaction final : public store::Transaction {
 public:
  VerifyingTransaction(std::shared_ptr<const store::ObjectStore> inner, std::unique_ptr<store::Transaction> tx,
                       CheckedText checked, std::shared_ptr<KeptTexts> kept)
      : inner_(std::move(inner)), checked_(std::move(checked)), kept_(std::move(kept)), tx_(std::move(tx)) {
    if (tx_->copying() != nullptr) forwarder_.emplace();
  }

  awaitable<Result<void>> put(ContentHash hash, Object object) override {
    hold(hash, std::move(object));
    co_return Result<void>();
  }

  awaitable<Result<void>> put_all(std::vector<HashedObject> objects) override {
    for (auto& [hash, object] : objects) hold(hash, std::move(object));
    co_return Result<void>();
  }

  awaitable<Result<void>> commit() override {
    const bool forwarded = forward_rest();
    ObjectMap batch = std::exchange(buffer_, {});
    const HashSet identified = std::exchange(identified_, {});
    std::vector<ContentHash> hashes;
    hashes.reserve(batch.size());
    for (const auto& entry : batch) hashes.push_back(entry.first);
    auto present = co_await inner_->contains_all(hashes);
    if (!present) co_return co_await refuse(std::move(present.error()));
    const bool held = std::ranges::find(*present, true) != present->end();
    for (std::size_t i = 0; i < hashes.size(); ++i)
      if ((*present)[i]) batch.erase(hashes[i]);
    if (batch.empty()) co_return co_await refuse(Result<void>());
    // Once the check has read what it needs of the store, the rows are
    // written while it goes on; a check that must read again drops them.
    std::optional<EarlyWrite> early;
    bool dropped = false;
    const StoreReads reads{
        .done =
            [&] {
              if (forwarded && !held && !dropped && tx_->deciding() != nullptr)
                early.emplace(*forwarder_, *tx_->deciding());
            },
        .again =
            [&] {
              if (!early) return;
              korvane_xml::ignore_failure(early->decide(false));
              early.reset();
              dropped = true;
            },
    };
    auto checked = co_await check_objects(batch, *inner_, checked_, {}, kept_.get(), &identified, reads);
    if (early) {
      auto written = early->decide(checked.has_value());
      batch = {};
      if (!checked) co_return co_await refuse(std::move(checked));
      co_return written;
    }
    if (!checked) co_return co_await refuse(std::move(checked));
    // Rows of objects the store holds must not replace theirs.
    const bool rewrite = forwarded && (held || dropped);
    if (rewrite)
      if (auto emptied = co_await tx_->rollback(); !emptied) co_return emptied;
    if (!forwarded || rewrite)
      if (auto put = co_await put_batch(batch); !put) co_return co_await refuse(std::move(put));
    // The objects go before the rows are written, on this thread: freed on
    // another, they would contend with the writing for the allocator.
    batch = {};
    co_return co_await tx_->commit();
  }

  awaitable<Result<void>> rollback() override {
    if (forwarder_) forwarder_->wait();
    sending_.clear();
    buffer_.clear();
    identified_.clear();
    co_return co_await tx_->rollback();
  }

 private:
  void hold(const ContentHash& hash, Object object) {
    if (!forwarder_) {
      buffer_.insert_or_assign(hash, std::move(object));
      return;
    }
    sending_.emplace_back(hash, std::move(object));
    if (sending_.size() == kPutChunk)
      forwarder_->send([this, chunk = std::exchange(sending_, {})]() mutable { take(chunk); });
  }

  // Buffers the chunk's objects, a later put of a hash replacing the
  // earlier, notes which have their own identities, and hands them to the
  // inner transaction.
  void take(std::vector<HashedObject>& chunk) {
    std::vector<const store::CopyingPuts::Held*> taken;
    taken.reserve(chunk.size());
    for (auto& [hash, object] : chunk) {
      auto it = buffer_.insert_or_assign(hash, std::move(object)).first;
      taken.push_back(&*it);
      if (has_identity(it->second, hash))
        identified_.insert(hash);
      else
        identified_.erase(hash);
    }
    tx_->copying()->put_copies(taken);
  }

  // Takes what is not sent yet on this thread once the rest is taken:
  // whether the inner transaction holds every object buffered.
  bool forward_rest() {
    if (!forwarder_) return false;
    forwarder_->wait();
    take(sending_);
    sending_.clear();
    return true;
  }

  // A few at a time, moved out of the batch: no second array of all of them.
  awaitable<Result<void>> put_batch(ObjectMap& batch) {
    for (auto it = batch.begin(); it != batch.end();) {
      std::vector<HashedObject> chunk;
      chunk.reserve(std::min<std::size_t>(kPutChunk, batch.size()));
      for (; it != batch.end() && chunk.size() < kPutChunk; ++it) chunk.emplace_back(it->first, std::move(it->second));
      if (auto put = co_await tx_->put_all(std::move(chunk)); !put) co_return put;
    }
    co_return Result<void>();
  }

  // Empties the inner transaction before handing on `outcome`.
  awaitable<Result<void>> refuse(Result<void> outcome) {
    korvane_xml::ignore_failure(co_await tx_->rollback());
    co_return outcome;
  }
  awaitable<Result<void>> refuse(error::Error error) { return refuse(Result<void>(std::unexpected(std::move(error)))); }

  std::shared_ptr<const store::ObjectStore> inner_;
  CheckedText checked_;
  std::shared_ptr<KeptTexts> kept_;
  std::unique_ptr<store::Transaction> tx_;
  ObjectMap buffer_;
  HashSet identified_;                  // of buffer_'s objects but elements, whose identities are their hashes
  std::vector<HashedObject> sending_;   // objects put and not sent yet
  std::optional<Forwarder> forwarder_;  // last: gone before what it uses
};

}  // namespace

awaitable<Result<std::optional<Object>>> VerifyingObjectStore::get(ContentHash hash) const {
  return inner_->get(hash);
}

awaitable<Result<bool>> VerifyingObjectStore::contains(ContentHash hash) const { return inner_->contains(hash); }

awaitable<Result<std::vector<bool>>> VerifyingObjectStore::contains_all(std::vector<ContentHash> hashes) const {
  return inner_->contains_all(std::move(hashes));
}

awaitable<Result<void>> VerifyingObjectStore::read_walk(store::ObjectWalk& walk) const { return inner_->read_walk(walk); }

awaitable<Result<std::vector<store::Object>>> VerifyingObjectStore::read_all(std::vector<ContentHash> hashes) const {
  return inner_->read_all(std::move(hashes));
}

std::optional<std::size_t> VerifyingObjectStore::max_object_bytes() const { return inner_->max_object_bytes(); }

awaitable<Result<std::unique_ptr<store::Transaction>>> VerifyingObjectStore::transaction() const {
  auto tx = co_await inner_->transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  co_return std::make_unique<VerifyingTransaction>(inner_, std::move(*tx), checked_, kept_);
}

awaitable<Result<std::optional<HashedObject>>> VerifyingObjectStore::get_by_inclusive_hash(
    ContentHash inclusive) const {
  return inner_->get_by_inclusive_hash(inclusive);
}

std::unique_ptr<store::SubtreeStream> VerifyingObjectStore::subtree(ContentHash root) const {
  return inner_->subtree(root);
}

}  // namespace korvane_repo::verify
