#include "repo/documents/export.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "repo/model/xml_escape.hpp"
#include "repo/runtime/stop.hpp"
#include "repo/store/subtree_walk.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::export_ {

namespace {

using error::Error;
using error::Result;
using object::Attribute;
using object::ElementObject;
using object::Object;

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";
constexpr std::string_view kCycle = "object graph has a cycle through {}";
constexpr std::string_view kTooDeep = "object graph nested deeper than {} levels";
static_assert(kMaxDepth == korvane_xml::libxml::kMaxDepth, "export writes every document that the parser accepts");
constexpr std::string_view kTooManyNodes = "document expands to more than {} nodes";
constexpr std::string_view kUnboundNamespace = "no prefix is bound to namespace {} for {}";

// The declarations an element asks for, into `decls`: its own binding, its
// extra namespaces, then the prefixes of its prefixed attributes that it does
// not yet declare. Declaring a prefix again replaces its URI in place.
void wanted_declarations(const ElementObject& element, std::vector<Declaration>& decls) {
  decls.clear();
  const auto declare = [&decls](std::string_view prefix, std::string_view uri, bool replace) {
    if (prefix == kXmlPrefix) return;
    for (auto& d : decls) {
      if (d.prefix != prefix) continue;
      if (replace) d.uri = uri;
      return;
    }
    decls.push_back({prefix, uri});
  };
  if (element.namespace_uri)
    declare(element.namespace_prefix ? std::string_view(*element.namespace_prefix) : std::string_view(),
            *element.namespace_uri, true);
  else
    declare("", "", true);
  for (const auto& [prefix, uri] : element.extra_namespaces) declare(prefix, uri, true);
  for (const auto& attribute : element.attributes)
    if (attribute.namespace_uri && attribute.namespace_prefix && !attribute.namespace_prefix->empty())
      declare(*attribute.namespace_prefix, *attribute.namespace_uri, false);
}

// The key of declarations in scope, in order: a text written below them
// reads the same below the same ones.
std::string scope_key(std::span<const Declaration> scope) {
  std::string key;
  for (const Declaration& decl : scope) key.append(decl.prefix).append(1, '\0').append(decl.uri).append(1, '\0');
  return key;
}

// Up to this many attributes, repeated names are found by comparing each pair.
constexpr std::size_t kFewAttributes = 16;

// Attributes in stored order, into `out`; a repeated name keeps its first
// place and its last value.
void distinct_attributes(const ElementObject& element, std::vector<const Attribute*>& out) {
  out.clear();
  if (element.attributes.size() <= kFewAttributes) {
    for (const auto& attribute : element.attributes) {
      const auto same = std::ranges::find_if(out, [&attribute](const Attribute* seen) {
        return seen->local_name == attribute.local_name && seen->namespace_uri == attribute.namespace_uri;
      });
      if (same == out.end())
        out.push_back(&attribute);
      else
        *same = &attribute;
    }
    return;
  }
  // The expanded name, written unambiguously, to its place in `out`.
  std::unordered_map<std::string, std::size_t> places;
  for (const auto& attribute : element.attributes) {
    std::string name = attribute.namespace_uri ? std::to_string(attribute.namespace_uri->size()) + ":" +
                                                     *attribute.namespace_uri
                                               : std::string("-");
    name.append(attribute.local_name);
    const auto [place, added] = places.try_emplace(std::move(name), out.size());
    if (added)
      out.push_back(&attribute);
    else
      out[place->second] = &attribute;
  }
}

// The elements open on the way down from the top, so that one met again shows
// a cycle: the nearest kNear to the top are searched in place, the others
// through a set.
class OpenPath {
 public:
  // False when `hash` is open already.
  bool enter(const ContentHash& hash) {
    const auto near = std::span(path_).first(std::min(path_.size(), kNear));
    if (std::ranges::find(near, hash) != near.end() || (path_.size() > kNear && far_.contains(hash))) return false;
    if (path_.size() >= kNear) far_.insert(hash);
    path_.push_back(hash);
    return true;
  }
  void leave() {
    if (path_.size() > kNear) far_.erase(path_.back());
    path_.pop_back();
  }
  std::size_t depth() const { return path_.size(); }

 private:
  static constexpr std::size_t kNear = 32;
  std::vector<ContentHash> path_;
  std::unordered_set<ContentHash> far_;
};

// Writes the nodes as XML text.
class TextSink final : public NodeSink {
 public:
  bool start_element(std::string_view prefix, std::string_view local_name, std::span<const Declaration> declarations,
                     std::span<const WrittenAttribute> attributes, bool empty) override {
    append_start_tag(out_, prefix, local_name, declarations, attributes, empty);
    if (!empty) open_.push_back({prefix, local_name});
    return true;
  }

  // Ends the element just started with `rest`: what follows its start tag in
  // a text written for it before, up to and with its end tag.
  void finish_with(std::string_view rest, bool empty) {
    out_.append(rest);
    if (!empty) open_.pop_back();
  }

  static void append_start_tag(std::string& out, std::string_view prefix, std::string_view local_name,
                               std::span<const Declaration> declarations, std::span<const WrittenAttribute> attributes,
                               bool empty) {
    out.push_back('<');
    append_qname(out, prefix, local_name);
    for (const Declaration& decl : declarations) {
      out.append(decl.prefix.empty() ? " xmlns" : " xmlns:").append(decl.prefix).append("=\"");
      xml_escape::append_attribute(out, decl.uri);
      out.push_back('"');
    }
    for (const WrittenAttribute& attribute : attributes) {
      out.push_back(' ');
      append_qname(out, attribute.prefix, attribute.local_name);
      out.append("=\"");
      xml_escape::append_attribute(out, attribute.value);
      out.push_back('"');
    }
    out.append(empty ? "/>" : ">");
  }

  bool end_element() override {
    out_.append("</");
    append_qname(out_, open_.back().first, open_.back().second);
    out_.push_back('>');
    open_.pop_back();
    return true;
  }

  bool text(std::string_view content) override {
    xml_escape::append_text(out_, content);
    return true;
  }

  bool comment(std::string_view content) override {
    out_.append("<!--").append(content).append("-->");
    return true;
  }

  bool pi(std::string_view target, const std::optional<std::string>& data) override {
    out_.append("<?").append(target);
    if (data) out_.append(" ").append(*data);
    out_.append("?>");
    return true;
  }

  std::string take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }
  std::string_view written_since(std::size_t offset) const { return std::string_view(out_).substr(offset); }

 private:
  static void append_qname(std::string& out, std::string_view prefix, std::string_view local) {
    if (!prefix.empty()) out.append(prefix).push_back(':');
    out.append(local);
  }

  std::string out_;
  std::vector<std::pair<std::string_view, std::string_view>> open_;  // (prefix, local name)
};

// Walks a subtree: namespace scope, prefixes, cycles and bounds; the nodes go to a sink.
class Walker {
 public:
  Walker(const ObjectLookup& lookup, NodeSink& sink, std::size_t max_nodes)
      : lookup_(lookup), sink_(sink), nodes_left_(max_nodes), max_nodes_(max_nodes) {}
  // Writes text into `sink`, with the texts `known` holds where they read the same.
  Walker(const ObjectLookup& lookup, TextSink& sink, const KnownTexts& known, std::size_t max_nodes)
      : Walker(lookup, sink, max_nodes) {
    text_ = &sink;
    known_ = &known;
  }

  // Depth first without recursion, so that deep nesting needs no stack.
  Result<bool> walk(const ContentHash& hash) {
    auto going = visit(hash, true);
    while (going && *going && !open_.empty()) {
      Open& element = open_.back();
      going = element.next < element.element->children.size() ? visit(element.element->children[element.next++], false)
                                                               : close();
    }
    return going;
  }
  std::size_t nodes() const { return max_nodes_ - nodes_left_; }
  bool looked_out() const { return looked_out_; }
  std::size_t deepest() const { return deepest_; }
  std::vector<SplicedText> take_spliced() { return std::move(spliced_); }

 private:
  // An element whose children are being written.
  struct Open {
    ContentHash hash;
    const ElementObject* element;
    std::size_t frame;  // scope_ before its declarations
    std::size_t next = 0;
    // A child of the top, writing text: its text as written here is recorded
    // (unless a known text was written in for it), for the scope below the top.
    bool records = false;
    std::size_t offset = 0;
    std::size_t nodes_before = 0;
    std::size_t spliced_before = 0;
    std::size_t deepest_before = 0;
  };

  // Writes a leaf, or starts an element (opening it when its children follow).
  Result<bool> visit(const ContentHash& hash, bool top) {
    const Object* found = lookup_(hash);
    if (!found) return std::unexpected(Error::not_found(hash));
    if (nodes_left_ == 0) return std::unexpected(Error::invalid_object(fmt::format(kTooManyNodes, max_nodes_)));
    --nodes_left_;
    const Object& object = *found;
    if (const auto* element = object.as<ElementObject>()) return start(hash, *element, top);
    if (const auto* text = object.as<object::TextObject>()) return sink_.text(text->content);
    if (const auto* comment = object.as<object::CommentObject>()) return sink_.comment(comment->content);
    if (const auto* pi = object.as<object::PIObject>()) return sink_.pi(pi->target, pi->data);
    return std::unexpected(Error::invalid_object(std::string(kVersioningAsContent)));
  }

  // Enters the element's scope and writes its start, or all of it.
  Result<bool> start(const ContentHash& hash, const ElementObject& element, bool top) {
    if (path_.depth() >= kMaxDepth) return std::unexpected(Error::invalid_object(fmt::format(kTooDeep, kMaxDepth)));
    if (!path_.enter(hash)) return std::unexpected(Error::invalid_object(fmt::format(kCycle, hash.to_prefixed())));
    deepest_ = std::max(deepest_, path_.depth());
    Open open{hash, &element, scope_.size()};
    wanted_declarations(element, wanted_);
    const WrittenText* known = top ? nullptr : known_text(hash);
    for (const Declaration& decl : wanted_) {
      const auto* in_scope = bound(decl.prefix);
      if (!top && in_scope && *in_scope == decl.uri) continue;
      scope_.push_back(decl);
    }
    if (top) {
      top_frame_ = scope_.size();
      if (text_ != nullptr) top_scope_ = scope_at(scope_.size());
    }
    if (top_scope_ && path_.depth() == 2) {
      open.records = true;
      open.offset = text_->size();
      open.nodes_before = nodes();
      open.spliced_before = spliced_.size();
      open.deepest_before = std::exchange(deepest_, path_.depth());
    }
    bool whole = true;
    auto going = start_tag(open, known, whole);
    if (!going || !*going || whole) return finish(open, std::move(going));
    open_.push_back(std::move(open));
    return true;
  }

  // Ends the innermost open element.
  Result<bool> close() {
    Result<bool> ended = sink_.end_element();
    const Open open = std::move(open_.back());
    open_.pop_back();
    return finish(open, std::move(ended));
  }

  // Closes the element's scope once it is written (or failed), recording its
  // text when it records.
  Result<bool> finish(const Open& open, Result<bool> walked) {
    if (open.records) {
      const bool spliced = spliced_.size() == open.spliced_before + 1 && spliced_.back().offset == open.offset;
      if (walked && *walked && !spliced)
        spliced_.push_back({open.hash, open.offset, text_->size() - open.offset, nodes() - open.nodes_before + 1,
                            deepest_ - 1, top_scope_});
      deepest_ = std::max(deepest_, open.deepest_before);
    }
    scope_.resize(open.frame);
    path_.leave();
    return walked;
  }

  // The scope of declarations [0, frame), as a text written in it records it.
  std::shared_ptr<const std::string> scope_at(std::size_t frame) const {
    if (top_scope_ && frame == top_frame_) return top_scope_;
    return std::make_shared<const std::string>(scope_key(std::span(scope_).first(frame)));
  }

  // A known text for an element below the top that reads the same in any
  // scope below its own start tag, or was written in the scope open now.
  const WrittenText* known_text(const ContentHash& hash) const {
    if (known_ == nullptr || !*known_) return nullptr;
    const WrittenText* known = (*known_)(hash);
    if (known == nullptr) return nullptr;
    return known->scope_free || (known->scope && *known->scope == scope_key(scope_)) ? known : nullptr;
  }

  // Whether the known text starts with the element's start tag as written
  // alone (all its declarations, wanted_ still) or, for a text written in a
  // scope, as written here, and, with its nodes and nesting, the bounds hold;
  // then they are counted. The element itself is counted and entered already.
  bool fits(const WrittenText& known, std::string_view prefix, const ElementObject& element,
            std::span<const WrittenAttribute> attributes, bool empty, std::size_t frame) {
    const auto declarations =
        known.scope_free ? std::span<const Declaration>(wanted_) : std::span(scope_).subspan(frame);
    tag_.clear();
    TextSink::append_start_tag(tag_, prefix, element.local_name, declarations, attributes, empty);
    const std::size_t around = path_.depth() - 1;
    if (!known.text.starts_with(tag_) || (empty && known.text.size() != tag_.size()) || known.nodes == 0 ||
        known.nodes - 1 > nodes_left_ || around + known.depth > kMaxDepth)
      return false;
    nodes_left_ -= known.nodes - 1;
    deepest_ = std::max(deepest_, around + known.depth);
    return true;
  }

  // Writes the element's start tag, or its whole text when a known one fits;
  // `whole` tells whether the element is written whole then (no children follow).
  Result<bool> start_tag(const Open& open, const WrittenText* known, bool& whole) {
    const ElementObject& element = *open.element;
    const std::size_t frame = open.frame;
    auto prefix = element_prefix(element);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    const std::size_t attributes_start = attributes_.size();
    distinct_attributes(element, distinct_);
    for (const Attribute* attribute : distinct_) {
      auto attribute_prefix = prefix_for_attribute(*attribute);
      if (!attribute_prefix) {
        attributes_.resize(attributes_start);
        return std::unexpected(std::move(attribute_prefix.error()));
      }
      attributes_.push_back({*attribute_prefix, attribute->local_name, attribute->value});
    }
    const bool empty = element.children.empty();
    const auto attributes = std::span(attributes_).subspan(attributes_start);
    const bool splice = known != nullptr && fits(*known, *prefix, element, attributes, empty, frame);
    const std::size_t offset = splice ? text_->size() : 0;
    const bool going = sink_.start_element(*prefix, element.local_name, std::span(scope_).subspan(frame), attributes, empty);
    attributes_.resize(attributes_start);
    if (splice) {
      // Written with the known start tag, the text is the known one; else it
      // reads so in this scope only.
      const bool as_known = text_->written_since(offset) == tag_;
      text_->finish_with(std::string_view(known->text).substr(tag_.size()), empty);
      spliced_.push_back({open.hash, offset, text_->size() - offset, known->nodes, known->depth,
                          !as_known ? scope_at(frame) : known->scope_free ? nullptr : known->scope});
      return going;
    }
    whole = empty;
    return going;
  }

  // The URI bound to `prefix` by the open elements, or null.
  const std::string_view* bound(std::string_view prefix) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    if (prefix == kXmlPrefix) return &kXmlNamespace;
    looked_out_ = looked_out_ || below_top();
    return nullptr;
  }

  // Whether an element below the top is being written: what it asks of the
  // scope decides whether the text reads the same in any scope.
  bool below_top() const { return path_.depth() > 1; }

  bool binds(std::string_view prefix, std::string_view uri) const {
    const auto* in_scope = bound(prefix);
    return in_scope ? *in_scope == uri : uri.empty() && prefix.empty();
  }

  // `recorded` when it is a non-empty prefix bound to `uri`.
  std::optional<std::string_view> recorded_prefix(const std::optional<std::string>& recorded,
                                                  std::string_view uri) const {
    if (recorded && !recorded->empty() && binds(*recorded, uri)) return std::string_view(*recorded);
    return std::nullopt;
  }

  // The nearest non-empty prefix bound to `uri`. Below the top, one found
  // among the top's declarations or none depends on the scope around the top.
  std::optional<std::string_view> nearest_prefix(std::string_view uri) const {
    if (uri == kXmlNamespace) return kXmlPrefix;
    for (std::size_t i = scope_.size(); i-- > 0;) {
      const Declaration& decl = scope_[i];
      if (decl.prefix.empty() || decl.uri != uri || !binds(decl.prefix, uri)) continue;
      looked_out_ = looked_out_ || (i < top_frame_ && below_top());
      return decl.prefix;
    }
    looked_out_ = looked_out_ || below_top();
    return std::nullopt;
  }

  // The prefix an element is written with: the recorded one, else none when the
  // default namespace is its namespace, else the nearest bound one.
  Result<std::string_view> element_prefix(const ElementObject& element) const {
    const std::string_view uri = element.namespace_uri ? std::string_view(*element.namespace_uri) : std::string_view();
    if (uri.empty()) return binds("", "") ? Result<std::string_view>() : unbound(uri, element.local_name);
    if (auto prefix = recorded_prefix(element.namespace_prefix, uri)) return *prefix;
    if (binds("", uri)) return std::string_view();
    if (auto prefix = nearest_prefix(uri)) return *prefix;
    return unbound(uri, element.local_name);
  }

  Result<std::string_view> prefix_for_attribute(const Attribute& attribute) const {
    if (!attribute.namespace_uri || attribute.namespace_uri->empty()) return std::string_view();
    const std::string_view uri = *attribute.namespace_uri;
    if (auto prefix = recorded_prefix(attribute.namespace_prefix, uri)) return *prefix;
    if (auto prefix = nearest_prefix(uri)) return *prefix;
    return unbound(uri, attribute.local_name);
  }

  static Result<std::string_view> unbound(std::string_view uri, std::string_view name) {
    return std::unexpected(Error::xml_parse(fmt::format(kUnboundNamespace, uri, name)));
  }

  const ObjectLookup& lookup_;
  NodeSink& sink_;
  TextSink* text_ = nullptr;           // the sink, when it writes text
  const KnownTexts* known_ = nullptr;  // with text_ only
  std::size_t nodes_left_;
  std::size_t max_nodes_;
  std::size_t deepest_ = 0;
  std::string tag_;                   // a known text's start tag as written here
  std::vector<SplicedText> spliced_;  // known texts written in and the top's children, in order
  std::shared_ptr<const std::string> top_scope_;  // writing text: the scope below the top
  std::size_t top_frame_ = 0;         // the top's declarations in scope_
  mutable bool looked_out_ = false;  // below the top, the scope around the top was asked
  std::vector<Declaration> scope_;
  std::vector<WrittenAttribute> attributes_;  // of the element being started
  OpenPath path_;
  std::vector<Open> open_;  // innermost last
  std::vector<Declaration> wanted_;          // of the element being entered
  std::vector<const Attribute*> distinct_;  // of the element being started
};

}  // namespace

boost::asio::awaitable<Result<ObjectMap>> try_collect_stream(store::SubtreeStream& stream) {
  ObjectMap objects;
  while (auto item = co_await stream.next()) {
    if (!*item) co_return std::unexpected(std::move(item->error()));
    if (auto go_on = stop::check(); !go_on) co_return std::unexpected(std::move(go_on.error()));
    objects.insert_or_assign((*item)->first, std::move((*item)->second));
  }
  co_return objects;
}

Result<bool> walk_objects(const ObjectLookup& lookup, const ContentHash& top, NodeSink& sink, std::size_t max_nodes) {
  return Walker(lookup, sink, max_nodes).walk(top);
}

Result<std::string> build_xml_from_lookup(const ObjectLookup& lookup, const ContentHash& top, std::size_t max_nodes) {
  TextSink sink;
  auto written = walk_objects(lookup, top, sink, max_nodes);
  if (!written) return std::unexpected(std::move(written.error()));
  return sink.take();
}

Result<WrittenText> write_element(const ObjectLookup& lookup, const ContentHash& top, const KnownTexts& known,
                                  std::size_t max_nodes) {
  TextSink sink;
  Walker walker(lookup, sink, known, max_nodes);
  auto written = walker.walk(top);
  if (!written) return std::unexpected(std::move(written.error()));
  return WrittenText{sink.take(), walker.nodes(), walker.deepest(), !walker.looked_out(), nullptr,
                     walker.take_spliced()};
}

std::string scope_below(const ElementObject& top) {
  std::vector<Declaration> declarations;
  wanted_declarations(top, declarations);
  return scope_key(declarations);
}

Result<std::string> build_xml_from_objects(const ObjectMap& objects, const ContentHash& top, std::size_t max_nodes) {
  const ObjectLookup lookup = [&objects](const ContentHash& hash) -> const Object* {
    const auto it = objects.find(hash);
    return it == objects.end() ? nullptr : &it->second;
  };
  return build_xml_from_lookup(lookup, top, max_nodes);
}

namespace {

// The text export_xml writes for `document`, its objects found through
// `lookup`; the root element's text comes from `written` when it knows it.
Result<std::string> document_text(const ObjectLookup& lookup, const ContentHash& document,
                                  const TextLookup& written) {
  const Object* found = lookup(document);
  if (!found) return std::unexpected(Error::not_found(document));
  const auto* doc = found->as<object::DocumentObject>();
  if (!doc) return std::unexpected(Error::invalid_object(std::string(kExpectedDocument)));

  const std::string* root = written ? written(doc->root) : nullptr;
  Result<std::string> built;
  if (!root) {
    built = build_xml_from_lookup(lookup, doc->root);
    if (!built) return std::unexpected(std::move(built.error()));
    root = &*built;
  }
  std::string text(kDeclaration);
  for (const auto& hash : doc->prologue) {
    const Object* item = lookup(hash);
    if (!item) continue;
    const auto kind = item->kind();
    if (kind != object::ObjectKind::Comment && kind != object::ObjectKind::PI) continue;
    auto written_item = build_xml_from_lookup(lookup, hash);
    if (written_item) text.append(*written_item);
  }
  text.append(*root).push_back('\n');
  return text;
}

// Reads, each once, the objects reachable from a document, except the root
// element and what is below it when `written` knows the root's text.
class UnwrittenObjects final : public store::ObjectWalk {
 public:
  UnwrittenObjects(const TextLookup& written, const ContentHash& document) : written_(written), stack_{document} {}

  std::optional<ContentHash> next_hash() override {
    while (!stack_.empty()) {
      const ContentHash hash = stack_.back();
      stack_.pop_back();
      if (hash != known_root_ && visited_.insert(hash).second) return hash;
    }
    return std::nullopt;
  }

  void take(const ContentHash& hash, Object object) override {
    if (const auto* doc = object.as<object::DocumentObject>(); doc && read_.empty() && written_ && written_(doc->root))
      known_root_ = doc->root;
    store::append_links(object, stack_);
    read_.insert_or_assign(hash, std::move(object));
  }

  const Object* find(const ContentHash& hash) const {
    const auto it = read_.find(hash);
    return it == read_.end() ? nullptr : &it->second;
  }

 private:
  const TextLookup& written_;
  std::vector<ContentHash> stack_;
  std::optional<ContentHash> known_root_;
  std::unordered_set<ContentHash> visited_;
  ObjectMap read_;
};

}  // namespace

boost::asio::awaitable<Result<std::string>> export_xml(const store::ObjectStore& store, ContentHash document) {
  auto stream = store.subtree(document);
  auto objects = co_await try_collect_stream(*stream);
  if (!objects) co_return std::unexpected(std::move(objects.error()));
  co_return document_text(
      [&objects](const ContentHash& hash) -> const Object* {
        const auto it = objects->find(hash);
        return it == objects->end() ? nullptr : &it->second;
      },
      document, {});
}

boost::asio::awaitable<Result<std::string>> export_xml(const store::ObjectStore& store, ContentHash document,
                                                       const TextLookup& written) {
  UnwrittenObjects unwritten(written, document);
  if (auto read = co_await store.read_walk(unwritten); !read) co_return std::unexpected(std::move(read.error()));
  if (auto go_on = stop::check(); !go_on) co_return std::unexpected(std::move(go_on.error()));
  co_return document_text([&unwritten](const ContentHash& hash) { return unwritten.find(hash); }, document, written);
}

}  // namespace korvane_repo::export_
