/*
 * Hands out two closures over one size-limited map: the receiver fills it under a mutex and the
 * lookup reads it without one, so lookups must wait until the last text has been received.
 */
#include "cli/repo/checked_texts.hpp"

namespace korvane::repo {

using korvane_xml::hash::ContentHash;

korvane_repo::verify::CheckedText CheckedTexts::receiver() {
  return [this](const ContentHash& element, std::string text) {
    const std::lock_guard lock(mutex_);
    // A text too big for the room left is skipped, yet a smaller one after it may still fit.
    if (text.size() > room_ || texts_.contains(element)) return;
    room_ -= text.size();
    texts_.emplace(element, std::move(text));
  };
}

korvane_repo::export_::TextLookup CheckedTexts::lookup() const {
  return [this](const ContentHash& element) -> const std::string* {
    const auto it = texts_.find(element);
    return it == texts_.end() ? nullptr : &it->second;
  };
}

}  // namespace korvane::repo
