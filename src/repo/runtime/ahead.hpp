// Work computed ahead of its use: items run on an executor's threads while
// the caller consumes earlier ones, and are handed out strictly in item order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane_repo::ahead {

// How far ahead to run: items in flight or waiting at most, and the sum of
// their weights at most (one item always runs, whatever its weight).
struct Window {
  std::size_t items = std::max(2u, std::thread::hardware_concurrency());
  std::size_t weight = std::size_t{64} << 20;
};

template <typename T>
class Ahead {
 public:
  using Work = std::function<T(std::size_t)>;

  // Item i's value is work(i), for i below weights.size(). `work` must be
  // safe to call from several threads at once.
  Ahead(boost::asio::any_io_executor executor, std::vector<std::size_t> weights, Work work, Window window = {})
      : executor_(std::move(executor)),
        weights_(std::move(weights)),
        window_(window),
        state_(std::make_shared<State>(executor_, weights_.size(), std::move(work))) {}

  std::size_t size() const { return weights_.size(); }

  // The next item's value; at most size() calls. Items not taken when the
  // Ahead goes still finish, on their own.
  boost::asio::awaitable<T> next() {
    fill();
    while (!state_->arrived[taken_]) {
      const std::size_t index = co_await state_->channel.async_receive(boost::asio::use_awaitable);
      state_->arrived[index] = true;
    }
    in_flight_weight_ -= weights_[taken_];
    T value = std::move(*state_->values[taken_]);
    state_->values[taken_].reset();
    ++taken_;
    fill();
    co_return value;
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;

  struct State {
    State(const boost::asio::any_io_executor& executor, std::size_t count, Work work)
        : channel(executor, count), values(count), arrived(count, false), work(std::move(work)) {}
    Channel channel;                        // indices of finished items
    std::vector<std::optional<T>> values;   // written by the item's thread before its index is sent
    std::vector<char> arrived;              // read and written by the consumer only
    Work work;
  };

  void fill() {
    while (launched_ < size() && launched_ - taken_ < window_.items &&
           (launched_ == taken_ || in_flight_weight_ + weights_[launched_] <= window_.weight)) {
      in_flight_weight_ += weights_[launched_];
      boost::asio::post(executor_, [state = state_, index = launched_] {
        state->values[index].emplace(state->work(index));
        state->channel.async_send(boost::system::error_code{}, index, boost::asio::detached);
      });
      ++launched_;
    }
  }

  boost::asio::any_io_executor executor_;
  std::vector<std::size_t> weights_;
  Window window_;
  std::shared_ptr<State> state_;
  std::size_t launched_ = 0;
  std::size_t taken_ = 0;
  std::size_t in_flight_weight_ = 0;
};

}  // namespace korvane_repo::ahead
