// The layer namespaces of a spec and the other namespaces the tooling reads.
#pragma once

#include <array>
#include <string_view>

namespace korvane_spec::namespaces {

// One row of the layer table; the views there refer to string literals, which live as long as the
// program.
struct Binding {
  std::string_view prefix;
  std::string_view uri;
};

// XML compares namespace names as exact strings, so a change of case or a trailing slash makes a
// different namespace.
inline constexpr std::string_view kSpec = "urn:korvane:spec";
inline constexpr std::string_view kIndex = "urn:korvane:index";
inline constexpr std::string_view kRevision = "urn:korvane:revision";
inline constexpr std::string_view kRelation = "urn:korvane:relation";
// Mapping lookups pass this URI with a local name and no prefix, so they don't depend on a file
// choosing the prefix `art`.
inline constexpr std::string_view kArtifact = "urn:korvane:artifact";
inline constexpr std::string_view kLlm = "urn:korvane:llm";
inline constexpr std::string_view kCombined = "urn:korvane:combined";
inline constexpr std::string_view kXmi = "http://www.omg.org/spec/XMI/20131001";
inline constexpr std::string_view kUml = "http://www.omg.org/spec/UML/20131001";
// The XML namespaces standard binds the prefix `xml` to this URI without a declaration and allows
// no other prefix for it.
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
// Has no row in kLayers, unlike the constants above.
inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema";

// The layer table in declaration order: the prefixes spec files use and the
// combined document declares.
inline constexpr std::array<Binding, 18> kLayers{{
    {"spec", kSpec},
    {"idx", kIndex},
    {"rev", kRevision},
    {"pr", "urn:korvane:prose"},
    {"trm", "urn:korvane:terminology"},
    {"org", "urn:korvane:organization"},
    {"rel", kRelation},
    {"dec", "urn:korvane:decision"},
    {"src", "urn:korvane:source"},
    {"pln", "urn:korvane:plan"},
    {"art", kArtifact},
    {"llm", kLlm},
    {"py", "urn:korvane:python"},
    {"cmb", kCombined},
    {"xmi", kXmi},
    {"uml", kUml},
    {"xml", kXml},
    {"xsi", kXsi},
}};

}  // namespace korvane_spec::namespaces
