// Export: stored objects back to XML text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "repo/model/error.hpp"
#include "repo/model/object.hpp"
#include "repo/store/store.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::export_ {

using korvane_xml::hash::ContentHash;
using ObjectMap = std::unordered_map<ContentHash, object::Object>;

inline constexpr std::string_view kExpectedDocument = "expected Document object";
inline constexpr std::string_view kVersioningAsContent = "cannot export versioning object as XML content";

// Deepest element nesting that export follows before it gives up: as deep as
// the parser reads.
inline constexpr std::size_t kMaxDepth = 10'000;
// Most nodes one text may be written with. Objects may repeat a child, so a
// few objects can stand for an exponential number of nodes; past this bound
// writing fails instead of running away.
inline constexpr std::size_t kMaxNodes = 10'000'000;

// Drains a subtree stream into a map (a repeated hash keeps the later object);
// the first error item ends the draining and is returned.
boost::asio::awaitable<error::Result<ObjectMap>> try_collect_stream(store::SubtreeStream& stream);

// The XML text of a stored document: "<?xml version=\"1.0\"?>\n", its prologue
// comments and processing instructions, its root element, "\n". Fails with
// the walk's error (NotFound for a missing object), InvalidObject "expected
// Document object" for another kind, or an error of build_xml_from_objects.
boost::asio::awaitable<error::Result<std::string>> export_xml(const store::ObjectStore& store, ContentHash document);

// The text of one object and its subtree from `objects`: no XML declaration,
// no final line feed; the top element keeps all its declarations, a
// declaration below it is dropped when it repeats a (prefix, URI) binding in
// scope. Fails with NotFound for a hash the map lacks, InvalidObject for a
// versioning object met as content, for a cycle, for nesting beyond
// kMaxDepth or for more than `max_nodes` nodes ("document expands to more
// than {} nodes"), and XmlParse when a namespace has no prefix to be written with.
error::Result<std::string> build_xml_from_objects(const ObjectMap& objects, const ContentHash& top,
                                                  std::size_t max_nodes = kMaxNodes);

// The object stored under a hash, or null.
using ObjectLookup = std::function<const object::Object*(const ContentHash&)>;
// As build_xml_from_objects, with objects found through `lookup`.
error::Result<std::string> build_xml_from_lookup(const ObjectLookup& lookup, const ContentHash& top,
                                                 std::size_t max_nodes = kMaxNodes);

// The text of an element below the top as it stands in a written text:
// [offset, offset + length), with its nodes and nesting; `scope`, when set,
// is the scope it was written in (it reads so there only), else it reads the
// same in any scope.
struct SplicedText {
  ContentHash element;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t nodes = 0;
  std::size_t depth = 0;
  std::shared_ptr<const std::string> scope;
};

// A text written for an element, with the number of nodes it was written from
// and how deeply elements nest in it (the element alone: 1). Written alone: it
// is scope free when it reads the same below its start tag in any scope (no
// element below the top asked for a prefix neither they nor the top declare,
// nor found the nearest prefix for a URI among the top's declarations).
// Written below another: `scope` is the scope it was written in, and it reads
// so only there. `spliced`: the texts below the top that stand in it as they
// would be known again: the known texts written into it, and its children's.
struct WrittenText {
  std::string text;
  std::size_t nodes = 0;
  std::size_t depth = 0;
  bool scope_free = false;
  std::shared_ptr<const std::string> scope;
  std::vector<SplicedText> spliced;
};
// The text written before for an element from the objects below it, or null.
using KnownTexts = std::function<const WrittenText*(const ContentHash&)>;
// As build_xml_from_lookup, with what the text was written from. An element
// below the top whose text `known` holds is written with that text, and
// nothing below it is looked up, when the text reads there as it would be
// written: it reads the same in any scope or was written in this scope, starts
// with the element's own start tag as written here, and the bounds on nodes
// and nesting hold with it. Otherwise the element is written from its objects.
error::Result<WrittenText> write_element(const ObjectLookup& lookup, const ContentHash& top, const KnownTexts& known,
                                         std::size_t max_nodes = kMaxNodes);
// The scope the children of `top` are written in when it is written alone
// (as WrittenText::scope gives it).
std::string scope_below(const object::ElementObject& top);

// The text build_xml_from_lookup writes for an element from the objects
// stored below it, or null when it is not known.
using TextLookup = std::function<const std::string*(const ContentHash&)>;
// As export_xml, except that when `written` knows the text of the document's
// root element, the root is written with that text and neither it nor the
// objects below it are read.
boost::asio::awaitable<error::Result<std::string>> export_xml(const store::ObjectStore& store, ContentHash document,
                                                              const TextLookup& written);

// A namespace declaration written on an element ("" prefix: the default one).
struct Declaration {
  std::string_view prefix;
  std::string_view uri;  // "" for no namespace
};
// An attribute as written: the prefix chosen for it ("" for none), its name and value.
struct WrittenAttribute {
  std::string_view prefix;
  std::string_view local_name;
  std::string_view value;
};

// Receives the nodes of a subtree in document order, as the text would
// show them. A call returning false ends the walk.
class NodeSink {
 public:
  virtual ~NodeSink() = default;
  virtual bool start_element(std::string_view prefix, std::string_view local_name,
                             std::span<const Declaration> declarations,
                             std::span<const WrittenAttribute> attributes, bool empty) = 0;
  virtual bool end_element() = 0;  // not called for an empty element
  virtual bool text(std::string_view content) = 0;
  virtual bool comment(std::string_view content) = 0;
  virtual bool pi(std::string_view target, const std::optional<std::string>& data) = 0;
};

// Walks the subtree at `top` as build_xml_from_lookup writes it, handing each
// node to `sink`. True when the walk ran to the end, false when the sink
// ended it; fails as build_xml_from_lookup (the failures the walk met before
// the sink stopped it).
error::Result<bool> walk_objects(const ObjectLookup& lookup, const ContentHash& top, NodeSink& sink,
                                 std::size_t max_nodes = kMaxNodes);

}  // namespace korvane_repo::export_
