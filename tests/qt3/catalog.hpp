// The test catalog: test sets, environments and test cases read from the
// suite's XML files, with the filter that keeps what an XPath 3.1 processor
// without schema awareness can run.
#pragma once

#include <libxml/tree.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qt3 {

struct Source {
  std::string role;  // "." or "$name"
  std::filesystem::path file;
  std::string uri;
};

struct Param {
  std::string name;
  std::string select;
};

struct Resource {
  std::string uri;
  std::filesystem::path file;
  std::string encoding;
};

struct Collection {
  std::string uri;  // "" for the default collection
  std::vector<std::filesystem::path> files;
  std::vector<std::string> queries;
};

// A decimal format: its name in Clark notation ("" for the default) and
// its properties by attribute name.
struct DecimalFormatDecl {
  std::string name;
  std::map<std::string, std::string> properties;
};

struct Environment {
  std::string name;
  std::vector<Source> sources;
  std::vector<Param> params;
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<Resource> resources;
  std::vector<Collection> collections;
  std::optional<std::string> base_uri;
  std::vector<DecimalFormatDecl> decimal_formats;
  bool needs_schema = false;
  bool unsupported = false;  // a context item given by a query
};

struct TestCase {
  std::string name;
  std::string set;       // test-set name
  std::string folder;    // fn, op, prod...
  std::string expression;
  std::shared_ptr<const Environment> environment;  // null: no context
  xmlNode* result = nullptr;  // the <result> element (owned by its test-set document)
  std::filesystem::path base;  // directory of the test-set file
};

struct Catalog {
  std::vector<TestCase> cases;
  std::size_t skipped = 0;  // cases whose dependencies rule them out
  std::vector<std::shared_ptr<xmlDoc>> documents;  // keep result elements alive
};

// Reads the catalog in `suite`, keeping test sets whose names are in `only`
// (all when empty).
Catalog read_catalog(const std::filesystem::path& suite, const std::vector<std::string>& only);

// Text of an element's attribute ("" when absent).
std::string attribute(const xmlNode* n, const char* name);
std::string text_of(const xmlNode* n);
bool is_named(const xmlNode* n, const char* name);

}  // namespace qt3
