// Refs that wait for a check: a transfer runs while the calling thread checks
// the working copy, and the refs it writes move only once the check passed;
// its writes can also be held back until what they move is checked.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "cli/error.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/store.hpp"
#include "repo/transfer/sync.hpp"

namespace korvane::repo {

// Opened once by the thread that checks; waited for by the refs' writers.
class RefGate {
 public:
  explicit RefGate(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // Lets the refs move (`passed`) or keeps them as they are; only the first call counts.
  void open(bool passed);
  // Waits for open(): whether the refs may move.
  boost::asio::awaitable<bool> passed();

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::mutex mutex_;
  std::optional<bool> passed_;
  Channel channel_;  // one message once opened, passed on by each waiter
};

// Reads go to `refs` at once; each write waits at the gate and, when it stays
// shut, fails with Storage without writing.
class GatedRefStore final : public korvane_repo::store::RefStore {
 public:
  using Hash = korvane_xml::hash::ContentHash;
  template <typename T>
  using Async = boost::asio::awaitable<korvane_repo::error::Result<T>>;

  GatedRefStore(const korvane_repo::store::RefStore& refs, RefGate& gate) : refs_(refs), gate_(gate) {}

  Async<std::optional<Hash>> get_ref(std::string name) const override;
  Async<void> set_ref(std::string name, Hash hash) const override;
  Async<void> delete_ref(std::string name) const override;
  Async<std::vector<std::pair<std::string, Hash>>> list_refs(std::string prefix) const override;
  Async<bool> cas_ref(std::string name, std::optional<Hash> expected, Hash desired) const override;

 private:
  // Succeeds once the gate opened; fails when it stays shut.
  Async<void> wait() const;

  const korvane_repo::store::RefStore& refs_;
  RefGate& gate_;
};

// Ref writes held back: each is answered as if made (later reads see it) and
// none reaches `refs` before apply(), so that what they would move can be
// checked first. Reads of refs not written go to `refs`.
class HeldRefStore final : public korvane_repo::store::RefStore {
 public:
  using Hash = korvane_xml::hash::ContentHash;
  template <typename T>
  using Async = boost::asio::awaitable<korvane_repo::error::Result<T>>;

  explicit HeldRefStore(const korvane_repo::store::RefStore& refs) : refs_(refs) {}

  Async<std::optional<Hash>> get_ref(std::string name) const override;
  Async<void> set_ref(std::string name, Hash hash) const override;
  Async<void> delete_ref(std::string name) const override;
  Async<std::vector<std::pair<std::string, Hash>>> list_refs(std::string prefix) const override;
  Async<bool> cas_ref(std::string name, std::optional<Hash> expected, Hash desired) const override;

  // What `name` was set to, none when it was not written (a deleted ref is
  // written as none).
  std::optional<std::optional<Hash>> written(const std::string& name) const;

  // Makes the writes held, in order, on `to`. A compare-and-swap whose ref
  // moved meanwhile writes nothing and is refused with a Ref error; any other
  // failure ends the call.
  Async<std::vector<korvane_repo::sync::RefusedRef>> apply(const korvane_repo::store::RefStore& to) const;

 private:
  struct Write {
    std::string name;
    std::optional<std::optional<Hash>> expected;  // for a compare-and-swap
    std::optional<Hash> desired;                  // none deletes
  };
  void hold(Write write) const;

  const korvane_repo::store::RefStore& refs_;
  mutable std::mutex mutex_;
  mutable std::vector<Write> writes_;
};

namespace detail {

template <typename T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& into) {
  into.emplace(co_await std::move(task));
}

}  // namespace detail

// Runs `body` on a runtime built for it while the calling thread runs `check`;
// the refs `body` writes through the gate it is given move only once `check`
// passed. A failed check is the result (the body has ended by then, having
// moved no ref), else the body's result. The body ends before this returns.
template <typename T>
cli::Result<T> run_while_checking(const std::function<boost::asio::awaitable<cli::Result<T>>(RefGate&)>& body,
                                  const std::function<cli::Result<void>()>& check) {
  std::optional<korvane_repo::runtime::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& e) {
    return std::unexpected(cli::Error(e.what()).context("failed to create async runtime"));
  }
  RefGate gate(runtime->executor());
  std::optional<cli::Result<T>> out;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::exception_ptr failure;
  boost::asio::co_spawn(runtime->executor(), detail::store_result(body(gate), out), [&](std::exception_ptr e) {
    failure = std::move(e);
    done.set_value();
  });
  // However the check ends, the body goes on to its end before the gate goes.
  struct Closer {
    RefGate& gate;
    std::future<void>& finished;
    ~Closer() {
      gate.open(false);
      finished.wait();
    }
  } closer{gate, finished};
  auto checked = check();
  gate.open(checked.has_value());
  finished.wait();
  if (failure) std::rethrow_exception(failure);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(*out);
}

}  // namespace korvane::repo
