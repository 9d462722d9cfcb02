/*
 * Loads the spec files under a path, gathers their ids and relations, and measures the directed
 * graph they form. analyze_connectivity drives it: collect_from_tree fills one id set and one
 * relation list across all index files, build_graph turns them into numbered nodes and typed
 * edges, and the measuring helpers read that graph without changing it. Collection has to finish
 * before the graph is built, since a relation may name an id declared in a later file. Node
 * numbers index RelationGraph::ids, and edge weights index its types.
 */
#include "spec/connectivity.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/graph.hpp"
#include "spec/namespaces.hpp"
#include "spec/schema.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::connectivity {

namespace {

using graph::DiGraph;
using graph::NodeId;

constexpr std::size_t kTop = 5;

// The relation graph with its id maps; edge weights number relation types.
struct RelationGraph {
  DiGraph graph;
  std::vector<std::string> ids;  // by node number, ascending
  std::vector<std::string> types;  // by weight
};

// Sorting the ids first makes node numbers independent of the hash set's iteration order.
// Relations that point to another spec, or name an unknown id at either end, add no edge; repeated
// relations aren't merged here.
RelationGraph build_graph(const std::unordered_set<std::string>& id_set, const std::vector<Relation>& relations) {
  RelationGraph g;
  g.ids.assign(id_set.begin(), id_set.end());
  std::ranges::sort(g.ids);
  // The keys are views into g.ids, so that vector must not change while this map is in use.
  std::unordered_map<std::string_view, NodeId> number;
  for (const std::string& id : g.ids) number.emplace(id, g.graph.add_node());
  std::unordered_map<std::string_view, std::uint32_t> type_number;
  for (const Relation& r : relations) {
    if (r.to_spec) continue;
    const auto from = number.find(r.from), to = number.find(r.to);
    if (from == number.end() || to == number.end()) continue;
    // A type gets the next free number on first sight: kept relations of types a, b, a get weights
    // 0, 1, 0 and leave types as a, b.
    const auto [type, added] = type_number.try_emplace(r.relation_type, static_cast<std::uint32_t>(g.types.size()));
    if (added) g.types.push_back(r.relation_type);
    g.graph.add_edge(from->second, to->second, type->second);
  }
  return g;
}

// Follows edges in both directions with an explicit stack, so direction is ignored and a long
// chain can't exhaust the call stack.
std::vector<std::vector<std::string>> weak_components(const RelationGraph& g) {
  const DiGraph& d = g.graph;
  std::vector<bool> visited(d.node_count(), false);
  std::vector<std::vector<std::string>> out;
  for (NodeId start = 0; start < d.node_count(); ++start) {
    if (visited[start]) continue;
    std::vector<std::string> component;
    std::vector<NodeId> stack{start};
    while (!stack.empty()) {
      const NodeId v = stack.back();
      stack.pop_back();
      // A node can be pushed by several neighbours before it is first taken, so the check is
      // repeated here to list it once.
      if (visited[v]) continue;
      visited[v] = true;
      component.push_back(g.ids[v]);
      for (auto e : d.out_edges(v))
        if (!visited[d.edge(e).target]) stack.push_back(d.edge(e).target);
      for (auto e : d.in_edges(v))
        if (!visited[d.edge(e).source]) stack.push_back(d.edge(e).source);
    }
    std::ranges::sort(component);
    out.push_back(std::move(component));
  }
  // Stable, so components of equal size keep the order of their smallest ids, which the outer loop
  // produced.
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::vector<std::string> isolated(const RelationGraph& g) {
  std::vector<std::string> out;
  for (NodeId v = 0; v < g.graph.node_count(); ++v) {
    if (g.graph.out_edges(v).empty() && g.graph.in_edges(v).empty()) out.push_back(g.ids[v]);
  }
  return out;  // node order is ascending id
}

std::vector<HubNode> hubs(const RelationGraph& g) {
  std::vector<HubNode> out;
  for (NodeId v = 0; v < g.graph.node_count(); ++v) {
    const std::uint64_t in = g.graph.in_edges(v).size(), out_degree = g.graph.out_edges(v).size();
    out.push_back({g.ids[v], in, out_degree, in + out_degree});
  }
  std::ranges::stable_sort(out, [](const HubNode& a, const HubNode& b) { return a.total_degree > b.total_degree; });
  if (out.size() > kTop) out.resize(kTop);
  return out;
}

std::vector<BridgeNode> bridges(const RelationGraph& g) {
  const std::vector<double> centrality = graph::betweenness(g.graph);
  const auto n = static_cast<double>(g.graph.node_count());
  // Divides by the number of ordered pairs of other nodes: 5 nodes give 1 / (4 * 3) = 1/12. With 1
  // or 2 nodes the product would be zero, hence the plain factor 1.
  const double scale = g.graph.node_count() >= 3 ? 1.0 / ((n - 1.0) * (n - 2.0)) : 1.0;
  std::vector<BridgeNode> out;
  for (NodeId v = 0; v < centrality.size(); ++v) {
    if (centrality[v] > 0.0) out.push_back({g.ids[v], centrality[v] * scale});
  }
  std::ranges::stable_sort(out, [](const BridgeNode& a, const BridgeNode& b) { return a.centrality > b.centrality; });
  if (out.size() > kTop) out.resize(kTop);
  return out;
}

// The nodes of a strongly connected component in the order of its edges: a
// depth-first walk from its smallest node along edges inside the component,
// smallest successor first. A simple cycle comes out as the cycle itself.
std::vector<NodeId> edge_order(const DiGraph& d, const std::vector<NodeId>& component,
                               const std::vector<std::uint32_t>& member_of, std::uint32_t stamp) {
  std::unordered_set<NodeId> visited;
  const auto successors = [&](NodeId v) {
    std::vector<NodeId> next;
    for (auto e : d.out_edges(v)) {
      const NodeId target = d.edge(e).target;
      if (member_of[target] == stamp && !visited.contains(target)) next.push_back(target);
    }
    std::ranges::sort(next, std::greater<>());  // the smallest last, taken first
    return next;
  };
  std::vector<NodeId> order;
  std::vector<std::vector<NodeId>> stack;
  const auto enter = [&](NodeId v) {
    visited.insert(v);
    order.push_back(v);
    stack.push_back(successors(v));
  };
  // With edges 0 to 1, 1 to 0, 0 to 2 and 2 to 0 the order is 0, 1, 2, although 1 doesn't lead to
  // 2: the walk returns to 0 for its next successor.
  enter(*std::ranges::min_element(component));
  while (!stack.empty()) {
    // Fetched anew on each pass because enter grows the stack and may move its elements; next must
    // not be used after that call.
    std::vector<NodeId>& next = stack.back();
    while (!next.empty() && visited.contains(next.back())) next.pop_back();
    if (next.empty()) {
      stack.pop_back();
      continue;
    }
    const NodeId w = next.back();
    next.pop_back();
    enter(w);
  }
  return order;
}

std::vector<Cycle> cycles(const RelationGraph& g, const std::set<std::string>& acyclic) {
  const DiGraph& d = g.graph;
  std::vector<Cycle> out;
  std::vector<std::uint32_t> member_of(d.node_count(), 0);
  std::uint32_t stamp = 0;
  for (const auto& component : graph::strong_components(d)) {
    // Stamps start at 1, so 0 means not yet reached. Comparing with the current stamp tests
    // membership without a set and without clearing member_of between components.
    ++stamp;
    for (NodeId v : component) member_of[v] = stamp;
    Cycle cycle{{}, {}, false};
    bool self_loop = false;
    for (NodeId v : component) {
      for (auto e : d.out_edges(v)) {
        const graph::Edge& edge = d.edge(e);
        if (member_of[edge.target] != stamp) continue;
        cycle.relation_types.insert(g.types[edge.weight]);
        self_loop = self_loop || edge.target == v;
      }
    }
    if (component.size() < 2 && !self_loop) continue;
    for (NodeId v : edge_order(d, component, member_of, stamp)) cycle.nodes.push_back(g.ids[v]);
    cycle.has_acyclic_violation = std::ranges::any_of(cycle.relation_types, [&](const std::string& type) {
      return acyclic.contains(type);
    });
    out.push_back(std::move(cycle));
  }
  return out;
}

// The schema directory is looked for above the absolute path, so that a
// relative PATH (".") finds the same schemas as the absolute one.
Result<std::set<std::string>> acyclic_types(const path::Path& path) {
  std::error_code ec;
  const path::Path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  // If making the path absolute fails, the search uses it as given; finding no schema directory
  // means no type is treated as acyclic.
  const auto dir = discovery::find_schema_dir(ec ? path : absolute);
  if (!dir) return std::set<std::string>{};
  return schema::discover_acyclic_types(*dir);
}

}  // namespace

void collect_from_tree(xmlNode* node, std::unordered_set<std::string>& ids, std::vector<Relation>& relations) {
  tree::walk(node, [&](xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    // Only the ids of the element itself are left out; elements inside it are still walked and
    // tested on their own.
    if (!tree::is_element(n, namespaces::kArtifact, "mapping") && !tree::is_element(n, namespaces::kRevision, "revision")) {
      // Both kinds of id are taken, so one element can add two ids and thereby two nodes.
      if (auto id = tree::attribute(n, "id")) ids.insert(std::move(*id));
      if (auto id = tree::xml_id(n)) ids.insert(std::move(*id));
    }
    if (tree::is_element(n, namespaces::kRelation, "relation")) {
      relations.push_back({tree::attribute(n, "type").value_or(""), tree::attribute(n, "from").value_or(""),
                           tree::attribute(n, "to").value_or(""), tree::attribute(n, "to-spec")});
    }
  });
}

Result<ConnectivityReport> analyze_connectivity(const path::Path& path) {
  const auto acyclic = acyclic_types(path);
  if (!acyclic) return std::unexpected(acyclic.error());
  const auto indexes = discovery::find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  ConnectivityReport report;
  report.spec_name = discovery::spec_name(path);
  if (indexes->empty()) return report;

  std::unordered_set<std::string> ids;
  std::vector<Relation> relations;
  for (const path::Path& index : *indexes) {
    const auto files = discovery::discover_spec_files(index);
    if (!files) return std::unexpected(files.error());
    for (const path::Path& file : *files) {
      const auto loaded = document::load(file);
      if (!loaded) return std::unexpected(loaded.error());
      collect_from_tree(loaded->root, ids, relations);
    }
  }
  for (const Relation& r : relations) {
    // Counts relations before build_graph filters them, so one with an unknown end is counted here
    // though it adds no edge.
    if (!r.to_spec) ++report.relation_type_counts[r.relation_type];
  }
  const RelationGraph g = build_graph(ids, relations);
  const auto n = g.graph.node_count();
  report.node_count = n;
  report.edge_count = g.graph.edge_count();
  if (n >= 2) {
    const double nd = static_cast<double>(n);
    // Edges over the n * (n - 1) possible ordered pairs: 4 nodes with 3 edges give 3 / 12 = 0.25.
    // Below 2 nodes the divisor would be zero, so density keeps its 0.
    report.density = static_cast<double>(report.edge_count) / ((nd - 1.0) * nd);
  }
  report.components = weak_components(g);
  report.isolated_nodes = isolated(g);
  report.hub_nodes = hubs(g);
  report.bridge_nodes = bridges(g);
  report.cycles = cycles(g, *acyclic);
  report.acyclic_violations = std::ranges::count_if(report.cycles, &Cycle::has_acyclic_violation);
  return report;
}

}  // namespace korvane_spec::connectivity
