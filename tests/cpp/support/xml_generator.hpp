// Random XML documents for tests that compare two computations over many
// inputs: a few prefixes and URIs, redeclarations, undeclared defaults,
// namespaced attributes, awkward characters, comments, PIs and CDATA. Every
// document is namespace-well-formed. The same seed gives the same documents.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace korvane_test {

struct XmlGeneratorOptions {
  // Whether an element with a prefixed name may carry xmlns="" (which import
  // moves to the elements it concerns).
  bool undeclare_default_on_prefixed = true;
};

class XmlGenerator {
 public:
  explicit XmlGenerator(unsigned seed, XmlGeneratorOptions options = {}) : rng_(seed), options_(options) {}

  std::string document();

 private:
  int pick(int n);
  std::string text(bool in_attribute = false);
  bool declared(const std::string& prefix) const;
  void element(std::string& out, int depth);

  std::mt19937 rng_;
  XmlGeneratorOptions options_;
  std::vector<std::vector<std::string>> scopes_;
};

}  // namespace korvane_test
