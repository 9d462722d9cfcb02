/*
 * Keeps written texts of elements within a shared byte budget and finds them again by hash.
 * KeptTexts stores whole texts in a list, while slices_ maps each known element to a range inside
 * one of them. When keep() adds a text, elements spliced into it are redirected there, and older
 * texts that nothing reads any more are freed. TextRoom does the byte accounting, and ParkedTexts
 * holds whole KeptTexts under a key between uses.
 */
#include "repo/transfer/kept_texts.hpp"

#include <algorithm>
#include <iterator>

namespace korvane_repo::verify {

using store::ContentHash;

bool TextRoom::take(std::size_t bytes) {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (bytes <= left_) {
        left_ -= bytes;
        return true;
      }
    }
    // Called with the mutex released, because giving up texts ends in give(), which locks it. The
    // loop then tries again, as one reclaim may free too little or another thread may take the
    // bytes first.
    if (!reclaim_ || !reclaim_()) return false;
  }
}

void TextRoom::give(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  left_ += bytes;
}

KeptTexts::~KeptTexts() {
  for (const auto& text : texts_) room_->give(text.text.size());
}

void KeptTexts::keep(const ContentHash& element, export_::WrittenText written) {
  const std::lock_guard lock(mutex_);
  if (slices_.contains(element)) return;
  const std::size_t bytes = written.text.size();
  // The room may call its reclaim function while mutex_ is held here, so that function must not
  // call back into this object. If reclaiming fails, this object's own oldest texts go one by one;
  // with none left, the new text is not kept.
  while (!room_->take(bytes)) {
    if (texts_.empty()) return;
    give_up(texts_.begin());
  }
  texts_.push_back(Text{std::move(written.text), {}, 0});
  const auto into = std::prev(texts_.end());
  point(element, {into, 0, bytes, written.nodes, written.depth, written.scope_free, written.scope});
  for (const auto& spliced : written.spliced) take_in(spliced, into);
  // Freed only after all splices are handled, since take_in() still reads the older texts.
  give_up_unread();
}

std::shared_ptr<const export_::WrittenText> KeptTexts::find(const ContentHash& element,
                                                             const std::string* scope) const {
  const std::lock_guard lock(mutex_);
  const auto it = slices_.find(element);
  if (it == slices_.end()) return nullptr;
  const Slice& slice = it->second;
  // A text bound to a scope needs both scopes known and equal by content.
  if (!slice.scope_free && (scope == nullptr || slice.scope == nullptr || *slice.scope != *scope)) return nullptr;
  // Hands out a copy, so the result stays valid when the kept text is given up later.
  return std::make_shared<const export_::WrittenText>(
      export_::WrittenText{std::string(read(slice)), slice.nodes, slice.depth, slice.scope_free, slice.scope, {}});
}

void KeptTexts::point(const ContentHash& element, const Slice& slice) {
  const auto [it, added] = slices_.try_emplace(element, slice);
  if (!added) {
    // Only queued here, not erased, because callers may still hold iterators to this text.
    if (--it->second.in->read_by == 0) unread_.push_back(it->second.in);
    it->second = slice;
  }
  ++slice.in->read_by;
  // Entries are not removed when an element moves to another text, so users of this list must
  // check slices_ as well.
  slice.in->readers.push_back(element);
}

// A text below the new one now reads from it. When the element's text read
// before is the same, the elements read from inside that keep their places
// within it; a text that reads the same in any scope is not replaced by one
// written in a scope.
void KeptTexts::take_in(const export_::SplicedText& spliced, Texts::iterator into) {
  Slice now{into, spliced.offset, spliced.length, spliced.nodes, spliced.depth, !spliced.scope, spliced.scope};
  const auto found = slices_.find(spliced.element);
  if (found == slices_.end()) return point(spliced.element, now);
  const Slice was = found->second;
  // Past this point the old text and the new one differ, so point() appends to the new text's
  // readers and not to the list looped over below.
  if (was.in == into) return;
  if (read(was) != read(now)) {
    if (!was.scope_free || now.scope_free) point(spliced.element, now);
    return;
  }
  // Equal bytes already known to read the same in any scope keep that property in the new place.
  if (was.scope_free) now = {into, now.offset, now.length, now.nodes, now.depth, true, nullptr};
  for (const auto& reader : was.in->readers) {
    const auto it = slices_.find(reader);
    if (it == slices_.end() || it->second.in != was.in || reader == spliced.element) continue;
    const Slice& inner = it->second;
    if (inner.offset < was.offset || inner.offset + inner.length > was.offset + was.length) continue;
    // Shifts the range by the move of its enclosing slice: with the old slice at 10, the inner one
    // at 15 and the new slice at 100, the inner one lands at 105.
    point(reader, {into, now.offset + (inner.offset - was.offset), inner.length, inner.nodes, inner.depth,
                   inner.scope_free, inner.scope});
  }
  point(spliced.element, now);
}

void KeptTexts::give_up(Texts::iterator text) {
  // Elements that have since moved to another text stay known.
  for (const auto& reader : text->readers)
    if (const auto it = slices_.find(reader); it != slices_.end() && it->second.in == text) slices_.erase(it);
  room_->give(text->text.size());
  texts_.erase(text);
}

void KeptTexts::give_up_unread() {
  const auto address = [](Texts::iterator text) { return &*text; };
  // A text can be queued more than once, and erasing it twice would use a dead iterator. List
  // iterators have no order, so addresses serve for sorting.
  std::ranges::sort(unread_, {}, address);
  const auto repeated = std::ranges::unique(unread_, {}, address);
  unread_.erase(repeated.begin(), repeated.end());
  for (const auto text : unread_) {
    // It may have gained a reader again after it was queued.
    if (text->read_by != 0) continue;
    room_->give(text->text.size());
    texts_.erase(text);
  }
  unread_.clear();
}

void ParkedTexts::park(const std::string& key, std::shared_ptr<KeptTexts> texts) {
  std::shared_ptr<KeptTexts> replaced;  // let go once unlocked
  const std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(parked_, key, &decltype(parked_)::value_type::first);
  if (it != parked_.end()) {
    replaced = std::move(it->second);
    parked_.erase(it);
  }
  // A replaced key goes to the back too, so it counts as the newest.
  parked_.emplace_back(key, std::move(texts));
}

std::shared_ptr<KeptTexts> ParkedTexts::resume(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(parked_, key, &decltype(parked_)::value_type::first);
  if (it == parked_.end()) return nullptr;
  auto texts = std::move(it->second);
  // Removed on handing out, so a second resume() with the same key finds nothing until it is
  // parked again.
  parked_.erase(it);
  return texts;
}

bool ParkedTexts::give_up_oldest() {
  std::shared_ptr<KeptTexts> gone;  // let go once unlocked
  const std::lock_guard lock(mutex_);
  if (parked_.empty()) return false;
  gone = std::move(parked_.front().second);
  parked_.pop_front();
  return true;
}

}  // namespace korvane_repo::verify
