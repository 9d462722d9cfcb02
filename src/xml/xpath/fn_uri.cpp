// fn:resolve-uri: a relative reference resolved against a base URI by the
// algorithm of RFC 3986 (section 5.2).
#include <cctype>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// The optional parts distinguish absent from empty: "a?" has an empty query and "a" has none, and
// join writes them back differently. The path is always present but may be empty.
struct UriParts {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

[[noreturn]] void bad_uri(const std::string& uri) { fail("FORG0002", "invalid URI \"" + uri + "\""); }

// Splits a URI reference; FORG0002 for a malformed one.
UriParts split(const std::string& uri) {
  for (std::size_t i = 0; i < uri.size(); ++i)
    if (uri[i] == '%' && (i + 2 >= uri.size() || !std::isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
                          !std::isxdigit(static_cast<unsigned char>(uri[i + 2]))))
      bad_uri(uri);
  UriParts p;
  std::string_view rest = uri;
  auto colon = rest.find(':');
  auto delimiter = rest.find_first_of("/?#");
  // A colon marks a scheme only if it comes before any "/", "?" or "#", so "a/b:c" is all path. In
  // "1:b" the part before the colon is taken as a scheme and refused for starting with a digit.
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) bad_uri(uri);
    for (char c : scheme)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') bad_uri(uri);
    p.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  // The cuts go from the right: the fragment first, since it may contain "?", then the query,
  // since it may contain "/". Otherwise "a#b?c" would gain a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    // The authority runs to the next slash, which stays with the path: "//h/x" gives "h" and "/x",
    // and "//h" gives "h" and an empty path.
    auto end = rest.find('/', 2);
    p.authority = std::string(rest.substr(2, end == std::string_view::npos ? end : end - 2));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  p.path = std::string(rest);
  return p;
}

// Moves segments from `in` to `out`, and each pass shortens `in`, so the loop ends. For
// "/a/b/../c", out grows to "/a/b", the ".." cuts it back to "/a", and "/c" is appended: "/a/c".
std::string remove_dot_segments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      auto last = out.rfind('/');
      // With nothing left to remove, `out` stays empty, so surplus ".." segments stop at the root:
      // "/../x" becomes "/x".
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // A leading slash belongs to the segment being moved, so the search for the next one starts
      // after it.
      auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::string join(const UriParts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

std::string resolve(const std::string& relative, const std::string& base) {
  UriParts r = split(relative);
  // An absolute reference is returned as written, dot segments included, and the base is not
  // examined.
  if (r.scheme) return relative;
  UriParts b = split(base);
  if (!b.scheme || b.fragment) bad_uri(base);
  UriParts t;
  t.scheme = b.scheme;
  t.fragment = r.fragment;
  if (r.authority) {
    t.authority = r.authority;
    t.path = remove_dot_segments(r.path);
    t.query = r.query;
  } else {
    t.authority = b.authority;
    if (r.path.empty()) {
      t.path = b.path;
      t.query = r.query ? r.query : b.query;
    } else {
      if (r.path[0] == '/') {
        t.path = remove_dot_segments(r.path);
      } else {
        std::string merged = b.authority && b.path.empty() ? "/" + r.path
                                                           : b.path.substr(0, b.path.rfind('/') + 1) + r.path;
        t.path = remove_dot_segments(merged);
      }
      t.query = r.query;
    }
  }
  return join(t);
}

// An empty argument and an absolute reference need no base URI.
Sequence fn_resolve_uri(CallContext& cx, Args& a) {
  auto relative = opt_str(a[0]);
  // Read before the empty test, so a base argument of the wrong type fails even when the reference
  // is empty.
  std::optional<std::string> base = a.size() > 1 ? str(a[1]) : cx.ev.static_context().base_uri();
  if (!relative) return {};
  // split also validates the reference, so a malformed one raises FORG0002 before a missing base
  // can raise FONS0005.
  if (split(*relative).scheme) return one(Atomic(Type::AnyURI, *relative));
  if (!base) fail("FONS0005", "there is no static base URI");
  return one(Atomic(Type::AnyURI, resolve(*relative, *base)));
}

}  // namespace

void add_uri_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "resolve-uri", 1, 2, fn_resolve_uri});
}

}  // namespace korvane_xml::xpath
