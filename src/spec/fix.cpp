#include "spec/fix.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "spec/artifact.hpp"
#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/mapping_sites.hpp"
#include "spec/node_hash.hpp"
#include "spec/namespaces.hpp"
#include "spec/rewrite.hpp"
#include "spec/tree.hpp"
#include "xml/expected.hpp"

namespace korvane_spec::fix {

namespace {

using artifact::ArtifactMapping;
using sites::MappingSite;
using sites::Span;

constexpr std::string_view kNodeHash = "node-hash";
constexpr std::string_view kHash = "hash";

// The lines a range names, as read; absent numbers stay absent.
struct Lines {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  friend bool operator==(const Lines&, const Lines&) = default;
};

// A range of a mapping as the text must show it: a range element with the
// same lines in an artifact element with the same path, the `ordinal`-th of
// the mapping's ranges with these lines and this path.
struct RangeKey {
  std::size_t index;  // among the mapping's ranges as read; also keys Plan::planned
  Lines lines;
  std::string artifact_path;
  std::size_t ordinal;
};

// One planned replacement: a value of the n-th mapping of a file, which is
// also the n-th mapping site of the file's text.
struct Edit {
  std::size_t mapping;           // among the file's mappings, in document order
  std::optional<RangeKey> range;  // none for the node hash
  std::string node;              // for the node hash: the node the mapping names
  std::size_t result = 0;        // its entry in Plan::results
};

// What the parsed file tells about editing its text.
struct FileFacts {
  std::size_t mapping_count = 0;
  std::optional<std::string> refusal;  // why the text must not be edited
};

struct FileChanges {
  path::Path file;
  FileFacts facts;
  std::vector<Edit> edits;
  std::set<std::pair<std::size_t, std::size_t>> planned;  // (mapping, range + 1, or 0 for the node hash)
};

struct Plan {
  std::vector<FixResult> results;
  std::vector<FileChanges> files;  // in order of first change
  std::unordered_map<std::string, std::size_t> file_slot;

  // A value planned twice (a file that two indexes register) is planned once.
  void add(const path::Path& file, const FileFacts& facts, Edit edit, FixResult result) {
    const auto [it, inserted] = file_slot.try_emplace(file.native(), files.size());
    if (inserted) files.push_back({file, facts, {}, {}});
    FileChanges& changes = files[it->second];
    if (!changes.planned.emplace(edit.mapping, edit.range ? edit.range->index + 1 : 0).second) return;
    edit.result = results.size();
    results.push_back(std::move(result));
    changes.edits.push_back(edit);
  }
};

// `text` with each span replaced by its text; the spans don't overlap.
std::string spliced(std::string_view text, std::vector<std::pair<Span, std::string_view>> replacements) {
  std::ranges::sort(replacements, {}, [](const auto& r) { return r.first.begin; });
  std::string out;
  out.reserve(text.size() + 64 * replacements.size());
  std::size_t pos = 0;
  for (const auto& [span, value] : replacements) {
    out.append(text.substr(pos, span.begin - pos));
    out.append(value);
    pos = span.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::uint64_t> number_at(std::string_view text, const std::optional<Span>& span) {
  const auto value = sites::value_at(text, span);
  return value ? artifact::parse_number(*value) : std::nullopt;
}

// Whether an `art:mapping` with the id `mapping_id` is `node` or lies inside it.
bool holds_mapping(xmlNode* node, const std::string& mapping_id) {
  bool found = false;
  tree::walk(node, [&](xmlNode* n) {
    found = found || (tree::is_element(n, namespaces::kArtifact, "mapping") && tree::attribute(n, "id") == mapping_id);
  });
  return found;
}

std::string describe(const Lines& lines) {
  const auto part = [](std::string_view name, const std::optional<std::uint64_t>& n) {
    return n ? std::string(name) + " " + std::to_string(*n) : "no " + std::string(name);
  };
  return part("start-line", lines.start) + " and " + part("end-line", lines.end);
}

// The range element of `site` that `key` names: matched by its lines and its
// artifact, never by position alone, since the parser may see ranges (through
// entities) that the text does not show.
korvane_xml::Expected<const sites::RangeSite*, std::string> written_range(std::string_view text, const MappingSite& site,
                                                                  const RangeKey& key) {
  std::size_t seen = 0;
  for (const sites::RangeSite& range : site.ranges) {
    if (Lines{number_at(text, range.start_line), number_at(text, range.end_line)} != key.lines) continue;
    if (sites::value_at(text, range.artifact_path).value_or(std::string()) != key.artifact_path) continue;
    if (seen++ == key.ordinal) return &range;
  }
  return std::unexpected("no range element with " + describe(key.lines) + " is written for " + key.artifact_path +
                         " in the mapping");
}

// The written spec reference of `site` when it names `node`, as the one read does.
korvane_xml::Expected<std::optional<Span>, std::string> written_node_hash(std::string_view text,
                                                                          const MappingSite& site,
                                                                          const std::string& node) {
  const auto written = sites::value_at(text, site.node).value_or(std::string());
  if (written != node)
    return std::unexpected("the spec reference written in the mapping names \"" + written + "\", not \"" + node + "\"");
  return site.node_hash;
}

// Where the value that `edit` replaces stands, or why it can't be replaced.
korvane_xml::Expected<Span, std::string> locate(std::string_view text, const MappingSite& site, const Edit& edit,
                                        const FixResult& result) {
  if (sites::value_at(text, site.id).value_or(std::string()) != result.mapping_id)
    return std::unexpected(std::string("the mapping as written differs from the one read"));
  std::optional<Span> span;
  if (edit.range) {
    const auto range = written_range(text, site, *edit.range);
    if (!range) return std::unexpected(range.error());
    span = (*range)->hash;
    if (!span) return std::unexpected(std::string("the range has no hash attribute"));
  } else {
    const auto node_hash = written_node_hash(text, site, edit.node);
    if (!node_hash) return std::unexpected(node_hash.error());
    span = *node_hash;
  }
  if (!span || sites::value_at(text, span) != result.old_hash)
    return std::unexpected("\"" + result.old_hash + "\" not found as written");
  return *span;
}

// The file's text with every edit that can be made, or none when no edit can.
Result<std::optional<std::string>> edit_text(std::string_view text, const FileChanges& changes,
                                             const std::vector<FixResult>& results, std::string_view attribute,
                                             std::vector<bool>& made) {
  const std::string file = path::display(changes.file);
  if (changes.facts.refusal) {
    document::warn(file + " left unchanged: " + *changes.facts.refusal);
    return std::nullopt;
  }
  const auto sites = sites::find_mapping_sites(text);
  if (!sites) return std::unexpected(Error(sites.error()).about(file));
  if (sites->size() != changes.facts.mapping_count) {
    document::warn(file + " left unchanged: its mappings as written differ from the ones read" +
                   " (mappings from entity references, or the file changed)");
    return std::nullopt;
  }
  std::vector<std::pair<Span, std::string_view>> replacements;
  for (const Edit& edit : changes.edits) {
    const FixResult& result = results[edit.result];
    const auto span = locate(text, (*sites)[edit.mapping], edit, result);
    if (!span) {
      document::warn(std::string(attribute) + " of mapping \"" + result.mapping_id + "\" in " + file +
                     " not replaced: " + span.error());
      continue;
    }
    replacements.emplace_back(*span, result.new_hash);
    made[edit.result] = true;
  }
  if (replacements.empty()) return std::nullopt;
  return spliced(text, std::move(replacements));
}

// Applies the plan: every file is read, edited and checked before the first
// is written. Reports the replacements made.
Result<FixReport> write_plan(Plan plan, std::string_view attribute, std::string spec_name, std::uint64_t mappings) {
  std::vector<bool> made(plan.results.size(), false);
  std::vector<rewrite::PendingWrite> writes;
  for (const FileChanges& changes : plan.files) {
    const auto text = document::read_text(changes.file);
    if (!text) return std::unexpected(text.error());
    auto edited = edit_text(*text, changes, plan.results, attribute, made);
    if (!edited) return std::unexpected(std::move(edited.error()));
    if (!*edited) continue;
    auto pending = rewrite::prepare(changes.file, std::move(**edited));
    if (!pending) return std::unexpected(std::move(pending.error()));
    writes.push_back(std::move(*pending));
  }
  for (const rewrite::PendingWrite& write : writes) {
    if (auto done = rewrite::commit(write); !done) return std::unexpected(std::move(done.error()));
  }
  FixReport report{std::move(spec_name), mappings, 0, {}};
  for (std::size_t i = 0; i < plan.results.size(); ++i) {
    if (made[i]) report.results.push_back(std::move(plan.results[i]));
  }
  report.fixed_count = report.results.size();
  return report;
}

// Whether the document type's internal subset declares a default for `xmlns`
// or an `xmlns:*` attribute: the parser then binds names that the text, read
// on its own, does not.
bool declares_namespace_defaults(const xmlDoc* doc) {
  if (doc->intSubset == nullptr) return false;
  using korvane_xml::libxml::view;
  for (const xmlNode* n = doc->intSubset->children; n != nullptr; n = n->next) {
    if (n->type != XML_ATTRIBUTE_DECL) continue;
    const auto* decl = reinterpret_cast<const xmlAttribute*>(n);
    if (view(decl->prefix) == "xmlns" || (decl->prefix == nullptr && view(decl->name) == "xmlns")) return true;
  }
  return false;
}

// Calls `plan_file(file, mappings, facts)` with the mappings of each file in order.
template <typename PlanFile>
Result<std::uint64_t> each_file(const std::vector<path::Path>& files, PlanFile&& plan_file) {
  std::uint64_t total = 0;
  for (const path::Path& file : files) {
    const auto loaded = document::load(file);
    if (!loaded) return std::unexpected(loaded.error());
    std::vector<ArtifactMapping> mappings;
    artifact::collect_mappings(loaded->root, mappings);
    for (ArtifactMapping& m : mappings) m.source_file = file;
    FileFacts facts{mappings.size(), std::nullopt};
    if (declares_namespace_defaults(loaded->doc.get()))
      facts.refusal = "its document type gives namespace declarations as attribute defaults";
    total += mappings.size();
    if (auto planned = plan_file(file, mappings, facts); !planned) return std::unexpected(std::move(planned.error()));
  }
  return total;
}

// The value of the `range`-th range (or of the node hash) of `site` that
// replace_hash_in_mapping chooses.
std::optional<Span> chosen_value(std::string_view text, const MappingSite& site, std::string_view attribute,
                                 std::string_view old_hash, std::optional<std::uint64_t> start_line,
                                 std::optional<std::uint64_t> end_line) {
  if (attribute == kNodeHash) {
    if (sites::value_at(text, site.node_hash) == old_hash) return site.node_hash;
    return std::nullopt;
  }
  for (const sites::RangeSite& range : site.ranges) {
    if (sites::value_at(text, range.hash) != old_hash) continue;
    if (start_line && end_line &&
        (number_at(text, range.start_line) != start_line || number_at(text, range.end_line) != end_line))
      continue;
    return range.hash;
  }
  return std::nullopt;
}

}  // namespace

std::string replace_hash_in_mapping(std::string_view text, std::string_view mapping_id, std::string_view attribute,
                                    std::string_view old_hash, std::string_view new_hash,
                                    std::optional<std::uint64_t> start_line, std::optional<std::uint64_t> end_line) {
  const auto sites = sites::find_mapping_sites(text);
  if (!sites) return std::string(text);
  const auto site = std::ranges::find_if(
      *sites, [&](const MappingSite& s) { return sites::value_at(text, s.id).value_or(std::string()) == mapping_id; });
  if (site == sites->end()) return std::string(text);
  const auto span = chosen_value(text, *site, attribute, old_hash, start_line, end_line);
  if (!span) return std::string(text);
  return spliced(text, {{*span, new_hash}});
}

Result<FixReport> fix_node_hashes(const path::Path& path) {
  const auto specs = discovery::spec_files_by_index(path);
  if (!specs) return std::unexpected(specs.error());
  const auto nodes = SpecNodes::assemble(*specs);
  if (!nodes) return std::unexpected(nodes.error());
  Plan plan;
  std::uint64_t total = 0;
  for (const auto& files : *specs) {
    const auto counted = each_file(files, [&](const path::Path& file, const std::vector<ArtifactMapping>& mappings,
                                              const FileFacts& facts) {
      for (std::size_t k = 0; k < mappings.size(); ++k) {
        const ArtifactMapping& m = mappings[k];
        if (!m.node_hash) continue;
        xmlNode* node = nodes->node_of(m);
        if (node == nullptr) continue;
        if (holds_mapping(node, m.id)) {
          document::warn("node-hash of mapping \"" + m.id + "\" in " + path::display(file) +
                         " not replaced: the mapping lies inside node \"" + m.spec_node + "\", which it names");
          continue;
        }
        const auto current = node_hash(node);
        if (!current || *current == *m.node_hash) continue;
        plan.add(file, facts, {k, std::nullopt, m.spec_node}, {m.id, *m.node_hash, *current});
      }
      return Result<void>();
    });
    if (!counted) return std::unexpected(counted.error());
    total += *counted;
  }
  return write_plan(std::move(plan), kNodeHash, discovery::spec_name(path), total);
}

Result<FixReport> fix_artifact_hashes(const path::Path& path) {
  const auto files = discovery::all_spec_files(path);
  if (!files) return std::unexpected(files.error());
  const auto repo_root = artifact::find_repo_root(path);
  Plan plan;
  std::uint64_t missing = 0;
  const auto total = each_file(*files, [&](const path::Path& file, const std::vector<ArtifactMapping>& mappings,
                                           const FileFacts& facts) {
    for (std::size_t k = 0; k < mappings.size(); ++k) {
      const ArtifactMapping& m = mappings[k];
      for (std::size_t j = 0; j < m.ranges.size(); ++j) {
        const artifact::ArtifactRange& r = m.ranges[j];
        const Lines lines{r.start_line, r.end_line};
        const auto same_place = [&](const artifact::ArtifactRange& o) {
          return Lines{o.start_line, o.end_line} == lines && o.artifact_path == r.artifact_path;
        };
        const auto ordinal = static_cast<std::size_t>(std::count_if(m.ranges.begin(), m.ranges.begin() + j, same_place));
        const path::Path artifact_file = artifact::resolve_artifact_path(r.artifact_path, path, repo_root);
        if (!path::exists(artifact_file)) {
          ++missing;
          continue;
        }
        const auto hash = artifact::range_hash(artifact_file, r);
        if (!hash) return Result<void>(std::unexpected(hash.error()));
        std::string current = hash->to_prefixed();
        std::string old = r.hash.value_or(std::string());
        if (current == old) continue;
        plan.add(file, facts, {k, RangeKey{j, lines, r.artifact_path, ordinal}, {}}, {m.id, std::move(old), std::move(current)});
      }
    }
    return Result<void>();
  });
  if (!total) return std::unexpected(total.error());
  auto report = write_plan(std::move(plan), kHash, discovery::spec_name(path), *total);
  if (report) report->missing_artifacts = missing;
  return report;
}

}  // namespace korvane_spec::fix
