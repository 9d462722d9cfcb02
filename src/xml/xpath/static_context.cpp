/*
 * Holds what names in an expression are resolved against. Bindings change what later lookups
 * return, and a prefix with no binding fails unless unbound prefixes are accepted.
 */
#include "xml/xpath/static_context.hpp"

#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

StaticContext::StaticContext() {
  prefixes_ = {
      {"xml", std::string(ns::kXml)},     {"xs", std::string(ns::kXs)},   {"fn", std::string(ns::kFn)},
      {"math", std::string(ns::kMath)},   {"map", std::string(ns::kMap)}, {"array", std::string(ns::kArray)},
      {"err", std::string(ns::kErr)},     {"output", std::string(ns::kOutput)},
  };
}

void StaticContext::bind_namespace(const std::string& prefix, const std::string& uri) {
  // The default namespace is kept outside prefixes_, so lookup("") does not see it;
  // qname_namespace returns it for an empty prefix.
  if (prefix.empty()) {
    default_element_ns_ = uri;
    return;
  }
  // An empty URI removes the binding, even one the constructor made.
  if (uri.empty()) {
    prefixes_.erase(prefix);
    return;
  }
  prefixes_[prefix] = uri;
}

void StaticContext::declare_variable(QNameValue name) { variables_.push_back(std::move(name)); }

std::optional<std::string> StaticContext::lookup(std::string_view prefix) const {
  auto it = prefixes_.find(std::string(prefix));
  if (it != prefixes_.end()) return it->second;
  if (accept_unbound_) return "urn:korvane:unbound-prefix:" + std::string(prefix);
  return std::nullopt;
}

// The pointer leads into the map's own node, so adding other formats leaves it valid, while
// redeclaring this name changes what it points to.
const DecimalFormat* StaticContext::decimal_format(const std::string& name) const {
  auto it = decimal_formats_.find(name);
  return it == decimal_formats_.end() ? nullptr : &it->second;
}

}  // namespace korvane_xml::xpath
