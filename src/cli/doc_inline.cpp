// --self-contained: the page's pinned web resources replaced by data URIs.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>
#include <ostream>

#include "cli/doc.hpp"
#include "spec/text.hpp"
#include "xml/utf8.hpp"

namespace korvane::doc {

namespace {

using cli::Error;
using cli::Result;

// Content-delivery hosts whose resources are inlined: the script library CDN and
// the web-font service (the page loads its fonts from the former).
constexpr std::array<std::string_view, 2> kCdnMarkers{"cdn.", "fonts.googleapis.com"};
constexpr std::string_view kFontService = "fonts.googleapis.com";
constexpr std::array<std::string_view, 2> kPrefixes{"href=\"https://", "src=\"https://"};
constexpr std::string_view kParked = "https-skip://";
constexpr std::string_view kCssUrl = "url(";

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string data_uri(std::string_view mime, std::string_view body) { return fmt::format("data:{};base64,{}", mime, base64(body)); }

}  // namespace

Pins builtin_pin_table() {
  Pins pins;
  for (const auto& file : builtin_pins()) {
    for (const std::string_view line : korvane_spec::text::split_lines(file.text)) {
      if (line.empty() || line.starts_with('#')) continue;
      const std::size_t blank = line.find(' ');
      if (blank != std::string_view::npos) pins.emplace(line.substr(0, blank), line.substr(blank + 1));
    }
  }
  return pins;
}

namespace {

bool is_cdn(std::string_view url) {
  return std::ranges::any_of(kCdnMarkers, [&](std::string_view marker) { return url.find(marker) != std::string_view::npos; });
}

// An attribute value in the page: [start, end) of the text between its quotes.
struct Span {
  std::size_t start;
  std::size_t end;
};

// A URL attribute of one of the page's own stylesheet or script tags.
struct ResourceUrl {
  bool is_href;
  Span url;
  std::optional<Span> integrity;  // in the same tag
};

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Reads the start tag whose name begins at `at` (after its "<"): its lower-case name,
// its attributes (lower-case names with their quoted or bare values) and the offset
// after its ">".
struct Tag {
  std::string name;
  std::vector<std::pair<std::string, Span>> attributes;
  std::size_t end;
};

Tag read_tag(std::string_view text, std::size_t at) {
  Tag tag;
  std::size_t i = at;
  while (i < text.size() && is_name_char(text[i])) ++i;
  tag.name = lower(text.substr(at, i - at));
  while (i < text.size() && text[i] != '>') {
    if (!is_name_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    std::string name = lower(text.substr(name_start, i - name_start));
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i];
      const std::size_t close = text.find(quote, i + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      tag.attributes.emplace_back(std::move(name), Span{i + 1, end});
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>') ++i;
      tag.attributes.emplace_back(std::move(name), Span{start, i});
    }
  }
  tag.end = std::min(i + 1, text.size());
  return tag;
}

std::optional<Span> attribute(const Tag& tag, std::string_view name) {
  for (const auto& [attr, span] : tag.attributes) {
    if (attr == name) return span;
  }
  return std::nullopt;
}

// The content-delivery URLs of the page's own <link> and <script> tags, found by
// reading the page tag by tag: a "<" inside an attribute value, a comment or the
// text of a script is never taken for the start of a tag.
std::vector<ResourceUrl> resource_urls(std::string_view text) {
  std::vector<ResourceUrl> found;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (text.substr(i).starts_with("<!--")) {
      const std::size_t close = text.find("-->", i + 4);
      i = close == std::string_view::npos ? text.size() : close + 3;
      continue;
    }
    if (i + 1 >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      continue;
    }
    const Tag tag = read_tag(text, i + 1);
    i = tag.end;
    if (tag.name == "link" || tag.name == "script") {
      for (const std::string_view name : {std::string_view("href"), std::string_view("src")}) {
        const auto url = attribute(tag, name);
        if (!url) continue;
        const std::string_view value = text.substr(url->start, url->end - url->start);
        if (value.starts_with("https://") && is_cdn(value)) found.push_back({name == "href", *url, attribute(tag, "integrity")});
      }
    }
    if (tag.name == "script" || tag.name == "style") {
      const std::size_t close = lower(text.substr(i)).find("</" + tag.name);
      i = close == std::string::npos ? text.size() : i + close;
    }
  }
  return found;
}

// `relative` (as written in a stylesheet's url()) against the stylesheet's URL.
std::string resolve(std::string_view base, std::string_view relative) {
  if (relative.starts_with("https://") || relative.starts_with("data:")) return std::string(relative);
  if (relative.starts_with("./")) relative.remove_prefix(2);
  return std::string(base.substr(0, base.rfind('/') + 1)).append(relative);
}

std::string without_preconnect(std::string_view html) {
  std::string out;
  for (const std::string_view line : korvane_spec::text::split_lines(html)) {
    if (line.find("rel=\"preconnect\"") != std::string_view::npos) continue;
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return out;
}

// A resource as inlined: its data URI and the integrity value of the bytes in it.
struct Inlined {
  std::string uri;
  std::string integrity;
};

class Inliner {
 public:
  Inliner(const Fetcher& fetcher, std::ostream& progress, const Pins& pins)
      : fetcher_(fetcher), progress_(progress), pins_(pins) {}

  Result<Inlined> page_resource(const std::string& url) {
    if (const auto cached = resources_.find(url); cached != resources_.end()) return cached->second;
    progress_ << fmt::format("  inlining {}\n", url);
    auto body = fetch_pinned(url);
    if (!body) return std::unexpected(std::move(body.error()));
    if (mime_for(url) == "text/css") {
      auto css = inline_fonts(url, korvane_xml::utf8::decode_lossy(*body));
      if (!css) return std::unexpected(std::move(css.error()));
      *body = std::move(*css);
    }
    return resources_[url] = Inlined{data_uri(mime_for(url) == "text/css" ? "text/css" : mime_for(url), *body),
                                     integrity_of(*body)};
  }

 private:
  // The body of a pinned URL, when its digest is the pinned one.
  Result<std::string> fetch_pinned(const std::string& url) {
    const std::string clean = clean_url(url);
    const auto pin = pins_.find(clean);
    if (pin == pins_.end()) return std::unexpected(Error(fmt::format("no pinned digest for {}", clean)));
    auto body = fetcher_(clean);
    if (!body) return body;
    const std::string actual = integrity_of(*body);
    if (actual != pin->second) {
      return std::unexpected(
          Error(fmt::format("integrity check failed for {}: expected {}, got {}", clean, pin->second, actual)));
    }
    return body;
  }

  // Every url(...) of a stylesheet that is not already a data URI, fetched and inlined.
  Result<std::string> inline_fonts(const std::string& sheet_url, std::string css) {
    std::size_t from = 0;
    for (std::size_t at = css.find(kCssUrl); at != std::string::npos; at = css.find(kCssUrl, from)) {
      const std::size_t start = at + kCssUrl.size();
      const std::size_t close = css.find(')', start);
      if (close == std::string::npos) return std::unexpected(Error("unclosed url("));
      const std::string_view written = std::string_view(css).substr(start, close - start);
      if (written.starts_with("data:") || written.starts_with('"') || written.starts_with('\'')) {
        from = close;
        continue;
      }
      const std::string font = resolve(sheet_url, written);
      auto uri = font_uri(font);
      if (!uri) return uri;
      css.replace(start, close - start, *uri);
      from = start + uri->size();
    }
    return css;
  }

  Result<std::string> font_uri(const std::string& url) {
    if (const auto cached = cache_.find(url); cached != cache_.end()) return cached->second;
    progress_ << fmt::format("  inlining font {}\n", url);
    auto body = fetch_pinned(url);
    if (!body) return body;
    return cache_[url] = data_uri(mime_for(url), *body);
  }

  const Fetcher& fetcher_;
  std::ostream& progress_;
  const Pins& pins_;
  std::map<std::string, std::string> cache_;  // fonts
  std::map<std::string, Inlined> resources_;
};

}  // namespace

std::string mime_for(std::string_view url) {
  const std::string_view path = url.substr(0, url.find('?'));
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos
                                         ? std::string_view()
                                         : path.substr(dot + 1);
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {"js", "text/javascript"}, {"css", "text/css"}, {"ttf", "font/ttf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
  }};
  for (const auto& [ext, mime] : kTypes) {
    if (extension == ext) return std::string(mime);
  }
  if (url.find(std::string(kFontService) + "/css") != std::string_view::npos) return "text/css";
  return "application/octet-stream";
}

std::string integrity_of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha384(), nullptr);
  return "sha384-" + base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

Result<std::string> inline_all(std::string_view html, const Fetcher& fetcher, std::ostream& progress,
                               const Pins& pins) {
  std::string text = without_preconnect(html);
  for (const std::string_view prefix : kPrefixes) {
    const std::size_t last = text.rfind(prefix);
    if (last != std::string::npos && text.find('"', last + prefix.size()) == std::string::npos)
      return std::unexpected(Error("unclosed attribute"));
  }
  const std::vector<ResourceUrl> resources = resource_urls(text);
  Inliner inliner(fetcher, progress, pins);
  // Fetched in the order of the attributes: every href first, then every src.
  std::map<std::size_t, Inlined> inlined;
  for (const bool href : {true, false}) {
    for (const ResourceUrl& resource : resources) {
      if (resource.is_href != href) continue;
      const std::string url = text.substr(resource.url.start, resource.url.end - resource.url.start);
      auto inline_form = inliner.page_resource(url);
      if (!inline_form) return std::unexpected(std::move(inline_form.error()));
      inlined.emplace(resource.url.start, std::move(*inline_form));
    }
  }
  // Edits from the end of the page back, so that the offsets before them hold.
  std::vector<std::pair<Span, std::string>> edits;
  for (const ResourceUrl& resource : resources) {
    const Inlined& form = inlined.at(resource.url.start);
    edits.emplace_back(resource.url, form.uri);
    // A stylesheet whose fonts were inlined is no longer the pinned file.
    if (resource.integrity) edits.emplace_back(*resource.integrity, form.integrity);
  }
  std::ranges::sort(edits, [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  for (const auto& [span, replacement] : edits) text.replace(span.start, span.end - span.start, replacement);
  for (std::size_t at = text.find(kParked); at != std::string::npos; at = text.find(kParked, at)) {
    text.replace(at, kParked.size(), "https://");
  }
  return text;
}

}  // namespace korvane::doc
