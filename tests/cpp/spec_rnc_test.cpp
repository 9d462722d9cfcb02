/*
 * Exports a directory of XSD files as an RNC schema model and checks what is added to the plain
 * conversion: descriptions on layers, patterns and elements. The tests read the fixture directory
 * directly or copy chosen schema files into a fresh tree, which leaves out the files whose effect
 * is not wanted. Filtering and the failure for a missing directory are covered last.
 */
#include "spec/rnc.hpp"

#include <gtest/gtest.h>

#include "support/spec_tree.hpp"
#include "xml/rnc/convert.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace rnc = korvane_spec::rnc;
using korvane_test::SpecTree;
using korvane_xml::rnc::model::RncLayer;
using korvane_xml::rnc::model::RncSchema;

const std::filesystem::path kFixture = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/spec/rnc";

// Returns a reference into the schema, which must outlive it. A missing layer throws, failing the
// test with its name.
const RncLayer& layer(const RncSchema& s, std::string_view name) {
  for (const auto& l : s.layers)
    if (l.name == name) return l;
  throw std::runtime_error("no layer " + std::string(name));
}

// An empty result means the element exists without a comment; an unknown element throws instead.
std::optional<std::string> element_comment(const RncLayer& l, std::string_view name) {
  for (const auto& e : l.elements)
    if (e.name == name) return e.comment;
  throw std::runtime_error("no element " + std::string(name));
}

TEST(ExportRnc, AttachesDescriptionsFromTheSchemaFiles) {
  const RncSchema s = rnc::export_rnc(kFixture).value();
  // The later file of a prefix replaces the layer text for both layers.
  EXPECT_EQ(layer(s, "plan").description, "Replaced layer text.");
  // The text is the same as for plan, since both layers share the prefix.
  EXPECT_EQ(layer(s, "plan2").description, "Replaced layer text.");
  EXPECT_EQ(layer(s, "spec").description, std::nullopt);
  const RncLayer& plan = layer(s, "plan");
  ASSERT_EQ(plan.patterns.size(), 1u);
  // Blank, mixed and element-holding descriptions are passed over; CDATA counts.
  EXPECT_EQ(plan.patterns[0].comment, "One step.");
  EXPECT_EQ(element_comment(plan, "plan"), "A plan.");  // copied from its type
  // A description of its own wins over the one from its type.
  EXPECT_EQ(element_comment(plan, "goal"), "A goal, described itself.");
  EXPECT_EQ(element_comment(plan, "later"), "One step.");
  EXPECT_EQ(element_comment(plan, "early"), std::nullopt);  // its type is described after it
  EXPECT_EQ(element_comment(layer(s, "plan2"), "extra"), "A plan, redefined.");
}

TEST(ExportRnc, LayerTextIsTrimmedAndCollapsed) {
  SpecTree t;
  // Just these two files are copied, so no later file replaces the layer text and the one from
  // plan.xsd is seen.
  std::filesystem::copy(kFixture / "llm.xsd", t / "llm.xsd");
  std::filesystem::copy(kFixture / "plan.xsd", t / "plan.xsd");
  EXPECT_EQ(layer(rnc::export_rnc(t.root()).value(), "plan").description, "Plans and their steps.");
}

TEST(ExportRnc, WithoutTheLlmLayerTheConversionIsReturnedAsIs) {
  SpecTree t;
  std::filesystem::copy(kFixture / "plan.xsd", t / "plan.xsd");
  std::filesystem::copy(kFixture / "spec.xsd", t / "spec.xsd");
  // With llm.xsd absent there are no descriptions to attach, so the export must equal the bare
  // conversion.
  EXPECT_EQ(rnc::export_rnc(t.root()).value(), korvane_xml::rnc::convert::xsd_to_rnc(t.root(), {}).value());
}

TEST(ExportRnc, FilteringKeepsListedLayersAndEveryNamespace) {
  const RncSchema all = rnc::export_rnc(kFixture).value();
  // The key "pln" keeps both plan and plan2, so a key need not be a layer name, and the unmatched
  // "nope" is ignored without an error. The result follows the schema's order, not the list's:
  // spec is asked for first and comes last.
  const RncSchema some = rnc::export_rnc_filtered(kFixture, {"spec", "pln", "nope"}).value();
  std::vector<std::string> names;
  for (const auto& l : some.layers) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"plan", "plan2", "spec"}));
  EXPECT_EQ(some.namespaces, all.namespaces);
  EXPECT_EQ(some.header, all.header);
  EXPECT_TRUE(rnc::export_rnc_filtered(kFixture, {"nope"}).value().layers.empty());
  // An empty list keeps no layer; it does not mean "no filter".
  EXPECT_TRUE(rnc::export_rnc_filtered(kFixture, {}).value().layers.empty());
}

TEST(ExportRnc, MissingDirectoryIsAConversionFailure) {
  const auto result = rnc::export_rnc("/nonexistent/schemas");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_spec::ErrorKind::XmlProcessing);
  // The I/O failure is wrapped, so its kind is XML processing and the cause shows only in the
  // text.
  EXPECT_TRUE(result.error().display().starts_with("XML processing error: I/O error: ")) << result.error().display();
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
