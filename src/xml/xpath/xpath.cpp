/*
 * Compiles XPath text into a reusable Query, evaluates it, and takes the string value of an item.
 * compile parses, optimizes and stores the tree with its frame size and static context; evaluate
 * fills a frame from the caller's variables and walks that tree. Both, like string_value, run
 * inside guarded, so failures thrown deeper down leave as XPathError values. DocumentPool keeps
 * the documents it adopts, and their charge on the memory budget, until it is destroyed.
 */
#include "xml/xpath/xpath.hpp"

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/eval.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/optimize.hpp"
#include "xml/xpath/parser.hpp"

namespace korvane_xml::xpath {

DocumentPool::~DocumentPool() {
  for (xmlDoc* d : docs_) xmlFreeDoc(d);
  memory_budget::give(charged_);
}

xmlDoc* DocumentPool::adopt(xmlDoc* doc) {
  if (!doc) return doc;
  // Stored before it is charged: if charge throws, the destructor still frees the document.
  docs_.push_back(doc);
  charge(tree_bytes(reinterpret_cast<const xmlNode*>(doc)));
  return doc;
}

void DocumentPool::charge(std::size_t bytes) {
  memory_budget::take(bytes);
  // Grows only after take returns, so the destructor gives back just what successful calls took.
  charged_ += bytes;
}

namespace {

// Runs one entry point of the engine: its failure, and any exception that
// escapes it, comes back as an error value.
template <typename F>
auto guarded(F&& body) -> korvane_xml::Expected<decltype(body()), XPathError> {
  try {
    return body();
  } catch (const XPathError& e) {
    return std::unexpected(e);
  } catch (const MemoryBudgetExceeded& e) {
    return std::unexpected(XPathError{"XPDY0130", e.what()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(XPathError{"XPDY0130", "out of memory"});
  } catch (const std::length_error&) {
    return std::unexpected(XPathError{"XPDY0130", "sequence too long"});
  } catch (const std::exception& e) {
    // Must stay below the handlers for bad_alloc and length_error, which derive from
    // std::exception and would otherwise lose their XPDY0130 code.
    return std::unexpected(XPathError{"FOER0000", std::string("internal error: ") + e.what()});
  } catch (...) {
    return std::unexpected(XPathError{"FOER0000", "internal error"});
  }
}

}  // namespace

korvane_xml::Expected<Query, XPathError> compile(std::string_view text, const StaticContext& context) {
  return guarded([&] {
    Parsed parsed = parse(text, context);
    optimize(*parsed.root);
    Query q;
    q.root_ = std::shared_ptr<const Expr>(std::move(parsed.root));
    q.frame_size_ = parsed.frame_size;
    q.variable_count_ = context.variables().size();
    q.context_ = std::make_shared<const StaticContext>(context);
    return q;
  });
}

korvane_xml::Expected<Sequence, XPathError> Query::evaluate(const EvalOptions& options) const {
  return guarded([&] {
    if (options.variables.size() != variable_count_)
      fail("XPDY0002", "expected " + std::to_string(variable_count_) + " variable values, got " +
                           std::to_string(options.variables.size()));
    MemoryBudget budget(options.max_bytes);
    Evaluator ev(options, root_, context_);
    Frame frame(static_cast<std::size_t>(frame_size_));
    // Declared variables fill the first slots in order: two values go to slots 0 and 1.
    for (std::size_t i = 0; i < options.variables.size(); ++i) frame[i] = options.variables[i];
    Focus focus;
    // Points into options, not at a copy; a lone context item is position 1 of 1.
    if (options.context) focus = Focus{&*options.context, 1, 1};
    return ev.eval(*root_, frame, focus);
  });
}

korvane_xml::Expected<std::string, XPathError> string_value(const Item& item) {
  return guarded([&] {
    if (item.is_node()) return node_string_value(item.node());
    if (item.is_atomic()) return to_string(item.atomic());
    fail("FOTY0014", "a function item has no string value");
  });
}

}  // namespace korvane_xml::xpath
