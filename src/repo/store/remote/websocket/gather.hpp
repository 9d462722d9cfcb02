// Internal to the WebSocket endpoints: a stream under the WebSocket stream that
// can hold back what is written to it, so that a run of frames leaves in one
// write instead of one system call each, and keeps the first bytes it reads.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace korvane_repo::store::remote::websocket::detail {

// A completion handler of any type, with the executor and cancellation slot it
// was given: what passes an operation on to a stream compiled apart.
template <typename... Args>
class ErasedHandler {
 public:
  using executor_type = boost::asio::any_io_executor;
  using cancellation_slot_type = boost::asio::cancellation_slot;

  template <typename Handler>
  ErasedHandler(Handler handler, const executor_type& fallback)
      : executor_(boost::asio::get_associated_executor(handler, fallback)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        call_(std::move(handler)) {}

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
  void operator()(Args... args) { std::move(call_)(std::move(args)...); }

 private:
  executor_type executor_;
  cancellation_slot_type slot_;
  std::move_only_function<void(Args...)> call_;
};

// While held, a write is kept and completes at once; a write made while not
// held, or one that would bring the kept bytes to kSendBytes, leaves together
// with everything kept. Writes come whole from the WebSocket stream, one
// operation at a time, so what is kept is whole frames in the order written.
//
// Handlers and buffer sequences are passed on erased, so the operations of the
// stream below are compiled once per Next, not once per caller (see stream.hpp).
template <typename Next>
class Gather {
 public:
  static constexpr std::size_t kSendBytes = std::size_t{64} << 10;

  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <typename... Args>
  explicit Gather(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // Holds writes until `hold(false)`; the write after that sends them.
  void hold(bool on) { held_ = on; }

  // The first bytes read from the stream (up to kFirstBytes), kept to tell
  // what a failed handshake met.
  static constexpr std::size_t kFirstBytes = 8;
  std::string_view first_bytes() const { return {first_.data(), first_size_}; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          read(copy_of<boost::asio::mutable_buffer>(into), Handler(std::move(handler), get_executor()));
        },
        token, buffers);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& bytes) {
          write(copy_of<boost::asio::const_buffer>(bytes), Handler(std::move(handler), get_executor()));
        },
        token, buffers);
  }

  using Done = ErasedHandler<boost::system::error_code>;
  // Sends what is kept, then tears the stream below down.
  void teardown(boost::beast::role_type role, Done done);

 private:
  using Handler = ErasedHandler<boost::system::error_code, std::size_t>;

  template <typename Buffer, typename Sequence>
  static std::vector<Buffer> copy_of(const Sequence& sequence) {
    return {boost::asio::buffer_sequence_begin(sequence), boost::asio::buffer_sequence_end(sequence)};
  }

  void read(std::vector<boost::asio::mutable_buffer> buffers, Handler handler);
  void write(std::vector<boost::asio::const_buffer> buffers, Handler handler);

  // Everything in as few writes as the stream takes (not cut at 64 KiB).
  static std::size_t whole(boost::system::error_code ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }

  Next next_;
  boost::beast::flat_buffer kept_;
  bool held_ = false;
  std::array<char, kFirstBytes> first_{};
  std::size_t first_size_ = 0;
};

template <typename Next>
void Gather<Next>::read(std::vector<boost::asio::mutable_buffer> buffers, Handler handler) {
  if (first_size_ == kFirstBytes) {
    next_.async_read_some(std::move(buffers), std::move(handler));
    return;
  }
  const auto slot = handler.get_cancellation_slot();
  const auto executor = handler.get_executor();
  Handler keep_first(boost::asio::bind_cancellation_slot(
                         slot, boost::asio::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                                                        boost::system::error_code ec, std::size_t n) mutable {
                           first_size_ += boost::asio::buffer_copy(
                               boost::asio::buffer(first_.data() + first_size_, kFirstBytes - first_size_), buffers, n);
                           std::move(handler)(ec, n);
                         })),
                     executor);
  next_.async_read_some(std::move(buffers), std::move(keep_first));
}

template <typename Next>
void Gather<Next>::write(std::vector<boost::asio::const_buffer> buffers, Handler handler) {
  const std::size_t size = boost::asio::buffer_size(buffers);
  if (!held_ && kept_.size() == 0) {
    next_.async_write_some(std::move(buffers), std::move(handler));
    return;
  }
  const auto executor = handler.get_executor();
  if (held_ && kept_.size() + size < kSendBytes) {
    kept_.commit(boost::asio::buffer_copy(kept_.prepare(size), buffers));
    boost::asio::post(executor, [handler = std::move(handler), size]() mutable { std::move(handler)({}, size); });
    return;
  }
  buffers.insert(buffers.begin(), kept_.data());
  boost::asio::async_write(next_, std::move(buffers), whole,
                           boost::asio::bind_executor(executor, [this, handler = std::move(handler), size](
                                                                    boost::system::error_code ec, std::size_t) mutable {
                             kept_.clear();
                             std::move(handler)(ec, ec ? 0 : size);
                           }));
}

template <typename Next>
void Gather<Next>::teardown(boost::beast::role_type role, Done done) {
  held_ = false;
  auto then = [this, role, done = std::move(done)](boost::system::error_code) mutable {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, next_, std::move(done));
  };
  if (kept_.size() == 0) {
    then(boost::system::error_code());
    return;
  }
  boost::asio::async_write(next_, kept_.data(), whole,
                           [this, then = std::move(then)](boost::system::error_code ec, std::size_t) mutable {
                             kept_.clear();
                             then(ec);
                           });
}

// What is kept leaves before the stream is torn down: a Close frame written
// while writes were held is among it.
template <typename Next, typename Handler>
void async_teardown(boost::beast::role_type role, Gather<Next>& stream, Handler&& handler) {
  stream.teardown(role, typename Gather<Next>::Done(std::forward<Handler>(handler), stream.get_executor()));
}

}  // namespace korvane_repo::store::remote::websocket::detail
