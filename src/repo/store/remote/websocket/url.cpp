#include "repo/store/remote/websocket/url.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace korvane_repo::store::remote::websocket {

namespace {

error::Error invalid(std::string_view url, std::string_view why) {
  return error::Error::storage("invalid URL: " + std::string(url) + ": " + std::string(why));
}

// The length checks come before std::stoul, which would throw on empty text; five digits, at most
// 99999, cannot overflow it.
bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoul(std::string(text)) <= 65535;
}

}  // namespace

error::Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  std::string_view rest = url;
  if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("wss://")) {
    rest.remove_prefix(6);
    out.secure = true;
  } else {
    return std::unexpected(invalid(url, "expected ws:// or wss://"));
  }
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (tail.find('#') != std::string_view::npos)
    return std::unexpected(invalid(url, "a WebSocket URL has no fragment"));
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(invalid(url, "user information is not supported"));

  std::string_view port;
  bool port_given = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid(url, "unclosed IPv6 address"));
    // Stored without the brackets, the form make_address_v6 parses: [::1]:8080 gives host ::1 and
    // port 8080.
    out.host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected(invalid(url, "unexpected text after host"));
    port_given = !after.empty();
    if (port_given) port = after.substr(1);
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v6(out.host, ec);
    if (ec) return std::unexpected(invalid(url, "invalid IPv6 address"));
  } else {
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    port_given = colon != std::string_view::npos;
    if (port_given) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected(invalid(url, "missing host"));
  // A colon with nothing after it is refused here, so only an authority without a port colon gets
  // the default port.
  if (port_given && !is_port(port)) return std::unexpected(invalid(url, "invalid port"));
  out.port = port.empty() ? (out.secure ? "443" : "80") : std::string(port);
  // The target has to start with a slash, so a tail of ?a=1 becomes /?a=1.
  out.target = tail.empty() ? "/" : tail.starts_with('?') ? "/" + std::string(tail) : std::string(tail);
  return out;
}

std::string url_host(std::string_view url) {
  if (url.starts_with("ws://"))
    url.remove_prefix(5);
  else if (url.starts_with("wss://"))
    url.remove_prefix(6);
  // A port stays in the result: h:8443/x gives h:8443.
  return std::string(url.substr(0, url.find('/')));
}

// Names other than localhost fail to parse as an address and give false.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

}  // namespace korvane_repo::store::remote::websocket
