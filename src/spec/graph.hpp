// A directed multigraph with dense node and edge numbers, and the two
// analyses connectivity needs: strongly connected components and betweenness.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane_spec::graph {

using NodeId = std::uint32_t;

struct Edge {
  NodeId source;
  NodeId target;
  std::uint32_t weight;  // the caller's label, for example a relation type number
};

class DiGraph {
 public:
  // Adds a node and returns its number (0, 1, … in order of addition).
  NodeId add_node();
  // Adds an edge; parallel edges and self-loops are allowed.
  void add_edge(NodeId source, NodeId target, std::uint32_t weight);

  std::size_t node_count() const { return out_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  const Edge& edge(std::size_t e) const { return edges_[e]; }
  // Edge numbers leaving / entering a node, in order of addition; a self-loop
  // is in both lists once.
  const std::vector<std::uint32_t>& out_edges(NodeId n) const { return out_[n]; }
  const std::vector<std::uint32_t>& in_edges(NodeId n) const { return in_[n]; }

 private:
  std::vector<Edge> edges_;
  std::vector<std::vector<std::uint32_t>> out_;
  std::vector<std::vector<std::uint32_t>> in_;
};

// Tarjan's strongly connected components, in the order the algorithm completes
// them (each after every component reachable from it). Roots are tried in node
// order and edges followed in order of addition. Iterative: no recursion depth.
std::vector<std::vector<NodeId>> strong_components(const DiGraph& g);

// Unnormalised betweenness centrality by Brandes' algorithm over directed,
// unweighted edges; every parallel edge counts as its own path.
std::vector<double> betweenness(const DiGraph& g);

}  // namespace korvane_spec::graph
