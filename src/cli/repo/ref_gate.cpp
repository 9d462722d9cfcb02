/*
 * Keeps ref writes back until they may be made. RefGate carries one verdict from the checking
 * thread to the coroutines that write; GatedRefStore makes each write wait for it. HeldRefStore
 * instead queues writes in memory, answers reads as if they were made, and replays them in
 * apply(). A pull applies its held writes to a GatedRefStore, so they pass both.
 */
#include "cli/repo/ref_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace korvane::repo {

namespace {

constexpr std::string_view kKept = "refs kept: the check of the working copy did not pass";
constexpr std::string_view kMovedMeanwhile = "ref changed during synchronisation: {}";

}  // namespace

void RefGate::open(bool passed) {
  const std::lock_guard lock(mutex_);
  // run_while_checking opens the gate with the check's result and its Closer then calls
  // open(false) again; without this line that second call would overturn a passed check.
  if (passed_) return;
  // Set before the message is sent, so that a waiter woken by it finds the verdict.
  passed_ = passed;
  channel_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<bool> RefGate::passed() {
  {
    const std::lock_guard lock(mutex_);
    if (passed_) co_return *passed_;
  }
  // The mutex is free again here, since open() needs it to store the verdict. When open() runs
  // between the test above and this receive, its message waits in the channel's single slot and
  // the wake-up is not lost. as_tuple hands a channel error back as a value instead of throwing
  // it.
  co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  channel_.try_send(boost::system::error_code{});  // for a writer that waits beside this one
  const std::lock_guard lock(mutex_);
  // A receive that ended without any open() counts as a shut gate.
  co_return passed_.value_or(false);
}

auto GatedRefStore::wait() const -> Async<void> {
  const bool open = co_await gate_.passed();
  if (!open) co_return std::unexpected(korvane_repo::error::Error::storage(std::string(kKept)));
  co_return korvane_repo::error::Result<void>{};
}

auto GatedRefStore::get_ref(std::string name) const -> Async<std::optional<Hash>> {
  co_return co_await refs_.get_ref(std::move(name));
}

auto GatedRefStore::list_refs(std::string prefix) const -> Async<std::vector<std::pair<std::string, Hash>>> {
  co_return co_await refs_.list_refs(std::move(prefix));
}

auto GatedRefStore::set_ref(std::string name, Hash hash) const -> Async<void> {
  auto open = co_await wait();
  if (!open) co_return std::unexpected(std::move(open.error()));
  co_return co_await refs_.set_ref(std::move(name), hash);
}

auto GatedRefStore::delete_ref(std::string name) const -> Async<void> {
  auto open = co_await wait();
  if (!open) co_return std::unexpected(std::move(open.error()));
  co_return co_await refs_.delete_ref(std::move(name));
}

auto GatedRefStore::cas_ref(std::string name, std::optional<Hash> expected, Hash desired) const -> Async<bool> {
  auto open = co_await wait();
  if (!open) co_return std::unexpected(std::move(open.error()));
  // The comparison runs after the wait, so `expected` is tested against the ref as it stands once
  // the gate opened.
  co_return co_await refs_.cas_ref(std::move(name), expected, desired);
}

void HeldRefStore::hold(Write write) const {
  const std::lock_guard lock(mutex_);
  writes_.push_back(std::move(write));
}

std::optional<std::optional<korvane_xml::hash::ContentHash>> HeldRefStore::written(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  // Searched from the back, because the latest write to a name decides: a set followed by a delete
  // reads as deleted.
  const auto last = std::find_if(writes_.rbegin(), writes_.rend(), [&](const Write& w) { return w.name == name; });
  if (last == writes_.rend()) return std::nullopt;
  return last->desired;
}

auto HeldRefStore::get_ref(std::string name) const -> Async<std::optional<Hash>> {
  if (auto held = written(name)) co_return *held;
  co_return co_await refs_.get_ref(std::move(name));
}

auto HeldRefStore::list_refs(std::string prefix) const -> Async<std::vector<std::pair<std::string, Hash>>> {
  // Read before the lock is taken, so that the mutex is not held while the coroutine is suspended.
  auto listed = co_await refs_.list_refs(prefix);
  if (!listed) co_return listed;
  const std::lock_guard lock(mutex_);
  for (const Write& write : writes_) {
    if (!write.name.starts_with(prefix)) continue;
    // The writes are replayed in order, each removing the name's former entry, so a ref written
    // twice is listed once with its last value.
    std::erase_if(*listed, [&](const auto& ref) { return ref.first == write.name; });
    if (write.desired) listed->emplace_back(write.name, *write.desired);
  }
  co_return listed;
}

auto HeldRefStore::set_ref(std::string name, Hash hash) const -> Async<void> {
  hold({std::move(name), std::nullopt, hash});
  co_return korvane_repo::error::Result<void>{};
}

auto HeldRefStore::delete_ref(std::string name) const -> Async<void> {
  hold({std::move(name), std::nullopt, std::nullopt});
  co_return korvane_repo::error::Result<void>{};
}

auto HeldRefStore::cas_ref(std::string name, std::optional<Hash> expected, Hash desired) const -> Async<bool> {
  auto current = co_await get_ref(name);
  if (!current) co_return std::unexpected(std::move(current.error()));
  if (*current != expected) co_return false;
  // An `expected` of none is kept as a filled outer optional: the ref must not exist yet. set_ref
  // leaves the outer one empty, which apply() takes as an unconditional write.
  hold({std::move(name), expected, desired});
  co_return true;
}

auto HeldRefStore::apply(const korvane_repo::store::RefStore& to) const
    -> Async<std::vector<korvane_repo::sync::RefusedRef>> {
  std::vector<Write> writes;
  {
    const std::lock_guard lock(mutex_);
    // Works on a copy, as the loop suspends at each write and the mutex must not be held then.
    writes = writes_;
  }
  std::vector<korvane_repo::sync::RefusedRef> refused;
  for (auto& write : writes) {
    korvane_repo::error::Result<bool> made = true;
    // Tested first, because a delete also has no `expected` and would otherwise be taken for a
    // set.
    if (!write.desired) {
      auto deleted = co_await to.delete_ref(write.name);
      if (!deleted) made = std::unexpected(std::move(deleted.error()));
    } else if (!write.expected) {
      auto set = co_await to.set_ref(write.name, *write.desired);
      if (!set) made = std::unexpected(std::move(set.error()));
    } else {
      made = co_await to.cas_ref(write.name, *write.expected, *write.desired);
    }
    // Writes made before the failure stay made. A refused compare-and-swap, by contrast, lets the
    // later writes go on. With held swaps A to B and B to C on one ref, a refused first one
    // usually means the second is refused too, since it expects B.
    if (!made) co_return std::unexpected(std::move(made.error()));
    if (!*made)
      refused.push_back({write.name, korvane_repo::error::Error::ref(fmt::format(kMovedMeanwhile, write.name))});
  }
  co_return refused;
}

}  // namespace korvane::repo
