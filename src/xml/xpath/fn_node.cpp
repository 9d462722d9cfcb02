// fn: node, QName and document functions.
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <regex>

#include "xml/libxml.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Resolves the optional node argument shared by most handlers here: no argument at all means the
// context node, while an argument that is passed goes through opt_node, whose null result stands
// for "no node". Callers must therefore test for null before touching the node.
xmlNode* node_arg(CallContext& cx, Args& a) { return a.empty() ? context_node(cx) : opt_node(a[0]); }

// Joins prefix and local name with a colon, and leaves the colon out when there is no prefix: "p"
// and "item" give "p:item", an empty prefix gives just "item".
std::string qualified_name(const xmlNode* n) {
  std::string_view prefix = node_prefix(n);
  std::string local(local_name(n));
  return prefix.empty() ? local : std::string(prefix) + ":" + local;
}

Sequence fn_name(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  return string(n ? qualified_name(n) : "");
}

Sequence fn_local_name(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  return string(n ? std::string(local_name(n)) : "");
}

// A missing node and a node in no namespace both give a zero-length xs:anyURI, never an empty
// sequence.
Sequence fn_namespace_uri(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  return one(Atomic(Type::AnyURI, std::string(n ? namespace_uri(n) : "")));
}

Sequence fn_node_name(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  // Documents, text and comments have no name and yield an empty sequence, as does a namespace
  // node without a prefix, whose name pointer is null. This differs from fn_name, which returns a
  // string in every case.
  if (!n || !(is_element(n) || is_attribute(n) || n->type == XML_PI_NODE || (is_namespace(n) && n->name))) return {};
  return one(Atomic(Type::QName, QNameValue{std::string(node_prefix(n)), std::string(namespace_uri(n)),
                                            std::string(local_name(n))}));
}

Sequence fn_root(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n) return {};
  return {Item(root_of(n))};
}

Sequence fn_has_children(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  return boolean(n && first_child(n) != nullptr);
}

// Walks the parent chain of d, starting at its parent, so a node is not its own ancestor. The cost
// grows with the depth of d.
bool is_ancestor(const xmlNode* a, const xmlNode* d) {
  for (const xmlNode* p = parent_of(d); p; p = parent_of(p))
    if (p == a) return true;
  return false;
}

// Takes the sequence by value so that it can be sorted in place. The node check must come first,
// because sort_nodes and the callers treat every item as a node. The document order set up here is
// what fn_innermost and fn_outermost depend on.
Sequence nodes_arg(CallContext& cx, Sequence s) {
  for (const auto& i : s)
    if (!i.is_node()) fail("XPTY0004", "expected nodes");
  cx.ev.sort_nodes(s);
  return s;
}

Sequence fn_innermost(CallContext& cx, Args& a) {
  Sequence s = nodes_arg(cx, std::move(a[0]));
  Sequence out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // In document order the descendants of a node follow it directly, so looking at the next item
    // is enough. For a, a/b, c: a is dropped because a/b comes next, a/b is kept because c is not
    // below it, and c is kept as the last item.
    bool has_descendant = i + 1 < s.size() && is_ancestor(s[i].node(), s[i + 1].node());
    if (!has_descendant) out.push_back(s[i]);
  }
  return out;
}

Sequence fn_outermost(CallContext& cx, Args& a) {
  Sequence s = nodes_arg(cx, std::move(a[0]));
  Sequence out;
  for (const auto& i : s)
    if (out.empty() || !is_ancestor(out.back().node(), i.node())) out.push_back(i);
  return out;
}

Sequence fn_path(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n) return {};
  std::string path;
  // Climbs from the node to the root and puts each step in front of the path built so far. A
  // document node ends the climb without adding a step, so the path of a document stays empty
  // until the "/" fallback below.
  for (xmlNode* c = n; c; c = parent_of(c)) {
    std::string step;
    if (is_document(c)) break;
    if (is_element(c)) {
      int pos = 1;
      for (xmlNode* s = prev_sibling(c); s; s = prev_sibling(s))
        if (is_element(s) && local_name(s) == local_name(c) && namespace_uri(s) == namespace_uri(c)) ++pos;
      step = "Q{" + std::string(namespace_uri(c)) + "}" + std::string(local_name(c)) + "[" + std::to_string(pos) + "]";
    } else if (is_attribute(c)) {
      // Attributes get no position, since a name occurs once per element, and the Q{} part is
      // written only when there is a namespace.
      step = namespace_uri(c).empty() ? "@" + std::string(local_name(c))
                                      : "@Q{" + std::string(namespace_uri(c)) + "}" + std::string(local_name(c));
    } else if (is_namespace(c)) {
      // An unprefixed namespace node has no name to put in the step, so it is selected by a
      // predicate on its empty local name.
      step = c->name ? "namespace::" + std::string(local_name(c))
                     : "namespace::*[Q{http://www.w3.org/2005/xpath-functions}local-name()=\"\"]";
    } else {
      int pos = 1;
      std::string kind = is_text(c) ? "text" : c->type == XML_COMMENT_NODE ? "comment" : "processing-instruction";
      for (xmlNode* s = prev_sibling(c); s; s = prev_sibling(s))
        if (node_kind_name(s) == node_kind_name(c) && (c->type != XML_PI_NODE || local_name(s) == local_name(c))) ++pos;
      std::string arg = c->type == XML_PI_NODE ? std::string(local_name(c)) : "";
      step = kind + "(" + arg + ")[" + std::to_string(pos) + "]";
    }
    path = "/" + step + path;
  }
  xmlNode* root = root_of(n);
  if (!is_document(root)) path = "Q{http://www.w3.org/2005/xpath-functions}root()" + path;
  if (path.empty()) path = "/";
  return string(path);
}

Sequence fn_lang(CallContext& cx, Args& a) {
  std::string want = str(a[0]);
  xmlNode* n = a.size() > 1 ? opt_node(a[1]) : context_node(cx);
  if (!n) fail("XPTY0004", "fn:lang needs a node");
  for (xmlNode* c = n; c; c = parent_of(c)) {
    // Only elements carry attributes, so a starting text or attribute node moves up to its parent
    // before the first lookup.
    if (!is_element(c)) continue;
    xmlChar* v = xmlGetNsProp(c, reinterpret_cast<const xmlChar*>("lang"), reinterpret_cast<const xmlChar*>(ns::kXml.data()));
    // No xml:lang on this element, so the search continues upwards. An attribute that is present
    // but empty is not null and ends the search here, which lets an inner xml:lang="" cancel an
    // outer value.
    if (!v) continue;
    std::string lang(reinterpret_cast<char*>(v));
    // xmlGetNsProp returns an allocated copy that the caller must free, so the value is copied
    // into lang first.
    xmlFree(v);
    auto lower = [](std::string s) {
      for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    lang = lower(lang);
    want = lower(want);
    // The nearest declaration decides, and outer ones are not consulted after a mismatch.
    // Demanding the hyphen makes "en" match "en-US" but not "eng". Both sides were lowercased, so
    // case is ignored.
    return boolean(lang == want || lang.starts_with(want + "-"));
  }
  return boolean(false);
}

Sequence fn_generate_id(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n) return string("");
  // The id is the node's address in decimal, so it stays the same as long as the node lives and is
  // distinct among nodes alive together, but it does not carry over to another run. The leading
  // "n" makes it start with a letter, as an XML name must.
  return string("n" + std::to_string(reinterpret_cast<std::uintptr_t>(n)));
}

Sequence fn_document_uri(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n || !is_document(n)) return {};
  // The cast is valid only after the is_document test above: libxml2 lets an xmlDoc be handled as
  // an xmlNode through their common leading fields, and URL lies beyond those.
  auto* doc = reinterpret_cast<xmlDoc*>(n);
  if (!doc->URL) return {};
  return one(Atomic(Type::AnyURI, std::string(reinterpret_cast<const char*>(doc->URL))));
}

Sequence fn_base_uri(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n || is_namespace(n)) return {};
  xmlChar* b = xmlNodeGetBase(n->doc, n);
  if (!b) return {};
  std::string s(reinterpret_cast<char*>(b));
  // xmlNodeGetBase hands over an allocated string, so it is released once s holds a copy.
  xmlFree(b);
  return one(Atomic(Type::AnyURI, s));
}

// Elements are always reported as not nilled; other nodes and a missing node give an empty
// sequence.
Sequence fn_nilled(CallContext& cx, Args& a) {
  xmlNode* n = node_arg(cx, a);
  if (!n || !is_element(n)) return {};
  return boolean(false);
}

Sequence fn_in_scope_prefixes(CallContext&, Args& a) {
  xmlNode* n = opt_node(a[0]);
  if (!n || !is_element(n)) fail("XPTY0004", "fn:in-scope-prefixes needs an element");
  Sequence out;
  for (const auto& ns : in_scope_namespaces(n)) out.emplace_back(Atomic::string(std::string(ns.prefix)));
  return out;
}

// Returns nullopt when no in-scope namespace has this prefix, which lets callers tell "not bound"
// from a binding. An empty prefix is looked up like any other, and fn_resolve_qname uses that for
// unprefixed names.
std::optional<std::string> lookup_prefix(xmlNode* element, const std::string& prefix) {
  for (const auto& ns : in_scope_namespaces(element))
    if (ns.prefix == prefix) return std::string(ns.uri);
  return std::nullopt;
}

Sequence fn_namespace_uri_for_prefix(CallContext&, Args& a) {
  std::string prefix = str(a[0]);
  xmlNode* n = opt_node(a[1]);
  if (!n || !is_element(n)) fail("XPTY0004", "expected an element");
  auto uri = lookup_prefix(n, prefix);
  if (!uri) return {};
  return one(Atomic(Type::AnyURI, *uri));
}

Sequence fn_resolve_qname(CallContext&, Args& a) {
  auto q = opt_str(a[0]);
  if (!q) return {};
  xmlNode* n = opt_node(a[1]);
  if (!n || !is_element(n)) fail("XPTY0004", "expected an element");
  // The validator is called with 0 for its space argument and so refuses surrounding blanks, which
  // is why they are trimmed here. The error message still quotes the untrimmed input.
  std::string z(trim_whitespace(*q));
  if (xmlValidateQName(reinterpret_cast<const xmlChar*>(z.c_str()), 0) != 0 || z.empty())
    fail("FOCA0002", "invalid lexical QName \"" + *q + "\"");
  QNameValue out;
  // Validation has already ruled out a second colon, so splitting at the first is exact: "p:item"
  // gives prefix "p" and local "item", while "item" gives an empty prefix.
  auto colon = z.find(':');
  out.prefix = colon == std::string::npos ? "" : z.substr(0, colon);
  out.local = colon == std::string::npos ? z : z.substr(colon + 1);
  auto uri = lookup_prefix(n, out.prefix);
  // Only a real prefix has to be bound. An unprefixed name with no default namespace in scope is
  // legal and keeps the empty uri of a fresh QNameValue.
  if (!uri && !out.prefix.empty()) fail("FONS0004", "no namespace bound to prefix \"" + out.prefix + "\"");
  if (uri) out.uri = *uri;
  return one(Atomic(Type::QName, out));
}

Sequence fn_qname(CallContext&, Args& a) {
  std::string uri = str(a[0]);
  std::string lexical = str(a[1]);
  // Unlike fn_resolve_qname, the lexical form is not trimmed, so " a" is rejected.
  if (xmlValidateQName(reinterpret_cast<const xmlChar*>(lexical.c_str()), 0) != 0 || lexical.empty())
    fail("FOCA0002", "invalid lexical QName \"" + lexical + "\"");
  QNameValue q;
  auto colon = lexical.find(':');
  q.prefix = colon == std::string::npos ? "" : lexical.substr(0, colon);
  q.local = colon == std::string::npos ? lexical : lexical.substr(colon + 1);
  // An unprefixed name may have an empty namespace, but a prefix without one would be bound to
  // nothing.
  if (!q.prefix.empty() && uri.empty()) fail("FOCA0002", "a prefixed QName needs a namespace");
  q.uri = uri;
  return one(Atomic(Type::QName, q));
}

// Shared by the three accessors below: nullopt for an empty argument, which they turn into an
// empty result, and a type error for an atomic that is not an xs:QName. Strings are not converted.
std::optional<QNameValue> qname_arg(const Sequence& s) {
  auto a = opt_atomic(s);
  if (!a) return std::nullopt;
  if (a->type() != Type::QName) fail("XPTY0004", "expected xs:QName");
  return a->q();
}

Sequence fn_prefix_from_qname(CallContext&, Args& a) {
  auto q = qname_arg(a[0]);
  if (!q || q->prefix.empty()) return {};
  return one(Atomic(Type::NCName, q->prefix));
}

Sequence fn_local_name_from_qname(CallContext&, Args& a) {
  auto q = qname_arg(a[0]);
  if (!q) return {};
  return one(Atomic(Type::NCName, q->local));
}

Sequence fn_namespace_uri_from_qname(CallContext&, Args& a) {
  auto q = qname_arg(a[0]);
  if (!q) return {};
  return one(Atomic(Type::AnyURI, q->uri));
}

Sequence fn_doc(CallContext& cx, Args& a) {
  auto uri = opt_str(a[0]);
  if (!uri) return {};
  DocumentPool* pool = cx.ev.documents();
  // No pool, a pool without a loader and a loader that returns null all end in the same FODC0002
  // error.
  xmlDoc* d = pool && pool->load_document ? pool->load_document(*uri) : nullptr;
  if (!d) fail("FODC0002", "cannot retrieve document \"" + *uri + "\"");
  return {Item(reinterpret_cast<xmlNode*>(d))};
}

Sequence fn_doc_available(CallContext& cx, Args& a) {
  auto uri = opt_str(a[0]);
  if (!uri) return boolean(false);
  DocumentPool* pool = cx.ev.documents();
  // Availability is decided by really loading the document through the same loader as fn_doc, so
  // this costs as much as a load.
  return boolean(pool && pool->load_document && pool->load_document(*uri) != nullptr);
}

Sequence fn_parse_xml(CallContext& cx, Args& a) {
  auto text = opt_str(a[0]);
  if (!text) return {};
  DocumentPool* pool = cx.ev.documents();
  if (!pool) fail("FODC0006", "no document pool for fn:parse-xml");
  auto parsed = libxml::parse_document(*text);
  // The parser running out of memory is the evaluation's failure, not the text's.
  if (!parsed && libxml::parse_ran_out_of_memory()) throw std::bad_alloc();
  if (!parsed) fail("FODC0006", "fn:parse-xml: the text is not well-formed XML: " + parsed.error().message());
  // release() gives up the parser's ownership and adopt() passes the document to the pool, so the
  // returned node does not depend on the local parsed object.
  xmlDoc* d = pool->adopt(parsed->release());
  return {Item(reinterpret_cast<xmlNode*>(d))};
}

// Removes a leading text declaration (version optional, encoding required,
// no standalone); FODC0006 for a malformed one.
std::string_view without_text_declaration(std::string_view text) {
  // The character after "<?xml" must be whitespace or "?", so other targets such as
  // "<?xml-stylesheet" are left in the text. The size test comes before text[5] is read.
  if (!text.starts_with("<?xml") || text.size() < 6 || !(std::isspace(static_cast<unsigned char>(text[5])) || text[5] == '?'))
    return text;
  auto end = text.find("?>");
  if (end == std::string_view::npos) fail("FODC0006", "fn:parse-xml-fragment: an unfinished text declaration");
  // Keeps what lies between "<?xml" and "?>". For <?xml encoding="UTF-8"?> the end is at 22, so 17
  // characters from offset 5 are checked, and the content starts at offset 24.
  std::string decl(text.substr(5, end - 5));
  static const std::regex kDecl(R"(^\s+(version\s*=\s*('[^']*'|"[^"]*")\s+)?encoding\s*=\s*('[^']*'|"[^"]*")\s*$)");
  if (!std::regex_match(decl, kDecl)) fail("FODC0006", "fn:parse-xml-fragment: an invalid text declaration");
  return text.substr(end + 2);
}

// An element whose prefix no namespace declaration binds keeps it in its name.
bool has_unbound_prefix(const xmlNode* n) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (!n->ns && std::strchr(reinterpret_cast<const char*>(n->name), ':')) return true;
    for (const xmlAttr* a = n->properties; a; a = a->next)
      if (!a->ns && std::strchr(reinterpret_cast<const char*>(a->name), ':')) return true;
    // The outer loop covers siblings and this call covers the level below, so the stack depth
    // follows the nesting depth of the fragment. A null child list simply returns false.
    if (has_unbound_prefix(n->children)) return true;
  }
  return false;
}

Sequence fn_parse_xml_fragment(CallContext& cx, Args& a) {
  auto text = opt_str(a[0]);
  if (!text) return {};
  DocumentPool* pool = cx.ev.documents();
  if (!pool) fail("FODC0006", "no document pool for fn:parse-xml-fragment");
  std::string body(without_text_declaration(*text));
  // The pool takes the empty document before any parsing, so it already has an owner if one of the
  // checks below throws.
  xmlDoc* d = pool->adopt(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  auto parsed = libxml::parse_content(d, body);
  if (!parsed && libxml::parse_ran_out_of_memory()) throw std::bad_alloc();
  if (!parsed) fail("FODC0006", "fn:parse-xml-fragment: the text is not a well-formed fragment: " + parsed.error().message());
  if (has_unbound_prefix(parsed->get())) fail("FODC0006", "fn:parse-xml-fragment: the text is not a well-formed fragment");
  for (xmlNode* n = parsed->release(); n;) {
    // The successor is saved first because xmlUnlinkNode clears n->next, and xmlAddChild may merge
    // a text node into its neighbour and free it.
    xmlNode* next = n->next;
    xmlUnlinkNode(n);
    xmlAddChild(reinterpret_cast<xmlNode*>(d), n);
    n = next;
  }
  const auto* top = reinterpret_cast<const xmlNode*>(d);
  // The content was added after the document was adopted, so its size is reported to the pool now.
  // The document node's own bytes are subtracted to charge only for what lies below it.
  pool->charge(tree_bytes(top) - node_bytes(top));
  return {Item(reinterpret_cast<xmlNode*>(d))};
}

Sequence fn_static_base_uri(CallContext& cx, Args&) {
  const auto& base = cx.ev.static_context().base_uri();
  if (!base) return {};
  return one(Atomic(Type::AnyURI, *base));
}

Sequence collection(CallContext& cx, const Args& a) {
  // A call without an argument and one with an empty sequence both ask the loader for the empty
  // URI.
  std::string uri = a.empty() ? std::string() : opt_str(a[0]).value_or("");
  DocumentPool* pool = cx.ev.documents();
  auto items = pool && pool->load_collection ? pool->load_collection(uri) : std::nullopt;
  if (!items) fail("FODC0002", "no collection \"" + uri + "\"");
  return *items;
}

Sequence fn_collection(CallContext& cx, Args& a) { return collection(cx, a); }

Sequence fn_uri_collection(CallContext& cx, Args& a) {
  Sequence out;
  for (const auto& item : collection(cx, a)) {
    if (!item.is_node()) fail("FODC0002", "the collection holds items that have no URI");
    xmlDoc* doc = item.node()->doc;
    // Each item contributes the URI of its owning document, so two nodes of one document list it
    // twice, and documents without a URL are skipped.
    if (doc && doc->URL) out.emplace_back(Atomic(Type::AnyURI, std::string(reinterpret_cast<const char*>(doc->URL))));
  }
  return out;
}

Sequence fn_default_collation(CallContext&, Args&) { return string(std::string(ns::kCodepoint)); }

// The language of the English names and words format-date and format-integer use.
Sequence fn_default_language(CallContext&, Args&) { return one(Atomic(Type::Language, std::string("en"))); }

// No environment variable is visible to queries: the process environment is
// not theirs to read.
Sequence fn_environment_variable(CallContext&, Args& a) {
  // The argument is still checked, so a wrong type is an error and does not pass for an unset
  // variable.
  if (a[0].size() != 1 || !a[0][0].is_atomic() || !is_string_like(a[0][0].atomic().type()))
    fail("XPTY0004", "fn:environment-variable expects one xs:string");
  return {};
}

Sequence fn_available_environment_variables(CallContext&, Args&) { return {}; }

}  // namespace

// The two numbers are the least and greatest argument counts. Handlers index their arguments on
// the strength of these, so a[0] is read unchecked only where the minimum is 1. The trailing true
// marks the handlers that can fall back to the context node; keep it in step with their use of
// node_arg or context_node.
void add_node_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "name", 0, 1, fn_name, true},
      {fn, "local-name", 0, 1, fn_local_name, true},
      {fn, "namespace-uri", 0, 1, fn_namespace_uri, true},
      {fn, "node-name", 0, 1, fn_node_name, true},
      {fn, "root", 0, 1, fn_root, true},
      {fn, "has-children", 0, 1, fn_has_children, true},
      {fn, "innermost", 1, 1, fn_innermost},
      {fn, "outermost", 1, 1, fn_outermost},
      {fn, "path", 0, 1, fn_path, true},
      {fn, "lang", 1, 2, fn_lang, true},
      {fn, "generate-id", 0, 1, fn_generate_id, true},
      {fn, "document-uri", 0, 1, fn_document_uri, true},
      {fn, "base-uri", 0, 1, fn_base_uri, true},
      {fn, "nilled", 0, 1, fn_nilled, true},
      {fn, "in-scope-prefixes", 1, 1, fn_in_scope_prefixes},
      {fn, "namespace-uri-for-prefix", 2, 2, fn_namespace_uri_for_prefix},
      {fn, "resolve-QName", 2, 2, fn_resolve_qname},
      {fn, "QName", 2, 2, fn_qname},
      {fn, "prefix-from-QName", 1, 1, fn_prefix_from_qname},
      {fn, "local-name-from-QName", 1, 1, fn_local_name_from_qname},
      {fn, "namespace-uri-from-QName", 1, 1, fn_namespace_uri_from_qname},
      {fn, "doc", 1, 1, fn_doc},
      {fn, "doc-available", 1, 1, fn_doc_available},
      {fn, "parse-xml", 1, 1, fn_parse_xml},
      {fn, "parse-xml-fragment", 1, 1, fn_parse_xml_fragment},
      {fn, "static-base-uri", 0, 0, fn_static_base_uri},
      {fn, "collection", 0, 1, fn_collection},
      {fn, "uri-collection", 0, 1, fn_uri_collection},
      {fn, "default-collation", 0, 0, fn_default_collation},
      {fn, "default-language", 0, 0, fn_default_language},
      {fn, "environment-variable", 1, 1, fn_environment_variable},
      {fn, "available-environment-variables", 0, 0, fn_available_environment_variables},
  });
}

}  // namespace korvane_xml::xpath
