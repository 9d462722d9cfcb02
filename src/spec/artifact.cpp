/*
 * Turns mapping elements of a spec tree into plain records, then finds, cuts and hashes the files
 * those records name. Reading goes top down: collect_artifact_mappings loads each file and hands
 * its root to collect_mappings, which builds one record per mapping through read_mapping and
 * read_range. The other half works from a path: resolve_artifact_path picks a candidate, and
 * range_hash goes through extract_line_range or hash_file. Records own their strings, so they
 * outlive the XML document they were read from.
 */
#include "spec/artifact.hpp"

#include <charconv>

#include "spec/document.hpp"
#include "spec/namespaces.hpp"
#include "spec/text.hpp"
#include "spec/tree.hpp"

namespace korvane_spec::artifact {

namespace {

using korvane_xml::hash::ContentHash;

bool is_art(const xmlNode* node, std::string_view local) {
  return tree::is_element(node, namespaces::kArtifact, local);
}

std::string attribute_or_empty(const xmlNode* element, std::string_view name) {
  return tree::attribute(element, name).value_or(std::string());
}

std::optional<std::uint64_t> number_attribute(const xmlNode* element, std::string_view name) {
  const auto text = tree::attribute(element, name);
  return text ? parse_number(*text) : std::nullopt;
}

ArtifactRange read_range(const xmlNode* element, const std::string& artifact_path) {
  return ArtifactRange{
      .start_line = number_attribute(element, "start-line"),
      .end_line = number_attribute(element, "end-line"),
      .start_byte = number_attribute(element, "start-byte"),
      .end_byte = number_attribute(element, "end-byte"),
      .hash = tree::attribute(element, "hash"),
      .artifact_path = artifact_path,
  };
}

// Takes text and CDATA directly under the element and passes over text inside child elements.
// Trimming happens once, after the pieces are joined, so whitespace between two pieces stays.
std::string direct_text(const xmlNode* element) {
  std::string out;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
      out += korvane_xml::libxml::view(child->content);
  }
  return std::string(text::trim(out));
}

ArtifactMapping read_mapping(const xmlNode* element) {
  ArtifactMapping m;
  m.id = attribute_or_empty(element, "id");
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (is_art(child, "spec-ref")) {
      m.spec_node = attribute_or_empty(child, "node");
      m.spec_revision = attribute_or_empty(child, "revision");
      m.node_hash = tree::attribute(child, "node-hash");
    } else if (is_art(child, "artifact")) {
      m.artifact_path = attribute_or_empty(child, "path");
      m.artifact_repo = attribute_or_empty(child, "repo");
      // Pushed even when the path attribute is missing, so users of this list must expect empty
      // entries, as group_mapping in the coverage code does.
      m.artifact_paths.push_back(m.artifact_path);
      for (const xmlNode* range = child->children; range != nullptr; range = range->next) {
        if (is_art(range, "range"))
          m.ranges.push_back(read_range(range, m.artifact_path));
      }
    } else if (is_art(child, "coverage")) {
      m.coverage = direct_text(child);
    }
  }
  return m;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Demanding a digit here rejects a second sign: "+7" gives 7, but "++7" and "+-7" give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters leave end short of the text, as in "12a", and 18446744073709551616 sets ec
  // because it is one above the 64-bit maximum.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void collect_mappings(xmlNode* node, std::vector<ArtifactMapping>& list) {
  tree::walk(node, [&](xmlNode* n) {
    if (is_art(n, "mapping")) list.push_back(read_mapping(n));
  });
}

Result<std::vector<ArtifactMapping>> collect_artifact_mappings(const std::vector<Path>& files) {
  std::vector<ArtifactMapping> out;
  for (const Path& file : files) {
    auto loaded = document::load(file);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Marks where this file's records begin, so that only they get its path and earlier ones keep
    // theirs.
    const std::size_t first = out.size();
    collect_mappings(loaded->root, out);
    for (std::size_t i = first; i < out.size(); ++i) out[i].source_file = file;
  }
  return out;
}

std::optional<Path> find_repo_root(const Path& start) {
  std::optional<Path> dir = path::canonical(start);
  while (dir) {
    if (path::exists(path::join(*dir, ".git"))) return dir;
    dir = path::parent(*dir);
  }
  return std::nullopt;
}

Path resolve_artifact_path(std::string_view artifact_path, const Path& base, const std::optional<Path>& repo_root) {
  const Path relative(artifact_path);
  if (repo_root) {
    Path candidate = path::join(*repo_root, relative);
    if (path::exists(candidate)) return candidate;
  }
  for (std::optional<Path> dir = base; dir; dir = path::parent(*dir)) {
    Path candidate = path::join(*dir, relative);
    if (path::exists(candidate)) return candidate;
  }
  return path::join(base, relative);
}

Result<std::string> extract_line_range(const Path& file, std::uint64_t start_line, std::uint64_t end_line) {
  auto content = document::read_text(file);
  if (!content) return content;
  const auto lines = text::split_lines(*content);
  const std::uint64_t first = start_line == 0 ? 0 : start_line - 1;
  const std::uint64_t last = std::min<std::uint64_t>(end_line, lines.size());
  std::string out;
  for (std::uint64_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<ContentHash> hash_file(const Path& file) {
  const auto bytes = document::read_bytes(file);
  if (!bytes) return std::unexpected(bytes.error());
  // The outer call hashes the digest bytes, not the content. range_hash hashes line text once, so
  // the two schemes differ even for a range that spans the whole file.
  return ContentHash::from_canonical(ContentHash::from_canonical(*bytes).bytes());
}

Result<ContentHash> range_hash(const Path& file, const ArtifactRange& range) {
  // One missing line number is enough to fall back to the whole file; the byte offsets and the
  // recorded hash play no part here.
  if (!range.start_line || !range.end_line) return hash_file(file);
  const auto lines = extract_line_range(file, *range.start_line, *range.end_line);
  if (!lines) return std::unexpected(lines.error());
  return ContentHash::from_canonical(*lines);
}

}  // namespace korvane_spec::artifact
