// Documents of particular shapes stored and read back through queries (and one
// export): mixed content, nesting, split text, namespaces, attributes, order,
// repeated siblings and white space at the ends of texts.
#include <fmt/format.h>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/query/tests/steps.hpp"

namespace korvane_repo::query::tests {

namespace {

// Serves both as the input and as the expected canonical form, so the two cannot drift apart.
constexpr std::string_view kOrderedChildren = "<root><first/><second/><third/></root>";
// Three identical siblings, which share one hash, and texts with white space
// at both ends and inside.
constexpr std::string_view kSiblingsAndSpaces = "<root><b/><b/><p>  both  ends  </p><p>\n\tline\n</p><b/></root>";
// The default namespace puts root and both entries in urn:example without any prefix, so a query
// has to bring a prefix of its own.
constexpr std::string_view kExampleEntries =
    R"(<root xmlns="urn:example"><entry id="1">hello</entry><entry id="2">world</entry></root>)";

// A failed import ends the calling test through unwrap, so callers always get a usable hash.
awaitable<ContentHash> import_doc(const TestStore& store, std::string_view xml) {
  co_return unwrap(co_await import::import_xml(*store.objects, std::string(xml)));
}

// Expected text lists of one or two items; comparing whole lists checks count, order and content
// at once.
std::vector<std::string> list(std::string a) { return {std::move(a)}; }
std::vector<std::string> list(std::string a, std::string b) { return {std::move(a), std::move(b)}; }

// The offset of `needle` in `fragment`; fails with `missing` when absent.
std::size_t position_of(const std::string& fragment, std::string_view needle, std::string missing) {
  // Gives the first occurrence only, so a needle should not also appear inside an earlier name.
  const auto at = fragment.find(needle);
  if (at == std::string::npos) fail(std::move(missing));
  return at;
}

// The one fragment of an Xml result; another count fails the equality check.
std::string only_fragment(const QueryResult& result) {
  // The size check throws on a mismatch, so the first element is not touched when the list is
  // empty.
  auto fragments = fragments_of(result);
  check_eq<std::size_t>(fragments.size(), 1);
  return std::move(fragments[0]);
}

}  // namespace

// The comment and the processing instruction come before item as siblings, so the query has to
// pass over them and still count 1.
awaitable<void> QueryTester::test_query_mixed_content_skips_non_elements() const {
  const ContentHash document = co_await import_doc(store, "<root><!-- comment --><?pi data?><item>text</item></root>");
  const auto result = co_await query_document(store, document, "//item", QueryMode::Count, {});
  check_eq<std::uint64_t>(count_of(result), 1, texts::kMixedContent);
}

// The leaf lies five levels below a, which // has to reach without the steps between being named.
awaitable<void> QueryTester::test_query_deep_nesting() const {
  const ContentHash document = co_await import_doc(store, "<a><b><c><d><e><leaf>found</leaf></e></d></c></b></a>");
  const auto texts = texts_of(co_await query_document(store, document, "//leaf", QueryMode::Text, {}));
  check_eq<std::size_t>(texts.size(), 1);
  check_eq<std::string>(texts[0], "found");
}

// One matching node gives one string, whatever its number of text pieces: "Hello ", then "world"
// from inside b, then "!" join in document order to "Hello world!".
awaitable<void> QueryTester::test_query_text_concatenation() const {
  const ContentHash document = co_await import_doc(store, "<root><p>Hello <b>world</b>!</p></root>");
  const auto texts = texts_of(co_await query_document(store, document, "//p", QueryMode::Text, {}));
  check_eq<std::size_t>(texts.size(), 1);
  check_eq<std::string>(texts[0], "Hello world!");
}

// Three queries read the same stored document: the count is 2, the texts come in document order,
// and the predicate on id leaves only "two".
awaitable<void> QueryTester::test_query_roundtrip_fidelity() const {
  const NamespaceBindings ns = binding("ns", "urn:test");
  const ContentHash document = co_await import_doc(
      store, R"(<root xmlns:ns="urn:test"><ns:a id="1">one</ns:a><ns:a id="2">two</ns:a></root>)");
  check_eq<std::uint64_t>(count_of(co_await query_document(store, document, "//ns:a", QueryMode::Count, ns)), 2);
  const auto both = texts_of(co_await query_document(store, document, "//ns:a", QueryMode::Text, ns));
  check_eq(both, list("one", "two"), texts::kTextOrder);
  const auto second = texts_of(co_await query_document(store, document, R"(//ns:a[@id="2"])", QueryMode::Text, ns));
  check_eq(second, list("two"));
}

// The prefix is declared on root, outside the selected item, so the fragment has to carry a
// declaration of its own to stand alone.
awaitable<void> QueryTester::test_query_xml_preserves_namespace() const {
  const ContentHash document = co_await import_test_doc();
  const auto fragment =
      only_fragment(co_await query_document(store, document, R"(//app:item[@id="1"])", QueryMode::Xml,
                                            test_namespaces()));
  // Checked before the canonical comparison so that a lost namespace is reported by its own
  // message, with the fragment in it.
  check_that(fragment.find("urn:test:app") != std::string::npos,
             fmt::format(fmt::runtime(texts::kNamespaceUri), fragment));
  check_canonical(fragment, kFirstItem, texts::kCanonicalFragment);
}

awaitable<void> QueryTester::test_query_xml_preserves_attributes() const {
  const ContentHash document = co_await import_doc(store, R"(<root><item a="1" b="2" c="3">text</item></root>)");
  const auto fragment = only_fragment(co_await query_document(store, document, R"(//item[@a="1"])", QueryMode::Xml, {}));
  // Looking for the name with its equals sign keeps a letter in a tag or text, such as the e in
  // item, from counting as an attribute.
  for (const std::string_view name : {"a", "b", "c"}) {
    check_that(fragment.find(fmt::format("{}=", name)) != std::string::npos,
               fmt::format(fmt::runtime(texts::kAttributeMissing), name, fragment));
  }
  // Canonical form sorts attributes, so their order in the fragment does not matter, but a changed
  // value or an extra attribute does.
  check_canonical(fragment, R"(<item a="1" b="2" c="3">text</item>)", texts::kCanonicalFragment);
}

awaitable<void> QueryTester::test_query_child_order_preserved() const {
  const ContentHash document = co_await import_doc(store, kOrderedChildren);
  const auto fragments = fragments_of(co_await query_document(store, document, "//root", QueryMode::Xml, {}));
  // Guards the index below; a failed check throws before fragments[0] is read.
  check(!fragments.empty(), "!fragments.empty()");
  const std::string& fragment = fragments[0];
  const auto missing = [](std::string_view name) { return fmt::format(fmt::runtime(texts::kChildMissing), name); };
  const auto first = position_of(fragment, "first", missing("first"));
  const auto second = position_of(fragment, "second", missing("second"));
  const auto third = position_of(fragment, "third", missing("third"));
  // In the imported text the names start at offsets 7, 15 and 24. Only their order is compared, so
  // other spellings of the tags do not matter here.
  check_that(first < second && second < third, fmt::format(fmt::runtime(texts::kChildrenOutOfOrder), fragment));
  // Canonical form writes an empty element as a start and end tag, so <first/> and <first></first>
  // compare equal.
  check_canonical(fragment, kOrderedChildren, texts::kCanonicalFragment);
}

awaitable<void> QueryTester::test_export_vs_query_xml_equivalence() const {
  const ContentHash document = co_await import_doc(store, kExampleEntries);
  const std::string exported = unwrap(co_await export_::export_xml(*store.objects, document));
  // The prefix ex appears nowhere in the document; names match by URI, so any prefix bound to
  // urn:example would do.
  const NamespaceBindings ex = binding("ex", "urn:example");
  const auto first = texts_of(co_await query_document(store, document, R"(//ex:entry[@id="1"])", QueryMode::Text, ex));
  check_eq(first, list("hello"), texts::kTextViaQuery);
  for (const std::string_view word : {"hello", "world"}) {
    check_that(exported.find(word) != std::string::npos, fmt::format(fmt::runtime(texts::kExportMissing), word));
  }
  check_eq<std::uint64_t>(count_of(co_await query_document(store, document, "//ex:entry", QueryMode::Count, ex)), 2);
  // The queries sample parts of the document, while this compares the whole export with what was
  // imported.
  check_canonical(exported, kExampleEntries, texts::kCanonicalExport);
}

// The b elements are equal in content and share one hash, so counting distinct hashes would give 1
// where 3 positions exist.
awaitable<void> QueryTester::test_query_repeated_siblings_and_spaces() const {
  const ContentHash document = co_await import_doc(store, kSiblingsAndSpaces);
  check_eq<std::uint64_t>(count_of(co_await query_document(store, document, "//b", QueryMode::Count, {})), 3,
                          texts::kRepeatedSiblings);
  // Selected nodes lose white space at both ends only: "  both  ends  " becomes "both  ends", with
  // the double space inside kept.
  const auto nodes = texts_of(co_await query_document(store, document, "//p", QueryMode::Text, {}));
  check_eq(nodes, list("both  ends", "line"), texts::kNodeTextTrimmed);
  // string() is applied to each p in turn and yields strings rather than nodes, which come back
  // untrimmed, line breaks and tab included.
  const auto strings = texts_of(co_await query_document(store, document, "//p/string()", QueryMode::Text, {}));
  check_eq(strings, list("  both  ends  ", "\n\tline\n"), texts::kStringTextKept);
}

}  // namespace korvane_repo::query::tests
