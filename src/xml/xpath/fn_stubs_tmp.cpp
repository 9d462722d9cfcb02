/*
 * Defines five of the registration functions the registry calls; each leaves the list it receives
 * unchanged.
 */
#include "xml/xpath/functions.hpp"
namespace korvane_xml::xpath {
void add_regex_functions(std::vector<Builtin>&) {}
void add_datetime_functions(std::vector<Builtin>&) {}
void add_map_array_functions(std::vector<Builtin>&) {}
void add_higher_order_functions(std::vector<Builtin>&) {}
void add_math_functions(std::vector<Builtin>&) {}
}
