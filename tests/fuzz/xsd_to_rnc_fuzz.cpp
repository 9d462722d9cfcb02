// xsd_to_rnc over a schema directory holding the input as its one "*.xsd"
// file: a schema or an error, never a crash; a schema always has a display.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "check.hpp"
#include "xml/rnc/convert.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_fuzz::require;

// A schema directory per process under $TMPDIR, removed at exit.
class SchemaDir {
 public:
  SchemaDir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
    dir_ = pattern;
  }
  SchemaDir(const SchemaDir&) = delete;
  SchemaDir& operator=(const SchemaDir&) = delete;
  ~SchemaDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SchemaDir schemas;
  std::ofstream(schemas.dir() / "layer.xsd", std::ios::binary | std::ios::trunc)
      << korvane_fuzz::as_text(data, size);
  const auto schema = korvane_xml::rnc::convert::xsd_to_rnc(schemas.dir(), {});
  if (!schema) return 0;
  std::ostringstream text;
  text << *schema;
  return 0;
}
