/*
 * Copies an element into a document of its own and serialises nodes through a growing libxml2
 * buffer. Each libxml2 object is held by an owning pointer or closed before its result is used,
 * and a failure comes back as null or nullopt, not as partial text.
 */
#include "xml/libxml_tree.hpp"

#include <libxml/xmlsave.h>

namespace korvane_xml::libxml {

DocPtr standalone_copy(const xmlNode* element) {
  DocPtr doc(xmlNewDoc(chars("1.0")));
  if (!doc) return nullptr;
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(element), doc.get(), 1);
  if (copy == nullptr) return nullptr;
  // From here the document owns the copy and frees it.
  xmlDocSetRootElement(doc.get(), copy);
  return doc;
}

namespace {

// libxml2's buffers grow to the exact size by default: one reallocation per
// write, quadratic in copies wherever realloc cannot grow a block in place.
BufferPtr doubling_buffer() {
  BufferPtr buffer(xmlBufferCreate());
  if (buffer) xmlBufferSetAllocationScheme(buffer.get(), XML_BUFFER_ALLOC_DOUBLEIT);
  return buffer;
}

}  // namespace

std::optional<std::string> dump(const xmlDoc* doc, const xmlNode* node) {
  const BufferPtr buffer = doubling_buffer();
  if (!buffer || xmlNodeDump(buffer.get(), const_cast<xmlDoc*>(doc), const_cast<xmlNode*>(node), 0, 0) < 0)
    return std::nullopt;
  return std::string(view(xmlBufferContent(buffer.get())));
}

std::optional<std::string> save_utf8(const xmlNode* node) {
  const BufferPtr buffer = doubling_buffer();
  if (!buffer) return std::nullopt;
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
  if (save == nullptr) return std::nullopt;
  const long written = xmlSaveTree(save, const_cast<xmlNode*>(node));
  // Closing flushes what is still pending into the buffer, so it must come before the buffer is
  // read. It is tested first so that the save context is also released when writing failed.
  if (xmlSaveClose(save) < 0 || written < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace korvane_xml::libxml
