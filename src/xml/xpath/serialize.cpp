/*
 * Writes a sequence of items as a string in the output method asked for. After the parameters are
 * checked, json and adaptive go to writers of their own and the other methods to markup, which
 * flattens arrays and feeds the items to one MarkupWriter. That writer walks the tree recursively,
 * passing down the namespace bindings already written and keeping the doctype and indentation
 * state in its members. The json and adaptive writers turn back to markup for nodes nested in
 * their output. The writers keep references to the parameters, which must outlive them.
 */
#include "xml/xpath/serialize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "xml/utf8.hpp"
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/icu_text.hpp"
#include "xml/xpath/json.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

// Names are in lower case because is_void lowers the element's name before searching.
constexpr std::string_view kVoidElements[] = {"area", "base", "br", "col", "embed", "hr", "img",
                                              "input", "link", "meta", "param", "source", "track", "wbr"};

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking the byte as unsigned char matters: tolower is undefined for the negative values a plain
  // char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string qualified(const xmlNode* n) {
  std::string_view prefix = node_prefix(n);
  std::string local(local_name(n));
  return prefix.empty() ? local : std::string(prefix) + ":" + local;
}

// The declaration a namespace node stands for: xmlns or xmlns:prefix.
std::string namespace_attribute_name(const xmlNode* n) {
  return n->name ? "xmlns:" + std::string(local_name(n)) : "xmlns";
}

bool is_space_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Names are compared by local part and namespace URI, so the prefix used in the document makes no
// difference.
bool listed(const std::vector<QNameValue>& names, const xmlNode* e) {
  return std::any_of(names.begin(), names.end(), [&](const QNameValue& q) {
    return q.local == local_name(e) && q.uri == namespace_uri(e);
  });
}

// Whether a character can be written as itself in the output encoding.
bool representable(const std::string& encoding, char32_t c) {
  // An encoding not named here is assumed to hold every character. U+00E9 is written as itself in
  // iso-8859-1 but needs an escape in us-ascii.
  std::string e = lower(encoding);
  if (e == "iso-8859-1" || e == "latin1") return c <= 0xFF;
  if (e == "us-ascii" || e == "ascii") return c < 0x80;
  return true;
}

// Text in the requested normalization form ("none" leaves it as it is).
std::string normalized(std::string_view s, const SerializationParams& p) {
  if (p.normalization_form == "none") return std::string(s);
  return normalize(s, p.normalization_form);
}

// Attributes whose values are URIs in the HTML vocabularies, by element.
constexpr std::pair<std::string_view, std::string_view> kUriAttributes[] = {
    {"a", "href"},          {"applet", "codebase"}, {"area", "href"},        {"audio", "src"},
    {"base", "href"},       {"blockquote", "cite"}, {"body", "background"},  {"button", "formaction"},
    {"del", "cite"},        {"embed", "src"},       {"form", "action"},      {"frame", "longdesc"},
    {"frame", "src"},       {"head", "profile"},    {"html", "manifest"},    {"iframe", "longdesc"},
    {"iframe", "src"},      {"img", "longdesc"},    {"img", "src"},          {"img", "usemap"},
    {"input", "formaction"}, {"input", "src"},      {"input", "usemap"},     {"ins", "cite"},
    {"link", "href"},       {"object", "archive"},  {"object", "classid"},   {"object", "codebase"},
    {"object", "data"},     {"object", "usemap"},   {"q", "cite"},           {"script", "for"},       {"script", "src"},
    {"source", "src"},      {"track", "src"},       {"video", "poster"},      {"video", "src"}};

constexpr std::string_view kXhtml = "http://www.w3.org/1999/xhtml";

struct Binding {
  std::string prefix;
  std::string uri;
};

// The xml, xhtml and html methods: nodes written as markup.
class MarkupWriter {
 public:
  // Output is appended to the caller's string, which may already hold text. A prefix can be
  // undeclared under version 1.1 alone, so undeclare_ needs both settings.
  MarkupWriter(const SerializationParams& p, std::string& out)
      : p_(p), out_(out), html_(p.method == "html"), undeclare_(p.undeclare_prefixes && p.version == "1.1") {}

  void declaration() {
    if (html_ || p_.omit_xml_declaration) return;
    out_ += "<?xml version=\"" + p_.version + "\" encoding=\"" + p_.encoding + "\"";
    // The standalone setting has three states: yes, no, and absent, which writes nothing.
    if (p_.standalone) out_ += *p_.standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    out_ += "?>";
  }

  void top_node(const xmlNode* n) {
    if (is_document(n)) {
      // The children of a document are each written as top nodes, so comments before the root are
      // kept and the root element still gets its doctype.
      for (const xmlNode* c = first_child(n); c; c = next_sibling(c)) child(c, 0, {}, false, true);
      return;
    }
    child(n, 0, {}, false, true);
  }

  // Character maps first; the remaining text is normalized, then escaped.
  void text(std::string_view s, bool attribute) {
    // Marks the start of the text not yet written. When a mapped character is met, the text before
    // it is normalized and escaped, and the replacement is then copied as it is, so a replacement
    // may contain markup characters.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t length = 0;
      char32_t c = utf8::decode(s, i, length);
      auto m = p_.character_map.find(c);
      if (m != p_.character_map.end()) {
        escape(normalized(s.substr(run, i - run), p_), attribute);
        out_ += m->second;
        run = i + length;
      }
      i += length;
    }
    // Writes what follows the last mapped character, or the whole text if there was none.
    escape(normalized(s.substr(run), p_), attribute);
  }

 private:
  using Scope = std::vector<Binding>;

  void escape(std::string_view s, bool attribute) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t length = 0;
      char32_t c = utf8::decode(s, i, length);
      std::string_view raw = s.substr(i, length);
      i += length;
      // Each case that writes a character continues the loop, for which i has already moved on;
      // only characters without a rule of their own reach the encoding test below.
      switch (c) {
        case '&': out_ += "&amp;"; continue;
        // HTML leaves a less-than sign in an attribute value unescaped, unlike XML.
        case '<': out_ += html_ && attribute ? "<" : "&lt;"; continue;
        case '>': out_ += attribute ? ">" : "&gt;"; continue;
        case '"': out_ += attribute ? "&quot;" : "\""; continue;
        // A parser would turn a raw carriage return into a newline, and a raw newline or tab in an
        // attribute into a space; as character references they survive being read again.
        case '\r': out_ += "&#xD;"; continue;
        case '\n': out_ += attribute ? "&#xA;" : "\n"; continue;
        case '\t': out_ += attribute ? "&#x9;" : "\t"; continue;
        default: break;
      }
      if (representable(p_.encoding, c)) {
        out_ += raw;
      } else {
        // A character outside the encoding becomes a hexadecimal reference: U+20AC in iso-8859-1
        // is written as &#x20AC;.
        out_ += fmt::format("&#x{:X};", static_cast<unsigned>(c));
      }
    }
  }

  // Whether attribute `a` of `e` holds a URI that escape-uri-attributes escapes.
  bool uri_attribute(const xmlNode* e, const xmlNode* a) const {
    if (!p_.escape_uri_attributes || !namespace_uri(a).empty()) return false;
    std::string_view uri = namespace_uri(e);
    // With xhtml the element must be in the XHTML namespace, with html it may also be in none, and
    // with xml no attribute counts.
    bool html_element = p_.method == "xhtml" ? uri == kXhtml : html_ && (uri.empty() || uri == kXhtml);
    if (!html_element) return false;
    std::string element = lower(local_name(e)), attribute = lower(local_name(a));
    return std::any_of(std::begin(kUriAttributes), std::end(kUriAttributes),
                       [&](const auto& u) { return u.first == element && u.second == attribute; });
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  // The cdata flag comes from the parent element and affects its direct text alone. Text and CDATA
  // nodes are treated alike, so a CDATA section of the source is not kept as one unless the parent
  // is listed.
  void child(const xmlNode* n, int depth, const Scope& scope, bool cdata, bool top) {
    switch (n->type) {
      case XML_ELEMENT_NODE: element(n, depth, scope, top); return;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        std::string value = node_string_value(n);
        if (cdata) {
          cdata_section(value);
        } else {
          text(value, false);
        }
        return;
      }
      case XML_COMMENT_NODE: out_ += "<!--" + normalized(node_string_value(n), p_) + "-->"; return;
      case XML_PI_NODE:
        out_ += "<?" + std::string(local_name(n));
        if (std::string data = normalized(node_string_value(n), p_); !data.empty()) out_ += " " + data;
        // In HTML a processing instruction ends with a plain greater-than sign, without the
        // question mark.
        out_ += html_ ? ">" : "?>";
        return;
      default: return;
    }
  }

  void cdata_section(std::string_view s) {
    out_ += "<![CDATA[";
    // The end marker must not occur inside a section, so it is split over two: for a]]>b the first
    // section holds a]] and the second >b.
    for (std::size_t at; (at = s.find("]]>")) != std::string_view::npos; s.remove_prefix(at + 2))
      out_ += std::string(s.substr(0, at + 2)) + "]]><![CDATA[";
    out_ += s;
    out_ += "]]>";
  }

  static const std::string* lookup(const Scope& scope, const std::string& prefix) {
    // Searching from the back finds the innermost binding, which hides earlier ones of the same
    // prefix.
    for (auto it = scope.rbegin(); it != scope.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }

  // Bindings in scope at `e` from its ancestors and itself, nearest first.
  static Scope in_scope(const xmlNode* e) {
    Scope found;
    for (const xmlNode* n = e; n && n->type == XML_ELEMENT_NODE; n = n->parent)
      for (const xmlNs* d = n->nsDef; d; d = d->next) {
        std::string prefix = d->prefix ? reinterpret_cast<const char*>(d->prefix) : "";
        if (prefix == "xml") continue;
        // The walk goes upwards, so the first binding found for a prefix wins. An empty default
        // namespace is recorded as well, and thereby hides a default set further out.
        if (std::none_of(found.begin(), found.end(), [&](const Binding& b) { return b.prefix == prefix; }))
          found.push_back({prefix, d->href ? reinterpret_cast<const char*>(d->href) : ""});
      }
    return found;
  }

  void declare(Scope& scope, Scope& added, const std::string& prefix, const std::string& uri) {
    if (prefix == "xml") return;
    const std::string* current = lookup(scope, prefix);
    // An unbound prefix counts as bound to the empty URI. A root in no namespace therefore gets no
    // declaration, while a child in no namespace below a default one does. The pointer leads into
    // scope and is used before push_back can move the elements.
    if ((current ? *current : std::string()) == uri) return;
    if (!prefix.empty() && uri.empty() && !undeclare_) return;  // undeclaring a prefix needs XML 1.1
    scope.push_back({prefix, uri});
    // Later lookups go through scope; added collects just what this element has to write out.
    added.push_back({prefix, uri});
  }

  bool is_void(const xmlNode* e) const {
    if (!html_ || !namespace_uri(e).empty()) return false;
    std::string name = lower(local_name(e));
    return std::find(std::begin(kVoidElements), std::end(kVoidElements), name) != std::end(kVoidElements);
  }

  void doctype(const xmlNode* e) {
    // One writer serves all items, so a sequence of several elements gets at most one doctype,
    // named after the first.
    if (doctype_done_) return;
    doctype_done_ = true;
    std::string name = qualified(e);
    if (p_.doctype_system) {
      out_ += "<!DOCTYPE " + name;
      if (p_.doctype_public) out_ += " PUBLIC \"" + *p_.doctype_public + "\"";
      else out_ += " SYSTEM";
      out_ += " \"" + *p_.doctype_system + "\">";
      if (p_.indent) out_ += '\n';
    } else if (html_ && p_.html_version && *p_.html_version >= 5 && lower(name) == "html") {
      out_ += "<!DOCTYPE html>";
      if (p_.indent) out_ += '\n';
    }
  }

  // The scope is taken by value: bindings added here reach the descendants through child but
  // vanish on return, so siblings do not see them.
  void element(const xmlNode* e, int depth, Scope scope, bool top) {
    if (top) doctype(e);
    std::string name = qualified(e);
    out_ += "<" + name;
    Scope added;
    if (top) {
      // The first element may be cut from the middle of a tree, so bindings of its unwritten
      // ancestors are declared on it as well. Deeper elements add their own declarations alone.
      for (const auto& b : in_scope(e)) declare(scope, added, b.prefix, b.uri);
    } else {
      for (const xmlNs* d = e->nsDef; d; d = d->next)
        declare(scope, added, d->prefix ? reinterpret_cast<const char*>(d->prefix) : "",
                d->href ? reinterpret_cast<const char*>(d->href) : "");
    }
    // The element's own namespace, and below those of its prefixed attributes, may have no
    // declaration in the tree. Repeating them here is harmless, as declare skips a binding already
    // in force.
    declare(scope, added, std::string(node_prefix(e)), std::string(namespace_uri(e)));
    for (const xmlNode* a = first_attribute(e); a; a = a->next)
      if (!node_prefix(a).empty()) declare(scope, added, std::string(node_prefix(a)), std::string(namespace_uri(a)));
    for (const auto& b : added) {
      out_ += b.prefix.empty() ? " xmlns=\"" : " xmlns:" + b.prefix + "=\"";
      text(b.uri, true);
      out_ += '"';
    }
    for (const xmlNode* a = first_attribute(e); a; a = a->next) {
      out_ += " " + qualified(a) + "=\"";
      std::string value = node_string_value(a);
      // A URI attribute is normalized to NFC and %-escaped; character maps do not apply.
      if (uri_attribute(e, a)) {
        // The value goes straight to escape and not through text, which would apply the character
        // maps.
        escape(escape_html_uri(normalize(value, "NFC")), true);
      } else {
        text(value, true);
      }
      out_ += '"';
    }
    bool meta = html_ && p_.include_content_type && namespace_uri(e).empty() && lower(local_name(e)) == "head";
    const xmlNode* first = first_child(e);
    // An empty head that is to receive the content type element must not be closed here, so it
    // takes the longer path below.
    if (!first && !meta) {
      if (is_void(e)) {
        out_ += ">";
      } else {
        // An empty element that is not void needs an explicit end tag in HTML, where XML uses the
        // short form.
        out_ += html_ ? "></" + name + ">" : "/>";
      }
      return;
    }
    out_ += ">";
    // Suppression is inherited: once an element is listed, its whole subtree is written without
    // indentation.
    bool suppressed = suppressed_ || listed(p_.suppress_indentation, e);
    bool element_only = true;
    // Any text beyond white space makes the content mixed, where added line breaks would change
    // what the text says.
    for (const xmlNode* c = first; c; c = next_sibling(c))
      if (is_text(c) && !is_space_only(node_string_value(c))) element_only = false;
    bool indent = p_.indent && !suppressed && element_only;
    bool cdata = !html_ && listed(p_.cdata_section_elements, e);
    bool saved = suppressed_;
    suppressed_ = suppressed;
    bool wrote = false;
    if (meta) {
      if (indent) newline(depth + 1);
      out_ += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + p_.encoding + "\">";
      wrote = true;
    }
    for (const xmlNode* c = first; c; c = next_sibling(c)) {
      // When indenting, the remaining text children are white space alone and are dropped in
      // favour of the new line breaks.
      if (indent && is_text(c)) continue;
      if (indent) newline(depth + 1);
      child(c, depth + 1, scope, cdata, false);
      wrote = true;
    }
    // Restored so that a sibling following a suppressed element is indented again.
    suppressed_ = saved;
    // An element whose content was dropped white space gets its end tag directly after the start
    // tag, with no line break between them.
    if (indent && wrote) newline(depth);
    out_ += "</" + name + ">";
  }

  const SerializationParams& p_;
  std::string& out_;
  bool html_;
  bool undeclare_;
  bool suppressed_ = false;
  bool doctype_done_ = false;
};

// Arrays replaced by their members, recursively.
void flatten(const Item& item, Sequence& out) {
  // Recursion follows the nesting of the arrays, so the stack is checked at each level.
  check_stack();
  if (item.is_function() && item.function()->kind() == Function::Kind::Array) {
    for (const auto& m : static_cast<const ArrayItem&>(*item.function()).members)
      for (const auto& i : m) flatten(i, out);
    return;
  }
  out.push_back(item);
}

std::string markup(const Sequence& items, const SerializationParams& p) {
  Sequence flat;
  for (const auto& i : items) flatten(i, flat);
  std::string out;
  MarkupWriter w(p, out);
  if (!flat.empty()) w.declaration();
  bool text_method = p.method == "text";
  bool previous_atomic = false;
  for (std::size_t k = 0; k < flat.size(); ++k) {
    const Item& item = flat[k];
    // Arrays were replaced above, so this meets maps and the other functions, which have no form
    // as markup.
    if (item.is_function()) fail("SENR0001", "a function item cannot be serialized with method " + p.method);
    if (item.is_node() && (is_attribute(item.node()) || is_namespace(item.node())))
      fail("SENR0001", node_kind_name(item.node()) + " nodes cannot be serialized on their own");
    // A separator that is set goes between all neighbours. Otherwise a single space goes between
    // two adjacent atomic values alone: 1, 2, an element and 3 put a space after the 1 and nowhere
    // else.
    if (p.item_separator) {
      if (k > 0) out += *p.item_separator;
    } else if (item.is_atomic() && previous_atomic) {
      out += ' ';
    }
    previous_atomic = item.is_atomic();
    std::string value = item.is_atomic() ? to_string(item.atomic()) : std::string();
    if (text_method) {
      // The text method writes string values without escaping or character maps.
      out += normalized(item.is_atomic() ? value : node_string_value(item.node()), p);
    } else if (item.is_atomic()) {
      w.text(value, false);
    } else {
      w.top_node(item.node());
    }
  }
  return out;
}

class JsonMethodWriter {
 public:
  explicit JsonMethodWriter(const SerializationParams& p) : p_(p) {}

  std::string take() { return std::move(out_); }

  // The rule holds at every level, since item comes back here for array members and map values:
  // nothing becomes null, one item is written, more are an error.
  void sequence(const Sequence& s, int depth) {
    if (s.empty()) {
      out_ += "null";
      return;
    }
    if (s.size() > 1) fail("SERE0023", "a sequence of more than one item cannot be written as JSON");
    item(s.front(), depth);
  }

 private:
  void newline(int depth) {
    if (!p_.indent) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void string(std::string_view s) {
    // Quotes and control characters are escaped first; the loop then replaces what the encoding
    // cannot hold.
    std::string body = json::escape(normalized(s, p_));
    out_ += '"';
    for (std::size_t i = 0; i < body.size();) {
      std::size_t length = 0;
      char32_t c = utf8::decode(body, i, length);
      if (representable(p_.encoding, c)) {
        out_ += body.substr(i, length);
      } else if (c > 0xFFFF) {
        // Beyond U+FFFF JSON needs a surrogate pair. For U+1F600 v is 0xF600, whose upper bits
        // give D83D and whose lower ten bits give DE00.
        char32_t v = c - 0x10000;
        out_ += fmt::format("\\u{:04X}\\u{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      } else {
        out_ += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
      }
      i += length;
    }
    out_ += '"';
  }

  void atomic(const Atomic& a) {
    Type t = a.type();
    if (t == Type::Boolean) {
      out_ += a.b() ? "true" : "false";
    } else if (t == Type::Double || t == Type::Float) {
      // JSON numbers cannot express these values, so they are refused instead of being written as
      // strings.
      if (std::isnan(a.d()) || std::isinf(a.d())) fail("SERE0020", "NaN and infinity have no JSON form");
      out_ += to_string(a);
    } else if (is_numeric(t)) {
      out_ += to_string(a);
    } else {
      // Values that are neither boolean nor numeric are written as JSON strings.
      string(to_string(a));
    }
  }

  void item(const Item& i, int depth) {
    check_stack();
    if (i.is_atomic()) return atomic(i.atomic());
    if (i.is_node()) {
      // A node becomes a string holding its own serialization. The copy turns off the declaration,
      // indentation and byte order mark, which have no place inside that string.
      SerializationParams inner = p_;
      inner.method = p_.json_node_output_method;
      inner.omit_xml_declaration = true;
      inner.indent = false;
      inner.byte_order_mark = false;
      return string(serialize({i}, inner));
    }
    const Function& f = *i.function();
    if (f.kind() == Function::Kind::Array) {
      const auto& members = static_cast<const ArrayItem&>(f).members;
      out_ += '[';
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k) out_ += ',';
        newline(depth + 1);
        sequence(members[k], depth + 1);
      }
      if (!members.empty()) newline(depth);
      out_ += ']';
      return;
    }
    if (f.kind() != Function::Kind::Map) fail("SERE0021", "a function item has no JSON form");
    // Keys that differ in the map can coincide as text: the integer 1 and the string "1" both give
    // the name "1", which is an error unless duplicates are allowed.
    std::set<std::string> keys;
    out_ += '{';
    for (const auto& entry : static_cast<const MapItem&>(f).entries()) {
      std::string key = to_string(entry.key.atomic());
      // The comma is decided before the key is inserted, when the set is still empty for the first
      // entry.
      if (!keys.empty()) out_ += ',';
      if (!keys.insert(key).second && !p_.allow_duplicate_names)
        fail("SERE0022", "two map keys have the same string value \"" + key + "\"");
      newline(depth + 1);
      string(key);
      out_ += ':';
      sequence(entry.value, depth + 1);
    }
    if (!keys.empty()) newline(depth);
    out_ += '}';
  }

  const SerializationParams& p_;
  std::string out_;
};

class AdaptiveWriter {
 public:
  explicit AdaptiveWriter(const SerializationParams& p) : p_(p) {}

  std::string sequence(const Sequence& s) {
    // One item stands bare, while none or several are put in parentheses, so an empty map value is
    // shown as ().
    if (s.size() == 1) return item(s.front());
    std::string out = "(";
    for (std::size_t k = 0; k < s.size(); ++k) out += (k ? "," : "") + item(s[k]);
    return out + ")";
  }

  std::string item(const Item& i) {
    check_stack();
    if (i.is_atomic()) return atomic(i.atomic());
    if (i.is_node()) {
      const xmlNode* n = i.node();
      if (is_attribute(n) || is_namespace(n)) {
        std::string out = (is_attribute(n) ? qualified(n) : namespace_attribute_name(n)) + "=\"";
        SerializationParams xml = p_;
        xml.method = "xml";
        // The name and opening quote are already in out, and the temporary writer appends the
        // escaped value behind them.
        MarkupWriter(xml, out).text(node_string_value(n), true);
        return out + "\"";
      }
      SerializationParams xml = p_;
      xml.method = "xml";
      xml.item_separator.reset();
      // Going to markup directly, and not to serialize, keeps a byte order mark from appearing in
      // the middle of the output.
      return markup({i}, xml);
    }
    const Function& f = *i.function();
    if (f.kind() == Function::Kind::Array) {
      std::string out = "[";
      const auto& members = static_cast<const ArrayItem&>(f).members;
      for (std::size_t k = 0; k < members.size(); ++k) out += (k ? "," : "") + sequence(members[k]);
      return out + "]";
    }
    if (f.kind() == Function::Kind::Map) {
      std::string out = "map{";
      bool first = true;
      for (const auto& entry : static_cast<const MapItem&>(f).entries()) {
        out += (first ? "" : ",") + atomic(entry.key.atomic()) + ":" + sequence(entry.value);
        first = false;
      }
      return out + "}";
    }
    QNameValue name = f.name();
    // A function without a name is shown by its arity alone, for example (anonymous-function)#2.
    std::string shown = name.local.empty() ? "(anonymous-function)" : name.clark();
    return shown + "#" + std::to_string(f.arity());
  }

 private:
  static std::string atomic(const Atomic& a) {
    Type t = a.type();
    if (is_string_like(t)) {
      std::string out = "\"";
      // Quotes are doubled as in an XPath string literal; other characters are left unescaped.
      for (char c : to_string(a)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      return out + "\"";
    }
    if (t == Type::Boolean) return a.b() ? "true()" : "false()";
    if (t == Type::QName) return a.q().clark();
    if (is_numeric(t) && t != Type::Float) return to_string(a);
    // Remaining types are shown as a constructor call so that the type stays visible: a float
    // prints as xs:float("1.5"), where a double is written as a bare number.
    return "xs:" + std::string(type_name(t)) + "(\"" + to_string(a) + "\")";
  }

  const SerializationParams& p_;
};

// Refuses parameter values the serializer cannot honour.
void check(const SerializationParams& p) {
  if (p.normalization_form != "none" && !known_normalization_form(p.normalization_form))
    fail("SESU0011", "normalization form " + p.normalization_form + " is not supported");
  // Refused for xml and xhtml alone; with other methods the setting passes, and MarkupWriter
  // ignores it for version 1.0.
  if (p.undeclare_prefixes && p.version == "1.0" && (p.method == "xml" || p.method == "xhtml"))
    fail("SEPM0010", "undeclare-prefixes needs XML version 1.1");
}

// A byte order mark exists only in the Unicode encodings.
std::string byte_order_mark(const SerializationParams& p) {
  return p.byte_order_mark && lower(p.encoding).starts_with("utf-") ? "\xEF\xBB\xBF" : "";
}

std::string serialize_checked(const Sequence& items, const SerializationParams& params) {
  if (params.method == "json") {
    JsonMethodWriter w(params);
    w.sequence(items, 0);
    return w.take();
  }
  if (params.method == "adaptive") {
    AdaptiveWriter w(params);
    // Top-level items are separated by a line break unless the caller sets something else, and
    // unlike nested sequences they get no parentheses.
    std::string separator = params.item_separator.value_or("\n");
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) out += (k ? separator : "") + w.item(items[k]);
    return out;
  }
  return markup(items, params);
}

}  // namespace

std::string serialize(const Sequence& items, const SerializationParams& params) {
  // Checking comes first so that a bad parameter throws before any text is built. Nodes inside
  // JSON pass through here again with their own copy of the parameters.
  check(params);
  return byte_order_mark(params) + serialize_checked(items, params);
}

std::string escape_html_uri(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Works on bytes, so each byte of a multi-byte character is escaped: U+00E9 becomes %C3%A9.
    // Spaces and percent signs stay, which leaves existing escapes intact.
    if (c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace korvane_xml::xpath
