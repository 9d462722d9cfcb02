// The repository server over requests from an untrusted peer: each line of the
// input that decodes as a client message is handled, in order, by one
// connection of a fresh server over an empty memory store served as "main"
// (transaction ids are then predictable). Every request gets at least one
// reply, every reply encodes, and disconnecting ends whatever was left open.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/server.hpp"

namespace {

namespace remote = korvane_repo::store::remote;
using korvane_fuzz::require;
using korvane_repo::error::Error;
using korvane_repo::error::Result;
using remote::codec::JsonCodec;

constexpr std::string_view kRepository = "main";

class OneRepository final : public remote::server::RepositoryProvider {
 public:
  boost::asio::awaitable<Result<remote::transport::Store>> get(std::string name) override {
    if (name != kRepository) co_return std::unexpected(Error::storage("repository not found: " + name));
    co_return store_;
  }
  boost::asio::awaitable<Result<std::vector<std::string>>> list() override {
    co_return std::vector<std::string>{std::string(kRepository)};
  }

 private:
  remote::transport::Store store_ =
      remote::transport::make_store(std::make_shared<korvane_repo::store::memory::MemoryStore>());
};

std::vector<std::string_view> lines(std::string_view input) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    out.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

boost::asio::awaitable<void> serve(std::vector<remote::ClientMessage> requests) {
  remote::server::Server server(std::make_shared<OneRepository>());
  const auto [connection, notifications] = server.register_connection();
  for (auto& request : requests) {
    const auto replies = co_await server.handle(std::move(request), connection);
    require(!replies.empty(), "every request is answered");
    for (const auto& reply : replies) require(JsonCodec::encode(reply).has_value(), "every reply encodes");
  }
  co_await server.disconnect(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<remote::ClientMessage> requests;
  for (const std::string_view line : lines(korvane_fuzz::as_text(data, size)))
    if (auto request = JsonCodec::decode_client(line)) requests.push_back(std::move(*request));
  if (requests.empty()) return 0;
  korvane_repo::runtime::block_on(serve(std::move(requests)));
  return 0;
}
