// An unbounded multi-producer queue for tasks: push never waits, pop waits for
// the next item. Either end may close it; pushes then fail, and pops drain
// what is left before reporting the end. A producer that must not run ahead
// waits with drained(), a consumer that takes in bulk with filled(). Items of
// one kind can be counted apart (counted()), and a queue can be abandoned:
// closed with its items dropped and a reason kept for whoever reads it. Safe
// from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane_repo::store::remote {

template <typename T>
class Queue {
 public:
  Queue() = default;
  // Counts the queued items for which `kind(item)` holds.
  explicit Queue(std::function<bool(const T&)> kind) : kind_(std::move(kind)) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // False (and the item dropped) when the queue is closed.
  bool push(T item) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (kind_ && kind_(item)) ++counted_;
    items_.push_back(std::move(item));
    wake_one(lock);
    return true;
  }

  // Queues the items in order with one wake-up; false (and the items
  // dropped) when the queue is closed.
  bool push_all(std::vector<T> items) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    for (auto& item : items) {
      if (kind_ && kind_(item)) ++counted_;
      items_.push_back(std::move(item));
    }
    wake_one(lock);
    return true;
  }

  // The next item; nullopt once the queue is closed and empty.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      // Checked with the items under one lock: a push and close that land
      // after try_pop must still deliver the pushed item.
      if (closed_and_empty()) co_return std::nullopt;
      boost::system::error_code ec;
      co_await wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) co_return std::nullopt;
    }
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    if (kind_ && kind_(item)) --counted_;
    wake_drained(lock);
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // How many queued items are of the counted kind.
  std::size_t counted() const {
    std::lock_guard lock(mutex_);
    return counted_;
  }

  // Completes once the queue holds at most `most` items, or is closed; at
  // once, without a trip through the executor, when it already does.
  boost::asio::awaitable<void> drained(std::size_t most) {
    if (holds([most](std::size_t size) { return size <= most; })) co_return;
    boost::system::error_code ec;
    co_await wait_drained(most, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  // Completes once the queue holds at least `least` items, or is closed: a
  // consumer that takes items in bulk is woken once for them. At once when
  // the queue already does.
  boost::asio::awaitable<void> filled(std::size_t least) {
    if (holds([least](std::size_t size) { return size >= least; })) co_return;
    boost::system::error_code ec;
    co_await wait_filled(least, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  void close() { close_with(std::nullopt); }

  // Closes the queue and drops what it holds; `why` stays for the reader.
  void abandon(std::string why) { close_with(std::move(why)); }

  // Why the queue was abandoned; nullopt unless it was.
  std::optional<std::string> abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void close_with(std::optional<std::string> why) {
    std::map<std::uint64_t, Waiter> waiters;
    std::vector<std::pair<std::size_t, Waiter>> drained;
    std::vector<std::pair<std::size_t, Waiter>> filled;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (why && !abandoned_) {
        abandoned_ = std::move(why);
        dropped.swap(items_);
        counted_ = 0;
      }
      waiters.swap(waiters_);
      drained.swap(drained_);
      filled.swap(filled_);
    }
    for (auto& [key, waiter] : waiters) waiter(boost::system::error_code());
    for (auto& [most, waiter] : drained) waiter(boost::system::error_code());
    for (auto& [least, waiter] : filled) waiter(boost::system::error_code());
  }

  // Whether the queue is closed or its size meets `bound`.
  template <typename Bound>
  bool holds(const Bound& bound) const {
    std::lock_guard lock(mutex_);
    return closed_ || bound(items_.size());
  }

  bool closed_and_empty() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }

  using Waiter = std::move_only_function<void(boost::system::error_code)>;

  // Wakes the first pop() waiter and the filled() waiters whose bound the queue now meets.
  void wake_one(std::unique_lock<std::mutex>& lock) {
    if (waiters_.empty() && filled_.empty()) return;
    std::vector<Waiter> ready;
    if (!waiters_.empty()) {
      ready.push_back(std::move(waiters_.begin()->second));
      waiters_.erase(waiters_.begin());
    }
    for (auto it = filled_.begin(); it != filled_.end();) {
      if (items_.size() < it->first) {
        ++it;
        continue;
      }
      ready.push_back(std::move(it->second));
      it = filled_.erase(it);
    }
    lock.unlock();
    for (auto& waiter : ready) waiter(boost::system::error_code());
  }

  // Completes the drained() waiters whose bound the queue now meets.
  void wake_drained(std::unique_lock<std::mutex>& lock) {
    std::vector<Waiter> ready;
    for (auto it = drained_.begin(); it != drained_.end();) {
      if (items_.size() > it->first) {
        ++it;
        continue;
      }
      ready.push_back(std::move(it->second));
      it = drained_.erase(it);
    }
    lock.unlock();
    for (auto& waiter : ready) waiter(boost::system::error_code());
  }

  // A completion that runs the handler on its own executor, once.
  template <typename Handler>
  static Waiter completion(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto work = boost::asio::make_work_guard(executor);
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [handler = std::move(handler), work = std::move(work), done](boost::system::error_code ec) mutable {
      if (done->exchange(true)) return;
      auto ex = work.get_executor();
      boost::asio::post(ex, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
  }

  template <typename Token>
  auto wait_drained(std::size_t most, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, most](auto handler) {
          Waiter complete = completion(std::move(handler));
          std::unique_lock lock(mutex_);
          if (items_.size() <= most || closed_) {
            lock.unlock();
            complete(boost::system::error_code());
            return;
          }
          drained_.emplace_back(most, std::move(complete));
        },
        token);
  }

  template <typename Token>
  auto wait_filled(std::size_t least, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, least](auto handler) {
          Waiter complete = completion(std::move(handler));
          std::unique_lock lock(mutex_);
          if (items_.size() >= least || closed_) {
            lock.unlock();
            complete(boost::system::error_code());
            return;
          }
          filled_.emplace_back(least, std::move(complete));
        },
        token);
  }

  // Completes, on the waiter's own executor, when an item may be there or the
  // queue has closed.
  template <typename Token>
  auto wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          Waiter complete = completion(std::move(handler));
          std::unique_lock lock(mutex_);
          if (!items_.empty() || closed_) {
            lock.unlock();
            complete(boost::system::error_code());
            return;
          }
          const std::uint64_t key = next_key_++;
          waiters_.emplace(key, std::move(complete));
        },
        token);
  }

  mutable std::mutex mutex_;
  std::function<bool(const T&)> kind_;
  std::deque<T> items_;
  std::size_t counted_ = 0;
  std::optional<std::string> abandoned_;
  std::map<std::uint64_t, Waiter> waiters_;  // by arrival
  std::vector<std::pair<std::size_t, Waiter>> drained_;  // (most items, waiter)
  std::vector<std::pair<std::size_t, Waiter>> filled_;   // (least items, waiter)
  std::uint64_t next_key_ = 0;
  bool closed_ = false;
};

// A mutex that a task may hold across co_await. lock() waits in turn.
class AsyncMutex {
 public:
  AsyncMutex() { tokens_.push(Token{}); }
  boost::asio::awaitable<void> lock() { co_await tokens_.pop(); }
  void unlock() { tokens_.push(Token{}); }

 private:
  struct Token {};
  Queue<Token> tokens_;
};

}  // namespace korvane_repo::store::remote
