/*
 * Turns a directory of XML Schema files into one RncSchema. xsd_to_rnc works in passes: load_file
 * parses each file and keeps its tree, register_definitions enters the top-level definitions of
 * all usable files in one Ctx, named_types picks the types that get a pattern of their own, and
 * build_layer then writes the layers from those tables. The passes can't be interleaved, because a
 * layer may refer to a type from a file later in path order. The tables and roots hold plain
 * pointers into the libxml2 trees, so the trees must live as long as they are used.
 */
#include "xml/rnc/convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "xml/fd.hpp"
#include "xml/libxml.hpp"
#include "xml/rnc/emit.hpp"
#include "xml/rnc/refs.hpp"
#include "xml/rnc/xsd.hpp"
#include "xml/utf8.hpp"

namespace korvane_xml::rnc::convert {

using error::Error;
using model::RncBodyItem;
using model::RncEnumSummary;
using model::RncGlobalElement;
using model::RncLayer;
using model::RncNamespace;
using model::RncPattern;
using model::RncSchema;

namespace {

const std::array<std::string, 3> kHeaderLines = {
    "Korvane Schema \u2013 RELAX NG Compact Notation",
    "Auto-generated from XSD. For LLM/agent consumption.",
    "All files share root: <spec:korvane>",
};

// One usable schema file.
struct ParsedXsd {
  std::filesystem::path path;
  // Comes from find_prefix and is the prefix half of each TypeKey the file registers.
  std::string prefix;
  std::string namespace_uri;
  std::string name;
  // Borrowed from the tree that load_file moves into `docs`; valid only while that vector holds
  // the tree.
  const xmlNode* root;
};

// Reads a regular file (a directory fails at the read). Opened without
// blocking, so a FIFO or device with the extension is refused, not waited on.
error::Result<std::string> read_text_file(const std::filesystem::path& path) {
  const fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(Error::io_from_errno());
  struct stat info {};
  // Asked of the open descriptor, not of the path, so that the file tested is the file read.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(Error::io_from_errno());
  // A directory passes this test so that the read below reports the system's own error for it.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return std::unexpected(Error::io(std::make_error_code(std::errc::invalid_argument), "not a regular file"));
  auto text = fd::read_all(file.get());
  if (!text) return std::unexpected(Error::io(text.error()));
  // The bytes must be UTF-8 whatever encoding the XML declaration names: a Latin-1 file with
  // accented letters fails here, before libxml2 could decode it. find_prefix later searches these
  // same bytes.
  if (utf8::validation_error(*text)) return std::unexpected(Error::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  return std::move(*text);
}

error::Result<std::vector<std::filesystem::path>> list_schema_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(Error::io(ec, utf8::decode_lossy(dir.native()) + ": " + error::io_message(ec)));
  std::vector<std::filesystem::path> paths;
  // An entry that fails while listing ends the listing; the entries read so far are kept.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // The comparison is case-sensitive, and std::filesystem sees no extension in a bare ".xsd", so
    // neither "A.XSD" nor ".xsd" is taken.
    if (it->path().extension() == ".xsd") paths.push_back(it->path());
  }
  // Directory order is unspecified. Sorting fixes the order of the layers and decides which of two
  // definitions with the same key is the later one that stays.
  std::stable_sort(paths.begin(), paths.end());
  return paths;
}

std::string layer_name(const std::filesystem::path& path) {
  if (!path.has_filename()) return "unknown";
  // Only the last extension is dropped: "a.b.xsd" gives "a.b".
  return utf8::decode_lossy(path.stem().native());
}

// Reads and parses one file into `docs`; nullopt when it makes no layer.
error::Result<std::optional<ParsedXsd>> load_file(const std::filesystem::path& path,
                                                  std::span<const std::string> excluded,
                                                  std::vector<libxml::DocPtr>& docs) {
  const std::string file = utf8::decode_lossy(path.native()) + ": ";
  auto text = read_text_file(path);
  // The error is rebuilt to put the path in front of its message; the code is kept.
  if (!text) return std::unexpected(Error::io(text.error().code(), file + text.error().message()));
  auto doc = libxml::parse_document(*text);
  if (!doc) return std::unexpected(Error::xml_parse(file + doc.error().message()));
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr) return std::unexpected(Error::xml_parse(file + "document has no root element"));
  // Moving the owner doesn't move the tree, so `root` stays valid. This comes before the filters
  // below, so a file that is left out keeps its tree as well.
  docs.push_back(std::move(*doc));

  auto namespace_uri = attribute(root, "targetNamespace");
  if (!namespace_uri || namespace_uri->empty()) return std::nullopt;
  if (std::ranges::find(excluded, *namespace_uri) != excluded.end()) return std::nullopt;
  // A namespace bound only as the default, with xmlns="...", has no prefix to find, so such a file
  // makes no layer.
  auto prefix = find_prefix(*text, *namespace_uri);
  if (!prefix) return std::nullopt;
  return ParsedXsd{path, std::move(*prefix), std::move(*namespace_uri), layer_name(path), root};
}

// Enters the file's top-level named definitions into the tables; a later file
// replaces an earlier definition of the same key.
void register_definitions(const ParsedXsd& file, Ctx& ctx) {
  for_each_child_element(file.root, [&](const xmlNode* child) {
    auto name = attribute(child, "name");
    // Without a name there is no key to refer to the definition by.
    if (!name) return;
    TypeKey key{file.prefix, std::move(*name)};
    if (is_xsd(child, "complexType")) {
      ctx.complex_types.insert_or_assign(std::move(key), child);
    } else if (is_xsd(child, "simpleType")) {
      ctx.simple_types.insert_or_assign(std::move(key), child);
    } else if (is_xsd(child, "attributeGroup") && find_child(child, "attribute") != nullptr) {
      ctx.attr_groups.insert_or_assign(std::move(key), child);
    }
  });
}

// Sorting makes the result independent of the table's own iteration order, so patterns and enums
// come out in the same order on each run.
std::vector<TypeKey> sorted_keys_of(const NodeTable& table, std::string_view prefix) {
  std::vector<TypeKey> keys;
  for (const auto& entry : table) {
    if (entry.first.prefix == prefix) keys.push_back(entry.first);
  }
  std::ranges::sort(keys);
  return keys;
}

std::vector<RncPattern> build_patterns(const ParsedXsd& file, Ctx& ctx) {
  std::vector<RncPattern> patterns;
  for (const TypeKey& key : sorted_keys_of(ctx.complex_types, file.prefix)) {
    // `emitted` is shared by all layers. Two files with the same prefix see the same keys here,
    // and the first in path order gets the patterns; the second skips them.
    if (!ctx.named.contains(key) || ctx.emitted.contains(key)) continue;
    patterns.push_back(RncPattern{key.local, ctx.expand_type(key, ctx.complex_types.at(key), file.prefix), {}});
    ctx.emitted.insert(key);
  }
  return patterns;
}

// The body of a top-level element, from its type attribute, else its inline complexType, else
// plain text. A complex type wins over a simple one of the same name; for a simple type,
// enumerated values are tried before a pattern, and its bare type name is the last resort.
Items global_element_body(const xmlNode* element, const ParsedXsd& file, Ctx& ctx) {
  Items body;
  if (const auto type = attribute(element, "type")) {
    const ResolvedType resolved = ctx.resolve_type(*type, file.prefix);
    if (resolved.complex != nullptr) {
      // Named patterns of top-level elements always take the file's prefix.
      const TypeKey key{file.prefix, std::string(local_part(*type))};
      // The reference names the pattern that build_patterns writes for this key, so the type isn't
      // expanded a second time.
      if (ctx.named.contains(key)) return {RncBodyItem{RncBodyItem::Ref{key.local}}};
      body = ctx.expand_type(key, resolved.complex, file.prefix);
    } else if (resolved.simple == nullptr) {
      body.push_back({RncBodyItem::Datatype{rnc_type(*type)}});
    } else if (auto values = ctx.resolve_enum(resolved.simple)) {
      body.push_back({RncBodyItem::ValueChoice{std::move(*values)}});
    } else if (auto pattern = ctx.resolve_pattern(resolved.simple)) {
      body.push_back({RncBodyItem::PatternText{std::move(*pattern)}});
    } else {
      body.push_back({RncBodyItem::Datatype{rnc_type(*type)}});
    }
  } else if (const xmlNode* complex = find_child(element, "complexType")) {
    body = ctx.emit_body(complex, file.prefix);
  } else {
    body.push_back({RncBodyItem::Datatype{"text"}});
  }
  // A complexType without attributes or children gives no items; the explicit Empty keeps the
  // element from having a blank body.
  if (body.empty()) body.push_back({RncBodyItem::Empty{}});
  return body;
}

std::vector<RncGlobalElement> build_elements(const ParsedXsd& file, Ctx& ctx) {
  std::vector<RncGlobalElement> elements;
  for_each_child_element(file.root, [&](const xmlNode* child) {
    if (!is_xsd(child, "element")) return;
    auto name = attribute(child, "name");
    if (!name) return;
    elements.push_back(RncGlobalElement{file.prefix, std::move(*name), global_element_body(child, file, ctx), {}});
  });
  return elements;
}

std::vector<RncEnumSummary> build_enums(const ParsedXsd& file, const Ctx& ctx) {
  std::vector<RncEnumSummary> enums;
  std::unordered_set<std::string> seen;
  for (const TypeKey& key : sorted_keys_of(ctx.simple_types, file.prefix)) {
    if (!seen.insert(key.local).second) continue;
    // Simple types without enumerated values are passed over; resolve_enum gives nullopt for them.
    if (auto values = ctx.resolve_enum(ctx.simple_types.at(key))) enums.push_back({key.local, std::move(*values)});
  }
  return enums;
}

RncLayer build_layer(const ParsedXsd& file, Ctx& ctx) {
  RncLayer layer{.name = file.name, .prefix = file.prefix, .patterns = {}, .elements = {}, .enums = {}, .description = {}};
  layer.patterns = build_patterns(file, ctx);
  layer.elements = build_elements(file, ctx);
  layer.enums = build_enums(file, ctx);
  return layer;
}

std::vector<RncNamespace> build_namespaces(const std::vector<ParsedXsd>& files) {
  std::vector<RncNamespace> namespaces;
  for (const ParsedXsd& file : files) namespaces.push_back({file.prefix, file.namespace_uri});
  // Stable, so files that share a prefix stay in path order; their entries aren't merged.
  std::ranges::stable_sort(namespaces, {}, &RncNamespace::prefix);
  return namespaces;
}

}  // namespace

// Cuts the text at each "xmlns:" and reads one binding from each piece. For xmlns:a="u1"
// xmlns:b='u2' and the URI u2, the first piece is a="u1", whose value differs; the second is
// b='u2', which gives "b". A piece without an equals sign or a closed quoted value is skipped.
std::optional<std::string> find_prefix(std::string_view text, std::string_view namespace_uri) {
  constexpr std::string_view kMark = "xmlns:";
  std::size_t at = text.find(kMark);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kMark.size();
    // Advanced before the tests, so that each `continue` below moves on to the next piece. For the
    // last piece it is npos, and substr then takes the rest of the text.
    at = text.find(kMark, start);
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? at : at - start);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view rest = utf8::trim_white_space(piece.substr(equals + 1));
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) continue;
    const std::size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) continue;
    // The value is compared as written, with no entity references decoded.
    if (rest.substr(1, close - 1) == namespace_uri) return std::string(utf8::trim_white_space(piece.substr(0, equals)));
  }
  return std::nullopt;
}


error::Result<RncSchema> xsd_to_rnc(const std::filesystem::path& schema_dir,
                                    std::span<const std::string> excluded_namespaces) {
  auto paths = list_schema_files(schema_dir);
  if (!paths) return std::unexpected(std::move(paths.error()));

  std::vector<libxml::DocPtr> docs;  // the tree store: every file's tree lives for the whole call
  std::vector<ParsedXsd> files;
  for (const std::filesystem::path& path : *paths) {
    auto file = load_file(path, excluded_namespaces, docs);
    if (!file) return std::unexpected(std::move(file.error()));
    if (*file) files.push_back(std::move(**file));
  }

  Ctx ctx;
  for (const ParsedXsd& file : files) register_definitions(file, ctx);
  std::vector<SchemaRoot> roots;
  for (const ParsedXsd& file : files) roots.push_back({file.prefix, file.root});
  // Needs the complete type table as well as the roots, so it follows the registration of the last
  // file.
  ctx.named = named_types(roots, ctx.complex_types);

  RncSchema schema;
  schema.header.assign(kHeaderLines.begin(), kHeaderLines.end());
  schema.namespaces = build_namespaces(files);
  for (const ParsedXsd& file : files) {
    schema.layers.push_back(build_layer(file, ctx));
    // Past the limit the Ctx returns empty bodies instead of failing, so the flag has to be
    // checked before the layer just built can be handed out. The error names the file whose layer
    // hit the limit.
    if (ctx.too_deep) {
      return std::unexpected(Error::xml_parse(utf8::decode_lossy(file.path.native()) +
                                              ": element bodies and attribute groups nest deeper than " +
                                              std::to_string(Ctx::kMaxNesting) + " levels"));
    }
  }
  return schema;
}

}  // namespace korvane_xml::rnc::convert
