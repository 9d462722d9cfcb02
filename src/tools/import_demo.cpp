// The main job until the command line exists: imports an XML file into a
// memory store, lists the stored objects, and exports the document back.
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "repo/export.hpp"
#include "repo/import.hpp"
#include "repo/runtime.hpp"
#include "repo/store/memory/memory.hpp"

namespace {

using boost::asio::awaitable;
using korvane_repo::error::Result;
namespace store = korvane_repo::store;

// Writes the stored objects under `document`, one "Kind sha256:…" line each.
awaitable<Result<void>> list_objects(const store::ObjectStore& objects, korvane_xml::hash::ContentHash document) {
  auto stream = objects.subtree(document);
  while (auto item = co_await stream->next()) {
    if (!*item) co_return std::unexpected(std::move(item->error()));
    std::cout << fmt::format("{:<8} {}\n", korvane_repo::object::kind_name((*item)->second.kind()),
                             (*item)->first.to_prefixed());
  }
  co_return Result<void>();
}

awaitable<Result<std::string>> run(std::string text) {
  store::memory::MemoryStore memory;
  auto document = co_await korvane_repo::import::import_xml(memory, std::move(text));
  if (!document) co_return std::unexpected(std::move(document.error()));
  std::cout << "document " << document->to_prefixed() << "\n";
  auto listed = co_await list_objects(memory, *document);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return co_await korvane_repo::export_::export_xml(memory, *document);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/sample.xml";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "error: cannot read " << path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto exported = korvane_repo::runtime::block_on(run(text.str()));
  if (!exported) {
    std::cerr << "error: " << exported.error().display() << "\n";
    return 1;
  }
  std::cout << "\n" << *exported;
  return 0;
}
