// XML import over any bytes: a document hash or an error, never a crash. An
// imported document exports, and the exported text imports into a fresh store
// under the same document hash.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"

namespace {

using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryStore first;
  const auto document = block_on(korvane_repo::import::import_xml(first, std::string(korvane_fuzz::as_text(data, size))));
  if (!document) return 0;
  const auto exported = block_on(korvane_repo::export_::export_xml(first, *document));
  require(exported.has_value(), "an imported document exports");
  const MemoryStore second;
  const auto again = block_on(korvane_repo::import::import_xml(second, *exported));
  require(again.has_value(), "the exported text imports");
  require(*again == *document, "the exported text imports under the same document hash");
  return 0;
}
