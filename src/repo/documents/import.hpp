// Import: the text of an XML document becomes content-addressed objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "repo/model/error.hpp"
#include "repo/model/object.hpp"
#include "repo/store/store.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::import {

using korvane_xml::hash::ContentHash;

// One object ready to be put, with its identity.
struct CollectedObject {
  ContentHash hash;
  object::Object object;
};

// Parses `text` (external entities, DTD loading and network refused) and
// builds every object of the document with its identity, in put order: the
// comments and processing instructions before the root element, the root
// element's subtree in post-order, the Document last. Fails with XmlParse for
// text that does not parse, is not namespace-well-formed or has no root
// element, and for an element in the namespace of the object forms (its
// identity could be that of a stored document or tree); Xml when
// canonicalisation fails (a relative namespace URI). Touches no store.
error::Result<std::vector<CollectedObject>> collect_objects(std::string_view text);

// collect_objects by a walk of the whole parsed tree. collect_objects streams
// the document through the parser instead and leaves to this walk what it
// cannot stream; both must give the same objects, which tests check.
error::Result<std::vector<CollectedObject>> collect_objects_from_tree(std::string_view text);

// What a document holds that no object stores.
struct Unstored {
  bool doctype = false;     // a document type declaration
  bool after_root = false;  // comments or processing instructions after the root element

  bool any() const { return doctype || after_root; }
};

// A document parsed, built and hashed, not yet written: its objects in put
// order, the Document last; an object that repeats keeps its first place and
// its last value, as repeated puts in one transaction would leave it.
struct PreparedImport {
  std::vector<store::HashedObject> objects;
  Unstored unstored;

  const ContentHash& document() const { return objects.back().first; }
};

// The first half of import_xml, with its failures; touches no store and may
// run on any thread.
error::Result<PreparedImport> prepare_import(std::string_view text);

// Takes each object of a document as soon as it is made, in put order.
class ObjectSink {
 public:
  // At most this many objects follow: room may be made for them.
  virtual void expect(std::size_t /*objects*/) {}
  virtual void take(const ContentHash& hash, object::Object object) = 0;
  // Forgets every object taken: the document is walked again from its start.
  virtual void restart() = 0;

 protected:
  ~ObjectSink() = default;
};

// A document whose objects all went to a sink.
struct SunkImport {
  ContentHash document;
  Unstored unstored;
};

// prepare_import handing each object to `sink` once made instead of keeping
// them, so that the objects of a document are never all held at once. After
// a failure the sink may hold some of them.
error::Result<SunkImport> prepare_import_into(std::string_view text, ObjectSink& sink);

// The second half of import_xml: puts every object in one transaction,
// commits, and returns the Document's hash.
boost::asio::awaitable<error::Result<ContentHash>> write_import(const store::ObjectStore& store,
                                                                PreparedImport prepared);

// Imports `text` into `store` through one transaction (one put per collected
// object, in order, then commit) and returns the Document's hash. Any failure
// before the commit writes nothing: the transaction is dropped uncommitted.
boost::asio::awaitable<error::Result<ContentHash>> import_xml(const store::ObjectStore& store, std::string text);

}  // namespace korvane_repo::import
