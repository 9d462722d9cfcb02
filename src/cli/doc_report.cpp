// The documentation report: drift status and source fragments of every mapping.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <variant>

#include "cli/doc.hpp"
#include "cli/files.hpp"
#include "spec/artifact.hpp"
#include "spec/discovery.hpp"
#include "spec/drift.hpp"
#include "spec/path.hpp"
#include "spec/text.hpp"

namespace korvane::doc {

namespace {

namespace path = korvane_spec::path;

constexpr std::string_view kMappingOpen = "<art:mapping";
constexpr std::string_view kMappingClose = "</art:mapping>";
constexpr std::string_view kRangeOpen = "<art:range";
constexpr std::string_view kArtifactOpen = "<art:artifact";

struct ScannedRange {
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
};

// One mapping as scan_file read it from the text. The id and artifact_path of a stored mapping are
// never empty, and ranges holds at least one entry; node may be empty.
struct ScannedMapping {
  std::string id;
  std::string node;
  std::string artifact_path;
  std::vector<ScannedRange> ranges;
  Path spec_file;
  std::vector<std::string> all_artifact_paths;  // of every `<art:artifact`
};

std::string attr_or_empty(std::string_view text, std::string_view name) {
  return extract_xml_attr(text, name).value_or("");
}

// The block from the first `tag` on, or the whole block when it has none.
std::string_view from_tag(std::string_view block, std::string_view tag) {
  const std::size_t at = block.find(tag);
  return at == std::string_view::npos ? block : block.substr(at);
}

std::vector<std::string> scan_artifact_paths(std::string_view block) {
  std::vector<std::string> paths;
  for (std::size_t at = block.find(kArtifactOpen); at != std::string_view::npos; at = block.find(kArtifactOpen, at + 1)) {
    if (auto path = extract_xml_attr(block.substr(at), "path")) paths.push_back(std::move(*path));
  }
  return paths;
}

// Each tag is cut at its "/>", so that a range lacking an attribute does not pick up that of the
// next range. A missing number, or one parse_number does not accept, leaves that bound empty, but
// the range is still added.
std::vector<ScannedRange> scan_ranges(std::string_view block) {
  std::vector<ScannedRange> ranges;
  for (std::size_t at = block.find(kRangeOpen); at != std::string_view::npos; at = block.find(kRangeOpen, at + 1)) {
    const std::size_t end = block.find("/>", at);
    const std::string_view tag = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 2 - at);
    const auto number = [&](std::string_view name) {
      const auto value = extract_xml_attr(tag, name);
      return value ? korvane_spec::artifact::parse_number(*value) : std::nullopt;
    };
    ranges.push_back({number("start-line"), number("end-line")});
  }
  return ranges;
}

// Appends the file's mappings in text order. An unreadable file adds nothing, and a mapping
// without a closing tag ends the scan, keeping those found before it.
void scan_file(const Path& file, std::vector<ScannedMapping>& mappings) {
  const auto text = cli::files::read_utf8(file);
  if (!text) return;
  const std::string_view all = *text;
  for (std::size_t at = all.find(kMappingOpen); at != std::string_view::npos; at = all.find(kMappingOpen, at)) {
    const std::size_t close = all.find(kMappingClose, at);
    if (close == std::string_view::npos) return;
    const std::string_view block = all.substr(at, close + kMappingClose.size() - at);
    // Moved past the block before the checks below, so that their continue statements cannot find
    // the same mapping again.
    at = close + kMappingClose.size();
    ScannedMapping mapping{attr_or_empty(block, "id"),  attr_or_empty(from_tag(block, "<art:spec-ref"), "node"),
                           attr_or_empty(from_tag(block, kArtifactOpen), "path"), scan_ranges(block), file,
                           scan_artifact_paths(block)};
    // A mapping without ranges stands for the whole file: it gets one range with no bounds, which
    // append_fragment prints from the first line to the last.
    if (mapping.ranges.empty()) {
      if (mapping.artifact_path.empty()) continue;
      mapping.ranges.push_back({});
    }
    if (mapping.id.empty() || mapping.artifact_path.empty()) continue;
    mappings.push_back(std::move(mapping));
  }
}

std::string status_text(const korvane_spec::drift::DriftStatus& status) {
  // Indexed by the alternative the status variant holds, so the order here must follow that of
  // DriftStatus and change along with it.
  constexpr std::array<std::string_view, 4> kTexts{"clean", "spec-drifted", "artifact-drifted", "unavailable"};
  return std::string(kTexts[status.index()]);
}

// Maps mapping ids to status texts. A failed drift check gives an empty map, which the report
// shows as "unknown" instead of failing. When an id occurs twice, the later entry wins.
std::unordered_map<std::string, std::string> drift_statuses(const Path& spec_path, const std::optional<Path>& root) {
  std::unordered_map<std::string, std::string> statuses;
  const auto report = korvane_spec::drift::check_drift(spec_path, root);
  if (!report) return statuses;
  for (const auto& drift : report->mapping_drifts) statuses[drift.mapping_id] = status_text(drift.status);
  return statuses;
}

// Compares whole path components, so /a/bc/f is not inside /a/b although the text begins alike. A
// directory is not inside itself.
bool is_inside(const Path& file, const Path& dir) {
  const auto inner = path::components(file);
  const auto outer = path::components(dir);
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// The directory that holds the spec's top index: the shallowest index file at
// or below the spec path, else the spec path's own directory. Canonical.
std::optional<Path> top_index_directory(const Path& spec_path) {
  const auto spec = path::canonical(spec_path);
  if (!spec) return std::nullopt;
  const Path start = path::is_directory(*spec) ? *spec : path::parent(*spec).value_or(*spec);
  std::optional<Path> top;
  if (const auto indexes = korvane_spec::discovery::find_index_files(*spec)) {
    for (const Path& index : *indexes) {
      const auto dir = path::parent(index);
      // Indexes outside the starting directory are passed over, so the result never lies above or
      // beside the spec.
      if (!dir || !(path::equal(*dir, start) || is_inside(*dir, start))) continue;
      // The strict comparison keeps the first index found among equally shallow ones.
      if (!top || path::components(*dir).size() < path::components(*top).size()) top = dir;
    }
  }
  return top ? top : start;
}

// The project directory, the only one whose files are shown as source: the repository
// root; else the directory holding the spec's korvane/ folder; else the parent of the
// directory holding the spec's top index (the spec in a folder of the project), never
// the current directory. Canonical.
std::optional<Path> project_directory(const Path& spec_path, const std::optional<Path>& root) {
  // A given root is decisive: when it has no canonical form the result is empty, without trying
  // the rules below, and then no source is shown at all.
  if (root) return path::canonical(*root);
  const auto spec = path::canonical(spec_path);
  if (!spec) return std::nullopt;
  // Walks up from the spec path itself, so the nearest enclosing korvane folder counts:
  // /p/korvane/spec/a.xml gives /p.
  for (std::optional<Path> dir = *spec; dir; dir = path::parent(*dir)) {
    const auto name = path::file_name(*dir);
    if (name && *name == "korvane") return path::parent(*dir);
  }
  const auto top = top_index_directory(*spec);
  if (!top) return std::nullopt;
  // With the top index in /p/docs this gives /p; a directory without a parent stands for itself.
  return path::parent(*top).value_or(*top);
}

// Whether `file` lies in `project`, is no hidden file (.env, .netrc, ...) and
// lies below no hidden directory of it (.git, .ssh, .config, ...).
bool may_show(const Path& file, const Path& project) {
  if (!is_inside(file, project)) return false;
  const auto inner = path::components(file);
  // Only the components below the project are tested for a leading dot, so a project that itself
  // lies under a hidden directory still shows its files. For the project /h/.w/p, src/a.cpp in it
  // passes and .git/config does not.
  const auto outer = path::components(project);
  return std::none_of(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end(),
                      [](const path::Component& c) { return c.name.starts_with('.'); });
}

// Where a mapping's artifact file lies (canonical), when it exists.
std::optional<Path> artifact_file(const ScannedMapping& mapping, std::string_view artifact_path,
                                  const std::optional<Path>& root) {
  // Relative paths are resolved with the mapping's own spec file as base, not the working
  // directory. The result is canonical like the project directory, which the component comparison
  // in is_inside relies on.
  const Path base = path::parent(mapping.spec_file).value_or(Path("."));
  return path::canonical(korvane_spec::artifact::resolve_artifact_path(artifact_path, base, root));
}

// A mapping's artifact file when it exists and may be shown.
std::optional<Path> readable_artifact(const ScannedMapping& mapping, const std::optional<Path>& root,
                                      const std::optional<Path>& project) {
  const auto file = artifact_file(mapping, mapping.artifact_path, root);
  if (!file || !project || !may_show(*file, *project)) return std::nullopt;
  return file;
}

// Whether one of the mapping's artifact files exists but may not be shown: its
// drift status would tell something about the file.
bool names_a_refused_file(const ScannedMapping& mapping, const std::optional<Path>& root,
                          const std::optional<Path>& project) {
  // Looks at every artifact path, not just the first one whose source is shown. A file that does
  // not exist is not refused, so its mapping keeps the status of the drift check; without a
  // project directory each existing file is refused.
  return std::ranges::any_of(mapping.all_artifact_paths, [&](const std::string& artifact_path) {
    const auto file = artifact_file(mapping, artifact_path, root);
    return file && (!project || !may_show(*file, *project));
  });
}

void append_fragment(std::string& report, const ScannedMapping& mapping, const ScannedRange& range,
                     const std::vector<std::string_view>& lines, const std::string& language) {
  const std::uint64_t n = lines.size();
  std::uint64_t first = 0;
  std::uint64_t last = n;
  if (range.start_line && range.end_line) {
    first = std::min(std::max<std::uint64_t>(*range.start_line, 1) - 1, n);
    last = std::min(*range.end_line, n);
  }
  // Nothing is written for an empty file, a reversed range or a start beyond the last line.
  if (first >= last) return;
  report += fmt::format("  <doc:fragment mapping=\"{}\" path=\"{}\" language=\"{}\"", xml_escape(mapping.id),
                        xml_escape(mapping.artifact_path), xml_escape(language));
  // The attributes carry the bounds as written in the spec, not the clamped ones.
  if (range.start_line) report += fmt::format(" start=\"{}\"", *range.start_line);
  if (range.end_line) report += fmt::format(" end=\"{}\"", *range.end_line);
  report += ">\n";
  for (std::uint64_t i = first; i < last; ++i)
    report += fmt::format("{:>5} | {}\n", i + 1, xml_escape(xml_safe(lines[i])));
  report += "</doc:fragment>\n";
}

}  // namespace

std::string build_doc_report(const Path& spec_path, const std::vector<Path>& files,
                             const std::optional<Path>& repo_root) {
  std::string report = "<doc:report xmlns:doc=\"urn:korvane:doc\">\n";
  std::vector<ScannedMapping> mappings;
  for (const Path& file : files) scan_file(file, mappings);
  const auto statuses = drift_statuses(spec_path, repo_root);
  const auto project = project_directory(spec_path, repo_root);

  for (const ScannedMapping& mapping : mappings) {
    const auto status = statuses.find(mapping.id);
    // The refusal is tested first, so that it hides a status the drift check did find.
    const std::string_view shown = names_a_refused_file(mapping, repo_root, project) ? std::string_view("unavailable")
                                   : status == statuses.end()                         ? std::string_view("unknown")
                                                                                      : std::string_view(status->second);
    // Written before the file is looked up, so a mapping whose source cannot be shown or read
    // still has its drift entry.
    report += fmt::format("  <doc:drift mapping=\"{}\" node=\"{}\" status=\"{}\"/>\n", xml_escape(mapping.id),
                          xml_escape(mapping.node), shown);
    const auto file = readable_artifact(mapping, repo_root, project);
    if (!file) continue;
    const auto text = cli::files::read_utf8(*file);
    if (!text) continue;
    // The lines are views into text, which must stay alive and unchanged until the fragments are
    // written.
    const auto lines = korvane_spec::text::split_lines(*text);
    const std::string language = language_for(mapping.artifact_path);
    for (const ScannedRange& range : mapping.ranges) append_fragment(report, mapping, range, lines, language);
  }
  return report + "</doc:report>\n";
}

}  // namespace korvane::doc
