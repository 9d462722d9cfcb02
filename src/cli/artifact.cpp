/*
 * Carries out the artifact command, which repairs stored hashes, reports drift, reports coverage
 * or lists the mappings between specification nodes and files. The entry point at the end first
 * checks that the path leads to a specification and then hands over to one of these modes. Each
 * mode gets its data from the korvane_spec library, adds a context to a failure and prints the
 * result to standard output, while warnings about artifacts that could not be found or checked go
 * to standard error. The modes share no state beyond the arguments and the console. Of the four,
 * only the drift check can end with the Findings status.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/spec_path.hpp"
#include "spec/artifact.hpp"
#include "spec/coverage.hpp"
#include "spec/discovery.hpp"
#include "spec/drift.hpp"
#include "spec/fix.hpp"
#include "spec/path.hpp"
#include "xml/overloaded.hpp"

namespace korvane::cli {

namespace {

namespace spec = korvane_spec;

void print_drift(const spec::drift::MappingDrift& drift, std::ostream& out) {
  const std::string& id = drift.mapping_id;
  // The visitor needs a case for every alternative of the status; a new one without a case here
  // does not compile.
  std::visit(korvane_xml::Overloaded{
                 [&](const spec::drift::Clean&) { out << fmt::format("  {}: OK\n", id); },
                 [&](const spec::drift::SpecDrifted& s) {
                   out << fmt::format("  {}: SPEC DRIFTED\n    stored:  {}\n    current: {}\n", id, s.stored_hash,
                                      s.current_hash);
                 },
                 [&](const spec::drift::ArtifactDrifted& a) {
                   out << fmt::format("  {}: ARTIFACT DRIFTED\n    file: {}\n    stored:  {}\n    current: {}\n", id,
                                      a.artifact_path, a.stored_hash, a.current_hash);
                 },
                 [&](const spec::drift::Unavailable& u) {
                   out << fmt::format("  {}: UNAVAILABLE ({})\n", id, u.reason);
                 },
             },
             drift.status);
}

// A directory as an absolute path without a trailing separator.
std::string absolute_dir(const Path& dir) {
  std::error_code ec;
  // An empty path stands for the working directory. Normalising "/work/." gives "/work/" with a
  // trailing slash, which the next line removes.
  std::string text = spec::path::display(std::filesystem::absolute(dir.empty() ? Path(".") : dir, ec).lexically_normal());
  // The size test keeps the root directory "/" from becoming an empty text.
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// Where artifact paths were looked up: the repository root, then PATH and
// each directory above it (up to the working directory for a relative PATH).
std::string resolution_dirs(const Path& base, const std::optional<Path>& repo_root) {
  std::vector<std::string> dirs;
  // The base itself is added before any parent is asked for, so the list has at least one entry
  // and front() and back() are valid.
  for (std::optional<Path> dir = base; dir; dir = spec::path::parent(*dir)) dirs.push_back(absolute_dir(*dir));
  std::string text = dirs.front();
  // Names just the two ends of the chain. A base with nothing above it has the same first and last
  // entry and is printed alone.
  if (dirs.back() != dirs.front()) text += fmt::format(" and the directories above it up to {}", dirs.back());
  if (repo_root) text = fmt::format("the repository root {}, then {}", absolute_dir(*repo_root), text);
  return text;
}

// Runs one fix and prints its report.
Result<spec::fix::FixReport> fix_with(spec::Result<spec::fix::FixReport> (*fix)(const spec::path::Path&),
                                      const Path& path, const char* failure, const char* header, std::ostream& out) {
  auto report = with_context(fix(path), failure);
  if (!report) return std::unexpected(std::move(report.error()));
  // The header arrives as a parameter, so fmt cannot check it at compile time. It must have room
  // for the name, the total and the fixed count, in that order.
  out << fmt::format(fmt::runtime(header), report->spec_name, report->total_mappings, report->fixed_count);
  for (const auto& result : report->results) out << fmt::format("  {}: updated\n", result.mapping_id);
  // The report is moved out, as the caller still needs its count of missing artifacts.
  return std::move(*report);
}

// Both fixes may be asked for in one run. Node hashes go first, and if they fail the artifact
// hashes are not touched.
Outcome run_fix(const Command::Artifact& args, Console& console) {
  if (args.fix_node_hash) {
    auto done = fix_with(spec::fix::fix_node_hashes, args.path, "fix-node-hash failed",
                         "fix-node-hash: {} ({} mappings, {} updated)\n", console.out);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  if (args.fix_artifact_hash) {
    auto done = fix_with(spec::fix::fix_artifact_hashes, args.path, "fix-artifact-hash failed",
                         "fix-artifact-hash: {} ({} mappings, {} updated)\n", console.out);
    if (!done) return std::unexpected(std::move(done.error()));
    // Missing files lead to a warning, not to a failure: the exit status stays Success. The
    // wording follows the count, as in "1 range was not fixed" and "3 ranges were not fixed".
    if (const auto missing = done->missing_artifacts; missing > 0) {
      console.err << fmt::format(
          "warning: {} range{} not fixed: artifact file not found; artifact paths were resolved against {}\n", missing,
          missing == 1 ? " was" : "s were", resolution_dirs(args.path, spec::artifact::find_repo_root(args.path)));
    }
  }
  return ExitStatus::Success;
}

Outcome run_drift(const Command::Artifact& args, Console& console) {
  // Looked up once and used for both the check and the warning, so the directories named there
  // match the root that the check was given.
  const auto root = spec::artifact::find_repo_root(args.path);
  auto report = with_context(spec::drift::check_drift(args.path, root), "drift check failed");
  if (!report) return std::unexpected(std::move(report.error()));
  console.out << fmt::format("drift: {} ({} mappings, {} drifted)\n", report->spec_name, report->total_mappings,
                             report->drifted_count);
  for (const auto& drift : report->mapping_drifts) print_drift(drift, console.out);
  // Counted here from the single mappings, to be set against the total in the warning.
  const auto unavailable = std::ranges::count_if(report->mapping_drifts, [](const spec::drift::MappingDrift& d) {
    return std::holds_alternative<spec::drift::Unavailable>(d.status);
  });
  if (unavailable > 0) {
    console.err << fmt::format("warning: {} of {} mappings could not be checked; artifact paths were resolved against {}\n",
                               unavailable, report->total_mappings, resolution_dirs(args.path, root));
  }
  // Depends on the drifted count alone; printing the warning above does not change the status.
  return report->drifted_count > 0 ? ExitStatus::Findings : ExitStatus::Success;
}

// Prints the covered ranges first and the uncovered ones after them, so the lines are not in the
// order of the file when the two alternate.
void print_file_coverage(const spec::coverage::FileCoverage& file, std::ostream& out) {
  out << fmt::format("    {}: {:.1f}% covered ({}/{} lines)\n", file.file_path, file.coverage_percent,
                     file.covered_lines, file.total_lines);
  for (const auto& run : file.covered_ranges) {
    out << fmt::format("      COVERED {}-{} ({})\n", run.start_line, run.end_line, fmt::join(run.mapping_ids, ", "));
  }
  for (const auto& gap : file.uncovered_ranges)
    out << fmt::format("      NOT COVERED {}-{} ({} lines)\n", gap.start_line, gap.end_line, gap.line_count);
}

// Purely a report: unmapped nodes and uncovered lines still end in Success, unlike drift. The two
// optional sections are left out, headings included, when they have no entries.
Outcome run_coverage(const Command::Artifact& args, std::ostream& out) {
  auto report =
      with_context(spec::coverage::analyze_coverage(args.path, args.code_path), "coverage analysis failed");
  if (!report) return std::unexpected(std::move(report.error()));
  out << fmt::format("coverage: {} ({} nodes, {} mapped, {} exempt)\n", report->spec_name, report->total_nodes,
                     report->mapped_nodes, report->exempt_nodes);
  for (const auto& a : report->artifact_coverages) {
    out << fmt::format("  {}: {} ({} lines, {})\n", a.mapping_id, a.artifact_path, a.line_count,
                       spec::coverage::display(a.strength));
  }
  if (!report->unmapped_nodes.empty()) {
    out << "  unmapped nodes:\n";
    for (const auto& node : report->unmapped_nodes) out << fmt::format("    {}\n", node);
  }
  if (!report->file_coverages.empty()) {
    out << "  code coverage:\n";
    for (const auto& file : report->file_coverages) print_file_coverage(file, out);
  }
  return ExitStatus::Success;
}

// Every mapping of every index under `path`: index order, then file order, then document order.
Result<std::vector<spec::artifact::ArtifactMapping>> all_mappings(const Path& path) {
  auto indexes = spec::discovery::find_index_files(path);
  // This search reports a different kind of error from the other library calls, so it is wrapped
  // as an I/O error before the context is added.
  if (!indexes) return std::unexpected(from(spec::Error::io(indexes.error())).context("discovery failed"));
  std::vector<spec::artifact::ArtifactMapping> mappings;
  for (const auto& index : *indexes) {
    auto files = with_context(spec::discovery::discover_spec_files(index), "file discovery failed");
    if (!files) return std::unexpected(std::move(files.error()));
    auto found = with_context(spec::artifact::collect_artifact_mappings(*files), "artifact mapping collection failed");
    if (!found) return std::unexpected(std::move(found.error()));
    // Appended without looking for duplicates, so a file reached through two indexes contributes
    // its mappings twice.
    mappings.insert(mappings.end(), found->begin(), found->end());
  }
  return mappings;
}

void print_mapping(const spec::artifact::ArtifactMapping& mapping, std::ostream& out) {
  out << fmt::format("  {}: {} -> {}\n", mapping.id, mapping.spec_node, mapping.artifact_path);
  if (mapping.node_hash) out << fmt::format("    node-hash: {}\n", *mapping.node_hash);
  for (const auto& range : mapping.ranges) {
    // Both ends are needed for a line range; if either is absent, the range is shown as the whole
    // file.
    if (range.start_line && range.end_line)
      out << fmt::format("    range: lines {}-{}", *range.start_line, *range.end_line);
    else
      out << "    range: whole file";
    // Continues the line begun above, which is why neither branch ends in a newline and one is
    // written separately afterwards.
    if (range.hash) out << fmt::format(" hash={}", *range.hash);
    out << '\n';
  }
}

Outcome run_listing(const Command::Artifact& args, std::ostream& out) {
  // Everything is collected before the first line is printed, because the header shows the count.
  // A failure in any index therefore prints no partial listing.
  auto mappings = all_mappings(args.path);
  if (!mappings) return std::unexpected(std::move(mappings.error()));
  out << fmt::format("artifact: {} ({} mappings)\n", spec::path::name_or_unknown(args.path), mappings->size());
  for (const auto& mapping : *mappings) print_mapping(mapping, out);
  return ExitStatus::Success;
}

}  // namespace

// The order of the tests sets the precedence when several options are given: fixing, then drift,
// then coverage. With --drift and a fix option together, only the fix runs. Without options the
// mappings are listed.
Outcome run_artifact(const Command::Artifact& args, Console& console) {
  if (auto found = require_spec(args.path); !found) return std::unexpected(std::move(found.error()));
  if (args.fix_node_hash || args.fix_artifact_hash) return run_fix(args, console);
  if (args.drift) return run_drift(args, console);
  if (args.coverage) return run_coverage(args, console.out);
  return run_listing(args, console.out);
}

}  // namespace korvane::cli
