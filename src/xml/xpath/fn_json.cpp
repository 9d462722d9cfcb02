// fn:parse-json, fn:json-doc, fn:json-to-xml and fn:xml-to-json.
#include <cmath>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/json.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Converts JSON text to XPath values or to XML, and such XML back to JSON text. On the way in, the
// options are read first, json::read parses the text into a json::Value tree, and to_xdm or
// XmlWriter walks that tree recursively, each applying the duplicates option to object keys
// itself. On the way out, JsonWriter walks the elements and appends to one string while it checks
// them, so an error can come after part of the string is built.
struct JsonOptions {
  json::ReadOptions read;
  std::string duplicates;
  bool validate = false;
};

// A missing argument gives null, while an argument that is not exactly one map, the empty sequence
// included, is an error. The pointer is borrowed from the argument and is valid only while
// something still holds the map.
const MapItem* options_map(const Args& a, std::size_t i) {
  if (a.size() <= i) return nullptr;
  const Sequence& s = a[i];
  if (s.size() != 1 || !s[0].is_function() || s[0].function()->kind() != Function::Kind::Map)
    fail("XPTY0004", "the options must be a map");
  return static_cast<const MapItem*>(s[0].function().get());
}

// nullopt means the key is absent, so the caller picks the default; a value of the wrong type or
// count fails. Calling this and dropping the result therefore checks the type only.
std::optional<bool> bool_option(const MapItem& m, const char* key) {
  const Sequence* v = m.get(Atomic::string(key));
  if (!v) return std::nullopt;
  if (v->size() != 1 || !(*v)[0].is_atomic() || (*v)[0].atomic().type() != Type::Boolean)
    fail("XPTY0004", std::string("option ") + key + " must be one xs:boolean");
  return (*v)[0].atomic().b();
}

// Reads the options map of parse-json (`to_xml` false) or json-to-xml.
JsonOptions read_options(CallContext& cx, const Args& a, bool to_xml) {
  JsonOptions o;
  // The default and the allowed values depend on the target: "retain" is for XML, where sibling
  // elements can share a key, and "use-last" is accepted only when building maps.
  o.duplicates = to_xml ? "retain" : "use-first";
  const MapItem* m = options_map(a, 1);
  if (!m) return o;
  // Only the type is checked; the value changes nothing.
  bool_option(*m, "liberal");
  o.read.escape = bool_option(*m, "escape").value_or(false);
  if (to_xml) o.validate = bool_option(*m, "validate").value_or(false);
  if (const Sequence* d = m->get(Atomic::string("duplicates"))) {
    if (d->size() != 1 || !(*d)[0].is_atomic() || !is_string_like((*d)[0].atomic().type()))
      fail("XPTY0004", "option duplicates must be one xs:string");
    o.duplicates = (*d)[0].atomic().s();
    bool known = o.duplicates == "reject" || o.duplicates == "use-first" ||
                 (to_xml ? o.duplicates == "retain" : o.duplicates == "use-last");
    if (!known) fail("FOJS0005", "invalid duplicates option \"" + o.duplicates + "\"");
  }
  if (const Sequence* f = m->get(Atomic::string("fallback"))) {
    if (f->size() != 1 || !(*f)[0].is_function() || (*f)[0].function()->arity() != 1)
      fail("XPTY0004", "option fallback must be a function of one argument");
    if (o.read.escape) fail("FOJS0005", "the options escape and fallback exclude each other");
    FunctionPtr fn = (*f)[0].function();
    Evaluator* ev = &cx.ev;
    // The callback holds the function by value but the evaluator by plain pointer, so it must not
    // outlive the evaluator. The callers run json::read within the same function call.
    o.read.fallback = [ev, fn](const std::string& written) {
      Sequence r = ev->call(fn, Args{string(written)});
      return str(r);
    };
  }
  // Comes after the other options, so their errors are reported first. Options that are returned
  // have validate false.
  if (o.validate) fail("FOJS0004", "validation needs a schema-aware processor");
  return o;
}

Sequence to_xdm(CallContext& cx, const json::Value& v, const std::string& duplicates) {
  cx.ev.tick();
  switch (v.kind) {
    // null becomes the empty sequence, so [1, null] is an array of two members, the second one
    // empty.
    case json::Value::Kind::Null: return {};
    case json::Value::Kind::Boolean: return boolean(v.boolean);
    case json::Value::Kind::Number: return one(Atomic::dbl(parse_double(v.number).value_or(0)));
    case json::Value::Kind::String: return string(v.string.value);
    case json::Value::Kind::Array: {
      std::vector<Sequence> members;
      members.reserve(v.items.size());
      for (const auto& item : v.items) members.push_back(to_xdm(cx, item, duplicates));
      return {Item(FunctionPtr(std::make_shared<ArrayItem>(std::move(members))))};
    }
    case json::Value::Kind::Object: {
      auto m = std::make_shared<MapItem>();
      for (const auto& [key, value] : v.members) {
        Atomic k = Atomic::string(key.value);
        // With {"a":1,"a":2}, "use-first" skips the second entry before converting it and keeps 1;
        // "use-last" falls through to put, and 2 takes the place of 1.
        if (m->get(k)) {
          if (duplicates == "reject") fail("FOJS0003", "duplicate key \"" + key.value + "\"");
          if (duplicates == "use-first") continue;
        }
        m->put(k, to_xdm(cx, value, duplicates));
      }
      return {Item(FunctionPtr(std::move(m)))};
    }
  }
  return {};
}

Sequence parse_json_text(CallContext& cx, const std::string& text, const Args& a) {
  JsonOptions o = read_options(cx, a, false);
  return to_xdm(cx, json::read(text, o.read), o.duplicates);
}

Sequence fn_parse_json(CallContext& cx, Args& a) {
  auto text = opt_str(a[0]);
  if (!text) {
    // The options are read for their errors alone, so a bad map fails even when there is no text.
    read_options(cx, a, false);
    return {};
  }
  return parse_json_text(cx, *text, a);
}

Sequence fn_json_doc(CallContext& cx, Args& a) {
  auto href = opt_str(a[0]);
  if (!href) return {};
  // The text comes from the registered unparsed-text function, which must exist with one argument.
  // It then takes the same path as in parse-json, options included.
  const Builtin* unparsed = find_builtin(ns::kFn, "unparsed-text", 1);
  Args args{a[0]};
  Sequence text = unparsed->impl(cx, args);
  return parse_json_text(cx, str(text), a);
}

// json-to-xml: elements of the functions namespace.
class XmlWriter {
 public:
  XmlWriter(CallContext& cx, xmlDoc* doc, std::string duplicates)
      : cx_(cx), doc_(doc), duplicates_(std::move(duplicates)) {}

  xmlNode* element(const json::Value& v, xmlNode* parent, const json::Text* key) {
    cx_.ev.tick();
    // Indexed by the value of Kind, so the names must keep the order of that enumeration; an
    // object is written as "map".
    static constexpr const char* kNames[] = {"null", "boolean", "number", "string", "array", "map"};
    auto name = reinterpret_cast<const xmlChar*>(kNames[static_cast<int>(v.kind)]);
    xmlNode* e = parent ? xmlNewChild(parent, ns_, name, nullptr) : xmlNewDocNode(doc_, nullptr, name, nullptr);
    if (!parent) {
      // The namespace declaration has to sit on an element, so the root is created without a
      // namespace and gets it afterwards. ns_ is then ready for the descendants, which are created
      // with it directly.
      xmlDocSetRootElement(doc_, e);
      ns_ = xmlNewNs(e, reinterpret_cast<const xmlChar*>(ns::kFn.data()), nullptr);
      xmlSetNs(e, ns_);
    }
    if (key) {
      attribute(e, "key", key->value);
      if (key->escaped) attribute(e, "escaped-key", "true");
    }
    switch (v.kind) {
      case json::Value::Kind::Null: break;
      case json::Value::Kind::Boolean: text(e, v.boolean ? "true" : "false"); break;
      case json::Value::Kind::Number: text(e, v.number); break;
      case json::Value::Kind::String:
        text(e, v.string.value);
        if (v.string.escaped) attribute(e, "escaped", "true");
        break;
      case json::Value::Kind::Array:
        for (const auto& item : v.items) element(item, e, nullptr);
        break;
      case json::Value::Kind::Object: {
        std::vector<std::string> seen;
        for (const auto& [k, value] : v.members) {
          // With "retain" neither test below applies, and both entries are written as siblings
          // with the same key.
          bool duplicate = std::find(seen.begin(), seen.end(), k.value) != seen.end();
          if (duplicate && duplicates_ == "reject") fail("FOJS0003", "duplicate key \"" + k.value + "\"");
          if (duplicate && duplicates_ == "use-first") continue;
          seen.push_back(k.value);
          element(value, e, &k);
        }
        break;
      }
    }
    // Counted as written: a container's members counted themselves.
    bool container = v.kind == json::Value::Kind::Array || v.kind == json::Value::Kind::Object;
    cx_.ev.documents()->charge(container ? node_bytes(e) : tree_bytes(e));
    return e;
  }

 private:
  static void attribute(xmlNode* e, const char* name, const std::string& value) {
    xmlNewProp(e, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
  }
  void text(xmlNode* e, const std::string& value) {
    // The value is added as a literal text node; passed as content to xmlNewChild, an "&" in it
    // would be taken for an entity reference.
    xmlAddChild(e, xmlNewDocTextLen(doc_, reinterpret_cast<const xmlChar*>(value.data()), static_cast<int>(value.size())));
  }

  CallContext& cx_;
  xmlDoc* doc_;
  std::string duplicates_;
  // Null until the root element is made; the declaration belongs to that element.
  xmlNs* ns_ = nullptr;
};

Sequence fn_json_to_xml(CallContext& cx, Args& a) {
  auto text = opt_str(a[0]);
  JsonOptions o = read_options(cx, a, true);
  if (!text) return {};
  json::Value v = json::read(*text, o.read);
  DocumentPool* pool = cx.ev.documents();
  if (!pool) fail("FOER0000", "no document pool for fn:json-to-xml");
  // The pool gets the document before it is filled, so a failure while writing, such as a rejected
  // duplicate key, does not leave it without an owner. The text is parsed earlier, so malformed
  // JSON creates no document.
  xmlDoc* doc = pool->adopt(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  XmlWriter(cx, doc, o.duplicates).element(v, nullptr, nullptr);
  return {Item(reinterpret_cast<xmlNode*>(doc))};
}

// xml-to-json: the functions-namespace vocabulary written back as JSON.
[[noreturn]] void invalid_representation(const std::string& why) {
  fail("FOJS0006", "invalid XML representation of JSON: " + why);
}

// Compares the URI, so the prefix used in the input does not matter.
bool in_fn_namespace(const xmlNode* n) { return n->ns && ns::kFn == reinterpret_cast<const char*>(n->ns->href); }

bool flag(const std::string& value) {
  std::string v(trim_whitespace(value));
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  invalid_representation("\"" + value + "\" is not a boolean");
}

// Looks only at attributes without a namespace. nullopt means absent, which differs from an empty
// value: key="" is an entry with an empty key.
std::optional<std::string> attr(const xmlNode* e, const char* name) {
  for (const xmlAttr* a = e->properties; a; a = a->next)
    if (!a->ns && local_name(reinterpret_cast<const xmlNode*>(a)) == name)
      return node_string_value(reinterpret_cast<const xmlNode*>(a));
  return std::nullopt;
}

// Checks the escapes of an escaped string and writes it as a JSON string body.
std::string escaped_body(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) fail("FOJS0007", "an unfinished escape");
      char e = s[i + 1];
      if (e == 'u') {
        if (i + 6 > s.size() ||
            !std::all_of(s.begin() + static_cast<long>(i) + 2, s.begin() + static_cast<long>(i) + 6,
                         [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
          fail("FOJS0007", "a \\u escape needs four hex digits");
        out += s.substr(i, 6);
        i += 5;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        out += s.substr(i, 2);
        ++i;
      } else {
        fail("FOJS0007", std::string("an unknown escape \\") + e);
      }
    } else {
      out += json::escape(std::string(1, c));
    }
  }
  return out;
}

class JsonWriter {
 public:
  explicit JsonWriter(CallContext& cx) : cx_(cx) {}

  // Appends one element and its descendants to out. in_map says whether the key attributes are
  // allowed: true for children of a map and for the outermost element, false inside an array.
  void value(const xmlNode* e, bool in_map, std::string& out) {
    cx_.ev.tick();
    if (!in_fn_namespace(e))
      invalid_representation("element " + std::string(local_name(e)) + " is not in the functions namespace");
    std::string name(local_name(e));
    check_attributes(e, name, in_map);
    if (name == "null") {
      // children fails on visible text but lets white space pass; has_text catches that too, so a
      // null element holding a single blank is refused.
      if (!children(e).empty() || has_text(e)) invalid_representation("null has content");
      out += "null";
    } else if (name == "boolean") {
      no_elements(e);
      out += flag(node_string_value(e)) ? "true" : "false";
    } else if (name == "number") {
      no_elements(e);
      std::string text(trim_whitespace(node_string_value(e)));
      auto d = parse_double(text);
      // JSON has no form for NaN or infinity. The output is formatted from the parsed value, not
      // copied from the text.
      if (!d || std::isnan(*d) || std::isinf(*d)) invalid_representation("\"" + text + "\" is not a number");
      out += format_double(*d);
    } else if (name == "string") {
      no_elements(e);
      bool esc = attr(e, "escaped") && flag(*attr(e, "escaped"));
      std::string s = node_string_value(e);
      out += '"' + (esc ? escaped_body(s) : json::escape(s)) + '"';
    } else if (name == "array") {
      out += '[';
      bool first = true;
      for (const xmlNode* c : children(e)) {
        if (!first) out += ',';
        first = false;
        value(c, false, out);
      }
      out += ']';
    } else if (name == "map") {
      out += '{';
      std::vector<std::string> keys;
      bool first = true;
      for (const xmlNode* c : children(e)) {
        auto key = attr(c, "key");
        if (!key) invalid_representation("a map entry without a key");
        bool esc = attr(c, "escaped-key") && flag(*attr(c, "escaped-key"));
        std::string body = esc ? escaped_body(*key) : json::escape(*key);
        std::string plain = esc ? unescape(*key) : *key;
        if (std::find(keys.begin(), keys.end(), plain) != keys.end())
          invalid_representation("duplicate key \"" + plain + "\"");
        keys.push_back(plain);
        if (!first) out += ',';
        first = false;
        out += '"' + body + "\":";
        value(c, true, out);
      }
      out += '}';
    } else {
      invalid_representation("unknown element " + name);
    }
  }

 private:
  static std::string unescape(const std::string& s) {
    try {
      // Puts the key in quotes and lets the JSON reader decode it; a reading error is turned into
      // FOJS0007.
      json::Value v = json::read('"' + s + '"', {});
      return v.string.value;
    } catch (const XPathError&) {
      fail("FOJS0007", "invalid escapes in key \"" + s + "\"");
    }
  }

  static void check_attributes(const xmlNode* e, const std::string& name, bool in_map) {
    for (const xmlAttr* a = e->properties; a; a = a->next) {
      if (a->ns && ns::kFn == reinterpret_cast<const char*>(a->ns->href))
        invalid_representation("an attribute in the functions namespace");
      // Attributes of other namespaces are ignored; those without a namespace must be known ones.
      if (a->ns) continue;
      std::string n(local_name(reinterpret_cast<const xmlNode*>(a)));
      bool ok = ((n == "key" || n == "escaped-key") && in_map) || (n == "escaped" && name == "string");
      if (!ok) invalid_representation("attribute " + n + " on " + name);
      // The result is dropped; the call makes a bad boolean fail even where nothing else reads it,
      // as with escaped-key on the outermost element.
      if (n != "key") flag(node_string_value(reinterpret_cast<const xmlNode*>(a)));
    }
  }

  static bool has_text(const xmlNode* e) {
    for (const xmlNode* c = e->children; c; c = c->next)
      if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content && c->content[0]) return true;
    return false;
  }

  // Comments and processing instructions are passed over; only a child element is an error here.
  static void no_elements(const xmlNode* e) {
    for (const xmlNode* c = e->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE)
        invalid_representation("element " + std::string(local_name(e)) + " holds elements");
  }

  // Element children; text other than white space is an error.
  static std::vector<const xmlNode*> children(const xmlNode* e) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) {
        out.push_back(c);
      } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        std::string t = c->content ? reinterpret_cast<const char*>(c->content) : "";
        if (!trim_whitespace(t).empty()) invalid_representation("text inside " + std::string(local_name(e)));
      }
    }
    return out;
  }

  CallContext& cx_;
};

Sequence fn_xml_to_json(CallContext& cx, Args& a) {
  xmlNode* n = opt_node(a[0]);
  if (a.size() > 1) {
    const MapItem* m = options_map(a, 1);
    // The type of indent is checked even for empty input; its value has no effect on the output.
    if (m) bool_option(*m, "indent");
  }
  if (!n) return {};
  if (n->type == XML_DOCUMENT_NODE) {
    xmlNode* root = nullptr;
    for (xmlNode* c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) root = c;
    if (!root) invalid_representation("a document without an element");
    n = root;
  }
  if (n->type != XML_ELEMENT_NODE) invalid_representation("the input is not an element");
  std::string out;
  JsonWriter(cx).value(n, true, out);  // the outermost element may carry a key
  return string(out);
}

}  // namespace

void add_json_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "parse-json", 1, 2, fn_parse_json});
  out.push_back({ns::kFn, "json-doc", 1, 2, fn_json_doc});
  out.push_back({ns::kFn, "json-to-xml", 1, 2, fn_json_to_xml});
  out.push_back({ns::kFn, "xml-to-json", 1, 2, fn_xml_to_json});
}

}  // namespace korvane_xml::xpath
