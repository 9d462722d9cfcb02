/*
 * Stores a directed multigraph as one edge array plus, for each node, lists of the edge numbers
 * that leave and enter it. Adding nodes and edges only appends, so a number once handed out keeps
 * its meaning. Both analyses follow just the out-edge lists and keep their working state in local
 * vectors, leaving the graph unchanged.
 */
#include "spec/graph.hpp"

#include <algorithm>
#include <limits>

namespace korvane_spec::graph {

NodeId DiGraph::add_node() {
  out_.emplace_back();
  in_.emplace_back();
  return static_cast<NodeId>(out_.size() - 1);
}

// Both nodes must have been added before, since the lists are indexed without a bounds check.
void DiGraph::add_edge(NodeId source, NodeId target, std::uint32_t weight) {
  const auto e = static_cast<std::uint32_t>(edges_.size());
  edges_.push_back({source, target, weight});
  out_[source].push_back(e);
  in_[target].push_back(e);
}

std::vector<std::vector<NodeId>> strong_components(const DiGraph& g) {
  constexpr std::uint32_t kUnvisited = std::numeric_limits<std::uint32_t>::max();
  const std::size_t n = g.node_count();
  std::vector<std::uint32_t> index(n, kUnvisited), low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<NodeId> stack;
  std::vector<std::pair<NodeId, std::size_t>> calls;  // node, next out-edge position
  std::vector<std::vector<NodeId>> components;
  std::uint32_t counter = 0;

  const auto visit = [&](NodeId v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    calls.emplace_back(v, 0);
  };
  for (NodeId root = 0; root < n; ++root) {
    if (index[root] != kUnvisited) continue;
    visit(root);
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      const auto& out = g.out_edges(v);
      if (next < out.size()) {
        const NodeId w = g.edge(out[next++]).target;
        if (index[w] == kUnvisited) {
          // This can reallocate `calls` and leave `v` and `next` dangling, so `next` is advanced
          // beforehand and neither is read again in this pass.
          visit(w);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const NodeId done = v;
      calls.pop_back();
      // Stands in for the return of a recursive call: the parent takes over the lowest index its
      // finished child could reach.
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      // Only the first visited node of a component keeps `low` equal to its index. With edges 0→1,
      // 1→2 and 2→1, `low` is 1 for both 1 and 2, so node 1 pops {2, 1} and node 0 follows alone.
      if (low[done] != index[done]) continue;
      std::vector<NodeId> component;
      NodeId member;
      do {
        member = stack.back();
        stack.pop_back();
        on_stack[member] = false;
        component.push_back(member);
      } while (member != done);
      components.push_back(std::move(component));
    }
  }
  return components;
}

std::vector<double> betweenness(const DiGraph& g) {
  const std::size_t n = g.node_count();
  // Targets of each node's out-edges in one flat array: the searches below
  // read them n times.
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<NodeId> targets;
  targets.reserve(g.edge_count());
  for (NodeId v = 0; v < n; ++v) {
    for (std::uint32_t e : g.out_edges(v)) targets.push_back(g.edge(e).target);
    first[v + 1] = targets.size();
  }
  std::vector<double> centrality(n, 0.0), sigma(n, 0.0), delta(n, 0.0);
  std::vector<std::int64_t> dist(n, -1);
  std::vector<std::vector<NodeId>> predecessors(n);
  std::vector<NodeId> order;  // the queue of the search, and afterwards its stack
  for (NodeId s = 0; s < n; ++s) {
    // `order` still lists the nodes the previous search reached, and no others need a reset.
    for (NodeId v : order) {
      sigma[v] = delta[v] = 0.0;
      dist[v] = -1;
      predecessors[v].clear();
    }
    order.assign(1, s);
    sigma[s] = 1.0;
    dist[s] = 0;
    for (std::size_t next = 0; next < order.size(); ++next) {
      const NodeId v = order[next];
      for (std::size_t k = first[v]; k < first[v + 1]; ++k) {
        const NodeId w = targets[k];
        if (dist[w] < 0) {
          dist[w] = dist[v] + 1;
          order.push_back(w);
        }
        // Holds for a `w` just discovered too. Two parallel edges 0→1 give sigma[1] = 2 and list 0
        // twice as predecessor; each entry later passes back 1/2, so delta[0] becomes 1.
        if (dist[w] == dist[v] + 1) {
          sigma[w] += sigma[v];
          predecessors[w].push_back(v);
        }
      }
    }
    // Farthest nodes come first, so delta[w] is complete before it is shared among the
    // predecessors.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const NodeId w = *it;
      for (NodeId v : predecessors[w]) delta[v] += sigma[v] / sigma[w] * (1.0 + delta[w]);
      if (w != s) centrality[w] += delta[w];
    }
  }
  return centrality;
}

}  // namespace korvane_spec::graph
