# Writes OUT, a C++ source that defines `std::span<const korvane::cli::EmbeddedFile> FUNCTION()`
# in NAMESPACE, holding the bytes of FILES (paths joined by "|") in the order given, each under
# its file name. Run as: cmake -DOUT=... -DNAMESPACE=... -DFUNCTION=... -DFILES=... -P embed_files.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']*',){32})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${file}" NAME)
  string(APPEND body "constexpr char kFile${index}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the files named below by cmake/embed_files.cmake; do not edit.
#include \"cli/embedded.hpp\"

namespace ${NAMESPACE} {

namespace {

${body}
constexpr korvane::cli::EmbeddedFile kFiles[] = {
${table}};

}  // namespace

std::span<const korvane::cli::EmbeddedFile> ${FUNCTION}() { return kFiles; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
