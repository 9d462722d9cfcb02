// SHA-256 fed piece by piece.
#pragma once

#include <memory>
#include <string_view>

#include "xml/hash.hpp"

namespace korvane_xml::hash {

// finish() gives ContentHash::from_canonical of everything fed since
// construction or the last restart().
class IncrementalHash {
 public:
  IncrementalHash();
  void restart();
  void update(std::string_view bytes);
  ContentHash finish();

 private:
  struct Free {
    void operator()(void* context) const;
  };
  std::unique_ptr<void, Free> context_;
};

}  // namespace korvane_xml::hash
