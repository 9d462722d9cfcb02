/*
 * Prints the link structure of a spec as indented text. The command first checks the path with
 * `require_spec`, then has the spec library compute a complete report, and only then writes, so a
 * failure in either step returns an error before any report line is printed. The print helpers
 * read the finished report without changing it, and the order in which they are called is the
 * order of the sections in the output.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/spec_path.hpp"
#include "spec/connectivity.hpp"

namespace korvane::cli {

namespace {

using korvane_spec::connectivity::ConnectivityReport;

// Sorts a copy, because the report is const, with the largest count first. The stable sort leaves
// equal counts in the order the report yields them: a=2, b=5, c=2 prints as b, a, c.
void print_relation_types(const ConnectivityReport& report, std::ostream& out) {
  if (report.relation_type_counts.empty()) return;
  std::vector<std::pair<std::string, std::uint64_t>> types(report.relation_type_counts.begin(),
                                                           report.relation_type_counts.end());
  std::stable_sort(types.begin(), types.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  out << "  relation types:\n";
  for (const auto& [type, count] : types) out << fmt::format("    {}: {}\n", type, count);
}

// Isolated, hub and bridge nodes are left out when empty, but cycles get a line even then, so
// their absence is stated outright.
void print_cycles(const ConnectivityReport& report, std::ostream& out) {
  if (report.cycles.empty()) {
    out << "  cycles: none\n";
    return;
  }
  out << fmt::format("  cycles: {} ({} acyclic violations)\n", report.cycles.size(), report.acyclic_violations);
  for (const auto& cycle : report.cycles) {
    out << fmt::format("    {} (types: {}){}\n", fmt::join(cycle.nodes, " -> "), fmt::join(cycle.relation_types, ", "),
                       cycle.has_acyclic_violation ? " [VIOLATION]" : "");
  }
}

void print_report(const ConnectivityReport& report, std::ostream& out) {
  out << fmt::format("connectivity: {}\n", report.spec_name);
  out << fmt::format("  nodes: {}, edges: {}, density: {:.4f}\n", report.node_count, report.edge_count,
                     report.density);
  out << fmt::format("  connected components: {}\n", report.components.size());
  if (!report.isolated_nodes.empty()) {
    out << fmt::format("  isolated nodes ({}): {}\n", report.isolated_nodes.size(),
                       fmt::join(report.isolated_nodes, ", "));
  }
  if (!report.hub_nodes.empty()) {
    out << "  hub nodes (top by degree):\n";
    for (const auto& hub : report.hub_nodes) {
      out << fmt::format("    {} (in={}, out={}, total={})\n", hub.id, hub.in_degree, hub.out_degree,
                         hub.total_degree);
    }
  }
  if (!report.bridge_nodes.empty()) {
    out << "  bridge nodes (top by betweenness):\n";
    for (const auto& bridge : report.bridge_nodes)
      out << fmt::format("    {} (centrality={:.4f})\n", bridge.id, bridge.centrality);
  }
  print_relation_types(report, out);
  print_cycles(report, out);
}

}  // namespace

// Cycles and acyclic violations are findings, not failures: the command still returns `Success`
// for them, and only a rejected path or a failed analysis gives an error.
Outcome run_connectivity(const Command::Connectivity& args, Console& console) {
  if (auto found = require_spec(args.path); !found) return std::unexpected(std::move(found.error()));
  auto report =
      with_context(korvane_spec::connectivity::analyze_connectivity(args.path), "connectivity analysis failed");
  if (!report) return std::unexpected(std::move(report.error()));
  print_report(*report, console.out);
  return ExitStatus::Success;
}

}  // namespace korvane::cli
