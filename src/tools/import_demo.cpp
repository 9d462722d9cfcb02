// Prints the exclusive canonical hash of an XML file.
#include <fstream>
#include <iostream>
#include <sstream>

#include "xml/c14n.hpp"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/sample.xml";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "error: cannot read " << path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto hash = korvane_xml::c14n::canonicalize_and_hash(text.str(), korvane_xml::c14n::C14nMode::Exclusive);
  if (!hash) {
    std::cerr << "error: " << hash.error().display() << "\n";
    return 1;
  }
  std::cout << "document " << hash->to_prefixed() << "\n";
  return 0;
}
