/*
 * Decides whether the outcome of one test case satisfies its assertion element. check handles the
 * structural elements by recursion and hands the value assertions to check_value, which compares
 * the result items. Assertions that contain XPath are run by eval_with_result, with the result
 * bound to $result under the caller's namespaces. check_value is reached only for outcomes that
 * did not fail, so it can read the items without testing for an error. Reasons for a mismatch
 * travel back through why.
 */
#include "assertions.hpp"

#include <algorithm>

#include "catalog.hpp"
#include "xml/libxml.hpp"
#include "xml/xpath/atomic.hpp"
#include "xml/xpath/deep_equal.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/nodes.hpp"

namespace qt3 {

namespace xp = korvane_xml::xpath;

namespace {

// Evaluates `expr` with $result bound to the outcome's items.
std::expected<xp::Sequence, xp::XPathError> eval_with_result(const std::string& expr, const xp::Sequence& result,
                                                          const xp::StaticContext& base) {
  // Work on a copy, so that declaring result does not change the context that the case's other
  // assertions use.
  xp::StaticContext sc = base;
  sc.declare_variable({"", "", "result"});
  auto q = xp::compile(expr, sc);
  if (!q) return std::unexpected(q.error());
  xp::DocumentPool pool;
  xp::EvalOptions opt;
  // Values match the declared variables by position, and result was declared last. With two
  // environment variables the loop adds two empty sequences and the result lands at index 2.
  // Assertion expressions therefore see the environment's own variables as empty.
  for (std::size_t i = 0; i + 1 < sc.variables().size(); ++i) opt.variables.emplace_back();
  opt.variables.push_back(result);
  opt.documents = &pool;
  opt.max_steps = 10'000'000;
  return q->evaluate(opt);
}

// An item without a string value adds nothing but keeps its separator, so "a", a function and "b"
// give two spaces between a and b.
std::string string_of(const xp::Sequence& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i) out += ' ';
    out += xp::string_value(s[i]).value_or("");
  }
  return out;
}

// Serialisation of the result for assert-xml: nodes as XML, atomics as text.
std::string serialize(const xp::Sequence& s) {
  std::string out;
  // A space goes only between two adjacent atomics: 1, 2, an element a and 3 give "1 2<a/>3".
  bool last_atomic = false;
  for (const auto& item : s) {
    if (item.is_node()) {
      xmlNode* n = item.node();
      if (xp::is_document(n)) {
        // Dump the children one by one: a whole document would bring an XML declaration, which
        // cannot stand inside the wrapper element of xml_equal.
        for (xmlNode* c = n->children; c; c = c->next) {
          xmlBuffer* buf = xmlBufferCreate();
          xmlNodeDump(buf, c->doc, c, 0, 0);
          out += reinterpret_cast<const char*>(xmlBufferContent(buf));
          xmlBufferFree(buf);
        }
      } else if (xp::is_attribute(n) || xp::is_namespace(n)) {
        // Outside a start tag these nodes have no markup of their own, so only the value is
        // written.
        out += xp::node_string_value(n);
      } else {
        xmlBuffer* buf = xmlBufferCreate();
        xmlNodeDump(buf, n->doc, n, 0, 0);
        out += reinterpret_cast<const char*>(xmlBufferContent(buf));
        xmlBufferFree(buf);
      }
      last_atomic = false;
    } else {
      if (last_atomic) out += ' ';
      std::string text = xp::string_value(item).value_or("");
      std::string escaped;
      // Escaping lets xml_equal parse the text back as text: a<b is written as a&lt;b.
      for (char c : text) escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : std::string(1, c);
      out += escaped;
      last_atomic = true;
    }
  }
  return out;
}

// The wrapper makes a fragment with several roots or bare text well formed. Comparing trees
// instead of strings ignores attribute order and quote style. If either side does not parse, the
// two count as different.
bool xml_equal(const std::string& a, const std::string& b) {
  auto da = korvane_xml::libxml::parse_document("<w>" + a + "</w>");
  auto db = korvane_xml::libxml::parse_document("<w>" + b + "</w>");
  if (!da || !db) return false;
  return xp::deep_equal_items(xp::Item(xmlDocGetRootElement(da->get())), xp::Item(xmlDocGetRootElement(db->get())));
}

// Picks the comparison by the element's local name. The form "return why = ..., false" stores the
// reason and then yields false through the comma operator.
bool check_value(const xmlNode* a, const Outcome& o, const xp::StaticContext& sc, std::string& why) {
  std::string kind(reinterpret_cast<const char*>(a->name));
  std::string text = text_of(a);
  const xp::Sequence& r = o.items;
  if (kind == "assert-empty") return r.empty() || (why = "not empty", false);
  if (kind == "assert-count") {
    bool ok = r.size() == static_cast<std::size_t>(std::stoul(std::string(xp::trim_whitespace(text))));
    if (!ok) why = "count " + std::to_string(r.size());
    return ok;
  }
  if (kind == "assert-true" || kind == "assert-false") {
    bool want = kind == "assert-true";
    // Only a single xs:boolean counts; the string "true" or a sequence of two booleans fails, as
    // no effective boolean value is taken.
    bool ok = r.size() == 1 && r[0].is_atomic() && r[0].atomic().type() == xp::Type::Boolean && r[0].atomic().b() == want;
    if (!ok) why = "got " + string_of(r);
    return ok;
  }
  if (kind == "assert-string-value") {
    std::string got = string_of(r);
    std::string want = text;
    if (attribute(a, "normalize-space") == "true") {
      got = xp::collapse_whitespace(got);
      want = xp::collapse_whitespace(want);
    }
    if (got != want) why = "got \"" + got + "\"";
    return got == want;
  }
  if (kind == "assert-eq" || kind == "assert-deep-eq" || kind == "assert-permutation") {
    // The expected value is itself an XPath expression, such as (1, 2), and must be evaluated
    // before comparing.
    auto expected = eval_with_result(text, r, sc);
    if (!expected) return why = "bad expected value: " + expected.error().text(), false;
    bool ok;
    if (kind == "assert-eq") {
      // eq atomizes: a node counts by its typed value.
      xp::Sequence value = r;
      if (value.size() == 1 && value[0].is_node()) value = {xp::Item(xp::atomize_node(value[0].node()))};
      ok = value.size() == 1 && expected->size() == 1 && value[0].is_atomic() &&
           xp::deep_equal_items(value[0], (*expected)[0]);
    } else if (kind == "assert-deep-eq") {
      ok = xp::deep_equal(r, *expected);
    } else {
      ok = r.size() == expected->size();
      // Each expected item may be matched once. For result (1, 1, 2) against (1, 2, 2), the second
      // 1 finds its only partner used, so the check fails although the sizes agree.
      std::vector<bool> used(expected->size(), false);
      for (std::size_t i = 0; ok && i < r.size(); ++i) {
        bool found = false;
        for (std::size_t j = 0; j < expected->size() && !found; ++j)
          if (!used[j] && xp::deep_equal_items(r[i], (*expected)[j])) used[j] = found = true;
        ok = found;
      }
    }
    if (!ok) why = "got " + string_of(r);
    return ok;
  }
  if (kind == "assert-type") {
    // The element's text is a sequence type, so the engine's own "instance of" does the test.
    auto v = eval_with_result("$result instance of " + text, r, sc);
    bool ok = v && v->size() == 1 && v->front().is_atomic() && v->front().atomic().b();
    if (!ok) why = v ? "type mismatch" : v.error().text();
    return ok;
  }
  if (kind == "assert") {
    auto v = eval_with_result(text, r, sc);
    if (!v) return why = "assertion failed to evaluate: " + v.error().text(), false;
    bool ok = false;
    // A sequence without an effective boolean value throws; that leaves ok false and is reported
    // like a false assertion.
    try {
      ok = xp::effective_boolean(*v);
    } catch (const xp::XPathError&) {
    }
    if (!ok) why = "assertion false, result " + string_of(r);
    return ok;
  }
  if (kind == "assert-xml") {
    std::string expected = text;
    std::string file = attribute(a, "file");
    if (!file.empty()) return why = "assert-xml from file not supported", false;
    bool ok = xml_equal(serialize(r), expected);
    if (!ok) why = "got " + serialize(r);
    return ok;
  }
  why = "unsupported assertion " + kind;
  return false;
}

}  // namespace

// The structural kinds come before the o.failed test below, so that an error element nested in
// any-of can still accept a failed outcome.
bool check(const xmlNode* a, const Outcome& o, const xp::StaticContext& sc, std::string& why) {
  std::string kind(reinterpret_cast<const char*>(a->name));
  if (kind == "result") {
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) return check(c, o, sc, why);
    return false;
  }
  // any-of stops at the first success and otherwise joins the reasons of its branches with "; ".
  // all-of stops at the first failure and keeps that reason alone. Without element children,
  // any-of fails and all-of passes.
  if (kind == "any-of" || kind == "all-of") {
    bool any = kind == "any-of";
    std::string reasons;
    for (const xmlNode* c = a->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      std::string sub;
      bool ok = check(c, o, sc, sub);
      if (ok && any) return true;
      if (!ok && !any) return why = sub, false;
      if (!ok) reasons += (reasons.empty() ? "" : "; ") + sub;
    }
    if (any) why = reasons;
    return !any;
  }
  if (kind == "not") {
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) {
        std::string sub;
        bool ok = !check(c, o, sc, sub);
        if (!ok) why = "negated assertion held";
        return ok;
      }
    return false;
  }
  if (kind == "error") {
    // Only the expected code passes ("*" allows any); any-of lists the alternatives.
    std::string want = attribute(a, "code");
    if (!o.failed) return why = "expected error " + want + ", got " + string_of(o.items), false;
    if (want == "*" || o.error.code == want) return true;
    return why = "expected error " + want + ", got " + o.error.text(), false;
  }
  if (o.failed) return why = o.error.text(), false;
  // Atomizing or comparing items can itself raise an XPath error, which fails the assertion
  // instead of leaving this function.
  try {
    return check_value(a, o, sc, why);
  } catch (const xp::XPathError& e) {
    why = e.text();
    return false;
  }
}

}  // namespace qt3
