#include "spec/validate.hpp"

#include "spec/discovery.hpp"
#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::validate {

namespace {

struct ReadableFile {
  std::string displayed;
  document::Loaded loaded;
};

std::string duplicate_message(const std::string& id, const std::string& first, const std::string& file) {
  return "duplicate id \"" + id + "\" (first in " + first + ", also in " + file + ")";
}

std::string missing_message(std::string_view side, const std::string& id) {
  return "relation " + std::string(side) + "=\"" + id + "\" references nonexistent id";
}

// Loads each file; the ones that fail become messages.
std::vector<ReadableFile> load_readable(const std::vector<path::Path>& files, std::vector<std::string>& errors) {
  std::vector<ReadableFile> out;
  for (const path::Path& file : files) {
    const std::string displayed = path::display(file);
    auto loaded = document::load(file);
    if (!loaded) {
      errors.push_back(displayed + ": " + loaded.error().message());
      continue;
    }
    out.push_back({displayed, std::move(*loaded)});
  }
  return out;
}

}  // namespace

void collect_ids(xmlNode* node, const std::string& file, std::unordered_map<std::string, std::string>& seen,
                 std::vector<std::string>& errors) {
  const auto record = [&](const std::optional<std::string>& id) {
    if (!id) return;
    const auto [it, inserted] = seen.try_emplace(*id, file);
    if (!inserted) errors.push_back(duplicate_message(*id, it->second, file));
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
    if (id && !ids.contains(*id) && !id->starts_with("type-")) errors.push_back(missing_message(side, *id));
  };
  tree::walk(node, [&](xmlNode* n) {
    if (!tree::is_element(n, namespaces::kRelation, "relation") || tree::attribute(n, "to-spec")) return;
    check(n, "from");
    check(n, "to");
  });
}

Result<ValidationResult> validate_spec(const path::Path& path) {
  const auto indexes = discovery::find_index_files(path);
  if (!indexes) return std::unexpected(Error::io(indexes.error()));
  ValidationResult result;
  if (indexes->empty()) {
    result.spec_name = path::display(path);
    result.errors.push_back({"no index files found"});
    return result;
  }
  for (const path::Path& index : *indexes) {
    const auto files = discovery::discover_spec_files(index);
    if (!files) return std::unexpected(files.error());
    result.spec_name = discovery::index_spec_name(index);

    std::vector<std::string> unreadable, duplicates, relations;
    const std::vector<ReadableFile> readable = load_readable(*files, unreadable);
    std::unordered_map<std::string, std::string> seen;
    std::unordered_set<std::string> ids;
    for (const ReadableFile& file : readable) collect_ids(file.loaded.root, file.displayed, seen, duplicates);
    for (const ReadableFile& file : readable) collect_all_ids(file.loaded.root, ids);
    for (const ReadableFile& file : readable) check_relation_refs(file.loaded.root, ids, relations);

    for (auto* list : {&unreadable, &duplicates, &relations}) {
      for (std::string& message : *list) result.errors.push_back({std::move(message)});
    }
    result.file_count += files->size();
  }
  return result;
}

}  // namespace korvane_spec::validate
