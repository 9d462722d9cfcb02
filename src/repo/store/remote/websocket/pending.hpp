// Internal to the WebSocket server: the connections that have not finished
// their handshake, counted in total and per peer address, so that clients
// that connect and then dawdle cannot take every slot.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace korvane_repo::store::remote::websocket::detail {

class PendingHandshakes : public std::enable_shared_from_this<PendingHandshakes> {
 public:
  PendingHandshakes(std::size_t most, std::size_t most_per_address)
      : most_(most), most_per_address_(most_per_address) {}

  // One connection's place among the pending; given back when released or destroyed.
  class Slot {
   public:
    Slot(std::shared_ptr<PendingHandshakes> owner, boost::asio::ip::address address)
        : owner_(std::move(owner)), address_(std::move(address)) {}
    Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)), address_(std::move(other.address_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release(); }
    void release() {
      if (auto owner = std::exchange(owner_, nullptr)) owner->leave(address_);
    }

   private:
    std::shared_ptr<PendingHandshakes> owner_;
    boost::asio::ip::address address_;
  };

  // A slot for a connection from `address`; nullopt when the total or that
  // address is at its cap.
  std::optional<Slot> admit(const boost::asio::ip::address& address) {
    {
      std::lock_guard lock(mutex_);
      auto& from_address = per_address_[address];
      if (total_ >= most_ || from_address >= most_per_address_) {
        if (from_address == 0) per_address_.erase(address);
        return std::nullopt;
      }
      ++total_;
      ++from_address;
    }
    return Slot(shared_from_this(), address);
  }

 private:
  void leave(const boost::asio::ip::address& address) {
    std::lock_guard lock(mutex_);
    --total_;
    const auto it = per_address_.find(address);
    if (--it->second == 0) per_address_.erase(it);
  }

  std::mutex mutex_;
  const std::size_t most_;
  const std::size_t most_per_address_;
  std::size_t total_ = 0;
  std::map<boost::asio::ip::address, std::size_t> per_address_;
};

}  // namespace korvane_repo::store::remote::websocket::detail
