// diff_xml over two texts (the input split at its first NUL byte): a diff or
// an XmlParse error. A text compared with itself shows no change unless two
// siblings share a name and an `id` (the later one then stands for both), and
// the JSON form of any diff is well-formed JSON.
#include <boost/json/parse.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "check.hpp"
#include "xml/diff.hpp"
#include "xml/libxml.hpp"

namespace {

using korvane_fuzz::require;
namespace diff = korvane_xml::diff;

bool has_siblings_with_one_id(const xmlNode* element) {
  std::set<std::tuple<std::string_view, std::string_view, std::string>> ids;
  for (const diff::KeyedChild& child : diff::key_children(element)) {
    const diff::ChildKey& key = child.key;
    if (key.kind == diff::ChildKey::Kind::Id && !ids.emplace(key.name.ns, key.name.local, key.id).second) return true;
    if (child.node->type == XML_ELEMENT_NODE && has_siblings_with_one_id(child.node)) return true;
  }
  return false;
}

bool has_siblings_with_one_id(std::string_view text) {
  const auto doc = korvane_xml::libxml::parse_document(text, XML_PARSE_NOCDATA);
  return doc && has_siblings_with_one_id(xmlDocGetRootElement(doc->get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = korvane_fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  const std::string_view old_text = input.substr(0, split);
  const std::string_view new_text = split == std::string_view::npos ? old_text : input.substr(split + 1);

  const auto same = diff::diff_xml(old_text, old_text);
  require(!same || same->changes.empty() || has_siblings_with_one_id(old_text),
          "a text compared with itself shows no change");
  const auto changed = diff::diff_xml(old_text, new_text);
  if (!changed) return 0;
  diff::display(*changed);
  boost::system::error_code ec;
  boost::json::parse(diff::to_json(*changed), ec);
  require(!ec, "the JSON form parses");
  return 0;
}
