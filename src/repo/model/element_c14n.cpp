#include "repo/model/element_c14n.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "xml/c14n.hpp"
#include "xml/hash.hpp"
#include "xml/incremental_hash.hpp"

#include "repo/model/xml_escape.hpp"
#include "xml/libxml.hpp"
#include "xml/libxml_stream.hpp"
#include "xml/libxml_tree.hpp"

namespace korvane_repo::element_c14n {

using korvane_xml::hash::ContentHash;
using korvane_xml::libxml::view;

struct ElementHasher::Frame {
  std::size_t element = 0;                       // its number
  korvane_xml::hash::IncrementalHash exclusive;  // with comments
  korvane_xml::hash::IncrementalHash inclusive;  // without
  std::size_t fed = 0;                           // bytes of buffer_ already fed to both
};

namespace {

void append_qname(std::string& out, const xmlNs* ns, const xmlChar* name) {
  if (ns != nullptr && ns->prefix != nullptr && *ns->prefix != 0) out.append(view(ns->prefix)).push_back(':');
  out.append(view(name));
}

// Attribute order of canonical XML: no namespace first, then by namespace URI,
// then by local name.
bool attribute_before(const xmlAttr* a, const xmlAttr* b) {
  if (a->ns != b->ns) {
    if (a->ns == nullptr) return true;
    if (b->ns == nullptr) return false;
    const int by_uri = view(a->ns->href).compare(view(b->ns->href));
    if (by_uri != 0) return by_uri < 0;
  }
  return view(a->name) < view(b->name);
}

// Whether a binding must be written where `in_scope` is what the output
// already binds its prefix to (null: nothing). An absent default namespace
// equals no namespace.
bool needs_writing(const Binding* in_scope, const Binding& binding) {
  return in_scope ? in_scope->uri != binding.uri : !(binding.prefix.empty() && binding.uri.empty());
}

// How many bytes the buffer collects before they are fed to every open element.
constexpr std::size_t kFeedBytes = 1 << 16;

void append_attribute_value(std::string& out, const xmlAttr* attribute) {
  const xmlNode* value = attribute->children;
  if (value != nullptr && value->next == nullptr && value->type == XML_TEXT_NODE) {
    xml_escape::append_attribute(out, view(value->content));
    return;
  }
  korvane_xml::libxml::XmlCharPtr joined(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
  xml_escape::append_attribute(out, view(joined.get()));
}

}  // namespace

std::string attribute_value(const xmlAttr* attribute) {
  const xmlNode* value = attribute->children;
  if (value != nullptr && value->next == nullptr && value->type == XML_TEXT_NODE) return std::string(view(value->content));
  korvane_xml::libxml::XmlCharPtr joined(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
  return std::string(view(joined.get()));
}

ElementHasher::ElementHasher(const xmlDoc* doc) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  std::vector<const xmlNode*> stack = {root};
  while (!stack.empty() && !refused_) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) refused_ = refused_ || korvane_xml::c14n::refuses_namespace_uri(view(ns->href));
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
  declarations_ = StandaloneDeclarations::of(root);
}

ElementHasher::ElementHasher(StandaloneDeclarations declarations, std::size_t hashed_depth)
    : declarations_(std::move(declarations)), hashed_depth_(hashed_depth) {}

ElementHasher::~ElementHasher() = default;

// The element's qualified name into name_, its canonical attributes and the
// end of its start tag into attributes_.
void ElementHasher::write_head(const xmlNode* element) {
  name_.clear();
  append_qname(name_, element->ns, element->name);
  sorted_.clear();
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) sorted_.push_back(a);
  std::sort(sorted_.begin(), sorted_.end(), attribute_before);
  attributes_.clear();
  for (const xmlAttr* a : sorted_) {
    attributes_.push_back(' ');
    append_qname(attributes_, a->ns, a->name);
    attributes_.append("=\"");
    append_attribute_value(attributes_, a);
    attributes_.push_back('"');
  }
  attributes_.push_back('>');
}

void ElementHasher::write_namespaces() {
  std::sort(pending_.begin(), pending_.end(), [](const Binding& a, const Binding& b) { return a.prefix < b.prefix; });
  for (const Binding& b : pending_) {
    tag_.append(b.prefix.empty() ? " xmlns" : " xmlns:").append(b.prefix).append("=\"").append(b.uri);
    tag_.push_back('"');
  }
  pending_.clear();
}

// The top of a standalone text declares all its declarations (but xmlns="").
void ElementHasher::write_top_declarations(std::size_t element) {
  const auto list = declarations_.list(element);
  const std::size_t own = declarations_.own(element);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (i >= own || needs_writing(nullptr, list[i])) pending_.push_back(list[i]);
  write_namespaces();
}

// What the output binds `prefix` to inside the standalone text of the open
// element at depth `top`, where the element at depth_ starts.
std::optional<Binding> ElementHasher::in_scope(std::string_view prefix, std::size_t top) const {
  for (auto it = scope_.rbegin(); it != scope_.rend() && it->depth > top; ++it)
    if (it->binding.prefix == prefix) return it->binding;
  const auto list = declarations_.list(frames_[top]->element);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->prefix == prefix) return *it;
  return std::nullopt;
}

// An element below the top writes those of its declarations that change what
// is in scope. This is Canonical XML's rendering, and so that of the exclusive
// form when every declared prefix is in the InclusiveNamespaces prefix list.
void ElementHasher::write_inner_declarations(const xmlNode* element, std::size_t top) {
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
    const Binding b = binding(ns);
    const auto outer = in_scope(b.prefix, top);
    if (needs_writing(outer ? &*outer : nullptr, b)) pending_.push_back(b);
  }
  write_namespaces();
}

void ElementHasher::feed(Frame& frame, std::string_view bytes) {
  if (bytes.empty()) return;
  frame.exclusive.update(bytes);
  frame.inclusive.update(bytes);
}

// Feeds the buffer to every open element and empties it.
void ElementHasher::catch_up() {
  for (std::size_t i = 0; i < hashing(); ++i) {
    Frame& frame = *frames_[i];
    feed(frame, std::string_view(buffer_).substr(frame.fed));
    frame.fed = 0;
  }
  buffer_.clear();
}

void ElementHasher::open(const xmlNode* element) {
  write_head(element);
  if (element->nsDef == nullptr) {
    buffer_.append("<").append(name_).append(attributes_);
  } else {
    catch_up();
    for (std::size_t top = 0; top < hashing(); ++top) {
      tag_.assign("<").append(name_);
      write_inner_declarations(element, top);
      feed(*frames_[top], tag_.append(attributes_));
    }
  }
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) scope_.push_back({binding(ns), depth_});
  if (depth_ >= hashed_depth_) {
    ++depth_;
    return;
  }
  if (frames_.size() == depth_) frames_.push_back(std::make_unique<Frame>());
  Frame& frame = *frames_[depth_++];
  frame.element = started_++;
  frame.exclusive.restart();
  frame.inclusive.restart();
  tag_.assign("<").append(name_);
  write_top_declarations(frame.element);
  feed(frame, tag_.append(attributes_));
  frame.fed = buffer_.size();
}

void ElementHasher::content(const xmlNode* node) {
  if (depth_ == 0) return;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      xml_escape::append_text(buffer_, view(node->content));
      break;
    case XML_PI_NODE:
      buffer_.append("<?").append(view(node->name));
      if (node->content != nullptr && *node->content != 0) {
        buffer_.push_back(' ');
        xml_escape::append_pi_data(buffer_, view(node->content));
      }
      buffer_.append("?>");
      break;
    case XML_COMMENT_NODE:
      catch_up();
      tag_.assign("<!--").append(view(node->content)).append("-->");
      for (std::size_t i = 0; i < hashing(); ++i) frames_[i]->exclusive.update(tag_);
      break;
    default:
      break;
  }
  if (buffer_.size() >= kFeedBytes) catch_up();
}

error::Result<hash::ElementHashes> ElementHasher::close(const xmlNode* element) {
  buffer_.append("</");
  append_qname(buffer_, element->ns, element->name);
  buffer_.push_back('>');
  if (depth_ > hashed_depth_) {
    --depth_;
    while (!scope_.empty() && scope_.back().depth >= depth_) scope_.pop_back();
    if (buffer_.size() >= kFeedBytes) catch_up();
    return hash::ElementHashes{};
  }
  Frame& frame = *frames_[--depth_];
  closed_ = frame.element;
  feed(frame, std::string_view(buffer_).substr(frame.fed));
  const hash::ElementHashes out{frame.exclusive.finish(), frame.inclusive.finish()};
  while (!scope_.empty() && scope_.back().depth >= depth_) scope_.pop_back();
  if (depth_ == 0) buffer_.clear();
  if (!refused_) return out;
  auto text = standalone_text(element);
  if (!text) return std::unexpected(std::move(text.error()));
  return hash::hash_element_xml(*text);
}

error::Result<std::string> standalone_text(const xmlNode* element) {
  const korvane_xml::libxml::DocPtr doc = korvane_xml::libxml::standalone_copy(element);
  if (!doc) return std::unexpected(error::Error::xml_parse("cannot copy element"));
  xmlNode* copy = xmlDocGetRootElement(doc.get());
  auto text = korvane_xml::libxml::dump(doc.get(), copy);
  if (!text) return std::unexpected(error::Error::xml_parse("cannot serialize element"));
  return std::move(*text);
}

namespace {

bool declares_refused_uri(const xmlNode* element) {
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next)
    if (korvane_xml::c14n::refuses_namespace_uri(view(ns->href))) return true;
  return false;
}

// Feeds the outermost element's hasher as the parser makes the tree: every
// node in document order, each node that is not an element once the next
// sibling or the parent's end shows that it is complete.
class OutermostPass final : public korvane_xml::libxml::ElementEvents {
 public:
  bool started(xmlNode* element) override {
    if (declares_refused_uri(element) || (hasher_ && done_.empty())) return false;
    if (!hasher_) {
      if (element->prev != nullptr || element->doc->intSubset != nullptr || element->doc->extSubset != nullptr)
        return false;
      StandaloneDeclarations declarations;
      declarations.start(element);
      declarations.end(element);
      hasher_.emplace(std::move(declarations), 1);
    } else {
      feed_leaves(element->parent, element);
    }
    hasher_->open(element);
    done_.push_back(nullptr);
    return true;
  }

  bool ended(xmlNode* element) override {
    feed_leaves(element, nullptr);
    done_.pop_back();
    auto hashes = hasher_->close(element);
    if (!hashes) return false;
    if (done_.empty())
      outermost_ = *hashes;
    else
      done_.back() = nullptr;  // the parser frees the element and what precedes it
    return true;
  }

  const std::optional<hash::ElementHashes>& outermost() const { return outermost_; }

 private:
  // The children of `parent` not fed yet, up to `end` (exclusive).
  void feed_leaves(const xmlNode* parent, const xmlNode* end) {
    const xmlNode* from = done_.back() != nullptr ? done_.back()->next : parent->children;
    for (const xmlNode* node = from; node != end; node = node->next) {
      hasher_->content(node);
      done_.back() = node;
    }
  }

  std::optional<ElementHasher> hasher_;
  std::vector<const xmlNode*> done_;  // per open element: its last child fed and still in the tree
  std::optional<hash::ElementHashes> outermost_;
};

}  // namespace

std::optional<hash::ElementHashes> hash_outermost_element(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) return std::nullopt;
  OutermostPass pass;
  auto doc = korvane_xml::libxml::parse_self_contained_streaming(xml, XML_PARSE_NOCDATA, pass);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr || root->next != nullptr || root->prev != nullptr) return std::nullopt;
  return pass.outermost();
}

}  // namespace korvane_repo::element_c14n
