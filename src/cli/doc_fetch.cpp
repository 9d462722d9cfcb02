// Blocking HTTP(S) GET for --self-contained, through libcurl.
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "cli/doc.hpp"

namespace korvane::doc {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";
constexpr long kTimeoutSeconds = 60;

// Lets the unique_ptr in fetch release the handle on each of its return paths.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl calls this once per received chunk, so the body builds up over several calls. A return
// value other than size * count would make libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

// A single pass whose output is not scanned again: "&amp;amp;" becomes "&amp;", not "&". The i +=
// 4 and the loop's ++i together step over the five characters.
std::string clean_url(std::string_view url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url.substr(i, 5) == "&amp;") {
      out += '&';
      i += 4;
    } else {
      out += url[i];
    }
  }
  return out;
}


cli::Result<std::string> fetch(const std::string& url) {
  const std::string cleaned = clean_url(url);
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(cli::Error("curl_easy_init failed").context("failed to build HTTP client"));
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, cleaned.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects may lead only to https, even when the first URL was http.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (const CURLcode code = curl_easy_perform(curl.get()); code != CURLE_OK) {
    return std::unexpected(cli::Error(curl_easy_strerror(code)).context(fmt::format("fetch failed for {}", cleaned)));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl returns CURLE_OK for an error page too, since CURLOPT_FAILONERROR is not set, so the
  // status has to be tested here.
  if (status >= 400 && status <= 599) {
    return std::unexpected(cli::Error(fmt::format("status {}", status)).context(fmt::format("HTTP error for {}", cleaned)));
  }
  return body;
}

}  // namespace korvane::doc
