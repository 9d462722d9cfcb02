/*
 * Checks the canonical form of small XML texts by exact comparison: attribute order and quoting,
 * dropped comments, namespace handling per mode, and entities. Further tests cover the error for
 * malformed input and the hash, which must equal the digest of the canonical text.
 */
#include "xml/c14n.hpp"

#include <gtest/gtest.h>

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::c14n::C14nMode;
using korvane_xml::c14n::canonicalize;
using korvane_xml::c14n::canonicalize_and_hash;
using korvane_xml::error::ErrorKind;

namespace {

TEST(Canonicalize, InclusiveSortsAndQuotesAttributes) {
  EXPECT_EQ(canonicalize("<e z='1' a='2'/>", C14nMode::Inclusive).value(), R"(<e a="2" z="1"></e>)");
}

TEST(Canonicalize, DropsDeclarationsAndComments) {
  const auto with = canonicalize("<?xml version='1.0'?><!--c--><a><!--x-->t</a>", C14nMode::Inclusive);
  const auto without = canonicalize("<a>t</a>", C14nMode::Inclusive);
  EXPECT_EQ(with.value(), without.value());
  EXPECT_EQ(with.value(), "<a>t</a>");
}

TEST(Canonicalize, ExclusiveKeepsOnlyVisiblyUsedNamespaces) {
  const char* xml = R"(<r xmlns:a="urn:a" xmlns:b="urn:b"><a:x/></r>)";
  // Only prefix a is used by an element name, so its declaration moves down to that element and b
  // disappears.
  EXPECT_EQ(canonicalize(xml, C14nMode::Exclusive).value(), R"(<r><a:x xmlns:a="urn:a"></a:x></r>)");
  EXPECT_EQ(canonicalize(xml, C14nMode::Inclusive).value(),
            R"(<r xmlns:a="urn:a" xmlns:b="urn:b"><a:x></a:x></r>)");
}

TEST(Canonicalize, MalformedTextFails) {
  const auto result = canonicalize("<a><b></a>", C14nMode::Exclusive);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Canonicalization);
  // Just the prefix is compared, as the parser's own message follows it.
  EXPECT_TRUE(result.error().display().starts_with("C14N error: XML parsing error: ")) << result.error().display();
}

TEST(Canonicalize, ExternalEntitiesAreNotLoaded) {
  const char* xml = R"(<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a>&x;</a>)";
  const auto result = canonicalize(xml, C14nMode::Inclusive);
  // An error passes as well as a result; what counts is that no root: line from the file appears
  // in the output.
  if (result) {
    EXPECT_EQ(result->find("root:"), std::string::npos);
  }
}

TEST(Canonicalize, InternalEntitiesAreExpanded) {
  const char* xml = R"(<!DOCTYPE a [<!ENTITY x "hello">]><a>&x;</a>)";
  EXPECT_EQ(canonicalize(xml, C14nMode::Inclusive).value(), "<a>hello</a>");
}

TEST(Canonicalize, HashIsDigestOfCanonicalText) {
  // Spacing and quotes differ from the canonical text, yet the hash is the same.
  const auto h = canonicalize_and_hash("<a  x='1' ></a>", C14nMode::Exclusive).value();
  EXPECT_EQ(h, korvane_xml::hash::ContentHash::from_canonical(std::string_view(R"(<a x="1"></a>)")));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
