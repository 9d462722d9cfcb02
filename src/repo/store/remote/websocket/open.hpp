// Internal to the WebSocket server: the connections still open, so that a
// server that stops can end them and wait until they have ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "repo/store/remote/queue.hpp"

namespace korvane_repo::store::remote::websocket::detail {

class OpenConnections {
 public:
  using Close = std::function<void()>;

  // Registers a connection with what ends it (callable from any thread).
  std::uint64_t enter(Close close) {
    std::lock_guard lock(mutex_);
    const std::uint64_t key = next_key_++;
    open_.emplace(key, std::move(close));
    return key;
  }

  void leave(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    open_.erase(key);
    if (open_.empty()) none_open_.push(Token{});
  }

  // Ends every open connection; completes once none is open.
  boost::asio::awaitable<void> close_all() {
    std::vector<Close> closes;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, close] : open_) closes.push_back(close);
    }
    for (const auto& close : closes) close();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (open_.empty()) co_return;
      }
      co_await none_open_.pop();
    }
  }

 private:
  struct Token {};
  std::mutex mutex_;
  std::map<std::uint64_t, Close> open_;
  std::uint64_t next_key_ = 0;
  Queue<Token> none_open_;  // a token each time the last one leaves
};

}  // namespace korvane_repo::store::remote::websocket::detail
