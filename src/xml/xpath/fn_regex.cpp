// fn: regular-expression functions.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/regex.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// An xs:string argument: the empty sequence is a type error.
std::string required_str(const Sequence& s) {
  auto v = opt_str(s);
  if (!v) fail("XPTY0004", "expected xs:string, got an empty sequence");
  return std::move(*v);
}

std::string flags_arg(Args& a, std::size_t i) { return a.size() > i ? required_str(a[i]) : std::string(); }

// The compiled pattern, from a small per-thread cache: a predicate applies one
// pattern to many strings. Only short patterns are kept, and at most 64.
std::shared_ptr<const Regex> compiled(const std::string& pattern, const std::string& flags) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
  constexpr std::size_t kMaxEntries = 64, kMaxPattern = 4096;
  std::string key = flags + '\0' + pattern;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto re = std::make_shared<const Regex>(pattern, flags);
  if (pattern.size() > kMaxPattern) return re;
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(std::move(key), re);
  return re;
}

// One search, charged to the evaluation: the deadline is checked after every
// search, so a slow pattern overruns it by one search at most. Only the first
// search of a scan checks the input's UTF-8 (`checked` records it), so a scan
// is linear in its matches.
bool find(CallContext& cx, const Regex& re, std::string_view input, std::size_t from, Regex::Match& m,
          bool& checked) {
  bool found = re.search(input, from, m, checked);
  checked = true;
  cx.ev.charge(1);
  return found;
}

Sequence fn_matches(CallContext& cx, Args& a) {
  std::string input = str(a[0]);
  auto shared = compiled(required_str(a[1]), flags_arg(a, 2));
  const Regex& re = *shared;
  Regex::Match m;
  bool checked = false;
  return boolean(find(cx, re, input, 0, m, checked));
}

// Expands $N references and \-escapes of a replacement string.
std::string expand(std::string_view repl, std::string_view input, const Regex::Match& m, std::size_t groups) {
  std::string out;
  for (std::size_t i = 0; i < repl.size(); ++i) {
    char c = repl[i];
    if (c == '\\') {
      if (i + 1 < repl.size() && (repl[i + 1] == '\\' || repl[i + 1] == '$')) {
        out += repl[++i];
        continue;
      }
      fail("FORX0004", "invalid replacement string");
    }
    if (c == '$') {
      if (i + 1 >= repl.size() || repl[i + 1] < '0' || repl[i + 1] > '9') fail("FORX0004", "invalid replacement string");
      std::size_t n = static_cast<std::size_t>(repl[++i] - '0');
      while (i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '9' &&
             n * 10 + static_cast<std::size_t>(repl[i + 1] - '0') <= groups)
        n = n * 10 + static_cast<std::size_t>(repl[++i] - '0');
      if (n == 0) {
        out += input.substr(m.start, m.end - m.start);
      } else if (n <= groups && m.groups[n - 1].first != std::string::npos) {
        out += input.substr(m.groups[n - 1].first, m.groups[n - 1].second - m.groups[n - 1].first);
      }
      continue;
    }
    out += c;
  }
  return out;
}

// Byte length of the UTF-8 character at `pos`.
std::size_t char_len(std::string_view s, std::size_t pos) {
  auto u = static_cast<unsigned char>(s[pos]);
  return u >= 0xf0 ? 4 : u >= 0xe0 ? 3 : u >= 0xc0 ? 2 : 1;
}

Sequence fn_replace(CallContext& cx, Args& a) {
  std::string input = str(a[0]);
  std::string flags = flags_arg(a, 3);
  auto shared = compiled(required_str(a[1]), flags);
  const Regex& re = *shared;
  std::string repl = required_str(a[2]);
  bool literal = flags.find('q') != std::string::npos;
  if (re.matches_empty()) fail("FORX0003", "the pattern matches a zero-length string");
  if (!literal) {
    Regex::Match probe;
    expand(repl, "", probe, 0);  // validates escapes only when there is no group
  }
  std::string out;
  std::size_t pos = 0;
  Regex::Match m;
  bool checked = false;
  while (pos <= input.size() && find(cx, re, input, pos, m, checked)) {
    out += input.substr(pos, m.start - pos);
    out += literal ? repl : expand(repl, input, m, re.group_count());
    pos = m.end == m.start ? m.end + (m.end < input.size() ? char_len(input, m.end) : 1) : m.end;
  }
  if (pos < input.size()) out += input.substr(pos);
  return string(std::move(out));
}

Sequence fn_tokenize(CallContext& cx, Args& a) {
  std::string input = str(a[0]);
  if (a.size() == 1) {
    Sequence out;
    std::string s = collapse_whitespace(input);
    if (s.empty()) return out;
    std::size_t start = 0;
    while (true) {
      auto sp = s.find(' ', start);
      out.emplace_back(Atomic::string(s.substr(start, sp == std::string::npos ? sp : sp - start)));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    return out;
  }
  auto shared = compiled(required_str(a[1]), flags_arg(a, 2));
  const Regex& re = *shared;
  if (re.matches_empty()) fail("FORX0003", "the pattern matches a zero-length string");
  Sequence out;
  if (input.empty()) return out;
  std::size_t pos = 0;
  Regex::Match m;
  bool checked = false;
  while (find(cx, re, input, pos, m, checked)) {
    out.emplace_back(Atomic::string(input.substr(pos, m.start - pos)));
    pos = m.end;
  }
  out.emplace_back(Atomic::string(input.substr(pos)));
  return out;
}

xmlNode* add_element(xmlNode* parent, xmlNs* ns, const char* name) {
  return xmlNewChild(parent, ns, reinterpret_cast<const xmlChar*>(name), nullptr);
}

void add_text(xmlNode* parent, std::string_view text) {
  if (text.empty()) return;
  xmlAddChild(parent, xmlNewTextLen(reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size())));
}

// Writes input[start, end) into `parent` with the groups directly inside
// group `owner` (0: the match) as fn:group elements, nested as the pattern
// nests them; an empty group sits where it matched.
void write_groups(xmlNode* parent, xmlNs* ns, std::string_view input, std::size_t start, std::size_t end,
                  const Regex::Match& m, const std::vector<std::size_t>& parents, std::size_t owner) {
  std::vector<std::size_t> inside;
  for (std::size_t g = 1; g <= m.groups.size(); ++g)
    if (parents[g - 1] == owner && m.groups[g - 1].first != std::string::npos) inside.push_back(g);
  // By start, then by number (the order of the opening parentheses).
  std::sort(inside.begin(), inside.end(), [&](std::size_t x, std::size_t y) {
    return std::pair(m.groups[x - 1].first, x) < std::pair(m.groups[y - 1].first, y);
  });
  std::size_t pos = start;
  for (std::size_t g : inside) {
    auto [gs, ge] = m.groups[g - 1];
    if (gs < pos || ge > end) continue;
    add_text(parent, input.substr(pos, gs - pos));
    xmlNode* el = add_element(parent, ns, "group");
    xmlNewProp(el, reinterpret_cast<const xmlChar*>("nr"), reinterpret_cast<const xmlChar*>(std::to_string(g).c_str()));
    write_groups(el, ns, input, gs, ge, m, parents, g);
    pos = ge;
  }
  add_text(parent, input.substr(pos, end - pos));
}

Sequence fn_analyze_string(CallContext& cx, Args& a) {
  std::string input = str(a[0]);
  auto shared = compiled(required_str(a[1]), flags_arg(a, 2));
  const Regex& re = *shared;
  if (re.matches_empty()) fail("FORX0003", "the pattern matches a zero-length string");
  DocumentPool* pool = cx.ev.documents();
  if (!pool) fail("FOER0000", "no document pool for fn:analyze-string");
  xmlDoc* doc = pool->adopt(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* root = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("analyze-string-result"), nullptr);
  xmlDocSetRootElement(doc, root);
  xmlNs* ns = xmlNewNs(root, reinterpret_cast<const xmlChar*>(ns::kFn.data()), nullptr);
  xmlSetNs(root, ns);
  std::size_t pos = 0;
  Regex::Match m;
  bool checked = false;
  // Each part counts against the memory budget as it is written.
  auto non_match = [&](std::string_view text) {
    xmlNode* part = add_element(root, ns, "non-match");
    add_text(part, text);
    pool->charge(tree_bytes(part));
  };
  while (pos < input.size() && find(cx, re, input, pos, m, checked)) {
    if (m.start > pos) non_match(input.substr(pos, m.start - pos));
    xmlNode* match = add_element(root, ns, "match");
    write_groups(match, ns, input, m.start, m.end, m, re.group_parents(), 0);
    pool->charge(tree_bytes(match));
    pos = m.end;
  }
  if (pos < input.size()) non_match(input.substr(pos));
  return {Item(root)};
}

}  // namespace

void add_regex_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "matches", 2, 3, fn_matches},
      {fn, "replace", 3, 4, fn_replace},
      {fn, "tokenize", 1, 3, fn_tokenize},
      {fn, "analyze-string", 2, 3, fn_analyze_string},
  });
}

}  // namespace korvane_xml::xpath
