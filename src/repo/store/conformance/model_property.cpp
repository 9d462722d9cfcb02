// The model property: a random sequence of operations run on the store and on
// the model side by side, their answers compared and the store verified
// against the model after every commit and rollback.
#include <fmt/format.h>

#include <algorithm>

#include "repo/model/debug.hpp"
#include "repo/store/conformance/case_runtime.hpp"
#include "repo/store/conformance/checks.hpp"

namespace korvane_repo::store::prop_tests {

using namespace tests;

namespace {

// Caps the object reads of one verification, which runs after each commit or rollback of a
// transaction; refs and index entries are not capped.
constexpr std::size_t kObjectsVerified = 5;

using RefList = std::vector<std::pair<std::string, ContentHash>>;

// Compares names only, and equal names keep their given order, so a name listed twice stays
// visible in the comparison.
RefList sorted_by_name(RefList refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return refs;
}

// One operation on the store and the model, with the one open transaction.
class ModelRun {
 public:
  // Keeps references only, so the tester and the model must outlive the run.
  ModelRun(const PropStoreTester& tester, StoreModel& model) : tester_(tester), model_(model) {}

  awaitable<void> apply(const StoreOp& op) {
    // The step coroutine refers to the operation inside `op`, so `op` must live until the step has
    // finished; the caller's vector sees to that.
    co_await std::visit([this](const auto& o) { return step(o); }, op.value);
  }

  // Rolls back a transaction still open at the end.
  awaitable<void> finish() {
    // Leaves the model as it is and verifies nothing, since the case ends here.
    if (open_) unwrap(co_await open_->rollback());
    open_.reset();
  }

 private:
  const ObjectStore& objects() const { return *tester_.store.objects; }
  const RefStore& refs() const { return *tester_.store.refs; }

  awaitable<void> step(const StoreOp::Put& op) {
    // The first put opens the transaction and later puts join it until a commit or rollback.
    // Without an open one, those two steps skip both the store and the model, which keeps them
    // level.
    if (!open_) open_ = unwrap(co_await objects().transaction());
    unwrap(co_await open_->put(op.hash, op.object));
    model_.put(op.hash, op.object);
  }
  awaitable<void> step(const StoreOp::CommitTx&) {
    if (!open_) co_return;
    unwrap(co_await open_->commit());
    // The model must commit before verification, as it supplies the expected answers.
    model_.commit();
    co_await tester_.verify_model(model_);
    open_.reset();
  }
  awaitable<void> step(const StoreOp::RollbackTx&) {
    if (!open_) co_return;
    unwrap(co_await open_->rollback());
    model_.rollback();
    co_await tester_.verify_model(model_);
    open_.reset();
  }
  awaitable<void> step(const StoreOp::SetRef& op) {
    // Ref steps go to the ref store directly, whether or not a transaction is open.
    unwrap(co_await refs().set_ref(op.name, op.hash));
    model_.set_ref(op.name, op.hash);
  }
  awaitable<void> step(const StoreOp::DeleteRef& op) {
    unwrap(co_await refs().delete_ref(op.name));
    model_.delete_ref(op.name);
  }
  awaitable<void> step(const StoreOp::CasRef& op) {
    // Both sides swap before the comparison, each judging `expected` against its own current
    // value; a differing outcome ends the case.
    const bool stored = unwrap(co_await refs().cas_ref(op.name, op.expected, op.new_hash));
    const bool modelled = model_.cas_ref(op.name, op.expected, op.new_hash);
    check_eq(stored, modelled, fmt::format(fmt::runtime(texts::kCasMismatch), op.name));
  }
  awaitable<void> step(const StoreOp::ListRefs& op) {
    const auto stored = sorted_by_name(unwrap(co_await refs().list_refs(op.prefix)));
    const auto modelled = sorted_by_name(model_.list_refs(op.prefix));
    check_eq(stored, modelled, fmt::format(fmt::runtime(texts::kListMismatch), debug::quoted(op.prefix)));
  }

  const PropStoreTester& tester_;
  StoreModel& model_;
  std::unique_ptr<Transaction> open_;
};

}  // namespace

void PropStoreTester::prop_model_consistency(std::vector<StoreOp> ops) const {
  // The coroutine uses the lambda's captures while it runs. The lambda lives until run_case
  // returns, and that blocks until the body has ended.
  run_case([&]() -> awaitable<void> {
    StoreModel model;
    ModelRun run(*this, model);
    for (const auto& op : ops) co_await run.apply(op);
    co_await run.finish();
  }());
}

awaitable<void> PropStoreTester::verify_model(const StoreModel& model) const {
  std::size_t read = 0;
  for (const auto& [hash, object] : model.objects) {
    // Breaks on the sixth object: with seven in the model five are read, with three all three, in
    // the order the model's container gives them.
    if (read++ == kObjectsVerified) break;
    check_eq(unwrap(co_await store.objects->get(hash)), std::optional(object),
             fmt::format(fmt::runtime(texts::kObjectMismatch), hash.to_prefixed()));
  }
  for (const auto& [name, hash] : model.refs) {
    check_eq(unwrap(co_await store.refs->get_ref(name)), std::optional(hash),
             fmt::format(fmt::runtime(texts::kRefMismatch), name));
  }
  for (const auto& [inclusive, hash] : model.inclusive) {
    const auto found = unwrap(co_await store.objects->get_by_inclusive_hash(inclusive));
    // A missing entry gets its own message; one that names another element fails the equality
    // check below.
    if (!found) fail(fmt::format(fmt::runtime(texts::kInclusiveIndexed), inclusive.to_prefixed()));
    check_eq(found->first, hash);
  }
}

}  // namespace korvane_repo::store::prop_tests
