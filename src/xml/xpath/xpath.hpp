// The XPath 3.1 engine's entry points: compile an expression once, evaluate
// it over libxml2 trees. Failures come back as XPathError values: the error
// code ("XPST0003") and its message; nothing escapes as an exception.
#pragma once

#include <libxml/tree.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/expected.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/static_context.hpp"
#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

struct Expr;

// Documents that fn:doc, fn:parse-xml and similar create during evaluation;
// they must outlive every node of the result that points into them.
class DocumentPool {
 public:
  DocumentPool() = default;
  DocumentPool(const DocumentPool&) = delete;
  DocumentPool& operator=(const DocumentPool&) = delete;
  ~DocumentPool();
  // Takes ownership; the tree as it stands counts against the thread's memory
  // budget (MemoryBudgetExceeded, the document owned all the same).
  xmlDoc* adopt(xmlDoc* doc);
  // Counts `bytes` more of the pool's trees against the budget until the pool goes.
  void charge(std::size_t bytes);
  // Loaders for fn:doc, fn:unparsed-text and fn:collection (the default
  // collection when `uri` is empty); none by default, so nothing outside the
  // caller's choice is read.
  std::function<xmlDoc*(const std::string& uri)> load_document;
  std::function<std::optional<std::string>(const std::string& uri)> load_text;
  std::function<std::optional<Sequence>(const std::string& uri)> load_collection;

 private:
  std::vector<xmlDoc*> docs_;
  std::size_t charged_ = 0;
};

struct EvalOptions {
  // Context item; none leaves the focus absent.
  std::optional<Item> context;
  // Values of the variables declared in the static context, in order.
  std::vector<Sequence> variables;
  // Evaluation steps before XPDY0130; guards runaway loops.
  std::uint64_t max_steps = 200'000'000;
  // Largest sequence built at once (ranges, repeated concatenation).
  std::size_t max_items = 50'000'000;
  // Bytes the evaluation's sequences and atomic values may hold at once.
  std::size_t max_bytes = std::size_t{1} << 30;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Asked with the deadline; true ends the evaluation (XPDY0130).
  bool (*stop)() = nullptr;
  DocumentPool* documents = nullptr;
};

class Query {
 public:
  // Evaluates; the result may point into the context's tree and the pool.
  korvane_xml::Expected<Sequence, XPathError> evaluate(const EvalOptions& options) const;

 private:
  friend korvane_xml::Expected<Query, XPathError> compile(std::string_view, const StaticContext&);
  std::shared_ptr<const Expr> root_;
  int frame_size_ = 0;
  std::size_t variable_count_ = 0;
  std::shared_ptr<const StaticContext> context_;
};

// Parses and resolves an expression; every static error (syntax, unbound
// prefix, unknown function or variable) is reported here.
korvane_xml::Expected<Query, XPathError> compile(std::string_view text, const StaticContext& context);

// String value of an item: nodes by the data model, atomics cast to
// xs:string; function items have none (FOTY0014).
korvane_xml::Expected<std::string, XPathError> string_value(const Item& item);

}  // namespace korvane_xml::xpath
