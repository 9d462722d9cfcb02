// xsd_to_rnc over a directory of twelve generated layer schemas, against the
// reference of parsing the same files with libxml2 alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xml/libxml.hpp"
#include "xml/rnc/convert.hpp"

namespace {

namespace fs = std::filesystem;

// Order matters: layer_schema treats index 0 as the layer that the others refer to, so "spec" has
// to stay first.
const std::vector<std::string> kLayers = {"spec",     "prose",  "terminology", "organization",
                                          "relation", "decision", "source",    "plan",
                                          "artifact", "llm",    "python",      "revision"};

// A layer schema of the shape the layer files have: enumerations and patterns,
// attribute groups, shared complex types (some used twice, some recursive,
// some extending others), references into the spec layer, top-level elements.
std::string layer_schema(const std::string& layer, std::size_t index) {
  // The prefix is the first three letters plus the index, so "spec" at 0 gives spe0 and "python"
  // at 10 gives pyt10. The text below spells out spe0 literally, so renaming or moving the first
  // layer breaks those references.
  const std::string p = layer.substr(0, 3) + std::to_string(index);
  std::ostringstream x;
  // Layer 0 leaves out the extra spe0 declaration because its own prefix is already spe0, and
  // declaring it twice would make the XML malformed.
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
    << (index == 0 ? "" : " xmlns:spe0=\"urn:korvane:spec\"") << "\n"
    << "           xmlns:" << p << "=\"urn:korvane:" << layer << "\" targetNamespace=\"urn:korvane:" << layer
    << "\" elementFormDefault=\"qualified\">\n";
  for (int s = 0; s < 4; ++s) {
    x << "  <xs:simpleType name=\"Kind" << s << "\"><xs:restriction base=\"xs:string\">";
    for (int v = 0; v < 5; ++v) x << "<xs:enumeration value=\"value-" << s << '-' << v << "\"/>";
    x << "</xs:restriction></xs:simpleType>\n";
  }
  x << "  <xs:simpleType name=\"Ident\"><xs:restriction base=\"xs:string\">"
    << "<xs:pattern value=\"[a-z][a-z0-9-]*\"/></xs:restriction></xs:simpleType>\n";
  // The default value-0-0 has to remain one of the enumerated values of Kind0 written above.
  x << "  <xs:attributeGroup name=\"Common\"><xs:attribute name=\"id\" type=\"" << p
    << ":Ident\" use=\"required\"/><xs:attribute name=\"kind\" type=\"" << p
    << ":Kind0\" default=\"value-0-0\"/><xs:attribute ref=\"xml:lang\"/></xs:attributeGroup>\n";
  constexpr int kTypes = 16;
  for (int t = 0; t < kTypes; ++t) {
    x << "  <xs:complexType name=\"Type" << t << "\"" << (t % 5 == 0 ? " mixed=\"true\"" : "") << ">\n";
    // Types 3, 7, 11 and 15 extend the type just before them. Those bases (2, 6, 10, 14) are never
    // extensions themselves, so derivation is one level deep.
    const bool extends = t % 4 == 3;
    if (extends) x << "    <xs:complexContent><xs:extension base=\"" << p << ":Type" << t - 1 << "\">\n";
    x << "    <xs:sequence>\n"
      << "      <xs:element name=\"title\" type=\"xs:string\"/>\n"
      << "      <xs:element name=\"when\" type=\"xs:dateTime\" minOccurs=\"0\"/>\n";
    // Each type points to the next, forming a chain from Type0 to Type15. The last one has no
    // part, since Type16 does not exist.
    if (t + 1 < kTypes) x << "      <xs:element name=\"part\" type=\"" << p << ":Type" << t + 1 << "\" minOccurs=\"0\"/>\n";
    if (t % 3 == 0) x << "      <xs:element name=\"self\" type=\"" << p << ":Type" << t << "\" maxOccurs=\"unbounded\"/>\n";
    x << "      <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
      << "        <xs:element name=\"note\" type=\"" << p << ":Kind" << t % 4 << "\"/>\n"
      << "        <xs:element ref=\"spe0:section\"/>\n"
      << "      </xs:choice>\n"
      << "      <xs:any minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n"
      << "    </xs:sequence>\n"
      << "    <xs:attributeGroup ref=\"" << p << ":Common\"/>\n"
      << "    <xs:attribute name=\"rank\" type=\"xs:positiveInteger\"/>\n";
    if (extends) x << "    </xs:extension></xs:complexContent>\n";
    x << "  </xs:complexType>\n";
  }
  // Steps of 3 modulo 16 give ten different types: 0, 3, 6, 9, 12, 15, 2, 5, 8, 11.
  for (int e = 0; e < 10; ++e) {
    x << "  <xs:element name=\"item" << e << "\" type=\"" << p << ":Type" << (e * 3) % kTypes << "\"/>\n";
  }
  x << "  <xs:element name=\"" << layer << "\"><xs:complexType><xs:sequence>\n";
  for (int e = 0; e < 10; ++e)
    x << "    <xs:element ref=\"" << p << ":item" << e << "\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n";
  x << "  </xs:sequence><xs:attribute name=\"version\" use=\"required\"/></xs:complexType></xs:element>\n";
  // This is the target of every spe0:section reference, so only the first layer declares it.
  if (index == 0) x << "  <xs:element name=\"section\" type=\"" << p << ":Type1\"/>\n";
  x << "</xs:schema>\n";
  return x.str();
}

class SchemaDir {
 public:
  SchemaDir() {
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "rnc-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
      const std::string text = layer_schema(kLayers[i], i);
      // The temporary stream closes at the end of this statement, so the file is flushed before
      // anything reads it.
      std::ofstream(path_ / (kLayers[i] + ".xsd"), std::ios::binary) << text;
      texts_.push_back(text);
      bytes_ += text.size();
    }
  }
  ~SchemaDir() {
    // With an error code, remove_all reports filesystem failures here instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  const std::vector<std::string>& texts() const { return texts_; }
  std::size_t bytes() const { return bytes_; }

 private:
  fs::path path_;
  std::vector<std::string> texts_;
  std::size_t bytes_ = 0;
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops,
// so generating the files is not measured and both work on the same input.
const SchemaDir& schema_dir() {
  static const SchemaDir dir;
  return dir;
}

void BM_XsdToRnc(benchmark::State& state) {
  const SchemaDir& dir = schema_dir();
  std::size_t output = 0;
  for (auto _ : state) {
    auto schema = korvane_xml::rnc::convert::xsd_to_rnc(dir.path(), {});
    if (!schema) {
      state.SkipWithError(schema.error().display().c_str());
      return;
    }
    // Rendering the schema to text is part of the measured work, and the size from the last pass
    // feeds the counter below.
    output = korvane_xml::rnc::model::display(*schema).size();
    benchmark::DoNotOptimize(output);
  }
  // One iteration covers the whole directory, so throughput is in schema bytes read, not in output
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dir.bytes()));
  state.counters["rnc_bytes"] = static_cast<double>(output);
}

// Reference: read and parse the same files, nothing more.
void BM_ParseSchemasReference(benchmark::State& state) {
  const SchemaDir& dir = schema_dir();
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto doc = korvane_xml::libxml::parse_document(text);
      if (!doc) {
        state.SkipWithError(doc.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dir.bytes()));
}

BENCHMARK(BM_ParseSchemasReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XsdToRnc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
