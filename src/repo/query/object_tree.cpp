/*
 * Turns the stored objects of one element into a libxml2 document without writing or parsing text.
 * build_tree hands a TreeSink to walk_objects, whose callbacks create each node in an arena and
 * link it under the innermost open element. Text is held back until the next element, comment,
 * instruction or end tag, so neighbouring pieces become one node. A callback that returns false
 * gives up the whole tree, and build_tree then returns an empty optional instead of an error.
 * Arena and document travel together, and the nodes are unhooked before libxml2 frees the
 * document.
 */
#include "repo/query/object_tree.hpp"

#include <libxml/chvalid.h>
#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace korvane_repo::query {

namespace {

using korvane_xml::libxml::DocPtr;
using korvane_xml::libxml::chars;

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlnsPrefix = "xmlns";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Bounds well inside the parser's own (nesting libxml::kMaxDepth, the whole
// text INT_MAX bytes).
constexpr std::size_t kMaxDepth = 200;
// Longest single text run, attribute value, namespace URI, comment or instruction body, in bytes.
constexpr std::size_t kMaxRun = 1'000'000;
constexpr std::size_t kMaxName = 1'000;
// 2^30 bytes over the whole tree, about half of INT_MAX.
constexpr std::size_t kMaxTotal = std::size_t{1} << 30;

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// An ASCII name without a colon (other names take the parser's path).
bool is_plain_ncname(std::string_view name) {
  // The emptiness test has to come first, since front() needs a character. The length limit also
  // keeps the int cast in TreeSink::name in range.
  if (name.empty() || name.size() > kMaxName || !is_name_start(name.front())) return false;
  for (const char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

// Characters that the parser reads back unchanged: XML characters in valid
// UTF-8, with no carriage return when `raw` (written unescaped).
bool is_plain_content(std::string_view text, bool raw) {
  if (text.size() > kMaxRun) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x20) {
      // A parser turns a raw carriage return into a newline, so it survives only where the text is
      // written escaped.
      if (c != '\t' && c != '\n' && (c != '\r' || raw)) return false;
      ++i;
      continue;
    }
    // On the way in, length is the number of bytes that may be read; on return it is the number
    // used. A sequence cut off by the end of the text therefore fails instead of reading past it.
    int length = static_cast<int>(std::min<std::size_t>(text.size() - i, 4));
    const int code = xmlGetUTF8Char(chars(text.data() + i), &length);
    // Well-formed UTF-8 is not enough: EF BF BE decodes to U+FFFE, which XML does not allow.
    if (code < 0 || !xmlIsCharQ(code)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_reserved_target(std::string_view target) {
  // Setting bit 0x20 folds case, as 'X' (0x58) becomes 'x' (0x78). Every target that begins with
  // these letters is refused, so "xml-stylesheet" is too.
  return target.size() >= 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
}

// Builds the nodes into a libxml2 document as the parser's tree builder
// would; refuses (returns false) whatever the parser might read otherwise.
class TreeSink final : public export_::NodeSink {
 public:
  TreeSink() : doc_(xmlNewDoc(chars("1.0"))) {
    // Element, attribute and instruction names are interned here and freed with the document.
    if (doc_) doc_->dict = xmlDictCreate();
  }
  TreeSink(const TreeSink&) = delete;
  TreeSink& operator=(const TreeSink&) = delete;
  // The nodes go with the arena, not with the document.
  ~TreeSink() override {
    // Freeing a document also frees its linked nodes, and these belong to the arena. After take()
    // there is no document left to unhook.
    if (doc_) doc_->children = doc_->last = nullptr;
  }

  bool start_element(std::string_view prefix, std::string_view local_name,
                     std::span<const export_::Declaration> declarations,
                     std::span<const export_::WrittenAttribute> attributes, bool empty) override {
    // Flushing first places earlier text before this element among its siblings.
    if (!doc_ || !doc_->dict || !flush_text() || open_.size() >= kMaxDepth || !plain_qname(prefix, local_name))
      return false;
    xmlNode* element = new_node(XML_ELEMENT_NODE, name(local_name), std::nullopt);
    if (!element) return false;
    attach(element);
    // Taken before the element's own declarations are added. With 2 entries in scope and 1
    // declared here, scope_ grows to 3 and end_element cuts it back to 2.
    scope_marks_.push_back(scope_.size());
    // Declarations come first because the element's own prefix and its attributes may use them.
    if (!declare(element, declarations) || !set_namespace(element, prefix) || !add_attributes(element, attributes))
      return false;
    open_.push_back(element);
    // Closes the element at once, so it must not get a further end_element call.
    if (empty) return end_element();
    return true;
  }

  bool end_element() override {
    // Must run before the pop, or trailing text would land in the parent.
    if (!flush_text()) return false;
    open_.pop_back();
    scope_.resize(scope_marks_.back());
    scope_marks_.pop_back();
    return true;
  }

  bool text(std::string_view content) override {
    if (open_.empty()) return false;
    // Only buffered: "ab" followed by "cd" gives one node "abcd". The characters are checked in
    // flush_text.
    pending_.append(content);
    return pending_.size() <= kMaxRun;
  }

  bool comment(std::string_view content) override {
    // XML forbids "--" inside a comment, and a final '-' would run into the closing mark.
    if (open_.empty() || !flush_text() || !is_plain_content(content, true) || content.find("--") != content.npos ||
        content.ends_with('-') || !count(content.size()))
      return false;
    return attach(new_node(XML_COMMENT_NODE, xmlStringComment, content));
  }

  bool pi(std::string_view target, const std::optional<std::string>& data) override {
    if (open_.empty() || !flush_text() || !is_plain_ncname(target) || is_reserved_target(target)) return false;
    // Blanks after the target are skipped when read, so leading space would be lost and empty data
    // would come back as none. An inner "?>" would end the instruction early.
    if (data && (data->empty() || is_space(data->front()) || data->find("?>") != std::string::npos ||
                 !is_plain_content(*data, true) || !count(data->size())))
      return false;
    return attach(new_node(XML_PI_NODE, name(target), data ? std::optional<std::string_view>(*data) : std::nullopt));
  }

  BuiltTree take() { return BuiltTree(std::move(arena_), std::move(doc_)); }

 private:
  xmlChar* copy(std::string_view text) { return reinterpret_cast<xmlChar*>(arena_.copy(text)); }

  // A node of the document, with a copy of `content` when given.
  xmlNode* new_node(xmlElementType type, const xmlChar* node_name, std::optional<std::string_view> content) {
    auto* node = arena_.make<xmlNode>();
    // A failed dictionary lookup arrives as a null name, so callers need to test only the returned
    // node.
    if (!node || !node_name) return nullptr;
    node->type = type;
    node->name = node_name;
    node->doc = doc_.get();
    if (content && !(node->content = copy(*content))) return nullptr;
    return node;
  }

  const xmlChar* name(std::string_view text) {
    return xmlDictLookup(doc_->dict, chars(text.data()), static_cast<int>(text.size()));
  }

  bool count(std::size_t bytes) {
    // Callers check each piece against its own limit first, so a single step is small and the sum
    // cannot wrap.
    total_ += bytes;
    return total_ <= kMaxTotal;
  }

  bool plain_qname(std::string_view prefix, std::string_view local_name) {
    return is_plain_ncname(local_name) && (prefix.empty() || (is_plain_ncname(prefix) && prefix != kXmlnsPrefix)) &&
           count(prefix.size() + local_name.size());
  }

  // Links `node` as the last child of the open element (the document node at first).
  bool attach(xmlNode* node) {
    // Lets callers pass new_node's result straight in; a failed allocation then becomes a refusal.
    if (!node) return false;
    xmlNode* parent = open_.empty() ? reinterpret_cast<xmlNode*>(doc_.get()) : open_.back();
    node->parent = parent;
    node->doc = doc_.get();
    if (!parent->children) {
      parent->children = node;
    } else {
      parent->last->next = node;
      node->prev = parent->last;
    }
    parent->last = node;
    return true;
  }

  // One text node for a run of text objects; none for an empty run.
  bool flush_text() {
    if (pending_.empty()) return true;
    if (!is_plain_content(pending_, false) || !count(pending_.size())) return false;
    xmlNode* text = new_node(XML_TEXT_NODE, xmlStringText, pending_);
    // The node holds its own copy by now, so the buffer can be reused.
    pending_.clear();
    return attach(text);
  }

  bool declare(xmlNode* element, std::span<const export_::Declaration> declarations) {
    xmlNs* last = nullptr;
    for (const auto& decl : declarations) {
      const bool plain_prefix = decl.prefix.empty() || (is_plain_ncname(decl.prefix) && decl.prefix != kXmlnsPrefix);
      // A prefix may not be bound to an empty URI, though an empty default declaration is allowed.
      // The two reserved URIs are refused for every prefix.
      if (!plain_prefix || (!decl.prefix.empty() && decl.uri.empty()) || decl.uri == kXmlNamespace ||
          decl.uri == kXmlnsNamespace || !is_plain_content(decl.uri, false) || !count(decl.uri.size()))
        return false;
      auto* ns = arena_.make<xmlNs>();
      if (!ns || !(ns->href = copy(decl.uri)) || (!decl.prefix.empty() && !(ns->prefix = copy(decl.prefix))))
        return false;
      ns->type = XML_LOCAL_NAMESPACE;
      (last ? last->next : element->nsDef) = ns;
      last = ns;
      scope_.emplace_back(decl.prefix, ns);
    }
    return true;
  }

  // The declaration in scope for `prefix`: the innermost, "xml" predeclared.
  xmlNs* in_scope(xmlNode* element, std::string_view prefix) {
    // Searching backwards lets an inner declaration hide an outer one of the same prefix.
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->first == prefix) return it->second;
    if (prefix == kXmlPrefix) return xmlSearchNs(doc_.get(), element, chars("xml"));
    return nullptr;
  }

  // A default declaration of no namespace leaves the element without one.
  bool set_namespace(xmlNode* element, std::string_view prefix) {
    xmlNs* ns = in_scope(element, prefix);
    if (!prefix.empty() && !ns) return false;
    if (ns && prefix.empty() && (!ns->href || !*ns->href)) ns = nullptr;
    element->ns = ns;
    return true;
  }

  // Attributes in written order; an xml:id is registered as the parser does.
  bool add_attributes(xmlNode* element, std::span<const export_::WrittenAttribute> attributes) {
    xmlAttr* tail = nullptr;
    for (const auto& attribute : attributes) {
      // An unprefixed "xmlns" would be read as a declaration, not as an attribute.
      if (!plain_qname(attribute.prefix, attribute.local_name) ||
          (attribute.prefix.empty() && attribute.local_name == kXmlnsPrefix) ||
          !is_plain_content(attribute.value, false) || !count(attribute.value.size()))
        return false;
      xmlNs* ns = nullptr;
      // Only prefixed attributes look up a namespace; the default one does not apply to
      // attributes.
      if (!attribute.prefix.empty() && !(ns = in_scope(element, attribute.prefix))) return false;
      auto* attr = arena_.make<xmlAttr>();
      if (!attr || !(attr->name = name(attribute.local_name))) return false;
      attr->type = XML_ATTRIBUTE_NODE;
      attr->ns = ns;
      attr->parent = element;
      attr->doc = doc_.get();
      (tail ? tail->next : element->properties) = attr;
      attr->prev = tail;
      tail = attr;
      xmlNode* value = new_node(XML_TEXT_NODE, xmlStringText, attribute.value);
      if (!value) return false;
      value->parent = reinterpret_cast<xmlNode*>(attr);
      attr->children = attr->last = value;
      // Needs the name and namespace set above. Without a DTD, only xml:id qualifies.
      if (xmlIsID(doc_.get(), element, attr)) {
        const std::string id(attribute.value);
        xmlAddID(nullptr, doc_.get(), chars(id.c_str()), attr);
      }
    }
    return true;
  }

  // Declared before doc_, so it is destroyed after it and the nodes outlast the document.
  TreeArena arena_;
  DocPtr doc_;
  std::vector<xmlNode*> open_;
  // The prefixes are views, so the text behind a declaration must last until its element ends.
  std::vector<std::pair<std::string_view, xmlNs*>> scope_;  // (prefix, declaration), innermost last
  std::vector<std::size_t> scope_marks_;                     // scope_ size as each open element began
  std::string pending_;
  std::size_t total_ = 0;
};

}  // namespace

BuiltTree::~BuiltTree() {
  if (doc_) doc_->children = doc_->last = nullptr;
}

error::Result<std::optional<BuiltTree>> build_tree(const export_::ObjectLookup& lookup, const export_::ContentHash& top) {
  TreeSink sink;
  auto walked = export_::walk_objects(lookup, top, sink);
  if (!walked) return std::unexpected(std::move(walked.error()));
  // A refusal, not a failure; the partly built tree goes with the sink.
  if (!*walked) return std::nullopt;
  return sink.take();
}

}  // namespace korvane_repo::query
