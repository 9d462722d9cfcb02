// Internal to the WebSocket server: the connections that have not finished
// their handshake, counted in total and per peer address, so that clients
// that connect and then dawdle cannot take every slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace korvane_repo::store::remote::websocket::detail {

class PendingHandshakes : public std::enable_shared_from_this<PendingHandshakes> {
 public:
  // Ends one unfinished handshake to make room; called from any thread.
  using Evict = std::function<void()>;

  PendingHandshakes(std::size_t most, std::size_t most_per_address)
      : most_(most), most_per_address_(most_per_address) {}

  // One connection's place among the pending; given back when released or destroyed.
  class Slot {
   public:
    Slot(std::shared_ptr<PendingHandshakes> owner, std::uint64_t key) : owner_(std::move(owner)), key_(key) {}
    Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)), key_(other.key_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release(); }
    void release() {
      if (auto owner = std::exchange(owner_, nullptr)) owner->leave(key_);
    }

   private:
    std::shared_ptr<PendingHandshakes> owner_;
    std::uint64_t key_;
  };

  // A slot for a connection from `address`; nullopt when that address is at
  // its cap. At the total cap the oldest unfinished handshake is evicted (its
  // `evict` called) to make room: one that finishes in time always gets in.
  std::optional<Slot> admit(const boost::asio::ip::address& address, Evict evict) {
    Evict oldest;
    std::uint64_t key = 0;
    {
      std::lock_guard lock(mutex_);
      const auto from_address = per_address_.find(address);
      if (most_ == 0 || (from_address != per_address_.end() && from_address->second >= most_per_address_))
        return std::nullopt;
      if (pending_.size() >= most_) oldest = forget(pending_.begin());
      key = next_key_++;
      pending_.emplace(key, Entry{address, std::move(evict)});
      ++per_address_[address];
    }
    if (oldest) oldest();
    return Slot(shared_from_this(), key);
  }

 private:
  struct Entry {
    boost::asio::ip::address address;
    Evict evict;
  };

  void leave(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    // An evicted slot was forgotten already.
    if (const auto it = pending_.find(key); it != pending_.end()) forget(it);
  }

  // Drops the entry from the counts; its eviction. Call with the lock held.
  Evict forget(std::map<std::uint64_t, Entry>::iterator it) {
    const auto from_address = per_address_.find(it->second.address);
    if (--from_address->second == 0) per_address_.erase(from_address);
    Evict evict = std::move(it->second.evict);
    pending_.erase(it);
    return evict;
  }

  std::mutex mutex_;
  const std::size_t most_;
  const std::size_t most_per_address_;
  std::map<std::uint64_t, Entry> pending_;  // by key: the oldest first
  std::uint64_t next_key_ = 0;
  std::map<boost::asio::ip::address, std::size_t> per_address_;
};

}  // namespace korvane_repo::store::remote::websocket::detail
