/*
 * Converts repository objects into plain value structs that Python can hold, converts them back,
 * and registers those structs as Python classes. Two visitors, FromObject and ToObject, do the
 * conversions with one overload per kind, and StoreObject::from and to_object only dispatch to
 * them. Constructors called from Python pass each argument through a small conversion helper
 * before the struct is complete. Timestamps stay text on the Python side and are parsed only on
 * the way back, which is why that direction returns an Expected and the other a plain value.
 */
#include "python/repo/py_objects.hpp"

#include <fmt/format.h>

#include "python/bind.hpp"
#include "python/record.hpp"
#include "python/repo/objects.hpp"
#include "python/xml/content_hash.hpp"

namespace korvane_py::repo::py_objects {

namespace {

namespace object = korvane_repo::object;
using bind::optional_text;
using bind::signature;
using bind::text;

// Begins with a blank line because it is appended to the one-sentence summary in the commit and
// tag class docs.
constexpr const char* kTimestampDoc =
    "\n\nTimestamps are represented as ISO 8601 strings (RFC 3339) for Python\ninteroperability.";

// The single and the list form of a hash argument both go through this function, so they accept
// the same values; name is the Python argument name.
ContentHash hash_arg(py::handle value, std::string_view name) { return xml::from_python(value, name); }

// Each item is converted under the name of the whole argument, so the item's position is not
// passed on.
std::vector<ContentHash> hashes_arg(py::handle value, std::string_view name) {
  return bind::sequence(value, name, [name](py::handle item) { return hash_arg(item, name); });
}

// T gives no Python-visible name by itself, so the caller supplies class_name; keep it equal to
// the name T is registered under.
template <typename T>
std::vector<T> instances_arg(py::handle value, std::string_view name, std::string_view class_name) {
  return bind::sequence(value, name, [&](py::handle item) { return bind::instance<T>(item, name, class_name); });
}

// At most 40 bytes of whole characters, then "..." when cut.
std::string shortened(const std::string& text) {
  // The limit counts bytes, not characters, so text outside ASCII is cut after fewer than 40
  // characters.
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return text;
  // text[end] is the first byte to be dropped, and it exists because the size is above 40. UTF-8
  // continuation bytes have the form 10xxxxxx, so the loop steps back until end stands on the
  // first byte of a character. With 39 ASCII bytes followed by a two-byte character, text[40] is a
  // continuation byte, end becomes 39, and that character is dropped whole.
  std::size_t end = kLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The dots come on top of the limit, so the result can reach 43 bytes.
  return text.substr(0, end) + "...";
}

// Only an absent prefix leaves out the colon: "svg" with "rect" gives "svg:rect", and no prefix
// gives "rect".
std::string qualified(const std::optional<std::string>& prefix, const std::string& name) {
  return prefix ? *prefix + ":" + name : name;
}

// On failure the full message is written to error and the result is empty; on success error is
// left untouched. Callers therefore read error only after seeing an empty result.
std::optional<object::Timestamp> parse_time(const std::string& text, std::string& error) {
  auto parsed = korvane_repo::timestamp::parse_rfc3339(text);
  if (!parsed) {
    error = fmt::format("invalid timestamp '{}': {}", text, korvane_repo::timestamp::message(parsed.error()));
    return std::nullopt;
  }
  return *parsed;
}

// The two overloads are told apart by argument type, so both visitors can write the same call for
// either direction.
StoreAuthor author_of(const object::Author& a) { return {a.name, a.email}; }
object::Author author_of(const StoreAuthor& a) { return {a.name, a.email}; }

// get_if yields null when the variant holds another kind, and that becomes None. Otherwise the
// payload is copied and the copy moved into a new Python object, so the result does not depend on
// the wrapper's lifetime, and two calls give two distinct objects.
template <typename T>
py::object accessor(const StoreObject& o) {
  const T* inner = std::get_if<T>(&o.inner);
  return inner ? py::cast(T(*inner)) : py::none();
}

// Each overload sets the kind string and the payload together. The accessors look at the payload
// type and Python callers at the string, so the two must agree here.
struct FromObject {
  StoreObject operator()(const object::ElementObject& e) {
    // Initialisation is by position: the two empty braces are extra_namespaces and attributes,
    // which the loops below fill in their source order. Moving a field in StoreElementObject means
    // changing this line as well.
    StoreElementObject out{e.local_name, e.inclusive_hash, e.namespace_uri, e.namespace_prefix, {}, {}, e.children};
    for (const auto& [prefix, uri] : e.extra_namespaces) out.extra_namespaces.push_back({prefix, uri});
    for (const auto& a : e.attributes) {
      // The value comes second here but last in the repository's attribute, so the fields are
      // reordered. The URI and prefix share one type, so exchanging them would still compile.
      out.attributes.push_back({a.local_name, a.value, a.namespace_uri, a.namespace_prefix});
    }
    return {"element", std::move(out)};
  }
  StoreObject operator()(const object::TextObject& t) { return {"text", StoreTextObject{t.content}}; }
  StoreObject operator()(const object::CommentObject& c) { return {"comment", StoreCommentObject{c.content}}; }
  StoreObject operator()(const object::PIObject& p) { return {"pi", StorePIObject{p.target, p.data}}; }
  StoreObject operator()(const object::DocumentObject& d) {
    return {"document", StoreDocumentObject{d.root, d.prologue}};
  }
  StoreObject operator()(const object::TreeObject& t) {
    // Entries are copied one by one because the two entry types differ; their order is kept.
    StoreTreeObject out;
    for (const auto& e : t.entries) out.entries.push_back({e.path, e.document});
    return {"tree", std::move(out)};
  }
  StoreObject operator()(const object::CommitObject& c) {
    // The timestamp becomes text here, and ToObject parses that text when the commit goes back.
    return {"commit", StoreCommitObject{c.tree, c.parents, author_of(c.author), objects::rfc3339_utc(c.timestamp),
                                        c.message}};
  }
  StoreObject operator()(const object::TagObject& t) {
    // The tagger goes through the same author conversion as a commit author, since both sides use
    // one author type for the two roles.
    return {"tag", StoreTagObject{t.target, t.name, author_of(t.tagger), objects::rfc3339_utc(t.timestamp),
                                  t.message}};
  }
};

using ToResult = korvane_xml::Expected<object::Object, std::string>;

// std::visit needs the same return type from every overload, so kinds that cannot fail return
// ToResult too. Only the commit and tag overloads produce an error, both because of their
// timestamps.
struct ToObject {
  ToResult operator()(const StoreElementObject& e) const {
    // The inclusive hash moves from second place to last. It is passed on as stored and not
    // computed from the attributes or children, so a value given in Python arrives unchanged.
    object::ElementObject out{e.local_name, e.namespace_uri, e.namespace_prefix, {}, {}, e.children,
                              e.inclusive_hash};
    for (const auto& d : e.extra_namespaces) out.extra_namespaces.emplace_back(d.prefix, d.uri);
    for (const auto& a : e.attributes) {
      // This is the reverse of the reordering in FromObject: the value goes back to the last
      // place.
      out.attributes.push_back({a.local_name, a.namespace_uri, a.namespace_prefix, a.value});
    }
    return object::Object(std::move(out));
  }
  ToResult operator()(const StoreTextObject& t) const { return object::Object(object::TextObject{t.content}); }
  ToResult operator()(const StoreCommentObject& c) const {
    return object::Object(object::CommentObject{c.content});
  }
  ToResult operator()(const StorePIObject& p) const { return object::Object(object::PIObject{p.target, p.data}); }
  ToResult operator()(const StoreDocumentObject& d) const {
    return object::Object(object::DocumentObject{d.root, d.prologue});
  }
  ToResult operator()(const StoreTreeObject& t) const {
    // Paths and hashes are carried over in the given order, with no sorting or merging of equal
    // paths at this step.
    object::TreeObject out;
    for (const auto& e : t.entries) out.entries.push_back({e.path, e.document});
    return object::Object(std::move(out));
  }
  ToResult operator()(const StoreCommitObject& c) const {
    std::string error;
    // The Python constructor keeps the timestamp as unparsed text, so this is where a malformed
    // one is noticed. A commit built with "yesterday" exists in Python but yields an error
    // starting "invalid timestamp 'yesterday':" here.
    auto when = parse_time(c.timestamp, error);
    if (!when) return std::unexpected(error);
    return object::Object(object::CommitObject{c.tree, c.parents, author_of(c.author), *when, c.message});
  }
  ToResult operator()(const StoreTagObject& t) const {
    std::string error;
    // Parsing comes before the tag is built, so a bad timestamp returns early and no partly filled
    // object leaves the visitor.
    auto when = parse_time(t.timestamp, error);
    if (!when) return std::unexpected(error);
    return object::Object(object::TagObject{t.target, t.name, author_of(t.tagger), *when, t.message});
  }
};

// The classes registered here hold only text, with no hashes or nested store classes. The later
// groups build on them: elements take NamespaceDecl and StoreAttribute instances, commits and tags
// take StoreAuthor.
void register_components(py::module_ repo) {
  Record<StoreAttribute>(repo, "StoreAttribute",
                         signature("StoreAttribute(local_name, value, namespace_uri, namespace_prefix)",
                                   "An XML attribute with canonical namespace URI."))
      .with([](auto& cls) {
        // Parameters are plain py::object, so pybind11 does no conversion of its own and the bind
        // helpers decide what is accepted. The other constructors follow the same pattern.
        cls.def(py::init([](py::object local_name, py::object value, py::object uri, py::object prefix) {
                  // Arguments are converted in signature order, so when several are bad the
                  // leftmost is met first.
                  auto n = text(local_name, "local_name");
                  auto v = text(value, "value");
                  auto u = optional_text(uri, "namespace_uri");
                  // The last conversion can stay inline because braced initialisers are evaluated
                  // left to right, so it still runs after the others.
                  return StoreAttribute{std::move(n), std::move(v), std::move(u), optional_text(prefix, "namespace_prefix")};
                }),
                py::arg("local_name"), py::arg("value"), py::arg("namespace_uri"), py::arg("namespace_prefix"),
                signature("__init__(self, local_name, value, namespace_uri, namespace_prefix)").c_str());
      })
      .field("local_name", &StoreAttribute::local_name)
      .field("value", &StoreAttribute::value)
      .field("namespace_uri", &StoreAttribute::namespace_uri)
      .field("namespace_prefix", &StoreAttribute::namespace_prefix)
      .repr([](const StoreAttribute& a) {
        // The namespace URI is not shown. Prefix "xml", name "lang" and value "en" print as
        // StoreAttribute('xml:lang', 'en').
        return fmt::format("StoreAttribute('{}', '{}')", qualified(a.namespace_prefix, a.local_name), a.value);
      })
      .add();
  Record<StoreAuthor>(repo, "StoreAuthor",
                      signature("StoreAuthor(name, email)",
                                "A person (commit author or tag tagger) for the store object layer."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object name, py::object email) {
                  auto n = text(name, "name");
                  return StoreAuthor{std::move(n), text(email, "email")};
                }),
                py::arg("name"), py::arg("email"), signature("__init__(self, name, email)").c_str());
      })
      .field("name", &StoreAuthor::name)
      .field("email", &StoreAuthor::email)
      .repr([](const StoreAuthor& a) { return fmt::format("StoreAuthor('{}', '{}')", a.name, a.email); })
      .add();
  Record<StoreTextObject>(repo, "StoreTextObject",
                          signature("StoreTextObject(content)", "A text node (character data) in the Merkle DAG."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object content) { return StoreTextObject{text(content, "content")}; }),
                py::arg("content"), signature("__init__(self, content)").c_str());
      })
      .field("content", &StoreTextObject::content)
      .repr([](const StoreTextObject& t) { return fmt::format("StoreTextObject('{}')", shortened(t.content)); })
      .add();
  Record<StoreCommentObject>(repo, "StoreCommentObject",
                             signature("StoreCommentObject(content)", "An XML comment node in the Merkle DAG."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object content) { return StoreCommentObject{text(content, "content")}; }),
                py::arg("content"), signature("__init__(self, content)").c_str());
      })
      .field("content", &StoreCommentObject::content)
      .repr([](const StoreCommentObject& c) { return fmt::format("StoreCommentObject('{}')", c.content); })
      .add();
  Record<StorePIObject>(repo, "StorePIObject",
                        signature("StorePIObject(target, data)", "A processing instruction node in the Merkle DAG."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object target, py::object data) {
                  auto t = text(target, "target");
                  // data is optional text, so None is a valid argument, but it has no default and
                  // must be written out.
                  return StorePIObject{std::move(t), optional_text(data, "data")};
                }),
                py::arg("target"), py::arg("data"), signature("__init__(self, target, data)").c_str());
      })
      .field("target", &StorePIObject::target)
      .field("data", &StorePIObject::data)
      .repr([](const StorePIObject& p) {
        // Absent data is left out while empty data prints as '', so the two can be told apart.
        return p.data ? fmt::format("StorePIObject('{}', '{}')", p.target, *p.data)
                      : fmt::format("StorePIObject('{}')", p.target);
      })
      .add();
  Record<NamespaceDecl>(repo, "NamespaceDecl",
                        signature("NamespaceDecl(prefix, uri)", "Namespace declaration pair (prefix, URI)."))
      .with([](auto& cls) {
        // Both parts are required text here, unlike the prefix and URI of an element or attribute,
        // which may be None.
        cls.def(py::init([](py::object prefix, py::object uri) {
                  auto p = text(prefix, "prefix");
                  return NamespaceDecl{std::move(p), text(uri, "uri")};
                }),
                py::arg("prefix"), py::arg("uri"), signature("__init__(self, prefix, uri)").c_str());
      })
      .field("prefix", &NamespaceDecl::prefix)
      .field("uri", &NamespaceDecl::uri)
      .repr([](const NamespaceDecl& d) { return fmt::format("NamespaceDecl('{}', '{}')", d.prefix, d.uri); })
      .add();
}

// Both classes point to other nodes by content hash and not by nested object, so they can be built
// without loading what they refer to.
void register_element_and_document(py::module_ repo) {
  // Shared by the class doc and the __init__ doc so that the two signatures cannot drift apart. It
  // is plain text: its names, order and defaults have to be kept in step with the py::arg list by
  // hand, where "..." stands for an empty tuple.
  constexpr const char* kElementParams =
      "local_name, inclusive_hash, namespace_uri=None, namespace_prefix=None, extra_namespaces=..., "
      "attributes=..., children=...";
  Record<StoreElementObject>(repo, "StoreElementObject",
                             signature(fmt::format("StoreElementObject({})", kElementParams),
                                       "An element node in the Merkle DAG."))
      .with([kElementParams](auto& cls) {
        // pybind11 matches the seven parameters to the py::arg list by position, so a new
        // parameter must go to the same place in both.
        cls.def(py::init([](py::object local_name, py::object inclusive_hash, py::object uri, py::object prefix,
                            py::object extra, py::object attributes, py::object children) {
                  StoreElementObject e;
                  e.local_name = text(local_name, "local_name");
                  // The hash is taken as given; nothing here compares it with the other arguments.
                  e.inclusive_hash = hash_arg(inclusive_hash, "inclusive_hash");
                  e.namespace_uri = optional_text(uri, "namespace_uri");
                  e.namespace_prefix = optional_text(prefix, "namespace_prefix");
                  // Defaults are created once at registration and shared by later calls. Empty
                  // tuples suit this because they cannot be changed, and the items end up in a
                  // vector owned by the new element.
                  e.extra_namespaces = instances_arg<NamespaceDecl>(extra, "extra_namespaces", "NamespaceDecl");
                  e.attributes = instances_arg<StoreAttribute>(attributes, "attributes", "StoreAttribute");
                  e.children = hashes_arg(children, "children");
                  return e;
                }),
                py::arg("local_name"), py::arg("inclusive_hash"), py::arg("namespace_uri") = py::none(),
                py::arg("namespace_prefix") = py::none(), py::arg("extra_namespaces") = py::tuple(),
                py::arg("attributes") = py::tuple(), py::arg("children") = py::tuple(),
                signature(fmt::format("__init__(self, {})", kElementParams)).c_str());
      })
      .field("local_name", &StoreElementObject::local_name)
      .field("inclusive_hash", &StoreElementObject::inclusive_hash)
      .field("namespace_uri", &StoreElementObject::namespace_uri)
      .field("namespace_prefix", &StoreElementObject::namespace_prefix)
      .field("extra_namespaces", &StoreElementObject::extra_namespaces)
      .field("attributes", &StoreElementObject::attributes)
      .field("children", &StoreElementObject::children)
      .repr([](const StoreElementObject& e) {
        // Children appear as a count only, so the text stays short for wide elements: prefix
        // "svg", name "g" and three children print as StoreElementObject('svg:g', children=3).
        return fmt::format("StoreElementObject('{}', children={})", qualified(e.namespace_prefix, e.local_name),
                           e.children.size());
      })
      .add();
  Record<StoreDocumentObject>(repo, "StoreDocumentObject",
                              signature("StoreDocumentObject(root, prologue=...)",
                                        "A document object pointing to a root element."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object root, py::object prologue) {
                  // The root is converted before the prologue, so a bad root is met first; leaving
                  // out the prologue gives an empty list.
                  auto r = hash_arg(root, "root");
                  return StoreDocumentObject{r, hashes_arg(prologue, "prologue")};
                }),
                py::arg("root"), py::arg("prologue") = py::tuple(),
                signature("__init__(self, root, prologue=...)").c_str());
      })
      .field("root", &StoreDocumentObject::root)
      .field("prologue", &StoreDocumentObject::prologue)
      .repr([](const StoreDocumentObject& d) {
        // Only the root hash is written out; the prologue is given as a count.
        return fmt::format("StoreDocumentObject(root={}, prologue={})", d.root.to_prefixed(), d.prologue.size());
      })
      .add();
}

// StoreTreeEntry comes before the tree that holds it, and commits and tags reuse the StoreAuthor
// class added by register_components.
void register_versioning(py::module_ repo) {
  Record<StoreTreeEntry>(repo, "StoreTreeEntry",
                         signature("StoreTreeEntry(path, document)",
                                   "An entry in a tree object, mapping a file path to a document hash."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object path, py::object document) {
                  auto p = text(path, "path");
                  return StoreTreeEntry{std::move(p), hash_arg(document, "document")};
                }),
                py::arg("path"), py::arg("document"), signature("__init__(self, path, document)").c_str());
      })
      .field("path", &StoreTreeEntry::path)
      .field("document", &StoreTreeEntry::document)
      .repr([](const StoreTreeEntry& e) {
        return fmt::format("StoreTreeEntry('{}', {})", e.path, e.document.to_prefixed());
      })
      .add();
  Record<StoreTreeObject>(repo, "StoreTreeObject",
                          signature("StoreTreeObject(entries)", "A tree object mapping file paths to document hashes."))
      .with([](auto& cls) {
        cls.def(py::init([](py::object entries) {
                  // entries has no default, so an empty tree takes an explicit empty sequence.
                  return StoreTreeObject{instances_arg<StoreTreeEntry>(entries, "entries", "StoreTreeEntry")};
                }),
                py::arg("entries"), signature("__init__(self, entries)").c_str());
      })
      .field("entries", &StoreTreeObject::entries)
      .repr([](const StoreTreeObject& t) { return fmt::format("StoreTreeObject(entries={})", t.entries.size()); })
      .add();
  Record<StoreCommitObject>(repo, "StoreCommitObject",
                            signature("StoreCommitObject(tree, parents, author, timestamp, message)",
                                      std::string("A commit object with parent references.") + kTimestampDoc))
      .with([](auto& cls) {
        cls.def(py::init([](py::object tree, py::object parents, py::object author, py::object timestamp,
                            py::object message) {
                  StoreCommitObject c;
                  c.tree = hash_arg(tree, "tree");
                  // A commit without parents is made by passing an empty sequence, since this
                  // argument has no default either.
                  c.parents = hashes_arg(parents, "parents");
                  // The author is stored by value, so the commit holds its own StoreAuthor and not
                  // a link to the Python object passed in.
                  c.author = bind::instance<StoreAuthor>(author, "author", "StoreAuthor");
                  // Kept exactly as given, so the timestamp field reads back the same text; its
                  // format matters only once to_object runs.
                  c.timestamp = text(timestamp, "timestamp");
                  c.message = text(message, "message");
                  return c;
                }),
                py::arg("tree"), py::arg("parents"), py::arg("author"), py::arg("timestamp"), py::arg("message"),
                signature("__init__(self, tree, parents, author, timestamp, message)").c_str());
      })
      .field("tree", &StoreCommitObject::tree)
      .field("parents", &StoreCommitObject::parents)
      .field("author", &StoreCommitObject::author)
      .field("timestamp", &StoreCommitObject::timestamp, "ISO 8601 timestamp string.")
      .field("message", &StoreCommitObject::message)
      .repr([](const StoreCommitObject& c) {
        // Parents are shown as a count, but the message is printed in full, unlike the content of
        // a text node.
        return fmt::format("StoreCommitObject(tree={}, parents={}, message='{}')", c.tree.to_prefixed(),
                           c.parents.size(), c.message);
      })
      .add();
  Record<StoreTagObject>(repo, "StoreTagObject",
                         signature("StoreTagObject(target, name, tagger, timestamp, message)",
                                   std::string("An annotated tag object.") + kTimestampDoc))
      .with([](auto& cls) {
        cls.def(py::init([](py::object target, py::object name, py::object tagger, py::object timestamp,
                            py::object message) {
                  StoreTagObject t;
                  // Any content hash is accepted as the target; the kind of object behind it is
                  // not looked up here.
                  t.target = hash_arg(target, "target");
                  t.name = text(name, "name");
                  t.tagger = bind::instance<StoreAuthor>(tagger, "tagger", "StoreAuthor");
                  // As with commits, this is stored as unparsed text and can still fail in
                  // to_object.
                  t.timestamp = text(timestamp, "timestamp");
                  t.message = text(message, "message");
                  return t;
                }),
                py::arg("target"), py::arg("name"), py::arg("tagger"), py::arg("timestamp"), py::arg("message"),
                signature("__init__(self, target, name, tagger, timestamp, message)").c_str());
      })
      .field("target", &StoreTagObject::target)
      .field("name", &StoreTagObject::name)
      .field("tagger", &StoreTagObject::tagger)
      .field("timestamp", &StoreTagObject::timestamp, "ISO 8601 timestamp string.")
      .field("message", &StoreTagObject::message)
      .repr([](const StoreTagObject& t) {
        // The tagger, timestamp and message are left out, so tags that differ only in those print
        // the same.
        return fmt::format("StoreTagObject('{}', target={})", t.name, t.target.to_prefixed());
      })
      .add();
}

// `as_{kind}(self)`: the payload as `T`, or None for another kind.
template <typename T, typename Class>
void define_accessor(Class& cls, const char* kind, const char* class_name, const char* what) {
  // These strings may be locals because pybind11 copies a function's name and doc when it is
  // defined.
  const std::string name = fmt::format("as_{}", kind);
  // For kind "pi" the method is as_pi and the doc reads "Return the inner `StorePIObject`, or
  // `None` if this is not a PI."
  const std::string doc = fmt::format("Return the inner `{}`, or `None` if this is not {}.", class_name, what);
  // accessor<T> is a free function whose first parameter is the StoreObject, which pybind11 fills
  // with self.
  cls.def(name.c_str(), &accessor<T>, signature(name + "(self)", doc).c_str());
}

// No constructor is defined in this chain; wrappers are made in C++ by StoreObject::from.
void register_store_object(py::module_ repo) {
  Record<StoreObject>(repo, "StoreObject",
                      "Discriminated wrapper for all object variants in the Merkle DAG.\n\n"
                      "The kind is one of \"element\", \"text\", \"comment\", \"pi\", \"document\", \"tree\", "
                      "\"commit\" or \"tag\";\nuse the matching accessor method to retrieve the typed inner object.")
      .field("kind", &StoreObject::kind)
      .with([](auto& cls) {
        // Type, kind and class name are matched by hand on each line. The kind must be the string
        // FromObject sets for that type, or the method name would not fit the kind that Python
        // reads.
        define_accessor<StoreElementObject>(cls, "element", "StoreElementObject", "an element");
        define_accessor<StoreTextObject>(cls, "text", "StoreTextObject", "a text node");
        define_accessor<StoreCommentObject>(cls, "comment", "StoreCommentObject", "a comment");
        define_accessor<StorePIObject>(cls, "pi", "StorePIObject", "a PI");
        define_accessor<StoreDocumentObject>(cls, "document", "StoreDocumentObject", "a document");
        define_accessor<StoreTreeObject>(cls, "tree", "StoreTreeObject", "a tree");
        define_accessor<StoreCommitObject>(cls, "commit", "StoreCommitObject", "a commit");
        define_accessor<StoreTagObject>(cls, "tag", "StoreTagObject", "a tag");
      })
      .repr([](const StoreObject& o) { return fmt::format("StoreObject(kind='{}')", o.kind); })
      .add();
}

}  // namespace

// The visitor reads the object by const reference and copies what it needs, so the wrapper stays
// valid after the source is gone.
StoreObject StoreObject::from(const korvane_repo::object::Object& object) {
  return std::visit(FromObject{}, object.value());
}

// The choice goes by the type held in inner; kind is not read. The payload is copied, so the
// wrapper can be converted again.
korvane_xml::Expected<korvane_repo::object::Object, std::string> StoreObject::to_object() const {
  return std::visit(ToObject{}, inner);
}

// A new kind needs an overload in both visitors, its own class in one of these groups and an
// accessor on StoreObject. std::visit refuses to compile if an overload is absent, but a forgotten
// class or accessor is not caught that way.
void register_classes(py::module_ repo) {
  register_components(repo);
  register_element_and_document(repo);
  register_versioning(repo);
  register_store_object(repo);
}

}  // namespace korvane_py::repo::py_objects
