// The namespace declarations of each element's standalone text: its own, in
// document order (import has dropped those that repeat a binding in scope),
// then the inherited bindings that names in its subtree use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace korvane_repo::element_c14n {

struct Binding {
  std::string_view prefix;  // "" for the default namespace
  std::string_view uri;     // "" for no namespace
  friend bool operator==(const Binding&, const Binding&) = default;
  friend auto operator<=>(const Binding&, const Binding&) = default;
};

// The binding a namespace declaration makes.
Binding binding(const xmlNs* ns);

// Built from one walk: start() each element in document order and end() it
// after its subtree, while the element, its ancestors and the namespace
// declarations its subtree points to are alive. The lists are numbered in the
// order the elements started; equal lists are kept once.
class StandaloneDeclarations {
 public:
  // The lists of every element of a parsed tree.
  static StandaloneDeclarations of(const xmlNode* root);

  void start(const xmlNode* element);
  void end(const xmlNode* element);

  std::span<const Binding> list(std::size_t element) const { return interned_[order_[element]].list; }
  // How many of list(element) are the element's own declarations (they come first).
  std::size_t own(std::size_t element) const { return interned_[order_[element]].own; }

 private:
  struct Declarations {
    std::vector<Binding> list;
    std::size_t own = 0;
    friend auto operator<=>(const Declarations&, const Declarations&) = default;
  };

  std::uint32_t intern(const Declarations& declarations);

  std::vector<Declarations> interned_;
  std::map<Declarations, std::uint32_t> index_;  // keys view strings_
  std::set<std::string, std::less<>> strings_;
  std::vector<std::uint32_t> order_;            // element number -> its list
  std::vector<const xmlNs*> uses_;              // namespaces used by the open elements' finished parts
  std::vector<std::pair<std::size_t, std::size_t>> open_;  // per open element: its mark in uses_, its number
  Declarations scratch_;
};

}  // namespace korvane_repo::element_c14n
