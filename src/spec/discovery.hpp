// Finding a spec on disk: its index files, the files each index registers,
// the schema directory, and the names that reports carry.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/expected.hpp"

namespace korvane_spec::discovery {

using path::Path;

// Canonical paths of the index files under `path` (a file or a directory), in
// path order, each once. Only regular files are read. Unreadable or malformed
// files are passed over; a back reference naming no regular file, and a
// directory that can't be listed, are skipped with a warning on standard error.
korvane_xml::Expected<std::vector<Path>, std::error_code> find_index_files(const Path& path);

// What one index registers.
struct IndexEntries {
  // Canonical paths in entry order, with the index itself last unless it
  // registers itself.
  std::vector<Path> files;
  // The `href` of each entry that names no regular file, in entry order.
  std::vector<std::string> missing;
};

// Reads the entries of `index`. Fails with Discovery "index has no parent
// dir", Io or Xml.
Result<IndexEntries> read_index(const Path& index);

// The message about an entry of `index` whose `href` names no regular file.
std::string missing_entry_message(const Path& index, std::string_view href);

// The files of read_index; each entry naming no regular file is skipped with
// a warning on standard error. Fails as read_index does.
Result<std::vector<Path>> discover_spec_files(const Path& index);

// The nearest `schemas` or `.korvane/schemas` directory at `start` or above it
// (a relative start is searched up to the working directory), or none.
std::optional<Path> find_schema_dir(const Path& start);

// Directories already walked, by (device, inode), so that links can't loop.
using VisitedDirs = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Appends every non-directory path under `directory` (links followed),
// recursing into subdirectories in listing order. Fails with the error of
// listing `directory` itself; a subdirectory that fails is skipped with a
// warning. A directory met a second time is not walked again.
korvane_xml::Expected<void, std::error_code> walkdir_inner(const Path& directory, std::vector<Path>& list,
                                                   VisitedDirs& visited);

// Appends the canonical target of every `idx:file` with an `href` at or below
// `node`, in document order, resolved against `base`; the `href` of an entry
// that names no regular file goes to `missing` instead.
void collect_file_refs(xmlNode* node, const Path& base, std::vector<Path>& list, std::vector<std::string>& missing);

// The name of a report over `path`: its final component, or "unknown".
std::string spec_name(const Path& path);

// The name of a validation over `index`: the name of the directory holding it.
std::string index_spec_name(const Path& index);

// The spec files of `indexes`, concatenated in index order, repeats kept.
// Fails with the first error of discover_spec_files.
Result<std::vector<Path>> discover_all(const std::vector<Path>& indexes);

// discover_all over the index files under `path`; the index search's failure is Io.
Result<std::vector<Path>> all_spec_files(const Path& path);

// The spec files of each index file under `path`, one list per index in
// index order. Fails as all_spec_files.
Result<std::vector<std::vector<Path>>> spec_files_by_index(const Path& path);

// Whether any index file lies under `path`; stops at the first one found.
bool has_index_file(const Path& path);

}  // namespace korvane_spec::discovery
