// A nested document of few names and texts (so that equal subtrees repeat,
// within one document and across documents) and edits of it at random depths.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace korvane_test {

struct Nested {
  std::string name;
  std::string text;
  std::vector<Nested> children;

  static Nested random(std::mt19937& rng, int depth) {
    Nested node{std::string(1, static_cast<char>('a' + rng() % 4)), "t" + std::to_string(rng() % 3), {}};
    const int count = depth >= 5 ? 0 : static_cast<int>(rng() % 4) + (depth < 3 ? 1 : 0);
    for (int i = 0; i < count; ++i) node.children.push_back(random(rng, depth + 1));
    return node;
  }

  // Changes the text of a node reached by a random path.
  void edit(std::mt19937& rng, int round) {
    Nested* node = this;
    while (!node->children.empty() && rng() % 4 != 0) node = &node->children[rng() % node->children.size()];
    node->text = "edit " + std::to_string(round);
  }

  std::string xml() const {
    std::string out = "<" + name + ">" + text;
    for (const auto& child : children) out += child.xml();
    return out + "</" + name + ">";
  }
};

}  // namespace korvane_test
