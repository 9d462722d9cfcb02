/*
 * Builds the message chain: context puts each outer message in front, and display joins from front
 * to back.
 */
#include "cli/error.hpp"

namespace korvane::cli {

Error Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::display() const {
  std::string text;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) text += ": ";
    text += messages_[i];
  }
  return text;
}

}  // namespace korvane::cli
