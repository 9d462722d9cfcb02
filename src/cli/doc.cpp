// The doc command: combined document plus report, through the stylesheets, to one page.
#include "cli/doc.hpp"

#include <fmt/format.h>

#include <array>
#include <iostream>
#include <utility>

#include "cli/files.hpp"
#include "cli/handlers.hpp"
#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/discovery.hpp"
#include "spec/error.hpp"
#include "spec/path.hpp"
#include "spec/text.hpp"
#include "xml/xslt.hpp"

namespace korvane::doc {

namespace {

namespace path = korvane_spec::path;
using cli::Error;
using cli::Result;

// Keys are written without the dot. The size must match the number of pairs, since a larger one
// would silently add empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kLanguages{{
    {"rs", "rust"}, {"ts", "typescript"}, {"js", "javascript"}, {"py", "python"}, {"sh", "bash"},
    {"md", "markdown"}, {"tsx", "typescript"}, {"jsx", "javascript"}, {"xml", "xml"}, {"xsd", "xml"},
    {"yml", "yaml"}, {"css", "css"}, {"toml", "toml"}, {"xslt", "xml"}, {"bash", "bash"},
    {"yaml", "yaml"}, {"json", "json"}, {"html", "html"}, {"sql", "sql"},
}};

std::string no_spec_files(const Path& spec) { return fmt::format("no spec files found at {}", path::display(spec)); }

// Gathers the files of each index found at `spec`, in the order of the indexes. Finding no index
// and finding only indexes that list nothing give the same message, so a successful result is
// never empty. The first index that fails ends the search, and files gathered before it are
// dropped.
Result<std::vector<Path>> spec_files(const Path& spec) {
  const auto indexes = korvane_spec::discovery::find_index_files(spec);
  if (!indexes) return std::unexpected(cli::from(korvane_spec::Error::io(indexes.error())).context("discovery failed"));
  if (indexes->empty()) return std::unexpected(Error(no_spec_files(spec)));
  std::vector<Path> files;
  for (const Path& index : *indexes) {
    auto listed = cli::with_context(korvane_spec::discovery::discover_spec_files(index), "file discovery failed");
    if (!listed) return std::unexpected(std::move(listed.error()));
    files.insert(files.end(), listed->begin(), listed->end());
  }
  if (files.empty()) return std::unexpected(Error(no_spec_files(spec)));
  return files;
}

// Lines a Java runtime prints before anything else when its options come from the
// environment; they tell nothing about a failure.
constexpr std::array<std::string_view, 3> kJvmBanners{"Picked up JAVA_TOOL_OPTIONS:", "Picked up _JAVA_OPTIONS:",
                                                      "NOTE: Picked up JDK_JAVA_OPTIONS:"};

// `line` without a JVM banner: empty when it is one, the lead before it when the
// banner follows a lead ending in a colon (the processor's message starts there).
std::string_view without_banner(std::string_view line) {
  for (const std::string_view banner : kJvmBanners) {
    const std::size_t at = line.find(banner);
    if (at == std::string_view::npos) continue;
    // Text before the banner counts only when it ends in a colon: "Error: Picked up _JAVA_OPTIONS:
    // -Xmx1g" gives "Error:", whose message follows on a later line. Any other lead means the
    // banner words are part of a real message, and the line is kept whole.
    const std::string_view lead = korvane_spec::text::trim(line.substr(0, at));
    if (lead.empty() || lead.ends_with(':')) return lead;
  }
  return line;
}

// The processor's message cut to its first line, joined with the next non-blank
// ones while it ends in a colon, JVM banners skipped: a failing processor may print
// a stack trace of a thousand lines after it.
std::string first_message_line(std::string_view message) {
  namespace text = korvane_spec::text;
  std::vector<std::string_view> lines;
  for (const std::string_view line : text::split_lines(message)) {
    const std::string_view kept = text::trim(without_banner(line));
    // A line that was blank from the start is kept as an empty entry, and the joining loop passes
    // over it.
    if (kept.empty() && !text::trim(line).empty()) continue;  // a banner alone
    lines.push_back(kept);
  }
  if (lines.empty()) return {};
  std::string first(lines.front());
  for (std::size_t i = 1; i < lines.size() && first.ends_with(':'); ++i) {
    if (!lines[i].empty()) first.append(" ").append(lines[i]);
  }
  return first;
}

// The processor's message is shortened before the context is added, so that a stack trace never
// reaches the user's error report.
Result<std::string> render(std::string combined) {
  std::vector<korvane_xml::xslt::Stylesheet> sheets;
  for (const auto& sheet : builtin_stylesheets()) sheets.emplace_back(std::string(sheet.name), std::string(sheet.text));
  auto html = korvane_xml::xslt::transform(combined, sheets);
  if (!html) return std::unexpected(Error(first_message_line(html.error().display())).context("XSLT transformation failed"));
  return std::move(*html);
}

// Without an explicit output the page goes to the current directory, not next to the spec:
// `docs/core` gives `core.html`. A path with no file name gives `spec.html`.
Path output_path(const cli::Command::Doc& args) {
  if (args.output) return *args.output;
  const auto name = path::file_name(args.path);
  return Path(fmt::format("{}.html", name ? path::display(Path(*name)) : "spec"));
}

}  // namespace

// Searches plain text without parsing it, so entities in the value come back undecoded. The whole
// text is searched for the double-quoted form before the single-quoted one: with id='x1' the first
// pass finds nothing and the second returns x1. A value whose closing quote is missing ends the
// search with `nullopt`.
std::optional<std::string> extract_xml_attr(std::string_view text, std::string_view name) {
  for (const char quote : {'"', '\''}) {
    const std::string start = std::string(name) + "=" + quote;
    const std::size_t at = text.find(start);
    if (at == std::string_view::npos) continue;
    const std::size_t value = at + start.size();
    const std::size_t close = text.find(quote, value);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(value, close - value));
  }
  return std::nullopt;
}

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// a<b&c becomes a&lt;b&amp;c. Apostrophes stay as they are, so the result fits element text and
// double-quoted attributes but not single-quoted ones.
std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// XML 1.0 forbids these characters even as character references, so escaping can't carry them;
// each becomes U+FFFD. Tab, line feed and carriage return are allowed and stay.
std::string xml_safe(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // without this cast, so UTF-8 text would be replaced byte by byte.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      safe += kReplacement;
    } else if (c == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      safe += kReplacement;  // U+FFFE, U+FFFF
      // With the loop's own step this moves past all three bytes, so the character yields one
      // replacement.
      i += 2;
    } else {
      safe += text[i];
    }
  }
  return safe;
}

// The comparison is exact. A missing or unlisted extension gives an empty string, not an error.
std::string language_for(const Path& artifact) {
  const auto extension = path::extension(artifact);
  if (!extension) return {};
  for (const auto& [ext, language] : kLanguages) {
    if (*extension == ext) return std::string(language);
  }
  return {};
}

// The output file is touched only after rendering and any inlining have succeeded, so a failure in
// those steps leaves an existing page as it was.
cli::Outcome cmd_doc(const cli::Command::Doc& args, cli::Console& console) {
  auto files = spec_files(args.path);
  if (!files) return std::unexpected(std::move(files.error()));
  auto combined = cli::with_context(korvane_spec::assembly::assemble_combined_string(*files), "assembly failed");
  if (!combined) return std::unexpected(std::move(combined.error()));
  const auto root = korvane_spec::artifact::find_repo_root(args.path);
  const std::string report = build_doc_report(args.path, *files, root);
  // The last "</" starts the root's closing tag, so the report becomes the root's last child: in
  // <a><b/></a> it goes in at offset 7. This has to happen before rendering, because the
  // stylesheets see only this one document.
  if (const std::size_t end = combined->rfind("</"); end != std::string::npos) combined->insert(end, report);

  auto html = render(std::move(*combined));
  if (!html) return std::unexpected(std::move(html.error()));
  // Inlining works on the finished HTML, and it is given the error stream, which leaves standard
  // output to the path printed at the end.
  if (args.self_contained) {
    auto inlined = inline_all(*html, fetch, console.err);
    if (!inlined) return std::unexpected(std::move(inlined.error()));
    *html = std::move(*inlined);
  }
  const Path output = output_path(args);
  if (auto written = cli::files::write(output, *html); !written) {
    return std::unexpected(
        Error(written.error().message()).context(fmt::format("failed to write {}", path::display(output))));
  }
  console.out << path::display(output) << "\n";
  return cli::ExitStatus::Success;
}

}  // namespace korvane::doc
