// Texts of elements that a pull's check of the objects it received has already
// written from the store, kept so that writing the working copy afterwards
// does not read and write them again.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "repo/documents/export.hpp"
#include "repo/transfer/verify.hpp"

namespace korvane::repo {

class CheckedTexts {
 public:
  // Keeps texts until they hold `most_bytes` in all; later ones are dropped
  // (the working copy is then written from the store).
  explicit CheckedTexts(std::size_t most_bytes = std::size_t{256} << 20) : room_(most_bytes) {}

  // Keeps each text handed to it while there is room. It refers to this object.
  korvane_repo::verify::CheckedText receiver();
  // The text kept for an element, or null. It refers to this object.
  korvane_repo::export_::TextLookup lookup() const;

 private:
  std::mutex mutex_;
  std::size_t room_;
  std::unordered_map<korvane_xml::hash::ContentHash, std::string> texts_;
};

}  // namespace korvane::repo
