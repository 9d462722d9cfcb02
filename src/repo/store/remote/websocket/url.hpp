// The parts of a ws:// or wss:// URL that a WebSocket client needs.
#pragma once

#include <string>
#include <string_view>

#include "repo/model/error.hpp"

namespace korvane_repo::store::remote::websocket {

struct WsUrl {
  bool secure = false;   // wss://
  std::string host;      // without brackets for an IPv6 literal
  std::string port;      // the URL's port, else "80" or "443"
  std::string target;    // path and query; "/" when the URL has none
};

// Splits a ws:// or wss:// URL; Storage "invalid URL: {url}: {why}" otherwise.
error::Result<WsUrl> parse_ws_url(std::string_view url);

// The Host header for `url`: the URL without its "ws://" or "wss://" prefix,
// cut before the first "/".
std::string url_host(std::string_view url);

// True for "localhost" and for IPv4 or IPv6 loopback address literals.
bool is_loopback_host(std::string_view host);

}  // namespace korvane_repo::store::remote::websocket
