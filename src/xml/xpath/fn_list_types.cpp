// The constructor functions of the built-in list types xs:NMTOKENS, xs:IDREFS
// and xs:ENTITIES: a string split at white space into values of the item type.
#include <algorithm>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

Sequence list_of(const Sequence& arg, Type item) {
  auto value = opt_atomic(arg);
  if (!value) return {};
  if (!is_string_like(value->type()) || value->type() == Type::AnyURI)
    fail("XPTY0004", "a list type is cast from xs:string or xs:untypedAtomic only");
  std::string list = collapse_whitespace(value->s());
  if (list.empty()) fail("FORG0001", "a list needs at least one item");
  Sequence out;
  for (std::size_t i = 0; i <= list.size();) {
    std::size_t end = std::min(list.find(' ', i), list.size());
    out.emplace_back(cast(Atomic::string(list.substr(i, end - i)), item));
    i = end + 1;
  }
  return out;
}

Sequence xs_nmtokens(CallContext&, Args& a) { return list_of(a[0], Type::NMTOKEN); }
Sequence xs_idrefs(CallContext&, Args& a) { return list_of(a[0], Type::IDREF); }
Sequence xs_entities(CallContext&, Args& a) { return list_of(a[0], Type::ENTITY); }

}  // namespace

void add_list_type_functions(std::vector<Builtin>& out) {
  const auto xs = ns::kXs;
  out.insert(out.end(), {
      {xs, "NMTOKENS", 1, 1, xs_nmtokens},
      {xs, "IDREFS", 1, 1, xs_idrefs},
      {xs, "ENTITIES", 1, 1, xs_entities},
  });
}

}  // namespace korvane_xml::xpath
