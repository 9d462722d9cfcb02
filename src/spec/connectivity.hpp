// Connectivity of a spec's relation graph: size, density, weak components,
// isolated nodes, hubs, bridges, per-type counts and cycles.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::connectivity {

// One `rel:relation` as read; absent attributes are empty texts.
struct Relation {
  std::string relation_type;
  std::string from;
  std::string to;
  std::optional<std::string> to_spec;  // set: points into another spec

  friend bool operator==(const Relation&, const Relation&) = default;
};

struct HubNode {
  std::string id;
  std::uint64_t in_degree;
  std::uint64_t out_degree;
  std::uint64_t total_degree;

  friend bool operator==(const HubNode&, const HubNode&) = default;
};

struct BridgeNode {
  std::string id;
  double centrality;  // normalised betweenness

  friend bool operator==(const BridgeNode&, const BridgeNode&) = default;
};

struct Cycle {
  // In the order of its edges from the smallest id: each id followed by one it
  // leads to, where the component allows (a simple cycle reads as itself).
  std::vector<std::string> nodes;
  std::set<std::string> relation_types;  // of the edges inside the cycle
  bool has_acyclic_violation;

  friend bool operator==(const Cycle&, const Cycle&) = default;
};

// Node numbers follow ascending id, so every order the analysis leaves open
// (equal hubs, equal components, equal bridges, cycles) is by id.
struct ConnectivityReport {
  std::string spec_name;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  double density = 0.0;
  std::vector<std::vector<std::string>> components;  // largest first, each ascending
  std::vector<std::string> isolated_nodes;  // ascending
  std::vector<HubNode> hub_nodes;  // at most 5, by total degree
  std::vector<BridgeNode> bridge_nodes;  // at most 5, by centrality
  std::map<std::string, std::uint64_t> relation_type_counts;
  std::vector<Cycle> cycles;  // in the order the component search completes them
  std::uint64_t acyclic_violations = 0;
};

// Analyses everything under `path`. Acyclic relation types come from the
// relation schema of the nearest schema directory. A path without index
// files gives an empty report. Fails with Io or Xml (schema or spec files) or
// the errors of discovery.
Result<ConnectivityReport> analyze_connectivity(const path::Path& path);

// Adds the ids at or below `node` (not those of `art:mapping` and
// `rev:revision` themselves) and appends every `rel:relation`.
void collect_from_tree(xmlNode* node, std::unordered_set<std::string>& ids, std::vector<Relation>& relations);

}  // namespace korvane_spec::connectivity
