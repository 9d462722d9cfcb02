#include "spec/fix.hpp"

#include <unordered_map>

#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/node_hash.hpp"

namespace korvane_spec::fix {

namespace {

using artifact::ArtifactMapping;

constexpr std::string_view kMappingEnd = "</art:mapping>";
constexpr std::string_view kArtifactStart = "<art:artifact";
constexpr std::string_view kArtifactEnd = "</art:artifact>";
constexpr std::string_view kRangeStart = "<art:range";

// A half-open byte range of the text.
struct Span {
  std::size_t begin;
  std::size_t end;
};

std::optional<std::size_t> find_in(std::string_view text, std::string_view needle, Span span) {
  if (span.end < span.begin + needle.size()) return std::nullopt;
  const std::size_t at = text.substr(0, span.end).find(needle, span.begin);
  return at == std::string_view::npos ? std::nullopt : std::optional(at);
}

std::optional<Span> mapping_block(std::string_view text, std::string_view mapping_id) {
  const std::string id_pattern = "id=\"" + std::string(mapping_id) + "\"";
  const std::size_t begin = text.find(id_pattern);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(kMappingEnd, begin);
  if (close == std::string_view::npos) return std::nullopt;
  return Span{begin, close + kMappingEnd.size()};
}

bool ends_tag_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

// The `index`-th `art:artifact` element inside `block`.
std::optional<Span> artifact_element(std::string_view text, Span block, std::size_t index) {
  std::size_t from = block.begin;
  std::optional<std::size_t> start;
  for (std::size_t seen = 0; seen <= index;) {
    start = find_in(text, kArtifactStart, {from, block.end});
    if (!start) return std::nullopt;
    from = *start + kArtifactStart.size();
    if (from < block.end && ends_tag_name(text[from])) ++seen;
  }
  const auto tag_end = find_in(text, ">", {*start, block.end});
  if (!tag_end) return std::nullopt;
  if (text[*tag_end - 1] == '/') return Span{*start, *tag_end + 1};
  const auto close = find_in(text, kArtifactEnd, {*tag_end, block.end});
  if (!close) return std::nullopt;
  return Span{*start, *close + kArtifactEnd.size()};
}

std::string attribute_pattern(std::string_view attribute, std::string_view value) {
  return " " + std::string(attribute) + "=\"" + std::string(value) + "\"";
}

// The range element around the first `start-line="{line}"` of the block.
std::optional<Span> range_element(std::string_view text, Span block, std::uint64_t start_line) {
  const auto at = find_in(text, "start-line=\"" + std::to_string(start_line) + "\"", block);
  if (!at) return std::nullopt;
  std::size_t begin = *at;
  const std::size_t opener = text.substr(0, *at).rfind(kRangeStart);
  if (opener != std::string_view::npos && opener >= block.begin) begin = opener;
  const auto close = find_in(text, "/>", {*at, block.end});
  return Span{begin, close ? *close + 2 : block.end};
}

std::string replace_in(std::string_view text, Span block, std::string_view attribute, std::string_view old_hash,
                       std::string_view new_hash, std::optional<std::uint64_t> start_line,
                       std::optional<std::uint64_t> end_line) {
  const std::string old_pattern = attribute_pattern(attribute, old_hash);
  const std::string new_pattern = attribute_pattern(attribute, new_hash);
  const bool by_range = start_line && end_line;
  std::optional<Span> area = by_range ? range_element(text, block, *start_line) : block;
  if (!area) return std::string(text);
  std::string out(text.substr(0, area->begin));
  std::size_t pos = area->begin;
  bool replaced = false;
  while (auto at = find_in(text, old_pattern, {pos, area->end})) {
    out.append(text.substr(pos, *at - pos));
    out += new_pattern;
    pos = *at + old_pattern.size();
    replaced = true;
    if (!by_range) break;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

std::string apply(std::string_view text, std::string_view attribute, const RangeChange& change) {
  auto block = mapping_block(text, change.mapping_id);
  if (!block) return std::string(text);
  if (change.artifact_index) {
    if (auto narrowed = artifact_element(text, *block, *change.artifact_index)) block = narrowed;
  }
  return replace_in(text, *block, attribute, change.old_hash, change.new_hash, change.start_line, change.end_line);
}

// Changes planned for one spec file; each points at its entry of the results.
struct FileChanges {
  path::Path file;
  std::vector<std::pair<std::size_t, RangeChange>> changes;
};

struct Plan {
  std::vector<FixResult> results;
  std::vector<FileChanges> files;  // in order of first change
  std::unordered_map<std::string, std::size_t> file_slot;

  void add(const path::Path& file, RangeChange change) {
    const auto [it, inserted] = file_slot.try_emplace(file.native(), files.size());
    if (inserted) files.push_back({file, {}});
    results.push_back({change.mapping_id, change.old_hash, change.new_hash});
    files[it->second].changes.emplace_back(results.size() - 1, std::move(change));
  }
};

// Applies the plan file by file and reports the replacements made.
Result<FixReport> write_plan(Plan plan, std::string_view attribute, std::string spec_name, std::uint64_t mappings) {
  std::vector<bool> made(plan.results.size(), false);
  for (const FileChanges& file : plan.files) {
    const auto original = document::read_text(file.file);
    if (!original) return std::unexpected(original.error());
    std::string text = *original;
    for (const auto& [result, change] : file.changes) {
      std::string next = apply(text, attribute, change);
      if (next == text) {
        document::warn(std::string(attribute) + " of mapping \"" + change.mapping_id + "\" in " +
                       path::display(file.file) + " not replaced: \"" + change.old_hash + "\" not found");
        continue;
      }
      made[result] = true;
      text = std::move(next);
    }
    if (text == *original) continue;
    if (auto written = document::replace_file(file.file, text); !written) return std::unexpected(written.error());
  }
  FixReport report{std::move(spec_name), mappings, 0, {}};
  for (std::size_t i = 0; i < plan.results.size(); ++i) {
    if (made[i]) report.results.push_back(std::move(plan.results[i]));
  }
  report.fixed_count = report.results.size();
  return report;
}

}  // namespace

std::string replace_hash_in_mapping(std::string_view text, std::string_view mapping_id, std::string_view attribute,
                                    std::string_view old_hash, std::string_view new_hash,
                                    std::optional<std::uint64_t> start_line, std::optional<std::uint64_t> end_line) {
  const auto block = mapping_block(text, mapping_id);
  if (!block) return std::string(text);
  return replace_in(text, *block, attribute, old_hash, new_hash, start_line, end_line);
}

Result<FixReport> fix_node_hashes(const path::Path& path) {
  const auto files = discovery::all_spec_files(path);
  if (!files) return std::unexpected(files.error());
  const auto combined = assembly::assemble_combined(*files);
  if (!combined) return std::unexpected(combined.error());
  const auto mappings = artifact::collect_artifact_mappings(*files);
  if (!mappings) return std::unexpected(mappings.error());
  const NodeIndex index(combined->root);
  Plan plan;
  for (const ArtifactMapping& m : *mappings) {
    if (!m.node_hash) continue;
    const auto current = current_node_hash(index, m);
    if (!current || *current == *m.node_hash) continue;
    plan.add(m.source_file, {.mapping_id = m.id, .old_hash = *m.node_hash, .new_hash = *current});
  }
  return write_plan(std::move(plan), "node-hash", discovery::spec_name(path), mappings->size());
}

Result<FixReport> fix_artifact_hashes(const path::Path& path) {
  const auto files = discovery::all_spec_files(path);
  if (!files) return std::unexpected(files.error());
  const auto repo_root = artifact::find_repo_root(path);
  const auto mappings = artifact::collect_artifact_mappings(*files);
  if (!mappings) return std::unexpected(mappings.error());
  Plan plan;
  for (const ArtifactMapping& m : *mappings) {
    for (const artifact::ArtifactRange& r : m.ranges) {
      const path::Path file = artifact::resolve_artifact_path(r.artifact_path, path, repo_root);
      if (!path::exists(file)) continue;
      const auto hash = artifact::range_hash(file, r);
      if (!hash) return std::unexpected(hash.error());
      std::string current = hash->to_prefixed();
      const std::string old = r.hash.value_or(std::string());
      if (current == old) continue;
      plan.add(m.source_file, {.start_line = r.start_line,
                               .end_line = r.end_line,
                               .mapping_id = m.id,
                               .old_hash = old,
                               .new_hash = std::move(current),
                               .artifact_index = m.artifact_paths.size() > 1 ? std::optional(r.artifact_index)
                                                                             : std::nullopt});
    }
  }
  return write_plan(std::move(plan), "hash", discovery::spec_name(path), mappings->size());
}

}  // namespace korvane_spec::fix
