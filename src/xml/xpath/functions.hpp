// The built-in function library: a table of functions by namespace, local
// name and arity, filled by one file per function family.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "xml/xpath/ast.hpp"
#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

class Evaluator;
struct Focus;

struct CallContext {
  Evaluator& ev;
  const Focus& focus;
};

using Args = std::vector<Sequence>;
using BuiltinImpl = Sequence (*)(CallContext& cx, Args& args);

struct Builtin {
  std::string_view uri;
  std::string_view local;
  int min_arity;
  int max_arity;  // -1: any number
  BuiltinImpl impl;
  bool focus = false;  // reads the focus (context item, position or size)
};

// The declared type of a built-in function of one arity. `none`: it never
// returns (fn:error), so its result type is below every other.
struct FunctionSignature {
  std::vector<SequenceType> params;
  SequenceType result;
  bool none = false;
};
std::optional<FunctionSignature> builtin_signature(const Builtin& b, int arity);
// Whether parameter `i` of `b` at `arity` takes no empty sequence (its occurrence
// is exactly one or one or more).
bool builtin_param_required(const Builtin& b, int arity, std::size_t i);

const Builtin* find_builtin(std::string_view uri, std::string_view local, int arity);
bool builtin_name_exists(std::string_view uri, std::string_view local);
const std::vector<Builtin>& all_builtins();

// The families; each appends its functions.
void add_string_functions(std::vector<Builtin>& out);
void add_numeric_functions(std::vector<Builtin>& out);
void add_sequence_functions(std::vector<Builtin>& out);
void add_node_functions(std::vector<Builtin>& out);
void add_regex_functions(std::vector<Builtin>& out);
void add_datetime_functions(std::vector<Builtin>& out);
void add_map_array_functions(std::vector<Builtin>& out);
void add_higher_order_functions(std::vector<Builtin>& out);
void add_math_functions(std::vector<Builtin>& out);
void add_text_functions(std::vector<Builtin>& out);
void add_number_format_functions(std::vector<Builtin>& out);
void add_date_format_functions(std::vector<Builtin>& out);
void add_json_functions(std::vector<Builtin>& out);
void add_ietf_date_functions(std::vector<Builtin>& out);
void add_uri_functions(std::vector<Builtin>& out);
void add_random_functions(std::vector<Builtin>& out);
void add_id_functions(std::vector<Builtin>& out);
void add_serialize_functions(std::vector<Builtin>& out);
void add_list_type_functions(std::vector<Builtin>& out);

}  // namespace korvane_xml::xpath
