// The check of a large element's subtree spread over several threads: the
// element by its own text, the subtrees below it each imported apart.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/runtime/work_pool.hpp"

namespace korvane_repo::verify {

using export_::ContentHash;

// Writes elements' texts from the objects `lookup` finds, and with the texts
// `known` holds for stored elements (what is below those need not be found).
// Remembers whether a write failed while texts were known: the check is then
// done again from all the objects, so that it fails as it always did.
class Writer {
 public:
  explicit Writer(export_::ObjectLookup lookup, export_::KnownTexts known = {})
      : lookup_(std::move(lookup)), known_(std::move(known)) {}

  error::Result<export_::WrittenText> write(const ContentHash& top) const {
    auto written = export_::write_element(lookup_, top, known_);
    if (!written && known_) failed_ = true;
    return written;
  }
  const object::Object* find(const ContentHash& hash) const { return lookup_(hash); }
  // The bytes of a stored element's known text; 0 when none is known.
  std::size_t known_bytes(const ContentHash& hash) const {
    const export_::WrittenText* known = known_ ? known_(hash) : nullptr;
    return known != nullptr ? known->text.size() : 0;
  }
  bool failed() const { return failed_; }

 private:
  export_::ObjectLookup lookup_;
  export_::KnownTexts known_;
  mutable std::atomic<bool> failed_{false};
};

// The batch elements that an import makes again exactly, as it makes them;
// nothing else is kept.
class Reproduced final : public import::ObjectSink {
 public:
  explicit Reproduced(const export_::ObjectMap& batch) : batch_(batch) {}

  void take(const ContentHash& hash, object::Object object) override {
    if (const auto it = batch_.find(hash); it != batch_.end() && it->second == object) hashes.push_back(hash);
  }
  void restart() override { hashes.clear(); }

  std::vector<ContentHash> hashes;

 private:
  const export_::ObjectMap& batch_;
};

// Whether `text`, written for the element, hashes to its identity and its
// inclusive hash; false also when the streamed hash cannot tell.
bool hashes_to(const ContentHash& hash, const object::ElementObject& element, std::string_view text);

// The batch elements at and below `top` (whose written text is `text`) that
// an import of that text would make again, found in pieces on `pool`: the
// top and each element split into pieces by the hashes of their own texts,
// the subtrees below them by imports of a few at a time. Nothing when one of
// those elements is not its own, or a piece's import fails or does not make
// again each subtree's top the batch holds: the import of the whole text then
// decides.
std::optional<std::vector<ContentHash>> confirm_in_pieces(const ContentHash& top, std::string_view text,
                                                          const Writer& writer,
                                                          const export_::ObjectMap& batch, work::Pool& pool);

}  // namespace korvane_repo::verify
