// Internal to the WebSocket endpoints: a thread of its own running one
// io_context. A connection served there reads, writes and codes its frames on
// one thread, so that a frame costs no wake-up of a pool's idle threads.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "repo/model/error.hpp"

namespace korvane_repo::store::remote::websocket::detail {

class IoThread {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Starts the thread; Storage with the system's text when it cannot.
  static error::Result<IoThread> start();
  IoThread(IoThread&&) noexcept = default;
  IoThread& operator=(IoThread&&) noexcept = default;
  // The thread ends once the tasks given to it have ended. The process waits
  // for such threads at exit (a few seconds at most), so that none is still
  // closing a connection while the libraries tear down.
  ~IoThread();

  Executor executor() const { return context_->get_executor(); }

 private:
  explicit IoThread(std::shared_ptr<boost::asio::io_context> context);

  std::shared_ptr<boost::asio::io_context> context_;
  // Keeps the thread running while tasks are still to be given to it.
  std::optional<boost::asio::executor_work_guard<Executor>> open_;
};

}  // namespace korvane_repo::store::remote::websocket::detail
