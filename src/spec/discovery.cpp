/*
 * Turns a file or directory into the index files it leads to, and each index into the list of
 * files it registers. Candidates come from a directory walk, are sorted, and are then resolved by
 * index_of, directly or through a back reference. read_index loads one index and splits its
 * entries into canonical paths and missing hrefs; the functions that return spec files build on it
 * and turn missing entries into warnings. Trouble with a candidate during the search only shrinks
 * the result, while an index that was found but can't be read ends the call with its error.
 */
#include "spec/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::discovery {

namespace {

// Looks only at direct children of the root, so an entry nested deeper does not make a file an
// index, although collect_file_refs would still gather it from one.
bool is_index(xmlNode* root) {
  if (!tree::is_element(root, namespaces::kSpec, "korvane")) return false;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (tree::is_element(child, namespaces::kIndex, "file")) return true;
  }
  return false;
}

// The index a candidate names: itself when it is one, or the existing target
// of its back reference. A back reference naming no regular file is warned
// about when `warn` is set.
std::optional<Path> index_of(const Path& candidate, bool warn = true) {
  // Candidates are picked by extension alone, so one that can't be read or parsed simply counts as
  // no index.
  auto loaded = document::load(candidate);
  if (!loaded) return std::nullopt;
  if (is_index(loaded->root)) return path::canonical(candidate);
  const auto back = tree::ns_attribute(loaded->root, namespaces::kSpec, "index");
  if (!back) return std::nullopt;
  // The reference is relative to the candidate's own directory: `../main.xml` in `a/b/x.xml` names
  // `a/main.xml`.
  const Path target = path::join(path::parent(candidate).value_or(Path()), *back);
  if (!path::exists(target)) return std::nullopt;
  if (!path::is_regular_file(target)) {
    if (warn) document::warn(path::display(candidate) + ": spec:index \"" + *back + "\" names no index file; skipped");
    return std::nullopt;
  }
  // The target is returned without being parsed; read_index is what loads it. The canonical form
  // lets several files that point to one index yield the same path.
  return path::canonical(target);
}

bool has_xml_extension(const Path& p) { return path::extension(p) == "xml"; }

// A regular file stands alone and counts only with the xml extension. Any other start is walked,
// and the walk yields nothing for a path that is no directory.
std::vector<Path> candidates(const Path& start) {
  std::vector<Path> out;
  if (path::is_regular_file(start)) {
    if (has_xml_extension(start)) out.push_back(start);
    return out;
  }
  std::vector<Path> walked;
  VisitedDirs visited;
  if (!walkdir_inner(start, walked, visited)) {
    document::warn("cannot read directory " + path::display(start) + ", skipped");
    return out;
  }
  for (Path& p : walked) {
    // The walk lists everything that is not a directory, so sockets, FIFOs and dangling links must
    // be dropped here.
    if (has_xml_extension(p) && path::is_regular_file(p)) out.push_back(std::move(p));
  }
  return out;
}

// Directory listing order is unspecified; sorting makes the order of lookups, and so of their
// warnings, repeatable.
std::vector<Path> sorted_candidates(const Path& path) {
  std::vector<Path> files = candidates(path);
  std::sort(files.begin(), files.end(), path::Less{});
  return files;
}

}  // namespace

korvane_xml::Expected<std::vector<Path>, std::error_code> find_index_files(const Path& path) {
  // Three files with back references to one index, plus the index itself, give four hits but one
  // entry in the set.
  std::set<Path, path::Less> found;
  for (const Path& candidate : sorted_candidates(path)) {
    if (auto index = index_of(candidate)) found.insert(std::move(*index));
  }
  return std::vector<Path>(found.begin(), found.end());
}

korvane_xml::Expected<void, std::error_code> walkdir_inner(const Path& directory, std::vector<Path>& list,
                                                   VisitedDirs& visited) {
  struct stat info {};
  // stat follows links, so a link to a directory is identified by its target's device and inode. A
  // path that is no directory is a success that adds nothing.
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  // The directory is recorded before its entries are read. With a link `d/loop` to `d`, the pair
  // of `d` is already in the set when the link is reached, so that call returns at once instead of
  // recursing forever.
  if (!visited.emplace(info.st_dev, info.st_ino).second) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(ec);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const Path entry = path::join(directory, it->path().filename());
    if (path::is_directory(entry)) {
      // A failing subdirectory doesn't fail its parent, and paths it appended before the failure
      // stay in the list.
      if (auto walked = walkdir_inner(entry, list, visited); !walked) {
        document::warn("cannot read directory " + path::display(entry) + ": " +
                       korvane_xml::error::io_message(walked.error()) + ", skipped");
      }
    } else {
      list.push_back(entry);
    }
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop quietly; only
  // this check tells a broken listing from a finished one.
  if (ec) return std::unexpected(ec);
  return {};
}

void collect_file_refs(xmlNode* node, const Path& base, std::vector<Path>& list, std::vector<std::string>& missing) {
  tree::walk(node, [&](xmlNode* n) {
    if (!tree::is_element(n, namespaces::kIndex, "file")) return;
    auto href = tree::attribute(n, "href");
    // An entry without an href lands in neither list.
    if (!href) return;
    const Path target = path::join(base, *href);
    auto canonical = path::is_regular_file(target) ? path::canonical(target) : std::nullopt;
    if (canonical) {
      list.push_back(std::move(*canonical));
    } else {
      // The href is kept as written, not as the joined path, so that a message can quote what the
      // index says.
      missing.push_back(std::move(*href));
    }
  });
}

Result<IndexEntries> read_index(const Path& index) {
  const auto base = path::parent(index);
  if (!base) return std::unexpected(Error::discovery("index has no parent dir"));
  auto loaded = document::load(index);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  IndexEntries entries;
  collect_file_refs(loaded->root, *base, entries.files, entries.missing);
  // The index counts as one of its own spec files. Entries are already canonical, so it must be
  // compared in canonical form too, or a self-registration spelled differently would be added
  // twice. Entries a.xml and b.xml give a.xml, b.xml, index.
  if (auto self = path::canonical(index)) {
    const bool listed = std::ranges::any_of(entries.files, [&](const Path& p) { return path::equal(p, *self); });
    if (!listed) entries.files.push_back(std::move(*self));
  }
  return entries;
}

std::string missing_entry_message(const Path& index, std::string_view href) {
  return path::display(index) + ": registered file \"" + std::string(href) + "\" is missing or not a regular file";
}

Result<std::vector<Path>> discover_spec_files(const Path& index) {
  auto entries = read_index(index);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const std::string& href : entries->missing) document::warn(missing_entry_message(index, href) + "; skipped");
  return std::move(entries->files);
}

// Passes false to index_of so that a mere probe prints no back reference warnings. The whole walk
// and sort still run first; only the loading of candidates stops early.
bool has_index_file(const Path& path) {
  return std::ranges::any_of(sorted_candidates(path), [](const Path& candidate) { return index_of(candidate, false).has_value(); });
}

std::optional<Path> find_schema_dir(const Path& start) {
  std::optional<Path> dir = start;
  while (dir) {
    // Both names are tried at one level before moving up, so a nearer `.korvane/schemas` wins over
    // a farther `schemas`, and `schemas` wins when both are in the same directory.
    for (const char* candidate : {"schemas", ".korvane/schemas"}) {
      Path p = path::join(*dir, candidate);
      if (path::is_directory(p)) return p;
    }
    dir = path::parent(*dir);
  }
  return std::nullopt;
}

std::string spec_name(const Path& path) { return path::name_or_unknown(path); }

// For `shop/index.xml` the name is `shop`, not the file's name.
std::string index_spec_name(const Path& index) {
  const auto dir = path::parent(index);
  return dir ? path::name_or_unknown(*dir) : std::string("unknown");
}

Result<std::vector<Path>> all_spec_files(const Path& path) {
  const auto indexes = find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  return discover_all(*indexes);
}

// Keeps the lists apart, so a file registered by two indexes appears in both. One failing index
// discards the lists already built.
Result<std::vector<std::vector<Path>>> spec_files_by_index(const Path& path) {
  const auto indexes = find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  std::vector<std::vector<Path>> lists;
  for (const Path& index : *indexes) {
    auto listed = discover_spec_files(index);
    if (!listed) return std::unexpected(std::move(listed.error()));
    lists.push_back(std::move(*listed));
  }
  return lists;
}

Result<std::vector<Path>> discover_all(const std::vector<Path>& indexes) {
  std::vector<Path> files;
  for (const Path& index : indexes) {
    auto listed = discover_spec_files(index);
    if (!listed) return std::unexpected(std::move(listed.error()));
    files.insert(files.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return files;
}

}  // namespace korvane_spec::discovery
