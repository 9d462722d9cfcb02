/*
 * Writes small relation graphs as spec files and checks the report computed from them: density,
 * components, hubs, bridges, cycles and relation counts. Most tests go through write_graph, which
 * lays out an index and one content file, and analyze, which unwraps the report. Whether a cycle
 * is a violation depends on a relation schema in a schemas directory at or above the analysed
 * path. Several graphs list their ids in reverse, so that sorted results cannot come from document
 * order. The last two tests call the schema and graph layers directly.
 */
#include "spec/connectivity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "spec/graph.hpp"
#include "spec/schema.hpp"
#include "support/scoped_cwd.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace connectivity = korvane_spec::connectivity;
using connectivity::BridgeNode;
using connectivity::Cycle;
using connectivity::HubNode;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using Ids = std::vector<std::string>;

struct Rel {
  std::string type, from, to;
};

// A spec in t/spec whose one file holds a node per id and the relations.
std::filesystem::path write_graph(SpecTree& t, const Ids& ids, const std::vector<Rel>& relations,
                                  const std::string& extra = "") {
  std::string body;
  // Ids are pasted into single-quoted attributes without escaping, so they must not contain
  // quotes, ampersands or less-than signs.
  for (const auto& id : ids) body += "<pr:p id='" + id + "'/>";
  for (const auto& r : relations)
    body += "<rel:relation type='" + r.type + "' from='" + r.from + "' to='" + r.to + "'/>";
  t.write("spec/index.xml", index_file({"g.xml"}));
  t.write("spec/g.xml", spec_file(body + extra));
  return t / "spec";
}

// The relation schema in t/schemas: precedes, depends-on and contains are acyclic.
void plant_relation_schema(SpecTree& t) {
  std::filesystem::create_directories(t / "schemas");
  std::filesystem::copy_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/spec/schemas/relation.xsd",
                             t / "schemas/relation.xsd");
}

// For inputs that must succeed; tests of failures call analyze_connectivity themselves to look at
// the error.
connectivity::ConnectivityReport analyze(const std::filesystem::path& p) {
  return connectivity::analyze_connectivity(p).value();
}

TEST(Connectivity, ChainOfThree) {
  SpecTree t;
  const auto r = analyze(write_graph(t, {"c", "b", "a"}, {{"refines", "a", "b"}, {"refines", "b", "c"}}));
  EXPECT_EQ(r.spec_name, "spec");
  EXPECT_EQ(r.node_count, 3u);
  EXPECT_EQ(r.edge_count, 2u);
  // Density is edges over ordered pairs of distinct nodes, n * (n - 1): two edges over 3 * 2.
  EXPECT_DOUBLE_EQ(r.density, 2.0 / 6.0);
  EXPECT_EQ(r.components, std::vector<Ids>{(Ids{"a", "b", "c"})});
  EXPECT_TRUE(r.isolated_nodes.empty());
  // The numbers are incoming, outgoing and total edges. Hubs are sorted by total, highest first,
  // and ties by id.
  EXPECT_EQ(r.hub_nodes, (std::vector<HubNode>{{"b", 1, 1, 2}, {"a", 0, 1, 1}, {"c", 1, 0, 1}}));
  // Of the (3 - 1) * (3 - 2) = 2 ordered pairs that leave b out, only a to c has a path, and it
  // runs through b: 1 / 2. Nodes that score zero are not listed.
  EXPECT_EQ(r.bridge_nodes, (std::vector<BridgeNode>{{"b", 0.5}}));
  EXPECT_TRUE(r.cycles.empty());
  EXPECT_EQ(r.relation_type_counts, (std::map<std::string, std::uint64_t>{{"refines", 2}}));
}

TEST(Connectivity, SmallGraphs) {
  SpecTree one, two, seven, parallel;
  const auto r1 = analyze(write_graph(one, {"a"}, {}));
  // With one node there are no pairs, and the density is 0 instead of a division by zero.
  EXPECT_EQ(r1.density, 0.0);
  EXPECT_EQ(r1.isolated_nodes, Ids{"a"});
  EXPECT_EQ(r1.hub_nodes, (std::vector<HubNode>{{"a", 0, 0, 0}}));

  const auto r2 = analyze(write_graph(two, {"a", "b"}, {{"t", "a", "b"}}));
  EXPECT_DOUBLE_EQ(r2.density, 0.5);
  EXPECT_TRUE(r2.bridge_nodes.empty());

  const auto r7 = analyze(write_graph(seven, {"g", "f", "e", "d", "c", "b", "a"}, {{"t", "a", "b"}}));
  // The hub list stops at five, so f and g are cut off, while nodes without edges still fill the
  // free places.
  EXPECT_EQ(r7.hub_nodes,
            (std::vector<HubNode>{{"a", 0, 1, 1}, {"b", 1, 0, 1}, {"c", 0, 0, 0}, {"d", 0, 0, 0}, {"e", 0, 0, 0}}));
  EXPECT_EQ(r7.isolated_nodes, (Ids{"c", "d", "e", "f", "g"}));

  const auto rp = analyze(write_graph(parallel, {"a", "b"}, {{"t", "a", "b"}, {"t", "a", "b"}, {"t", "a", "b"}}));
  // Parallel edges each count, 3 / (2 * 1), so density can exceed 1.
  EXPECT_DOUBLE_EQ(rp.density, 1.5);
  EXPECT_EQ(rp.hub_nodes[0], (HubNode{"a", 0, 3, 3}));
  EXPECT_EQ(rp.relation_type_counts.at("t"), 3u);
}

TEST(Connectivity, CyclesAreFlaggedByTheRelationSchema) {
  SpecTree t;
  const auto spec = write_graph(t, {"a", "b"}, {{"depends-on", "a", "b"}, {"refines", "b", "a"}});
  const auto without = analyze(spec);
  ASSERT_EQ(without.cycles.size(), 1u);
  // Without a relation schema no type is known to be acyclic, so the cycle is reported but not
  // flagged.
  EXPECT_EQ(without.cycles[0], (Cycle{{"a", "b"}, {"depends-on", "refines"}, false}));
  EXPECT_EQ(without.acyclic_violations, 0u);

  // The schema is the only change between the two runs. One acyclic type, depends-on, is enough to
  // flag a cycle that also contains refines.
  plant_relation_schema(t);
  const auto with = analyze(spec);
  EXPECT_EQ(with.cycles, (std::vector<Cycle>{{{"a", "b"}, {"depends-on", "refines"}, true}}));
  EXPECT_EQ(with.acyclic_violations, 1u);
}

TEST(Connectivity, RelationSchemaAboveARelativePathIsFound) {
  SpecTree t;
  plant_relation_schema(t);
  const auto spec = write_graph(t, {"a", "b"}, {{"depends-on", "a", "b"}, {"refines", "b", "a"}});
  // The path "." has no parent directories written in it, so the schema is found only if the
  // search starts from the actual working directory.
  const korvane::testing::ScopedCwd cwd(spec);
  EXPECT_EQ(analyze(".").acyclic_violations, 1u);
}

TEST(Connectivity, CycleTypesAreThoseInsideTheComponent) {
  SpecTree t;
  plant_relation_schema(t);
  const auto r = analyze(write_graph(
      t, {"a", "b", "c", "d"},
      {{"refines", "a", "b"}, {"refines", "b", "c"}, {"refines", "c", "a"}, {"depends-on", "a", "d"}}));
  // The edge to d has no way back, so d is outside the cycle and its depends-on type neither
  // appears in the list nor flags it. Types are listed once, however many edges carry them.
  // Components ignore direction, so d still belongs there.
  EXPECT_EQ(r.cycles, (std::vector<Cycle>{{{"a", "b", "c"}, {"refines"}, false}}));
  EXPECT_EQ(r.components, std::vector<Ids>{(Ids{"a", "b", "c", "d"})});
}

TEST(Connectivity, CycleIdsFollowTheEdgesFromTheSmallest) {
  SpecTree t;
  const auto r = analyze(write_graph(t, {"a", "b", "c", "d", "e"},
                                     {{"refines", "c", "b"}, {"refines", "b", "a"}, {"refines", "a", "c"},
                                      {"refines", "e", "d"}, {"refines", "d", "e"}, {"refines", "d", "d"}}));
  ASSERT_EQ(r.cycles.size(), 2u);
  std::vector<Ids> orders;
  for (const Cycle& c : r.cycles) orders.push_back(c.nodes);
  // The test does not depend on the order in which cycles are reported, only on the order of nodes
  // within each.
  std::ranges::sort(orders);
  // The edges run a to c, c to b and b to a, hence a, c, b and not alphabetical order. The loop on
  // d adds no cycle beside the one it shares with e.
  EXPECT_EQ(orders, (std::vector<Ids>{{"a", "c", "b"}, {"d", "e"}}));
}

TEST(Connectivity, SelfLoopIsAOneNodeCycle) {
  SpecTree t;
  const auto r = analyze(write_graph(t, {"a", "b"}, {{"refines", "a", "a"}}));
  EXPECT_EQ(r.cycles, (std::vector<Cycle>{{{"a"}, {"refines"}, false}}));
  // A self-loop counts once as incoming and once as outgoing, so a has a total of 2 and is not
  // isolated.
  EXPECT_EQ(r.isolated_nodes, Ids{"b"});
  EXPECT_EQ(r.hub_nodes[0], (HubNode{"a", 1, 1, 2}));
  EXPECT_TRUE(r.bridge_nodes.empty());
}

TEST(Connectivity, WhatMakesNodesEdgesAndCounts) {
  SpecTree t;
  const auto r = analyze(write_graph(t, {"a", "b"}, {{"known", "a", "b"}, {"dangling", "a", "zz"}},
                                     R"(<rel:relation type="remote" from="a" to="b" to-spec=""/>
                                        <rel:relation to="b"/>
                                        <pr:x id="x" xml:id="y"/>
                                        <art:mapping id="map"><rel:relation type="inner" from="x" to="y"/></art:mapping>
                                        <rev:revision id="rev1"><pr:p id="kept"/></rev:revision>)"));
  // An element with both id and xml:id gives two nodes. The ids of the mapping and the revision
  // give none, though the node inside the revision and the relation inside the mapping do count.
  EXPECT_EQ(r.node_count, 5u);  // a b x y kept
  EXPECT_EQ(r.edge_count, 2u);  // a→b, x→y
  // A relation with a to-spec attribute, even an empty one, is left out altogether. The dangling
  // relation and the one without type or from are still counted by type, although they make no
  // edge.
  EXPECT_EQ(r.relation_type_counts,
            (std::map<std::string, std::uint64_t>{{"", 1}, {"dangling", 1}, {"inner", 1}, {"known", 1}}));
  EXPECT_EQ(r.components, (std::vector<Ids>{{"a", "b"}, {"x", "y"}, {"kept"}}));
}

TEST(Connectivity, EmptyIdMakesRelationsWithoutFromConnect) {
  SpecTree t;
  // A missing from reads as the empty string and so matches the node with the empty id. Where no
  // such node exists, the same relation makes no edge.
  const auto r = analyze(write_graph(t, {"", "b"}, {}, R"(<rel:relation to="b"/>)"));
  EXPECT_EQ(r.edge_count, 1u);
}

TEST(Connectivity, ComponentsLargestFirst) {
  SpecTree t;
  const auto r = analyze(write_graph(t, {"f", "e", "d", "c", "b", "a"},
                                     {{"t", "e", "d"}, {"t", "c", "b"}, {"t", "a", "b"}}));
  // The edges from a and c both point at b, which joins all three since direction is ignored.
  EXPECT_EQ(r.components, (std::vector<Ids>{{"a", "b", "c"}, {"d", "e"}, {"f"}}));
}

TEST(Connectivity, FileOfTwoIndexesDoublesItsEdges) {
  SpecTree t;
  t.write("spec/shared.xml", spec_file(R"(<pr:p id="a"/><pr:p id="b"/><rel:relation type="t" from="a" to="b"/>)"));
  t.write("spec/one/index.xml", index_file({"../shared.xml"}));
  t.write("spec/two/index.xml", index_file({"../shared.xml"}));
  // Both indexes lead to the same file, so its relation is read twice, while nodes with equal ids
  // merge into one.
  const auto r = analyze(t / "spec");
  EXPECT_EQ(r.edge_count, 2u);
  EXPECT_EQ(r.node_count, 2u);
}

TEST(Connectivity, EmptyPathAndFailures) {
  SpecTree t;
  // A directory without any spec gives an empty report, not an error.
  const auto empty = analyze(t.root());
  EXPECT_EQ(empty.node_count, 0u);
  EXPECT_TRUE(empty.components.empty());
  t.write("spec/index.xml", index_file({"bad.xml"}));
  t.write("spec/bad.xml", "<spec:korvane xmlns:spec='urn:korvane:spec'>");
  EXPECT_EQ(connectivity::analyze_connectivity(t / "spec").error().kind(), korvane_spec::ErrorKind::Xml);
  // A broken relation schema fails even a path without a spec.
  t.write("empty/schemas/relation.xsd", "<xs:schema");
  EXPECT_EQ(connectivity::analyze_connectivity(t / "empty").error().kind(), korvane_spec::ErrorKind::Xml);
}

TEST(AcyclicTypes, OnlyExactTrueMarkersBelowAnEnumerationWithValue) {
  EXPECT_EQ(korvane_spec::schema::discover_acyclic_types(std::filesystem::path(KORVANE_SOURCE_DIR) /
                                                         "tests/fixtures/spec/schemas")
                .value(),
            (std::set<std::string>{"contains", "depends-on", "precedes"}));
  // A missing schema directory means no acyclic types and is not a failure.
  EXPECT_TRUE(korvane_spec::schema::discover_acyclic_types("/nonexistent").value().empty());
}

TEST(StrongComponents, CompletesReachableComponentsFirstWithoutRecursion) {
  korvane_spec::graph::DiGraph g;
  constexpr std::uint32_t n = 200000;  // a chain far deeper than any call stack
  for (std::uint32_t i = 0; i < n; ++i) g.add_node();
  for (std::uint32_t i = 0; i + 1 < n; ++i) g.add_edge(i, i + 1, 0);
  // This edge back closes a cycle of nodes 0 and 1, the only component with more than one node,
  // which leaves n - 1 = 199999 components.
  g.add_edge(1, 0, 0);
  const auto components = korvane_spec::graph::strong_components(g);
  ASSERT_EQ(components.size(), n - 1);
  // The end of the chain reaches nothing else, so its component completes first. The pair at the
  // start reaches all the others and completes last.
  EXPECT_EQ(components.front(), std::vector<korvane_spec::graph::NodeId>{n - 1});
  EXPECT_EQ(components.back().size(), 2u);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
