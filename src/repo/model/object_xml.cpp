// The fixed XML forms of documents, trees, commits and tags.
#include <initializer_list>
#include <utility>

#include "repo/model/object.hpp"
#include "repo/model/xml_escape.hpp"

namespace korvane_repo::object {

namespace {

using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Escapes as canonical XML does, so that tabs and line ends survive attribute
// normalisation; the forms also write the apostrophe as a reference.
void append_attribute_value(std::string& out, std::string_view value) {
  // Works piece by piece between apostrophes: a'b is written as a, then &apos;, then b. Escaping
  // the pieces first and the apostrophe separately keeps the reference's own ampersand from being
  // escaped.
  for (std::size_t start = 0;;) {
    const std::size_t apostrophe = value.find('\'', start);
    // With no apostrophe left the length is npos minus start, which substr cuts to the rest of the
    // value. After a final apostrophe, start equals the size and the piece is empty.
    xml_escape::append_attribute(out, value.substr(start, apostrophe - start));
    if (apostrophe == std::string_view::npos) return;
    out += "&apos;";
    start = apostrophe + 1;
  }
}

// Writes one form: a top element in the repository namespace, declared there
// only, and its child elements, each holding text or nothing.
class FormWriter {
 public:
  // Leaves the top start tag open, since only the first child or finish() settles how it ends.
  // top_ is a view, so the name must outlive the writer; the callers pass literals.
  FormWriter(std::string_view top, Attributes attributes) : top_(top) {
    out_ += "<repo:";
    out_ += top;
    out_ += " xmlns:repo=\"";
    out_ += kRepositoryNamespace;
    out_ += '"';
    append_attributes(attributes);
  }

  void element(std::string_view name, std::string_view text, Attributes attributes = {}) {
    close_top_start_tag();
    out_ += "<repo:";
    out_ += name;
    append_attributes(attributes);
    // An empty text gives a self-closing element, so a commit without a message still has
    // <repo:message/>.
    if (text.empty()) {
      out_ += "/>";
      return;
    }
    out_ += '>';
    xml_escape::append_text(out_, text);
    out_ += "</repo:";
    out_ += name;
    out_ += '>';
  }

  // Callable only on an rvalue, because it moves the buffer out and the writer is spent. With no
  // children the top element closes itself: an empty tree is <repo:tree
  // xmlns:repo="urn:korvane:repository"/>.
  std::string finish() && {
    if (top_open_) {
      out_ += "/>";
    } else {
      out_ += "</repo:";
      out_ += top_;
      out_ += '>';
    }
    return std::move(out_);
  }

 private:
  // Keeps the order given and escapes only the values, so names must already be valid XML.
  void append_attributes(Attributes attributes) {
    for (const auto& [name, value] : attributes) {
      out_ += ' ';
      out_ += name;
      out_ += "=\"";
      append_attribute_value(out_, value);
      out_ += '"';
    }
  }

  void close_top_start_tag() {
    if (!top_open_) return;
    out_ += '>';
    top_open_ = false;
  }

  std::string out_;
  std::string_view top_;
  // True until the first child is written.
  bool top_open_ = true;
};

void write_author(FormWriter& form, std::string_view element, const Author& author) {
  // The data sits in the attributes, so the empty text makes this a self-closing element.
  form.element(element, "", {{"email", author.email}, {"name", author.name}});
}

}  // namespace

std::string DocumentObject::to_xml() const {
  FormWriter form("document", {{"encoding", "UTF-8"}, {"version", "1.0"}});
  // The order of the children is part of the form that is hashed. Changing it would change the
  // identity of every document with a prologue.
  form.element("root", root.to_prefixed());
  for (const ContentHash& item : prologue) form.element("prologue", item.to_prefixed());
  return std::move(form).finish();
}

std::string TreeObject::to_xml() const {
  FormWriter form("tree", {});
  // The same entries in another order give another XML text.
  for (const TreeEntry& entry : entries) form.element("entry", entry.document.to_prefixed(), {{"path", entry.path}});
  return std::move(form).finish();
}

std::string CommitObject::to_xml() const {
  FormWriter form("commit", {});
  form.element("tree", tree.to_prefixed());
  for (const ContentHash& parent : parents) form.element("parent", parent.to_prefixed());
  write_author(form, "author", author);
  // Commits that differ only in the fraction of a second share one XML form.
  form.element("timestamp", timestamp::format_whole_seconds(timestamp));
  form.element("message", message);
  return std::move(form).finish();
}

std::string TagObject::to_xml() const {
  FormWriter form("tag", {});
  form.element("target", target.to_prefixed());
  form.element("name", name);
  write_author(form, "tagger", tagger);
  form.element("timestamp", timestamp::format_whole_seconds(timestamp));
  form.element("message", message);
  return std::move(form).finish();
}

}  // namespace korvane_repo::object
