// Texts of elements that passed a check, kept so that a later check writes an
// element above one of them with its text instead of reading and writing the
// stored objects below it again.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/documents/export.hpp"
#include "repo/model/hash_table.hpp"

namespace korvane_repo::verify {

// Bytes that kept texts may take, shared by every KeptTexts made with it.
// When a text does not fit, `reclaim` is asked to give some up (false: it
// has none left to give).
class TextRoom {
 public:
  explicit TextRoom(std::size_t bytes, std::function<bool()> reclaim = {})
      : left_(bytes), reclaim_(std::move(reclaim)) {}
  bool take(std::size_t bytes);
  void give(std::size_t bytes);

 private:
  std::mutex mutex_;
  std::size_t left_;
  std::function<bool()> reclaim_;
};

// Texts of the top elements of passed checks, kept while there is room. A
// text is used for the hash it was checked for only, and only where that
// element is read from the store, not sent in the batch. The texts below the
// top that stand in a kept text as they would be known again (known texts
// written into it, its children's as written there) are read from it, so an
// element's text stays known while a text holding it is kept; the oldest
// texts are given up first for a new one.
class KeptTexts {
 public:
  explicit KeptTexts(std::shared_ptr<TextRoom> room) : room_(std::move(room)) {}
  KeptTexts(const KeptTexts&) = delete;
  KeptTexts& operator=(const KeptTexts&) = delete;
  ~KeptTexts();

  void keep(const store::ContentHash& element, export_::WrittenText text);
  // The text kept for `element` that can be written where `scope` is open: one
  // that reads the same in any scope, or one written in `scope` (null: a scope
  // not known); else null.
  std::shared_ptr<const export_::WrittenText> find(const store::ContentHash& element,
                                                   const std::string* scope = nullptr) const;

 private:
  struct Text {
    std::string text;
    std::vector<store::ContentHash> readers;  // elements that read from it, maybe no longer
    std::size_t read_by = 0;                  // how many do
  };
  using Texts = std::list<Text>;
  struct Slice {
    Texts::iterator in;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t nodes = 0;
    std::size_t depth = 0;
    bool scope_free = false;
    std::shared_ptr<const std::string> scope;
  };

  std::string_view read(const Slice& slice) const {
    return std::string_view(slice.in->text).substr(slice.offset, slice.length);
  }
  void point(const store::ContentHash& element, const Slice& slice);
  void take_in(const export_::SplicedText& spliced, Texts::iterator into);
  void give_up(Texts::iterator text);
  void give_up_unread();

  std::shared_ptr<TextRoom> room_;
  mutable std::mutex mutex_;
  Texts texts_;  // oldest first
  HashMap<Slice> slices_;
  std::vector<Texts::iterator> unread_;  // texts that may no longer be read, while keeping
};

// Kept texts that no connection uses now, each under a key (a repository),
// for the next connection to take up; the oldest are given up first.
class ParkedTexts {
 public:
  // Replaces what was parked under `key`.
  void park(const std::string& key, std::shared_ptr<KeptTexts> texts);
  std::shared_ptr<KeptTexts> resume(const std::string& key);
  // Lets the oldest go; false when none is parked.
  bool give_up_oldest();

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::shared_ptr<KeptTexts>>> parked_;  // oldest first
};

}  // namespace korvane_repo::verify
