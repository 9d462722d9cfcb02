/*
 * Checks specs index by index and gathers the problems as messages in one result. The files of an
 * index are parsed twice: the first pass notes unreadable files, collects identifiers and reports
 * duplicates, and the second checks both ends of the relations. The second pass has to wait for
 * the first to finish, because a relation may name an identifier from a later file. Identifiers
 * are not shared between indexes.
 */
#include "spec/validate.hpp"

#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::validate {

namespace {

std::string duplicate_message(const std::string& id, const std::string& first, const std::string& file) {
  return "duplicate id \"" + id + "\" (first in " + first + ", also in " + file + ")";
}

std::string missing_message(std::string_view side, const std::string& id) {
  return "relation " + std::string(side) + "=\"" + id + "\" references nonexistent id";
}

}  // namespace

void collect_ids(xmlNode* node, std::size_t file, const std::vector<std::string>& files,
                 std::unordered_map<std::string, std::size_t>& seen, std::vector<std::string>& errors) {
  const auto record = [&](std::optional<std::string> id) {
    if (!id) return;
    // An existing entry is left alone, so repeats are reported against the first sighting: "a" in
    // files 0, 1 and 2 gives two messages, both naming file 0 as the first.
    const auto [it, inserted] = seen.try_emplace(std::move(*id), file);
    if (!inserted) errors.push_back(duplicate_message(it->first, files[it->second], files[file]));
  };
  tree::walk(node, [&](xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    record(tree::attribute(n, "id"));
    record(tree::xml_id(n));
  });
}

void collect_all_ids(xmlNode* node, std::unordered_set<std::string>& ids) {
  tree::walk(node, [&](xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    if (auto id = tree::attribute(n, "id")) ids.insert(std::move(*id));
    if (auto id = tree::xml_id(n)) ids.insert(std::move(*id));
  });
}

void check_relation_refs(xmlNode* node, const std::unordered_set<std::string>& ids,
                         std::vector<std::string>& errors) {
  const auto check = [&](const xmlNode* relation, std::string_view side) {
    const auto id = tree::attribute(relation, side);
    // An absent end passes, and so does an identifier that starts with `type-`, whether or not it
    // is in `ids`.
    if (id && !ids.contains(*id) && !id->starts_with("type-")) errors.push_back(missing_message(side, *id));
  };
  tree::walk(node, [&](xmlNode* n) {
    // The presence of `to-spec`, even with an empty value, exempts the whole relation, its `from`
    // included.
    if (!tree::is_element(n, namespaces::kRelation, "relation") || tree::attribute(n, "to-spec")) return;
    check(n, "from");
    check(n, "to");
  });
}

Result<ValidationResult> validate_spec(const path::Path& path) {
  const auto indexes = discovery::find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  ValidationResult result;
  // Finding no index is a normal result that holds one error, so the call succeeds while
  // is_valid() is false.
  if (indexes->empty()) {
    result.spec_name = path::display(path);
    result.errors.push_back({"no index files found"});
    return result;
  }
  for (const path::Path& index : *indexes) {
    const auto entries = discovery::read_index(index);
    if (!entries) return std::unexpected(entries.error());
    const std::vector<path::Path>* files = &entries->files;
    result.spec_name = discovery::index_spec_name(index);

    // Trees are parsed per pass and dropped at once: a thousand live trees
    // make every allocation slower than a second parse costs.
    std::vector<std::string> unreadable, duplicates, relations;
    for (const std::string& href : entries->missing)
      unreadable.push_back(discovery::missing_entry_message(index, href));
    // Points into `entries->files`, which must stay unchanged until the second pass is over.
    std::vector<const path::Path*> readable;
    std::vector<std::string> displayed;
    std::unordered_map<std::string, std::size_t> seen;
    std::unordered_set<std::string> ids;
    for (const path::Path& file : *files) {
      const auto loaded = document::load(file);
      if (!loaded) {
        unreadable.push_back(loaded.error().message());  // "{file}: {reason}"
        continue;
      }
      readable.push_back(&file);
      // Has to come before collect_ids, which looks up the current file's name by its number, here
      // the last one. Unreadable files get no number.
      displayed.push_back(path::display(file));
      collect_ids(loaded->root, displayed.size() - 1, displayed, seen, duplicates);
      collect_all_ids(loaded->root, ids);
    }
    for (const path::Path* file : readable) {
      if (const auto loaded = document::load(*file)) check_relation_refs(loaded->root, ids, relations);
    }

    // This order puts unreadable files first, then duplicates, then relations, within each index.
    for (auto* list : {&unreadable, &duplicates, &relations}) {
      for (std::string& message : *list) result.errors.push_back({std::move(message)});
    }
    // Files that failed to load are counted too.
    result.file_count += files->size();
  }
  return result;
}

}  // namespace korvane_spec::validate
