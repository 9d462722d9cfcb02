/*
 * Collects the built-in functions of every family into one table and finds them by namespace,
 * local name and arity. The table is built on first use and is read-only afterwards, so the
 * pointers and references handed out stay valid.
 */
#include "xml/xpath/functions.hpp"

#include <string>
#include <unordered_map>

namespace korvane_xml::xpath {

namespace {

struct Registry {
  std::vector<Builtin> all;
  std::unordered_multimap<std::string, const Builtin*> by_name;

  Registry() {
    add_string_functions(all);
    add_numeric_functions(all);
    add_sequence_functions(all);
    add_node_functions(all);
    add_regex_functions(all);
    add_datetime_functions(all);
    add_map_array_functions(all);
    add_higher_order_functions(all);
    add_math_functions(all);
    add_text_functions(all);
    add_number_format_functions(all);
    add_date_format_functions(all);
    add_json_functions(all);
    add_ietf_date_functions(all);
    add_uri_functions(all);
    add_random_functions(all);
    add_id_functions(all);
    add_serialize_functions(all);
    add_list_type_functions(all);
    // Indexed only after all families are added, since growth of `all` would invalidate these
    // pointers.
    for (const auto& b : all) by_name.emplace(key(b.uri, b.local), &b);
  }

  static std::string key(std::string_view uri, std::string_view local) {
    return std::string(uri) + "|" + std::string(local);
  }
};

const Registry& registry() {
  static const Registry r;
  return r;
}

}  // namespace

const Builtin* find_builtin(std::string_view uri, std::string_view local, int arity) {
  auto [lo, hi] = registry().by_name.equal_range(Registry::key(uri, local));
  for (auto it = lo; it != hi; ++it) {
    const Builtin* b = it->second;
    // A negative maximum means no upper limit, so concat matches 2 arguments or 20. Entries
    // sharing a name should not overlap in arity, as their order here is unspecified.
    if (arity >= b->min_arity && (b->max_arity < 0 || arity <= b->max_arity)) return b;
  }
  return nullptr;
}

const std::vector<Builtin>& all_builtins() { return registry().all; }

bool builtin_name_exists(std::string_view uri, std::string_view local) {
  // Ignores arity, so a caller can tell an unknown name from a wrong argument count.
  return registry().by_name.count(Registry::key(uri, local)) > 0;
}

}  // namespace korvane_xml::xpath
