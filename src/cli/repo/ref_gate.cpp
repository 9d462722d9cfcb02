#include "cli/repo/ref_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::repo {

namespace {

constexpr std::string_view kKept = "refs kept: the check of the working copy did not pass";

}  // namespace

void RefGate::open(bool passed) {
  const std::lock_guard lock(mutex_);
  if (passed_) return;
  passed_ = passed;
  channel_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<bool> RefGate::passed() {
  {
    const std::lock_guard lock(mutex_);
    if (passed_) co_return *passed_;
  }
  co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  channel_.try_send(boost::system::error_code{});  // for a writer that waits beside this one
  const std::lock_guard lock(mutex_);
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
  co_return co_await refs_.cas_ref(std::move(name), expected, desired);
}

}  // namespace korvane::repo
