/*
 * Reads the suite's catalog and test-set files with libxml2 and turns them into cases ready to
 * run. read_catalog first gathers the environments shared by the sets, then opens each selected
 * set, weighs its dependencies and appends the cases that pass the filter. A case names an
 * environment, looked up in its own set before the shared ones, or holds one inline. The cases
 * point into the parsed trees, so the returned Catalog must keep those documents alive.
 */
#include "catalog.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "xml/libxml.hpp"

namespace qt3 {

namespace fs = std::filesystem;

// xmlGetProp returns an allocated copy that has to be freed here. An absent attribute and an empty
// one both come back as "".
std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<char*>(v));
  xmlFree(v);
  return s;
}

// Joins the text of all descendants, with entities resolved; the allocated copy is freed after it
// has been copied.
std::string text_of(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  if (!v) return {};
  std::string s(reinterpret_cast<char*>(v));
  xmlFree(v);
  return s;
}

// Compares the local name only, whatever the namespace. The type test keeps out other node kinds,
// which libxml2 also gives names.
bool is_named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

namespace {

// Null stands for both a file that cannot be opened and one that does not parse.
std::shared_ptr<xmlDoc> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = korvane_xml::libxml::parse_document(ss.str());
  if (!doc) return nullptr;
  // release gives up the parser wrapper's ownership, so the shared pointer's deleter is the only
  // one to free the tree.
  return std::shared_ptr<xmlDoc>(doc->release(), xmlFreeDoc);
}

// Relative file attributes are resolved against base: the suite directory for shared environments,
// the test set's directory for the others.
Environment read_environment(const xmlNode* e, const fs::path& base) {
  Environment env;
  env.name = attribute(e, "name");
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (is_named(c, "source")) {
      Source s{attribute(c, "role"), base / attribute(c, "file"), attribute(c, "uri")};
      // Validation other than "skip" marks the whole environment, and read_catalog then leaves out
      // the cases that use it.
      if (!attribute(c, "validation").empty() && attribute(c, "validation") != "skip") env.needs_schema = true;
      env.sources.push_back(std::move(s));
    } else if (is_named(c, "param")) {
      env.params.push_back({attribute(c, "name"), attribute(c, "select")});
    } else if (is_named(c, "namespace")) {
      env.namespaces.emplace_back(attribute(c, "prefix"), attribute(c, "uri"));
    } else if (is_named(c, "schema")) {
      env.needs_schema = true;
    } else if (is_named(c, "resource")) {
      env.resources.push_back({attribute(c, "uri"), base / attribute(c, "file"), attribute(c, "encoding")});
    } else if (is_named(c, "collection")) {
      Collection col{attribute(c, "uri"), {}, {}};
      for (const xmlNode* s = c->children; s; s = s->next) {
        if (is_named(s, "source")) col.files.push_back(base / attribute(s, "file"));
        if (is_named(s, "query")) col.queries.push_back(text_of(s));
      }
      env.collections.push_back(std::move(col));
    } else if (is_named(c, "static-base-uri")) {
      // Stays unset when the element is absent, which run_case uses to decide whether relative
      // text names may be read beside the test set.
      env.base_uri = attribute(c, "uri");
    } else if (is_named(c, "decimal-format")) {
      DecimalFormatDecl f;
      std::string qname = attribute(c, "name");
      if (!qname.empty()) {
        // With prefix p bound to urn:x, p:fmt becomes Q{urn:x}fmt, and an unprefixed fmt becomes
        // Q{}fmt. Without a name attribute the name stays empty, which marks the default format.
        auto colon = qname.find(':');
        std::string uri;
        if (colon != std::string::npos) {
          std::string prefix = qname.substr(0, colon);
          xmlNs* ns = xmlSearchNs(c->doc, const_cast<xmlNode*>(c), reinterpret_cast<const xmlChar*>(prefix.c_str()));
          if (ns) uri = reinterpret_cast<const char*>(ns->href);
          qname = qname.substr(colon + 1);
        }
        f.name = "Q{" + uri + "}" + qname;
      }
      // Copies only the attributes that are present, so the properties not stated keep their
      // defaults when the format is built.
      for (const xmlAttr* a = c->properties; a; a = a->next) {
        std::string key = reinterpret_cast<const char*>(a->name);
        if (key != "name") f.properties[key] = attribute(c, key.c_str());
      }
      env.decimal_formats.push_back(std::move(f));
    } else if (is_named(c, "context-item")) {
      env.unsupported = true;
    }
  }
  return env;
}

// The value is a list separated by whitespace, and one matching token is enough: "XQ10+ XP30+"
// passes by its second token, while "XP30" alone does not.
bool spec_applies(const std::string& value) {
  std::istringstream in(value);
  std::string token;
  while (in >> token) {
    if (token == "XP31" || token == "XP31+" || token == "XP30+" || token == "XP20+" || token == "XP10+") return true;
  }
  return false;
}

// Features this processor has (others are absent).
bool feature_supported(const std::string& f) { return f == "higherOrderFunctions" || f == "namespace-axis"; }

// Whether the dependencies of `n` (a test-set or test-case element) allow running it.
// `spec` is set when the element states a spec dependency.
bool dependencies_allow(const xmlNode* n, std::string& spec) {
  // Each dependency must agree with its satisfied attribute. An unsupported feature with
  // satisfied="false" passes, since absent is what the test wants. A spec dependency is only
  // recorded here; the caller judges it.
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (!is_named(c, "dependency")) continue;
    std::string type = attribute(c, "type"), value = attribute(c, "value");
    bool wanted = attribute(c, "satisfied") != "false";
    if (type == "spec") {
      spec = value;
    } else if (type == "feature") {
      if (feature_supported(value) != wanted) return false;
    } else if (type == "xsd-version") {
      if ((value == "1.1") != wanted) return false;
    } else if (type == "xml-version") {
      if ((value == "1.0" || value == "1.0:4-") != wanted) return false;
    } else if (type == "language" || type == "default-language") {
      if ((value == "en") != wanted) return false;
    } else {
      // unicode-version, calendar, limits, format-integer-sequence, ...: not claimed.
      if (wanted) return false;
    }
  }
  return true;
}

}  // namespace

Catalog read_catalog(const fs::path& suite, const std::vector<std::string>& only) {
  Catalog cat;
  auto catalog = load(suite / "catalog.xml");
  if (!catalog) return cat;
  cat.documents.push_back(catalog);
  std::map<std::string, std::shared_ptr<const Environment>> global;
  xmlNode* root = xmlDocGetRootElement(catalog.get());
  // Shared environments are gathered in a pass of their own, so they are known whatever their
  // place among the test sets.
  for (xmlNode* c = root->children; c; c = c->next)
    if (is_named(c, "environment"))
      global[attribute(c, "name")] = std::make_shared<Environment>(read_environment(c, suite));

  for (xmlNode* ts = root->children; ts; ts = ts->next) {
    if (!is_named(ts, "test-set")) continue;
    std::string set_name = attribute(ts, "name");
    if (!only.empty() && std::find(only.begin(), only.end(), set_name) == only.end()) continue;
    fs::path file = suite / attribute(ts, "file");
    auto doc = fs::exists(file) ? load(file) : nullptr;
    if (!doc) continue;
    // Keeps the tree alive, because each TestCase::result points into it.
    cat.documents.push_back(doc);
    fs::path base = file.parent_path();
    // The part before the first slash: "fn/abs.xml" gives "fn". Without a slash the whole name is
    // kept.
    std::string folder = attribute(ts, "file").substr(0, attribute(ts, "file").find('/'));
    xmlNode* set = xmlDocGetRootElement(doc.get());
    std::string set_spec;
    bool set_ok = dependencies_allow(set, set_spec);
    std::map<std::string, std::shared_ptr<const Environment>> local;
    for (xmlNode* c = set->children; c; c = c->next)
      if (is_named(c, "environment") && !attribute(c, "name").empty())
        local[attribute(c, "name")] = std::make_shared<Environment>(read_environment(c, base));
    for (xmlNode* tc = set->children; tc; tc = tc->next) {
      if (!is_named(tc, "test-case")) continue;
      // Start from the set's spec; a spec dependency on the case replaces it. The judgement comes
      // only after both are read, so a case can override its set.
      std::string spec = set_spec;
      bool ok = set_ok && dependencies_allow(tc, spec);
      // No stated spec means no restriction.
      if (ok && !spec.empty()) ok = spec_applies(spec);
      TestCase t;
      t.name = attribute(tc, "name");
      t.set = set_name;
      t.folder = folder;
      t.base = base;
      for (xmlNode* c = tc->children; c; c = c->next) {
        if (is_named(c, "test")) {
          std::string f = attribute(c, "file");
          if (f.empty()) {
            t.expression = text_of(c);
          } else {
            std::ifstream in(base / f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            t.expression = ss.str();
          }
        } else if (is_named(c, "result")) {
          t.result = c;
        } else if (is_named(c, "environment")) {
          std::string ref = attribute(c, "ref");
          // Without a ref the element is itself the environment, with files relative to the test
          // set. A ref found in neither map rules the case out.
          if (ref.empty()) {
            t.environment = std::make_shared<Environment>(read_environment(c, base));
          } else if (local.count(ref)) {
            t.environment = local[ref];
          } else if (global.count(ref)) {
            t.environment = global[ref];
          } else {
            ok = false;
          }
        } else if (is_named(c, "module")) {
          ok = false;
        }
      }
      // Schema-validated sources need schema awareness; other unsupported
      // environment parts stay in the run and fail there.
      if (t.environment && t.environment->needs_schema) ok = false;
      // check reads through the result pointer, so a case without one must not reach the run.
      if (!t.result) ok = false;
      if (!ok) {
        ++cat.skipped;
        continue;
      }
      cat.cases.push_back(std::move(t));
    }
  }
  return cat;
}

}  // namespace qt3
