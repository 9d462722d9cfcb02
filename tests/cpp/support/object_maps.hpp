// The objects an import makes of a text, by hash, and elements found among them.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"

namespace korvane_test {

inline korvane_repo::export_::ObjectMap objects_of(std::string_view xml) {
  korvane_repo::export_::ObjectMap out;
  auto collected = korvane_repo::import::collect_objects(xml).value();
  for (auto& [h, o] : collected) out.insert_or_assign(h, std::move(o));
  return out;
}

// The hash of the only element named `local` in the map.
inline korvane_xml::hash::ContentHash element_named(const korvane_repo::export_::ObjectMap& objects,
                                                    std::string_view local) {
  for (const auto& [h, o] : objects)
    if (const auto* e = o.as<korvane_repo::object::ElementObject>(); e && e->local_name == local) return h;
  ADD_FAILURE() << "no element " << local;
  return {};
}

// The root element of the only document in the map.
inline korvane_xml::hash::ContentHash root_of(const korvane_repo::export_::ObjectMap& objects) {
  for (const auto& [h, o] : objects)
    if (const auto* doc = o.as<korvane_repo::object::DocumentObject>()) return doc->root;
  ADD_FAILURE() << "no document";
  return {};
}

}  // namespace korvane_test
