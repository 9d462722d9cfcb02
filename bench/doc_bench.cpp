// `doc` over a generated specification of 1,000 nodes (800 sections, 150 terms,
// 50 decisions) and 2,000 relations, with 100 mappings into a 2,000-line source
// file, split into its steps: assembly, report, XSLT through the built-in
// stylesheets, and inlining of the page's resources (a fetcher serving 600 KB
// of pinned fixture bytes). Reference: the same processor applying an identity
// stylesheet to the same combined document. Needs `saxon` on PATH.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/doc.hpp"
#include "spec/assembly.hpp"
#include "spec/discovery.hpp"
#include "xml/xslt.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTopSections = 100;
// Nested sections per top section. Each top section counts itself as well, so 100 * (1 + 7) gives
// the 800 sections, and 150 terms and 50 decisions bring the nodes to 1,000.
constexpr int kNested = 7;
constexpr int kTerms = 150;
constexpr int kDecisions = 50;
constexpr int kRelations = 2000;
constexpr int kMappings = 100;
constexpr int kSourceLines = 2000;

constexpr const char* kHead =
    R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" xmlns:rel="urn:korvane:relation" )"
    R"(xmlns:trm="urn:korvane:terminology" xmlns:dec="urn:korvane:decision" xmlns:art="urn:korvane:artifact" )"
    R"(spec:index="index.xml">)";

// A linear congruential generator with a fixed start state, so every run draws the same sequence
// and the generated specification stays comparable between runs.
class Lcg {
 public:
  std::uint32_t next(std::uint32_t bound) {
    // The 64-bit unsigned arithmetic wraps by design; that wrap is the generator's modulus of
    // 2^64.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 31 bits, which fit the 32-bit result; the low bits of such a
    // generator repeat with short periods. `bound` must not be 0.
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 7;
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed when the statement ends and later
  // steps can read it.
  std::ofstream(file, std::ios::binary) << text;
}

// A negative `nested` names the top section itself: (3, -1) gives "s3", and (3, 2) gives "s3-2".
std::string section_id(int top, int nested) { return nested < 0 ? fmt::format("s{}", top) : fmt::format("s{}-{}", top, nested); }

// Writes the sources below `root` and returns the ids of all nodes. The ids of sections, terms and
// decisions have to be collected before the relations are written, because both ends of a relation
// are picked from that list.
std::vector<std::string> write_spec(const fs::path& root) {
  std::vector<std::string> ids;
  std::string prose = kHead;
  for (int top = 0; top < kTopSections; ++top) {
    ids.push_back(section_id(top, -1));
    // The modulo keeps the term reference within t0 to t149 even if there were more top sections
    // than terms.
    prose += fmt::format("\n<pr:section id=\"{}\"><pr:title>Section {}</pr:title><pr:shortdesc>What part {} does."
                         "</pr:shortdesc><pr:p>Text of part {} with a <trm:ref term=\"t{}\">term</trm:ref>.</pr:p>",
                         section_id(top, -1), top, top, top, top % kTerms);
    for (int nested = 0; nested < kNested; ++nested) {
      ids.push_back(section_id(top, nested));
      prose += fmt::format("<pr:section id=\"{}\"><pr:title>Detail {}.{}</pr:title><pr:p>One rule of the detail, "
                           "with its limits and its errors.</pr:p></pr:section>",
                           section_id(top, nested), top, nested);
    }
    // Closed only after the nested sections are written, which makes them children of the top
    // section.
    prose += "</pr:section>";
  }
  write(root / "spec" / "prose.xml", prose + "\n</spec:korvane>\n");

  std::string terms = kHead;
  for (int t = 0; t < kTerms; ++t) {
    ids.push_back(fmt::format("t{}", t));
    terms += fmt::format("\n<trm:term id=\"t{}\"><trm:name>word {}</trm:name><trm:definition>What word {} means."
                         "</trm:definition></trm:term>", t, t, t);
  }
  for (int d = 0; d < kDecisions; ++d) {
    ids.push_back(fmt::format("d{}", d));
    // Decision d refers to top section s{d}, so kDecisions must not exceed kTopSections.
    terms += fmt::format("\n<dec:decision id=\"d{}\" status=\"accepted\" ref=\"s{}\"><dec:title>Choice {}</dec:title>"
                         "<dec:rationale>Because.</dec:rationale></dec:decision>", d, d, d);
  }
  Lcg lcg;
  for (int r = 0; r < kRelations; ++r) {
    // The two ends are drawn independently, so a relation can join a node to itself or repeat an
    // earlier pair.
    terms += fmt::format("\n<rel:relation type=\"references\" from=\"{}\" to=\"{}\"/>", ids[lcg.next(ids.size())],
                         ids[lcg.next(ids.size())]);
  }
  write(root / "spec" / "nodes.xml", terms + "\n</spec:korvane>\n");

  std::string mappings = kHead;
  for (int m = 0; m < kMappings; ++m) {
    // Mapping m ties top section s{m} to its own block of 20 lines: m = 0 covers 1 to 20, m = 1
    // covers 21 to 40. The blocks do not overlap, and kMappings must not exceed kTopSections.
    mappings += fmt::format("\n<art:mapping id=\"m{}\"><art:spec-ref node=\"s{}\" node-hash=\"sha256:placeholder\"/>"
                            "<art:artifact path=\"src/code.py\"><art:range start-line=\"{}\" end-line=\"{}\" "
                            "hash=\"sha256:placeholder\"/></art:artifact><art:coverage>full</art:coverage></art:mapping>",
                            m, m, m * 20 + 1, m * 20 + 20);
  }
  write(root / "spec" / "mappings.xml", mappings + "\n</spec:korvane>\n");
  write(root / "spec" / "index.xml",
        R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns="urn:korvane:index" spec:spec="bench">)"
        R"(<file href="prose.xml"/><file href="nodes.xml"/><file href="mappings.xml"/></spec:korvane>)");
  std::string code;
  // Counting starts at 1 so that the number in each function name is its line number, as the
  // mappings count lines.
  for (int line = 1; line <= kSourceLines; ++line) code += fmt::format("def f{}(x):  # line {}\n", line, line);
  write(root / "src" / "code.py", code);
  fs::create_directories(root / ".git");
  return ids;
}

// The input shared by the benchmarks, prepared in a fixed order: write the sources, discover the
// files, assemble them, then insert the report, which needs the file list.
struct Setup {
  fs::path root;
  std::vector<fs::path> files;
  std::string combined;  // with the report inserted
  std::string html;
  Setup() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a temporary path
    // string.
    std::string pattern = (fs::temp_directory_path() / "korvane-doc-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    write_spec(root);
    files = *korvane_spec::discovery::discover_spec_files(root / "spec" / "index.xml");
    combined = *korvane_spec::assembly::assemble_combined_string(files);
    // The last "</" starts the end tag of the root element, so the report becomes the root's last
    // child and the document stays well formed.
    combined.insert(combined.rfind("</"), korvane::doc::build_doc_report(root / "spec", files, root));
  }
  ~Setup() { fs::remove_all(root); }
};

// Built at the first call, outside the timed loops, and then shared. Its destructor removes the
// directory at normal program exit.
Setup& setup() {
  static Setup instance;
  return instance;
}

std::vector<korvane_xml::xslt::Stylesheet> stylesheets() {
  std::vector<korvane_xml::xslt::Stylesheet> sheets;
  for (const auto& sheet : korvane::doc::builtin_stylesheets()) sheets.emplace_back(sheet.name, sheet.text);
  return sheets;
}

// Repeats discovery from the directory in each iteration instead of using the stored file list, so
// the time covers finding the index, listing its files and combining them.
void BM_Assembly(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto indexes = korvane_spec::discovery::find_index_files(s.root / "spec");
    auto files = korvane_spec::discovery::discover_spec_files(indexes->front());
    benchmark::DoNotOptimize(korvane_spec::assembly::assemble_combined_string(*files));
  }
}

void BM_Report(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(korvane::doc::build_doc_report(s.root / "spec", s.files, s.root));
}

void BM_Xslt(benchmark::State& state) {
  Setup& s = setup();
  // Made before the loop, so copying the stylesheet texts is not timed.
  const auto sheets = stylesheets();
  for (auto _ : state) {
    auto html = korvane_xml::xslt::transform(s.combined, sheets);
    if (!html) {
      state.SkipWithError(html.error().display().c_str());
      return;
    }
    // Kept in the shared setup for the counter below and as the input of BM_Inline.
    s.html = std::move(*html);
  }
  state.counters["input_KB"] = static_cast<double>(s.combined.size()) / 1024;
  state.counters["html_KB"] = static_cast<double>(s.html.size()) / 1024;
}

// The stylesheet has no templates, only a mode that copies unmatched nodes, so the whole document
// passes through unchanged. What is left is the processor's cost of reading and writing it.
void BM_XsltIdentityReference(benchmark::State& state) {
  Setup& s = setup();
  const std::vector<korvane_xml::xslt::Stylesheet> identity{{"identity.xslt", R"(<xsl:stylesheet version="3.0"
      xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:mode on-no-match="shallow-copy"/></xsl:stylesheet>)"}};
  for (auto _ : state) {
    auto out = korvane_xml::xslt::transform(s.combined, identity);
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

// The page's resources, served as fixture bytes of about their real sizes.
void BM_Inline(benchmark::State& state) {
  Setup& s = setup();
  // BM_Xslt normally leaves a page here. When a filter selects this benchmark alone, the page is
  // made now, before the timed loop.
  if (s.html.empty()) {
    auto html = korvane_xml::xslt::transform(s.combined, stylesheets());
    if (!html) {
      state.SkipWithError(html.error().display().c_str());
      return;
    }
    s.html = std::move(*html);
  }
  // The built-in table supplies only the URLs. The digests are computed anew from the fixture
  // bodies, since the real ones belong to other bytes.
  korvane::doc::Pins pins;
  std::map<std::string, std::string> bodies;
  const korvane::doc::Pins real = korvane::doc::builtin_pin_table();
  for (const auto& [url, digest] : real) {
    // The first match decides the size: a URL with "/files/" gets 25,000 bytes whatever its
    // ending, another stylesheet 2,000, anything else 60,000.
    std::string body(url.find("/files/") != std::string::npos ? 25'000 : url.ends_with(".css") ? 2'000 : 60'000, 'x');
    if (url.find("@fontsource/") != std::string::npos && url.ends_with(".css")) {
      // A font stylesheet names its font files, as the real one does.
      const std::string package = url.substr(0, url.rfind('/') + 1);
      // The file name without its directory and the four characters of ".css": a URL ending in
      // "pkg/400.css" gives the package part up to "pkg/" and the stem "400", which then selects
      // the fonts containing "-400-normal".
      const std::string stem = url.substr(package.size(), url.size() - package.size() - 4);
      body = "@font-face {";
      for (const auto& [font, _] : real) {
        if (font.starts_with(package + "files/") && font.find("-" + stem + "-normal") != std::string::npos)
          body += " src: url(./" + font.substr(package.size()) + ");";
      }
      body += " }";
    }
    bodies[url] = body;
    // Must follow the replacement of `body` above, so that the digest covers the bytes the fetcher
    // will serve.
    pins[url] = korvane::doc::integrity_of(body);
  }
  // Holds `bodies` by reference and returns a copy for each request, so that copy is part of the
  // measured time. A URL outside the table is an error, not an empty body.
  const korvane::doc::Fetcher fetcher = [&](const std::string& url) -> korvane::cli::Result<std::string> {
    const auto body = bodies.find(url);
    if (body == bodies.end()) return std::unexpected(korvane::cli::Error("not served: " + url));
    return body->second;
  };
  std::ostringstream progress;
  for (auto _ : state) {
    auto inlined = korvane::doc::inline_all(s.html, fetcher, progress, pins);
    if (!inlined) {
      state.SkipWithError(inlined.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(inlined);
  }
}

}  // namespace

BENCHMARK(BM_Assembly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XsltIdentityReference)->Unit(benchmark::kMillisecond)->Iterations(3);
// Registered before BM_Inline, which can then reuse its page. The fixed count of three spares the
// trial runs with which the library would otherwise choose a count.
BENCHMARK(BM_Xslt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Inline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
