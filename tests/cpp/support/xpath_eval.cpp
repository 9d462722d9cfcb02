/*
 * Evaluates an XPath expression with the parsed document as context item and flattens the outcome,
 * errors included, into one string that a test can compare.
 */
#include "support/xpath_eval.hpp"

#include <chrono>

#include "xml/libxml.hpp"
#include "xml/xpath/xpath.hpp"

namespace korvane::testing {

namespace xp = korvane_xml::xpath;

std::string eval_xpath(const std::string& xml, const std::string& expr, const EvalLimits& limits) {
  auto doc = korvane_xml::libxml::parse_document(xml);
  if (!doc) return "bad fixture";
  auto q = xp::compile(expr, xp::StaticContext{});
  if (!q) return "error " + q.error().code;
  xp::DocumentPool pool;
  xp::EvalOptions opt;
  opt.context = xp::Item(reinterpret_cast<xmlNode*>(doc->get()));
  opt.documents = &pool;
  opt.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  // A zero limit keeps the evaluator's own default.
  if (limits.max_steps) opt.max_steps = limits.max_steps;
  if (limits.max_bytes) opt.max_bytes = limits.max_bytes;
  auto r = q->evaluate(opt);
  if (!r) return "error " + r.error().code;
  std::string out;
  // The separator depends on `out` being non-empty, so leading empty items leave no space.
  for (const auto& item : *r) out += (out.empty() ? "" : " ") + xp::string_value(item).value_or("<fn>");
  return out;
}

}  // namespace korvane::testing
