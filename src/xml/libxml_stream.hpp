// Parsing that hands each element over as the tree builder makes it, so that
// the whole tree never exists at once.
#pragma once

#include <string_view>

#include "xml/libxml.hpp"

namespace korvane_xml::libxml {

// Told of each element as the tree builder makes it: started() once the
// element is in the tree with its name, declarations and attributes, ended()
// once its whole content is. Returning false stops the parse.
class ElementEvents {
 public:
  virtual bool started(xmlNode* element) = 0;
  virtual bool ended(xmlNode* element) = 0;

 protected:
  ~ElementEvents() = default;
};

// As parse_self_contained_document, telling `events` of each element. Once
// ended() returns, the element is freed with its content and every earlier
// sibling (the root element only loses its content): the tree holds no more
// than the open elements and what each received since its last child element
// ended. The parser reads the text piece by piece and keeps no copy of it. A
// parse that `events` stopped fails too.
error::Result<DocPtr> parse_self_contained_streaming(std::string_view text, int extra_options, ElementEvents& events);

}  // namespace korvane_xml::libxml
