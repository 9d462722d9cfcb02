// fn:serialize: its parameters as a map or as an output:serialization-parameters
// element, checked and handed to the serializer.
#include <set>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/serialize.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Turns the optional second argument of fn:serialize into SerializationParams and passes them with
// the value to the serializer. params_arg chooses between the map form and the element form. Both
// look each name up in kParams, whose Kind decides how the raw value is checked and read into a
// Value, and set_parameter then stores that in the matching field. The forms differ in strictness:
// a map entry with an unknown name is skipped, while an unknown element in the output namespace is
// an error. Parameters not given keep the defaults of SerializationParams.
enum class Kind { Boolean, OptionalBoolean, String, Decimal, QNames, CharacterMap, Method };

struct Param {
  std::string_view name;
  Kind kind;
};

// The kind must agree with the Value member that set_parameter reads for the name. A parameter
// whose flag is dereferenced there has to be Boolean, because OptionalBoolean may leave the flag
// unset.
constexpr Param kParams[] = {
    {"allow-duplicate-names", Kind::Boolean},
    {"byte-order-mark", Kind::Boolean},
    {"cdata-section-elements", Kind::QNames},
    {"doctype-public", Kind::String},
    {"doctype-system", Kind::String},
    {"encoding", Kind::String},
    {"escape-uri-attributes", Kind::Boolean},
    {"html-version", Kind::Decimal},
    {"include-content-type", Kind::Boolean},
    {"indent", Kind::Boolean},
    {"item-separator", Kind::String},
    {"json-node-output-method", Kind::Method},
    {"media-type", Kind::String},
    {"method", Kind::Method},
    {"normalization-form", Kind::String},
    {"omit-xml-declaration", Kind::Boolean},
    {"standalone", Kind::OptionalBoolean},
    {"suppress-indentation", Kind::QNames},
    {"undeclare-prefixes", Kind::Boolean},
    {"use-character-maps", Kind::CharacterMap},
    {"version", Kind::String},
};

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays
// valid; null means the name is unknown, and each form decides what that means.
const Param* find_param(std::string_view name) {
  for (const auto& p : kParams)
    if (p.name == name) return &p;
  return nullptr;
}

// A parameter's value, read from either form.
struct Value {
  // Unset stands for an omitted standalone; for a plain Boolean parameter both readers either set
  // it or raise an error.
  std::optional<bool> boolean;
  std::string text;
  std::optional<double> number;
  std::vector<QNameValue> names;
  // Keyed by code point, each with its replacement text.
  std::map<char32_t, std::string> characters;
};

// The caller supplies the error code because the two forms report a bad method differently:
// SEPM0016 from a map, SEPM0017 from an element.
void check_method(const std::string& method, std::string_view code) {
  static constexpr std::string_view kMethods[] = {"xml", "xhtml", "html", "text", "json", "adaptive"};
  for (auto m : kMethods)
    if (m == method) return;
  fail(code, "unknown serialization method \"" + method + "\"");
}

// Expects a Value read with the kind listed for this name; the flags dereferenced here rely on
// that. A name without a branch leaves `p` unchanged, so a new table entry needs a branch to take
// effect.
void set_parameter(SerializationParams& p, std::string_view name, const Value& v) {
  if (name == "allow-duplicate-names") p.allow_duplicate_names = *v.boolean;
  else if (name == "cdata-section-elements") p.cdata_section_elements = v.names;
  else if (name == "doctype-public") p.doctype_public = v.text;
  else if (name == "doctype-system") p.doctype_system = v.text;
  else if (name == "encoding") p.encoding = v.text;
  else if (name == "html-version") p.html_version = v.number;
  else if (name == "include-content-type") p.include_content_type = *v.boolean;
  else if (name == "indent") p.indent = *v.boolean;
  else if (name == "item-separator") p.item_separator = v.text;
  else if (name == "json-node-output-method") p.json_node_output_method = v.text;
  else if (name == "method") p.method = v.text;
  else if (name == "omit-xml-declaration") p.omit_xml_declaration = *v.boolean;
  else if (name == "standalone") p.standalone = v.boolean;
  else if (name == "suppress-indentation") p.suppress_indentation = v.names;
  else if (name == "use-character-maps") p.character_map = v.characters;
  else if (name == "version") p.version = v.text;
  else if (name == "undeclare-prefixes") p.undeclare_prefixes = *v.boolean;
  else if (name == "normalization-form") p.normalization_form = std::string(trim_whitespace(v.text));
  else if (name == "byte-order-mark") p.byte_order_mark = *v.boolean;
  else if (name == "escape-uri-attributes") p.escape_uri_attributes = *v.boolean;
}

// ---- the map form

[[noreturn]] void type_error(std::string_view name, std::string_view expected) {
  fail("XPTY0004", "serialization parameter " + std::string(name) + " must be " + std::string(expected));
}

// The item must already be atomic. A node is not atomized but rejected, as are an empty sequence
// and more than one item.
Atomic parameter_atomic(const Sequence& s, std::string_view name, std::string_view expected) {
  if (s.size() != 1 || !s[0].is_atomic()) type_error(name, expected);
  return s[0].atomic();
}

// Length is counted in code points, not bytes, so a non-ASCII character still counts as one. On
// return the string holds exactly one element, which lets the caller read c[0].
std::u32string one_character_key(const Atomic& key) {
  if (!is_string_like(key.type())) fail("XPTY0004", "character map keys must be strings");
  std::u32string c = to_u32(key.s());
  if (c.size() != 1) fail("SEPM0016", "character map key \"" + key.s() + "\" is not one character");
  return c;
}

Value from_map_value(const Param& param, const Sequence& s) {
  Value v;
  std::string_view name = param.name;
  switch (param.kind) {
    case Kind::Boolean:
    case Kind::OptionalBoolean: {
      // An empty sequence means "omit" for standalone, and the flag stays unset. For a plain
      // Boolean it falls through to the type error.
      if (param.kind == Kind::OptionalBoolean && s.empty()) return v;
      Atomic a = parameter_atomic(s, name, "one xs:boolean");
      // An untyped value is cast, so the text "true" is accepted; a value of type xs:string is not
      // cast and fails the next test.
      if (a.type() == Type::UntypedAtomic) a = cast(a, Type::Boolean);
      if (a.type() != Type::Boolean) type_error(name, "one xs:boolean");
      v.boolean = a.b();
      return v;
    }
    case Kind::String:
    case Kind::Method: {
      Atomic a = parameter_atomic(s, name, "one xs:string");
      if (!is_string_like(a.type())) type_error(name, "one xs:string");
      v.text = a.s();
      if (param.kind == Kind::Method) check_method(v.text, "SEPM0016");
      return v;
    }
    case Kind::Decimal: {
      Atomic a = parameter_atomic(s, name, "one xs:decimal");
      // Types derived from decimal pass as well, so 5 and 5.0 are accepted, while the double 5e0
      // is a type error.
      if (!derives_from(a.type(), Type::Decimal)) type_error(name, "one xs:decimal");
      v.number = to_double(a);
      return v;
    }
    case Kind::QNames:
      // Unlike the single-valued kinds, this one atomizes its input. An empty sequence gives an
      // empty list of names.
      for (const auto& a : atomize(s)) {
        if (a.type() != Type::QName) type_error(name, "a sequence of xs:QName");
        v.names.push_back(a.q());
      }
      return v;
    case Kind::CharacterMap: {
      // The kind test has to come before the static_cast below, which is valid only for a map
      // item.
      if (s.size() != 1 || !s[0].is_function() || s[0].function()->kind() != Function::Kind::Map)
        type_error(name, "a map of strings to strings");
      for (const auto& e : static_cast<const MapItem&>(*s[0].function()).entries()) {
        std::u32string c = one_character_key(e.key.atomic());
        // The separate xs:anyURI test is needed because is_string_like lets that type through.
        if (e.value.size() != 1 || !e.value[0].is_atomic() || !is_string_like(e.value[0].atomic().type()) ||
            e.value[0].atomic().type() == Type::AnyURI)
          type_error(name, "a map of strings to strings");
        v.characters[c[0]] = e.value[0].atomic().s();
      }
      return v;
    }
  }
  return v;
}

// Starts from the defaults and overwrites a field for each known entry. The name is looked up
// before the value is read, so the value of an unknown entry is never checked and cannot raise an
// error.
SerializationParams from_map(const MapItem& m) {
  SerializationParams p;
  for (const auto& e : m.entries()) {
    const Atomic& key = e.key.atomic();
    std::string name;
    if (is_string_like(key.type())) {
      name = key.s();
    } else {
      continue;  // a QName: another vendor's parameter
    }
    const Param* param = find_param(name);
    if (!param) continue;
    set_parameter(p, param->name, from_map_value(*param, e.value));
  }
  return p;
}

// ---- the element form

[[noreturn]] void invalid_parameters(const std::string& what) {
  fail("SEPM0017", "invalid serialization parameters: " + what);
}

// Only an attribute in no namespace counts. A missing attribute is an error, whereas an empty one
// is returned as an empty string for the caller to judge. Whitespace is left as it is.
std::string attribute_value(const xmlNode* e, std::string_view attribute) {
  for (const xmlNode* a = first_attribute(e); a; a = a->next)
    if (local_name(a) == attribute && namespace_uri(a).empty()) return node_string_value(a);
  invalid_parameters("<" + std::string(local_name(e)) + "> has no " + std::string(attribute) + " attribute");
}

// Only the attributes named, and none in no namespace besides them.
void only_attributes(const xmlNode* e, std::initializer_list<std::string_view> allowed) {
  for (const xmlNode* a = first_attribute(e); a; a = a->next) {
    // Attributes in a namespace are passed over, so extension attributes are allowed on these
    // elements.
    if (!namespace_uri(a).empty()) continue;
    bool ok = false;
    for (auto name : allowed) ok = ok || local_name(a) == name;
    if (!ok) invalid_parameters("unexpected attribute " + std::string(local_name(a)));
  }
}

// Surrounding whitespace is ignored but case matters: " yes " is true, "Yes" is an error.
// invalid_parameters does not return, so no value is needed after it.
bool yes_no(std::string_view text) {
  std::string t(trim_whitespace(text));
  if (t == "yes" || t == "true" || t == "1") return true;
  if (t == "no" || t == "false" || t == "0") return false;
  invalid_parameters("\"" + t + "\" is not yes or no");
}

// Splits at single spaces, which collapsing guarantees. For "a p:b" the first token ends at 1 and
// the next starts at 2; no further space is found, so the token runs to 5 and the index becomes 6,
// ending the loop. Blank text gives no names.
std::vector<QNameValue> qnames(const xmlNode* e, const std::string& text) {
  std::vector<QNameValue> out;
  std::string list = collapse_whitespace(text);
  for (std::size_t i = 0; i < list.size();) {
    std::size_t end = list.find(' ', i);
    if (end == std::string::npos) end = list.size();
    std::string token = list.substr(i, end - i);
    i = end + 1;
    QNameValue q;
    auto colon = token.find(':');
    q.local = colon == std::string::npos ? token : token.substr(colon + 1);
    // Only a prefixed name is resolved; an unprefixed one gets no namespace from here, even where
    // a default namespace is in scope.
    if (colon != std::string::npos) {
      q.prefix = token.substr(0, colon);
      // The lookup starts at the parameter element and climbs through its ancestors, so a prefix
      // declared on the root is found. The const_cast is there because libxml2 takes a non-const
      // node.
      const xmlNs* ns =
          xmlSearchNs(e->doc, const_cast<xmlNode*>(e), reinterpret_cast<const xmlChar*>(q.prefix.c_str()));
      if (!ns) invalid_parameters("no namespace bound to prefix " + q.prefix);
      q.uri = reinterpret_cast<const char*>(ns->href);
    }
    out.push_back(std::move(q));
  }
  return out;
}

// Reads the child elements; text and comments between them are skipped. The element itself may
// carry no attribute outside a namespace, not even "value".
Value character_maps(const xmlNode* e) {
  Value v;
  only_attributes(e, {});
  for (const xmlNode* c = first_child(e); c; c = next_sibling(c)) {
    if (!is_element(c)) continue;
    if (namespace_uri(c) != ns::kOutput || local_name(c) != "character-map")
      invalid_parameters("unexpected element in a character map");
    only_attributes(c, {"character", "map-string"});
    std::u32string ch = to_u32(attribute_value(c, "character"));
    if (ch.size() != 1) invalid_parameters("a character map entry needs exactly one character");
    // emplace does not replace an existing entry, so its false result reveals a repeated
    // character, which is an error here instead of the last one winning.
    if (!v.characters.emplace(ch[0], attribute_value(c, "map-string")).second)
      fail("SEPM0018", "the character map lists one character twice");
  }
  return v;
}

Value from_element_value(const Param& param, const xmlNode* e) {
  // Handled before the rest because a character map holds its data in child elements and has no
  // value attribute, which the next lines demand. Its case in the switch below is therefore never
  // reached.
  if (param.kind == Kind::CharacterMap) return character_maps(e);
  only_attributes(e, {"value"});
  std::string text = attribute_value(e, "value");
  Value v;
  switch (param.kind) {
    case Kind::Boolean: v.boolean = yes_no(text); break;
    case Kind::OptionalBoolean:
      // "omit" leaves the flag unset, the same result as an empty sequence in the map form.
      if (trim_whitespace(text) != "omit") v.boolean = yes_no(text);
      break;
    case Kind::String: v.text = text; break;
    case Kind::Method:
      // The method is trimmed before it is checked and stored, while the String kind above keeps
      // its whitespace.
      v.text = std::string(trim_whitespace(text));
      check_method(v.text, "SEPM0017");
      break;
    case Kind::Decimal: {
      auto d = parse_double(trim_whitespace(text));
      if (!d) invalid_parameters("\"" + text + "\" is not a number");
      v.number = *d;
      break;
    }
    case Kind::QNames: v.names = qnames(e, text); break;
    case Kind::CharacterMap: break;
  }
  return v;
}

SerializationParams from_element(const xmlNode* root) {
  if (local_name(root) != "serialization-parameters" || namespace_uri(root) != ns::kOutput)
    fail("XPTY0004", "the parameters must be an output:serialization-parameters element");
  only_attributes(root, {});
  SerializationParams p;
  std::set<std::pair<std::string, std::string>> seen;
  for (const xmlNode* c = first_child(root); c; c = next_sibling(c)) {
    if (!is_element(c)) continue;
    std::string uri(namespace_uri(c));
    std::string local(local_name(c));
    // Duplicates are tested before the namespace, so a repeated extension element is an error too,
    // although a single one is skipped. Namespace and local name form the key together, so equal
    // local names in different namespaces do not clash.
    if (!seen.emplace(uri, local).second) fail("SEPM0019", "the parameter " + local + " is given twice");
    if (uri.empty()) invalid_parameters("parameter <" + local + "> in no namespace");
    if (uri != ns::kOutput) continue;  // another vendor's parameter
    const Param* param = find_param(local);
    if (!param) invalid_parameters("unknown parameter " + local);
    set_parameter(p, param->name, from_element_value(*param, c));
  }
  return p;
}

// A missing or empty argument gives the defaults. Otherwise exactly one item is required, either a
// map or an element node; a document node holding the element is refused.
SerializationParams params_arg(const Args& a) {
  if (a.size() < 2 || a[1].empty()) return {};
  const Sequence& s = a[1];
  if (s.size() == 1 && s[0].is_function() && s[0].function()->kind() == Function::Kind::Map)
    return from_map(static_cast<const MapItem&>(*s[0].function()));
  if (s.size() == 1 && s[0].is_node() && is_element(s[0].node())) return from_element(s[0].node());
  fail("XPTY0004", "the serialization parameters must be a map or an output:serialization-parameters element");
}

// The parameters are read in full before serialize starts, so an invalid one raises its error
// before any output is made.
Sequence fn_serialize(CallContext&, Args& a) { return string(serialize(a[0], params_arg(a))); }

}  // namespace

void add_serialize_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "serialize", 1, 2, fn_serialize});
}

}  // namespace korvane_xml::xpath
