// The XPath engine over expression bytes and a small fixed document: a
// sequence or an error message, never a crash or a hang. The evaluation runs
// under tight step and item limits, so runaway expressions end in an error
// quickly; every item then has a text as query output gives it.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "xml/libxml.hpp"
#include "xml/query.hpp"
#include "xml/xpath/xpath.hpp"

namespace {

namespace xpath = korvane_xml::xpath;
using korvane_fuzz::require;

constexpr std::string_view kDocument = R"(<?xml version="1.0"?>
<!--before--><?setup mode="x"?>
<lib xmlns="urn:d" xmlns:a="urn:a" xml:lang="en">
  <book id="b1" year="1999"><title>XML</title><price>10</price></book>
  <book id="b2" year="2005" a:rating="4"><title>XPath &amp; more</title><price>25.5</price></book>
  <a:book id="b3"><title xml:space="preserve"> NS </title><![CDATA[<raw>]]></a:book>
  <empty/><!--note--><?pi target?>
</lib>)";

xmlDoc* document() {
  static const korvane_xml::libxml::DocPtr doc = [] {
    auto parsed = korvane_xml::libxml::parse_document(kDocument);
    require(parsed.has_value(), "the fixed document parses");
    return std::move(*parsed);
  }();
  return doc.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xmlDoc* doc = document();
  auto* document_node = reinterpret_cast<xmlNode*>(doc);
  xpath::StaticContext context;
  context.bind_namespace("a", "urn:a");
  context.bind_namespace("d", "urn:d");
  const auto query = xpath::compile(korvane_fuzz::as_text(data, size), context);
  if (!query) {
    require(!query.error().code.empty() && !query.error().message.empty(),
            "a static error has a code and a message");
    return 0;
  }
  xpath::DocumentPool pool;
  xpath::EvalOptions options;
  options.context = xpath::Item(document_node);
  options.documents = &pool;
  options.max_steps = 200'000;
  options.max_items = 100'000;
  const auto result = query->evaluate(options);
  if (!result) {
    require(!result.error().code.empty() && !result.error().message.empty(),
            "a dynamic error has a code and a message");
    return 0;
  }
  for (const xpath::Item& item : *result) {
    if (item.is_node()) {
      korvane_xml::query::collect_all_text(doc, item.node());
      continue;
    }
    // A function item has no text: that must come back as an error with a code.
    const auto text = xpath::string_value(item);
    require(text || !text.error().code.empty(), "an item's text or an error with a code");
  }
  return 0;
}
