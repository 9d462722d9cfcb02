#include "repo/transfer/verify.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/runtime/work_pool.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "support/counted_reads.hpp"
#include "support/nested_document.hpp"
#include "support/object_maps.hpp"
#include "support/xml_generator.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_test::CountedReads;
using korvane_test::Nested;
using korvane_repo::error::ErrorKind;
using korvane_repo::export_::ObjectMap;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_xml::hash::ContentHash;
namespace object = korvane_repo::object;
namespace verify = korvane_repo::verify;
namespace hash = korvane_repo::hash;

using korvane_test::element_named;
using korvane_test::objects_of;
using korvane_test::root_of;

TEST(CheckObjects, AcceptsEveryObjectThatImportMakes) {
  const std::vector<std::string> fixed = {
      "<a/>",
      "<a x='1' y='&lt;'>text &amp; more<!--c--><?pi data?><b/><![CDATA[<raw>]]></a>",
      "<p:a xmlns:p='urn:p' xmlns:q='urn:q' q:x='1'><p:b xmlns='urn:d'><c xmlns=''/></p:b><q:c/></p:a>",
      "<a xmlns='urn:d' xmlns:unused='urn:u'><b xmlns='urn:d'><c xmlns:p='urn:p' p:k='v'/></b></a>",
      "<?xml version='1.0'?>\n<!--before--><?pi?><root>\r\n tabs\tand  spaces </root>",
  };
  const MemoryStore empty;
  for (const auto& xml : fixed) EXPECT_TRUE(block_on(verify::check_objects(objects_of(xml), empty))) << xml;
  korvane_test::XmlGenerator generator(19);
  for (int i = 0; i < 40; ++i) {
    const std::string xml = generator.document();
    auto checked = block_on(verify::check_objects(objects_of(xml), empty));
    EXPECT_TRUE(checked) << xml << "\n" << checked.error().display();
  }
}

TEST(CheckObjects, FindsChildrenInTheStoreAndReportsMissingOnes) {
  const auto objects = objects_of("<a><b><c>deep</c></b><d/></a>");
  const ContentHash a = element_named(objects, "a");
  ObjectMap only_top{{a, objects.at(a)}};
  const MemoryStore stored;
  auto missing = block_on(verify::check_objects(only_top, stored));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  auto tx = block_on(stored.transaction()).value();
  for (const auto& [h, o] : objects) {
    if (h == a) continue;
    ASSERT_TRUE(block_on(tx->put(h, o)));
  }
  ASSERT_TRUE(block_on(tx->commit()));
  EXPECT_TRUE(block_on(verify::check_objects(only_top, stored)));
}

TEST(CheckObjects, AcceptsEveryEditOfANestedDocumentOverTheStoredVersions) {
  std::mt19937 rng(11);
  for (int document = 0; document < 30; ++document) {
    Nested root = Nested::random(rng, 0);
    const MemoryStore stored;
    for (int round = 0; round < 6; ++round) {
      ObjectMap batch;
      const ObjectMap all = objects_of(root.xml());
      for (const auto& [h, o] : all)
        if (!block_on(stored.contains(h)).value()) batch.emplace(h, o);
      // The top element's text, as export writes it, is handed on once it passed.
      std::map<ContentHash, std::string> texts;
      const verify::CheckedText receive = [&texts](const ContentHash& h, std::string text) {
        texts.emplace(h, std::move(text));
      };
      auto checked = block_on(verify::check_objects(batch, stored, receive));
      ASSERT_TRUE(checked) << root.xml() << "\n" << checked.error().display();
      for (const auto& [h, o] : all) {
        const auto* doc = o.as<object::DocumentObject>();
        if (!doc || !batch.contains(doc->root)) continue;
        ASSERT_TRUE(texts.contains(doc->root)) << root.xml();
        EXPECT_EQ(texts.at(doc->root), korvane_repo::export_::build_xml_from_objects(all, doc->root).value());
      }
      auto tx = block_on(stored.transaction()).value();
      for (auto& [h, o] : batch) ASSERT_TRUE(block_on(tx->put(h, std::move(o))));
      ASSERT_TRUE(block_on(tx->commit()));
      root.edit(rng, round);
    }
  }
}

TEST(CheckObjects, RefusesObjectsUnderAnotherIdentity) {
  const auto doc = objects_of("<a n='1'><b>x</b></a>");
  const ContentHash a = element_named(doc, "a");
  const auto& element = *doc.at(a).as<object::ElementObject>();
  object::ElementObject renamed = element;
  renamed.local_name = "z";
  object::ElementObject wrong_inclusive = element;
  wrong_inclusive.inclusive_hash = hash::hash_text("x");
  object::ElementObject other_attribute = element;
  other_attribute.attributes.front().value = "2";
  const object::CommitObject commit{hash::hash_text("t"), {}, {"n", "e"}, {}, "message"};
  object::CommitObject edited = commit;
  edited.message = "forged";

  struct Case {
    std::string name;
    ContentHash hash;
    object::Object object;
  };
  const std::vector<Case> cases = {
      {"text under another text's identity", hash::hash_text("100"), object::TextObject{"999999"}},
      {"comment under a text's identity", hash::hash_text("c"), object::CommentObject{"c"}},
      {"element renamed", a, renamed},
      {"element with another inclusive hash", a, wrong_inclusive},
      {"element with another attribute value", a, other_attribute},
      {"commit with another message", hash::object_id(commit).value(), edited},
  };
  for (const auto& c : cases) {
    ObjectMap batch = doc;
    batch.insert_or_assign(c.hash, c.object);
    std::vector<ContentHash> passed;
    const verify::CheckedText receive = [&passed](const ContentHash& h, std::string) { passed.push_back(h); };
    auto checked = block_on(verify::check_objects(batch, MemoryStore(), receive));
    EXPECT_EQ(std::ranges::count(passed, c.hash), 0) << c.name << ": a refused element's text is not handed on";
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().display(),
              "invalid object: object " + c.hash.to_prefixed() + " does not match its content")
        << c.name;
  }
}

// Documents whose edited elements lie on a chain p:c1 > p:c2 > p:c3 > p:c4
// below the root, each element of the chain with a text first. `Wide`: forty
// sections beside the chain, so the batch's texts are short beside the
// root's; `Narrow`: the sections inside p:c3, so each element of the chain
// writes most of the root's text; `Many`: eighty sections beside the chain,
// each edited too.
enum class Shape { Wide, Narrow, Many };

// The document with the text of p:c`level` edited (none for level 0).
std::string chained(Shape shape, int level) {
  const auto edited = [level](int at) { return at == level ? std::string(" edited") : std::string(); };
  std::string sections;
  for (int i = 0; i < (shape == Shape::Many ? 80 : 40); ++i)
    sections += "<p:s n='" + std::to_string(i) + "'>section " + std::to_string(i) +
                (shape == Shape::Many && level > 0 ? " edited" : "") + "</p:s>";
  const std::string beside = shape == Shape::Narrow ? "" : sections;
  const std::string inside = shape == Shape::Narrow ? sections : "";
  return "<p:r xmlns:p='urn:p'>root" + beside + "<p:c1>one" + edited(1) + "<p:c2 k='v'>two" + edited(2) +
         "<p:c3>three" + edited(3) + inside + "<p:c4>four" + edited(4) + "<p:e/></p:c4></p:c3></p:c2></p:c1></p:r>";
}

// The unedited document stored, and the objects of an edit the store lacks.
struct Edit {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ObjectMap stored;
  ObjectMap batch;
  ObjectMap all;  // of the edited document
};

// `before` stored (nothing when empty), the batch of what `after` adds.
Edit edit_between(const std::string& before, const std::string& after) {
  Edit edit;
  if (!before.empty()) edit.stored = objects_of(before);
  auto tx = block_on(edit.store->transaction()).value();
  for (const auto& [h, o] : edit.stored) EXPECT_TRUE(block_on(tx->put(h, o)));
  EXPECT_TRUE(block_on(tx->commit()));
  edit.all = objects_of(after);
  for (const auto& [h, o] : edit.all)
    if (!edit.stored.contains(h)) edit.batch.emplace(h, o);
  return edit;
}

Edit edit_of(Shape shape, int level) { return edit_between(chained(shape, 0), chained(shape, level)); }

std::vector<Shape> all_shapes() { return {Shape::Wide, Shape::Narrow, Shape::Many}; }

TEST(CheckObjects, AcceptsEditsAtEveryDepthBesideAndAcrossTheRootsText) {
  for (const Shape shape : all_shapes()) {
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(chained(shape, level));
      const Edit edit = edit_of(shape, level);
      std::map<ContentHash, std::string> texts;
      const verify::CheckedText receive = [&texts](const ContentHash& h, std::string text) {
        texts.emplace(h, std::move(text));
      };
      auto checked = block_on(verify::check_objects(edit.batch, *edit.store, receive));
      ASSERT_TRUE(checked) << checked.error().display();
      const ContentHash root = root_of(edit.all);
      ASSERT_TRUE(texts.contains(root));
      EXPECT_EQ(texts.at(root), korvane_repo::export_::build_xml_from_objects(edit.all, root).value());
    }
  }
}

// Rewrites the batch elements from `at` down to `target` to match their texts
// again (children renamed, hash and inclusive hash from the new text);
// returns the hash `at` now has.
ContentHash rematch(ObjectMap& batch, ObjectMap& all, const ContentHash& at, const ContentHash& target) {
  const auto* element = all.at(at).as<object::ElementObject>();
  if (at == target || !element || !batch.contains(at)) return at;
  object::ElementObject copy = *element;
  bool above = false;
  for (auto& child : copy.children) {
    const ContentHash now = rematch(batch, all, child, target);
    above = above || child == target || now != child;
    child = now;
  }
  if (!above) return at;
  all.insert_or_assign(at, copy);
  const auto hashes = hash::hash_element_xml(korvane_repo::export_::build_xml_from_objects(all, at).value()).value();
  copy.inclusive_hash = hashes.inclusive;
  batch.erase(at);
  all.erase(at);
  batch.insert_or_assign(hashes.exclusive, copy);
  all.insert_or_assign(hashes.exclusive, copy);
  return hashes.exclusive;
}

// The edit's elements and texts with the element `target` changed under its
// own hash and every batch element above it matching its new text: the
// forged element is the only one whose content does not match.
// With several targets, each is forged in turn (`all` holding the former forgeries).
using Forgery = std::function<void(object::ElementObject&, ObjectMap& added)>;
ObjectMap forged(const Edit& edit, const std::vector<ContentHash>& targets, const Forgery& change) {
  ObjectMap batch = edit.batch;
  ObjectMap all = edit.all;
  ContentHash root = root_of(edit.all);
  for (const auto& target : targets) {
    object::ElementObject element = *all.at(target).as<object::ElementObject>();
    ObjectMap added;
    change(element, added);
    for (auto& [h, o] : added) {
      batch.insert_or_assign(h, o);
      all.insert_or_assign(h, o);
    }
    batch.insert_or_assign(target, element);
    all.insert_or_assign(target, element);
    root = rematch(batch, all, root, target);
  }
  std::erase_if(batch, [](const auto& entry) { return entry.second.template as<object::DocumentObject>() != nullptr; });
  return batch;
}

ObjectMap forged(const Edit& edit, const ContentHash& target, const Forgery& change) {
  return forged(edit, std::vector{target}, change);
}

std::vector<std::pair<std::string, Forgery>> forgeries() {
  return {
      {"renamed", [](object::ElementObject& e, ObjectMap&) { e.local_name += "x"; }},
      {"another inclusive hash", [](object::ElementObject& e, ObjectMap&) { e.inclusive_hash = hash::hash_text("x"); }},
      {"children swapped", [](object::ElementObject& e, ObjectMap&) { std::swap(e.children.front(), e.children.back()); }},
      {"its text changed",
       [](object::ElementObject& e, ObjectMap& added) {
         e.children.front() = hash::hash_text("forged");
         added.emplace(e.children.front(), object::TextObject{"forged"});
       }},
      {"another namespace", [](object::ElementObject& e, ObjectMap&) { e.namespace_uri = "urn:q"; }},
      {"another prefix", [](object::ElementObject& e, ObjectMap&) { e.namespace_prefix = "q"; }},
  };
}

TEST(CheckObjects, RefusesAForgedElementOfAnEditAtEveryDepth) {
  for (const Shape shape : all_shapes()) {
    const Edit edit = edit_of(shape, 4);
    for (const std::string name : {"r", "c2", "c4"}) {
      ContentHash target;
      for (const auto& [h, o] : edit.batch)
        if (const auto* e = o.as<object::ElementObject>(); e && e->local_name == name) target = h;
      for (const auto& [what, change] : forgeries()) {
        SCOPED_TRACE(name + " " + what + " in " + chained(shape, 4));
        std::vector<ContentHash> passed;
        const verify::CheckedText receive = [&passed](const ContentHash& h, std::string) { passed.push_back(h); };
        auto checked = block_on(verify::check_objects(forged(edit, target, change), *edit.store, receive));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().display(),
                  "invalid object: object " + target.to_prefixed() + " does not match its content");
        EXPECT_EQ(std::ranges::count(passed, target), 0);
      }
    }
  }
}

// Stores under a verifying store: one whose transactions take objects as
// they are put (their rows made on another thread) and one that takes them
// at commit.
std::vector<std::pair<std::string, std::function<std::shared_ptr<korvane_repo::store::ObjectStore>()>>> inner_stores() {
  return {{"sqlite",
           [] {
             return std::make_shared<korvane_repo::store::sqlite::SqliteStore>(
                 korvane_repo::store::sqlite::SqliteStore::open_in_memory().value());
           }},
          {"memory", [] { return std::make_shared<MemoryStore>(); }}};
}

// Puts `count` genuine texts tagged `tag`, several chunks of them, and returns their hashes.
std::vector<ContentHash> put_texts(korvane_repo::store::Transaction& tx, const std::string& tag, int count) {
  std::vector<ContentHash> hashes;
  std::vector<korvane_repo::store::HashedObject> objects;
  for (int i = 0; i < count; ++i) {
    const std::string text = tag + " " + std::to_string(i);
    hashes.push_back(hash::hash_text(text));
    objects.emplace_back(hashes.back(), object::TextObject{text});
  }
  EXPECT_TRUE(block_on(tx.put_all(std::move(objects))));
  return hashes;
}

bool holds_all(const korvane_repo::store::ObjectStore& store, const std::vector<ContentHash>& hashes) {
  const auto present = block_on(store.contains_all(hashes)).value();
  return std::ranges::all_of(present, [](bool held) { return held; });
}

bool holds_any(const korvane_repo::store::ObjectStore& store, const std::vector<ContentHash>& hashes) {
  const auto present = block_on(store.contains_all(hashes)).value();
  return std::ranges::any_of(present, [](bool held) { return held; });
}

TEST(VerifyingObjectStore, WritesNothingOfARefusedTransactionAndNeverReplacesAStoredObject) {
  for (const auto& [name, make] : inner_stores()) {
    SCOPED_TRACE(name);
    const auto store = make();
    const verify::VerifyingObjectStore checked(store);
    const ContentHash hundred = hash::hash_text("100");

    auto forged = block_on(checked.transaction()).value();
    const auto before = put_texts(*forged, "before", 700);
    ASSERT_TRUE(block_on(forged->put(hundred, object::TextObject{"999999"})));
    const auto after = put_texts(*forged, "after", 700);
    EXPECT_FALSE(block_on(forged->commit()));
    EXPECT_FALSE(block_on(store->contains(hundred)).value());
    EXPECT_FALSE(holds_any(*store, before));
    EXPECT_FALSE(holds_any(*store, after));

    // The transaction stays usable, with nothing of the refused puts left.
    ASSERT_TRUE(block_on(forged->put(hundred, object::TextObject{"100"})));
    ASSERT_TRUE(block_on(forged->commit()));
    EXPECT_FALSE(holds_any(*store, before));
    // A forged copy of a stored hash is passed over, not written.
    auto again = block_on(checked.transaction()).value();
    const auto around = put_texts(*again, "around", 700);
    ASSERT_TRUE(block_on(again->put(hundred, object::TextObject{"999999"})));
    ASSERT_TRUE(block_on(again->commit()));
    EXPECT_EQ(block_on(store->get(hundred)).value(), object::Object(object::TextObject{"100"}));
    EXPECT_TRUE(holds_all(*store, around));
  }
}

TEST(VerifyingObjectStore, ALaterPutOfAHashWinsAndAnObjectStoredMeanwhileIsPassedOver) {
  for (const auto& [name, make] : inner_stores()) {
    SCOPED_TRACE(name);
    const auto store = make();
    const verify::VerifyingObjectStore checked(store);
    const ContentHash hundred = hash::hash_text("100");

    // Put first forged, then genuine: the genuine object is checked and written.
    auto mended = block_on(checked.transaction()).value();
    ASSERT_TRUE(block_on(mended->put(hundred, object::TextObject{"999999"})));
    const auto between = put_texts(*mended, "between", 700);
    ASSERT_TRUE(block_on(mended->put(hundred, object::TextObject{"100"})));
    ASSERT_TRUE(block_on(mended->commit()));
    EXPECT_EQ(block_on(store->get(hundred)).value(), object::Object(object::TextObject{"100"}));
    EXPECT_TRUE(holds_all(*store, between));

    // First genuine, then forged: refused.
    const ContentHash two = hash::hash_text("200");
    auto spoiled = block_on(checked.transaction()).value();
    ASSERT_TRUE(block_on(spoiled->put(two, object::TextObject{"200"})));
    const auto lost = put_texts(*spoiled, "lost", 700);
    ASSERT_TRUE(block_on(spoiled->put(two, object::TextObject{"999999"})));
    EXPECT_FALSE(block_on(spoiled->commit()));
    EXPECT_FALSE(block_on(store->contains(two)).value());
    EXPECT_FALSE(holds_any(*store, lost));

    // A forged object that another writer stores genuine before the commit is passed over.
    const ContentHash three = hash::hash_text("300");
    auto late = block_on(checked.transaction()).value();
    const auto first = put_texts(*late, "first", 700);
    ASSERT_TRUE(block_on(late->put(three, object::TextObject{"999999"})));
    const auto second = put_texts(*late, "second", 700);
    auto other = block_on(store->transaction()).value();
    ASSERT_TRUE(block_on(other->put(three, object::TextObject{"300"})));
    ASSERT_TRUE(block_on(other->commit()));
    ASSERT_TRUE(block_on(late->commit()));
    EXPECT_EQ(block_on(store->get(three)).value(), object::Object(object::TextObject{"300"}));
    EXPECT_TRUE(holds_all(*store, first));
    EXPECT_TRUE(holds_all(*store, second));
  }
}

// A store that hands its transactions' deciding commits on and records what
// each was told.
class Decided final : public korvane_repo::store::ObjectStore {
 public:
  explicit Decided(std::shared_ptr<korvane_repo::store::ObjectStore> inner) : inner_(std::move(inner)) {}
  std::vector<bool> told() const { return *told_; }

  korvane_repo::store::awaitable<korvane_repo::error::Result<std::optional<object::Object>>> get(
      ContentHash hash) const override {
    return inner_->get(hash);
  }
  korvane_repo::store::awaitable<korvane_repo::error::Result<bool>> contains(ContentHash hash) const override {
    return inner_->contains(hash);
  }
  korvane_repo::store::awaitable<korvane_repo::error::Result<std::unique_ptr<korvane_repo::store::Transaction>>>
  transaction() const override {
    auto inner = co_await inner_->transaction();
    if (!inner) co_return std::unexpected(std::move(inner.error()));
    co_return std::make_unique<Tx>(std::move(*inner), told_);
  }
  korvane_repo::store::awaitable<korvane_repo::error::Result<std::optional<korvane_repo::store::HashedObject>>>
  get_by_inclusive_hash(ContentHash inclusive) const override {
    return inner_->get_by_inclusive_hash(inclusive);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash root) const override {
    return inner_->subtree(root);
  }

 private:
  class Tx final : public korvane_repo::store::Transaction, public korvane_repo::store::DecidingCommit {
   public:
    Tx(std::unique_ptr<korvane_repo::store::Transaction> inner, std::shared_ptr<std::vector<bool>> told)
        : inner_(std::move(inner)), told_(std::move(told)) {}
    korvane_repo::store::awaitable<korvane_repo::error::Result<void>> put(ContentHash hash,
                                                                          object::Object object) override {
      return inner_->put(hash, std::move(object));
    }
    korvane_repo::store::awaitable<korvane_repo::error::Result<void>> commit() override { return inner_->commit(); }
    korvane_repo::store::awaitable<korvane_repo::error::Result<void>> rollback() override {
      return inner_->rollback();
    }
    korvane_repo::store::CopyingPuts* copying() override { return inner_->copying(); }
    DecidingCommit* deciding() override { return this; }
    korvane_repo::error::Result<void> commit_if(const std::function<bool()>& keep) override {
      return inner_->deciding()->commit_if([&] {
        told_->push_back(keep());
        return told_->back();
      });
    }

   private:
    std::unique_ptr<korvane_repo::store::Transaction> inner_;
    std::shared_ptr<std::vector<bool>> told_;
  };

  std::shared_ptr<korvane_repo::store::ObjectStore> inner_;
  std::shared_ptr<std::vector<bool>> told_ = std::make_shared<std::vector<bool>>();
};

// A SQLite file behind a Decided spy, and a second connection to it that sees
// committed rows only.
struct SpiedFile {
  SpiedFile()
      : dir(std::filesystem::temp_directory_path() / ("korvane-verify-" + std::to_string(::getpid()))),
        sqlite(open()),
        spy(std::make_shared<Decided>(sqlite)),
        other(korvane_repo::store::sqlite::SqliteStore::open((dir / "repo.db").string()).value()) {}
  ~SpiedFile() { std::filesystem::remove_all(dir); }

  std::shared_ptr<korvane_repo::store::sqlite::SqliteStore> open() const {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto store = std::make_shared<korvane_repo::store::sqlite::SqliteStore>(
        korvane_repo::store::sqlite::SqliteStore::open((dir / "repo.db").string()).value());
    EXPECT_TRUE(store->init_schema());
    return store;
  }

  std::filesystem::path dir;
  std::shared_ptr<korvane_repo::store::sqlite::SqliteStore> sqlite;
  std::shared_ptr<Decided> spy;
  korvane_repo::store::sqlite::SqliteStore other;
};

void put_objects(korvane_repo::store::Transaction& tx, const ObjectMap& objects) {
  std::vector<korvane_repo::store::HashedObject> pairs(objects.begin(), objects.end());
  ASSERT_TRUE(block_on(tx.put_all(std::move(pairs))));
}

std::vector<ContentHash> hashes_of(const ObjectMap& objects) {
  std::vector<ContentHash> hashes;
  for (const auto& [h, o] : objects) hashes.push_back(h);
  return hashes;
}

TEST(VerifyingObjectStore, ABatchIsWrittenWhileCheckedOnceItsReadsAreDoneAndKeptOnlyWhenItPasses) {
  const SpiedFile file;
  std::vector<ContentHash> passed;
  const verify::VerifyingObjectStore checked(
      file.spy, [&passed](const ContentHash& h, std::string) { passed.push_back(h); });

  // Nested subtrees under one root, several alike; one element below the root forged.
  std::mt19937 rng(11);
  Nested document{"r", "", {}};
  for (int i = 0; i < 400; ++i) document.children.push_back(Nested::random(rng, 1));
  const ObjectMap genuine = objects_of(document.xml());
  std::vector<ContentHash> elements;
  for (const auto& [h, o] : genuine)
    if (o.as<object::ElementObject>() && h != root_of(genuine)) elements.push_back(h);
  const ContentHash deep = elements[rng() % elements.size()];
  ObjectMap forged = genuine;
  object::ElementObject renamed = *forged.at(deep).as<object::ElementObject>();
  renamed.local_name = "deeper";
  forged.insert_or_assign(deep, object::Object(std::move(renamed)));
  const std::vector<ContentHash> hashes = hashes_of(genuine);

  auto tx = block_on(checked.transaction()).value();
  put_objects(*tx, forged);
  const auto refused = block_on(tx->commit());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidObject);
  EXPECT_EQ(file.spy->told(), std::vector<bool>{false});
  EXPECT_FALSE(holds_any(*file.sqlite, hashes));
  EXPECT_FALSE(holds_any(file.other, hashes));
  EXPECT_TRUE(passed.empty());

  // The transaction stays usable: the genuine batch is written and kept.
  put_objects(*tx, genuine);
  ASSERT_TRUE(block_on(tx->commit()));
  EXPECT_EQ(file.spy->told(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(holds_all(file.other, hashes));
  EXPECT_EQ(passed, std::vector<ContentHash>{root_of(genuine)});

  // An edit at a random depth, sent as a push sends it (what the store lacks),
  // links to stored objects: read first, then written while checked.
  Nested changed = document;
  changed.edit(rng, 1);
  ObjectMap edited = objects_of(changed.xml());
  std::erase_if(edited, [&genuine](const auto& entry) { return genuine.contains(entry.first); });
  auto next = block_on(checked.transaction()).value();
  put_objects(*next, edited);
  ASSERT_TRUE(block_on(next->commit()));
  EXPECT_EQ(file.spy->told(), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(holds_all(file.other, hashes_of(edited)));

  // Some of a batch stored already: those rows must not be replaced, so nothing is written early.
  changed.edit(rng, 1);
  auto again = block_on(checked.transaction()).value();
  put_objects(*again, objects_of(changed.xml()));
  ASSERT_TRUE(block_on(again->commit()));
  EXPECT_EQ(file.spy->told().size(), 3U);
  EXPECT_TRUE(holds_all(file.other, hashes_of(objects_of(changed.xml()))));
}

// A kept text that does not read the same inside its new parent sends the
// check back to the store for what lies below it: the rows written early are
// dropped first (else that read would wait on the write for ever) and
// written after the check.
TEST(VerifyingObjectStore, ACheckThatMustReadAgainDropsItsEarlyRowsAndWritesThemAfter) {
  const SpiedFile file;
  const auto kept = std::make_shared<verify::KeptTexts>(std::make_shared<verify::TextRoom>(std::size_t{1} << 20));
  const verify::VerifyingObjectStore keeping(file.spy, {}, kept);
  const ObjectMap all = objects_of("<r><a><b xmlns:q='urn:q'><q:c/></b></a><d/></r>");
  const ContentHash root = root_of(all);
  ObjectMap below;
  for (const auto& [h, o] : all)
    if (h != root && !o.as<object::DocumentObject>()) below.emplace(h, o);

  auto first = block_on(verify::VerifyingObjectStore(file.spy).transaction()).value();
  put_objects(*first, below);
  ASSERT_TRUE(block_on(first->commit()));
  // Said to read the same anywhere, but it does not start as <a> is written.
  kept->keep(element_named(all, "a"), {"<z/>", 1, 1, true, nullptr, {}});
  auto second = block_on(keeping.transaction()).value();
  put_objects(*second, ObjectMap{{root, all.at(root)}});
  ASSERT_TRUE(block_on(second->commit()));
  EXPECT_EQ(file.spy->told(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(block_on(file.other.contains(root)).value());

  // Forged, the same way round: refused, nothing written.
  object::ElementObject renamed = *all.at(root).as<object::ElementObject>();
  renamed.local_name = "s";
  auto third = block_on(keeping.transaction()).value();
  const ContentHash claimed = hash::hash_text("claimed");
  put_objects(*third, ObjectMap{{claimed, object::Object(renamed)}});
  EXPECT_FALSE(block_on(third->commit()));
  EXPECT_EQ(file.spy->told(), (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(block_on(file.other.contains(claimed)).value());
}

// Element i names element i+1 twice: 2^n nodes from n+1 objects.
ObjectMap doubling_chain(int n) {
  ObjectMap objects;
  ContentHash below = hash::hash_text("leaf");
  objects.emplace(below, object::TextObject{"leaf"});
  ContentHash top;
  for (int i = 0; i < n; ++i) {
    object::ElementObject e;
    e.local_name = "e";
    e.children = {below, below};
    top = hash::hash_text("element " + std::to_string(i));
    objects.emplace(top, std::move(e));
    below = top;
  }
  return objects;
}

TEST(ExportBound, ARepeatingObjectGraphFailsPastTheNodeBound) {
  const auto objects = doubling_chain(40);
  ContentHash top;
  for (const auto& [h, o] : objects)
    if (const auto* e = o.as<object::ElementObject>(); e && h == hash::hash_text("element 39")) top = h;
  auto small = korvane_repo::export_::build_xml_from_objects(objects, top, 1000);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().display(), "invalid object: document expands to more than 1000 nodes");
  auto within = korvane_repo::export_::build_xml_from_objects(doubling_chain(4), hash::hash_text("element 3"), 1000);
  EXPECT_TRUE(within);
}

// Three chapters of ten sections of three items, in three namespaces: a text
// that a check spread over threads takes in many pieces. Every item of the
// first `edited` chapters has its text changed.
std::string book(int edited) {
  std::string out = "<p:book xmlns:p='urn:p' xmlns:s='urn:s' n='b'>intro<p:preface n='f'>first" +
                    std::string(edited > 0 ? " edited" : "") + "<p:b/></p:preface>";
  for (int c = 0; c < 3; ++c) {
    const std::string ch = std::to_string(c);
    out += "<p:ch n='" + ch + "'><p:title>chapter " + ch + "</p:title>";
    for (int s = 0; s < 10; ++s) {
      const std::string sec = ch + "." + std::to_string(s);
      out += "<p:sec n='" + sec + "'>";
      for (int i = 0; i < 3; ++i) {
        const std::string item = sec + "." + std::to_string(i);
        out += "<p:item s:k='" + item + "'>item " + item + (c < edited ? " edited" : "") +
               " <p:em xmlns:r='urn:r' r:a='" + item + "'>e<s:z/></p:em></p:item>";
      }
      out += "</p:sec>";
    }
    out += "</p:ch>";
  }
  return out + "</p:book>";
}

// The batch element named `local` whose first attribute is `value`.
ContentHash element_with(const ObjectMap& batch, std::string_view local, std::string_view value) {
  for (const auto& [h, o] : batch)
    if (const auto* e = o.as<object::ElementObject>();
        e && e->local_name == local && !e->attributes.empty() && e->attributes.front().value == value)
      return h;
  ADD_FAILURE() << "no " << local << " " << value;
  return {};
}

// What a check says ("passed" or the error), with the texts it handed on.
struct Verdict {
  std::string said;
  std::map<ContentHash, std::string> texts;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict_of(const ObjectMap& batch, const korvane_repo::store::ObjectStore& stored,
                   const verify::Spread& spread) {
  Verdict verdict;
  const verify::CheckedText receive = [&verdict](const ContentHash& h, std::string text) {
    verdict.texts.emplace(h, std::move(text));
  };
  auto checked = block_on(verify::check_objects(batch, stored, receive, spread));
  verdict.said = checked ? "passed" : checked.error().display();
  return verdict;
}

// Everything on the calling thread, the top's text imported whole.
verify::Spread one_thread() { return {.pool = nullptr, .least_objects = SIZE_MAX, .least_bytes = SIZE_MAX}; }

// Every batch and text, however small, looked over and checked in pieces on four threads.
struct Spread {
  korvane_repo::work::Pool pool{3};
  verify::Spread spread{.pool = &pool, .least_objects = 0, .least_bytes = 0};
};

// A first push of the book, and an edit of two of its chapters (more elements
// than are checked each through its own text).
std::vector<std::pair<std::string, Edit>> books() {
  std::vector<std::pair<std::string, Edit>> out;
  out.emplace_back("whole book", edit_between("", book(0)));
  out.emplace_back("two chapters edited", edit_between(book(0), book(2)));
  return out;
}

std::string hash_said(const ContentHash& h) { return "invalid object: object " + h.to_prefixed() + " does not match its content"; }

TEST(SpreadCheck, AcceptsWhatOneThreadAcceptsAndHandsOnTheSameTexts) {
  Spread spread;
  std::vector<std::pair<std::string, Edit>> cases = books();
  korvane_test::XmlGenerator generator(23);
  for (int i = 0; i < 20; ++i) cases.emplace_back("generated " + std::to_string(i), edit_between("", generator.document()));
  std::mt19937 rng(5);
  Nested nested = Nested::random(rng, 0);
  std::string before = nested.xml();
  for (int round = 0; round < 6; ++round) {
    nested.edit(rng, round);
    cases.emplace_back("nested edit " + std::to_string(round), edit_between(before, nested.xml()));
    before = nested.xml();
  }
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    const Verdict alone = verdict_of(edit.batch, *edit.store, one_thread());
    EXPECT_EQ(alone.said, "passed");
    EXPECT_EQ(verdict_of(edit.batch, *edit.store, spread.spread), alone);
    const ContentHash root = root_of(edit.all);
    if (edit.batch.contains(root)) {
      ASSERT_TRUE(alone.texts.contains(root));
      EXPECT_EQ(alone.texts.at(root), korvane_repo::export_::build_xml_from_objects(edit.all, root).value());
    }
  }
}

TEST(SpreadCheck, NamesTheForgedElementOneThreadNames) {
  Spread spread;
  for (const auto& [name, edit] : books()) {
    // The top, an element right below it, a chapter (split into its
    // sections), a section, an item, and (in the whole book) an element deep
    // in an item.
    std::vector<std::pair<std::string, ContentHash>> targets = {
        {"book", element_with(edit.batch, "book", "b")},    {"preface", element_with(edit.batch, "preface", "f")},
        {"chapter", element_with(edit.batch, "ch", "1")},
        {"section", element_with(edit.batch, "sec", "1.4")}, {"item", element_with(edit.batch, "item", "1.7.2")},
    };
    if (name == "whole book") targets.emplace_back("deep", element_with(edit.batch, "em", "1.9.1"));
    for (const auto& [where, target] : targets) {
      for (const auto& [what, change] : forgeries()) {
        SCOPED_TRACE(name + ": " + where + " " + what);
        const ObjectMap batch = forged(edit, target, change);
        const Verdict alone = verdict_of(batch, *edit.store, one_thread());
        EXPECT_EQ(alone.said, hash_said(target));
        EXPECT_EQ(verdict_of(batch, *edit.store, spread.spread), alone);
      }
    }
  }
}

TEST(SpreadCheck, NamesTheElementOneThreadNamesAmongSeveralForged) {
  Spread spread;
  for (const auto& [name, edit] : books()) {
    const std::vector<std::vector<std::string>> where = {
        {"0.1.0", "1.5.2"}, {"1.0.0", "1.9.2", "0.4.1"}, {"0.0.0", "0.3.1", "1.2.2", "1.8.0"}};
    for (const auto& items : where) {
      std::vector<ContentHash> targets;
      for (const auto& item : items) targets.push_back(element_with(edit.batch, "item", item));
      for (const auto& [what, change] : forgeries()) {
        SCOPED_TRACE(name + ": " + what + " of " + items.front() + "…");
        const ObjectMap batch = forged(edit, targets, change);
        const Verdict alone = verdict_of(batch, *edit.store, one_thread());
        EXPECT_TRUE(std::ranges::any_of(targets, [&](const ContentHash& h) { return alone.said == hash_said(h); }))
            << alone.said;
        EXPECT_EQ(verdict_of(batch, *edit.store, spread.spread), alone);
      }
    }
  }
}

// An item whose text is held as two neighbouring texts: it writes the text
// its hash is of, but an import makes one text of it, so its piece does not
// confirm it and the whole text's import decides, as on one thread.
TEST(SpreadCheck, APieceThatConfirmsNothingLeavesTheVerdictToTheWholeText) {
  Spread spread;
  for (const auto& [name, edit] : books()) {
    SCOPED_TRACE(name);
    ObjectMap batch = edit.batch;
    const ContentHash item = element_with(batch, "item", "1.6.1");
    object::ElementObject split = *batch.at(item).as<object::ElementObject>();
    const std::string text = edit.all.at(split.children.front()).as<object::TextObject>()->content;
    const std::string first = text.substr(0, 4);
    const std::string rest = text.substr(4);
    split.children.front() = hash::hash_text(first);
    split.children.insert(split.children.begin() + 1, hash::hash_text(rest));
    batch.insert_or_assign(hash::hash_text(first), object::TextObject{first});
    batch.insert_or_assign(hash::hash_text(rest), object::TextObject{rest});
    batch.insert_or_assign(item, split);
    const Verdict alone = verdict_of(batch, *edit.store, one_thread());
    EXPECT_EQ(alone.said, "passed");
    EXPECT_EQ(verdict_of(batch, *edit.store, spread.spread), alone);
  }
}

TEST(SpreadCheck, ReportsTheForgedOrMissingObjectOneThreadReports) {
  Spread spread;
  const Edit whole = edit_between("", book(0));
  std::vector<ContentHash> texts;
  for (const auto& [h, o] : whole.batch)
    if (o.as<object::TextObject>()) texts.push_back(h);
  std::ranges::sort(texts);
  // Every seventh text, so that they lie in every part of the batch.
  const auto forge = [&](ObjectMap& batch, std::size_t from) {
    for (std::size_t i = from; i < texts.size(); i += 7) batch.insert_or_assign(texts[i], object::TextObject{"forged"});
  };
  const auto leave_out = [&](ObjectMap& batch, std::size_t from) {
    for (std::size_t i = from; i < texts.size(); i += 7) batch.erase(texts[i]);
  };
  const std::vector<std::pair<std::string, std::function<void(ObjectMap&)>>> changes = {
      {"texts under other identities", [&](ObjectMap& batch) { forge(batch, 0); }},
      {"texts left out", [&](ObjectMap& batch) { leave_out(batch, 0); }},
      {"texts forged and others left out",
       [&](ObjectMap& batch) {
         forge(batch, 3);
         leave_out(batch, 0);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    ObjectMap batch = whole.batch;
    change(batch);
    // Objects are looked at in the batch's order: the first text under
    // another identity is named, else the first hash linked that is neither
    // in the batch nor stored.
    std::string expected;
    for (const auto& [h, o] : batch)
      if (const auto* text = o.as<object::TextObject>(); text && expected.empty() && hash::hash_text(text->content) != h)
        expected = hash_said(h);
    for (const auto& [h, o] : batch)
      if (const auto* element = o.as<object::ElementObject>(); element && expected.empty())
        for (const auto& child : element->children)
          if (expected.empty() && !batch.contains(child))
            expected = korvane_repo::error::Error::not_found(child).display();
    EXPECT_EQ(verdict_of(batch, *whole.store, one_thread()).said, expected);
    EXPECT_EQ(verdict_of(batch, *whole.store, spread.spread).said, expected);
  }
}

}  // namespace

namespace kept {

// The objects of `xml` in two batches as a push sends them: every object
// below the root element first, then the root element.
struct TwoBatches {
  ObjectMap all;
  ContentHash root;
  ObjectMap below;
  ObjectMap above;
  std::shared_ptr<MemoryStore> full = std::make_shared<MemoryStore>();  // holds `below`
  std::shared_ptr<MemoryStore> bare = std::make_shared<MemoryStore>();  // the root's links alone
};

void store_all(MemoryStore& store, const ObjectMap& objects) {
  auto tx = block_on(store.transaction()).value();
  for (const auto& [h, o] : objects) ASSERT_TRUE(block_on(tx->put(h, o)));
  ASSERT_TRUE(block_on(tx->commit()));
}

TwoBatches two_batches(const std::string& xml) {
  TwoBatches b;
  b.all = objects_of(xml);
  b.root = root_of(b.all);
  for (const auto& [h, o] : b.all)
    if (h != b.root && !o.as<object::DocumentObject>()) b.below.emplace(h, o);
  b.above.emplace(b.root, b.all.at(b.root));
  store_all(*b.full, b.below);
  ObjectMap links;
  for (const auto& child : b.all.at(b.root).as<object::ElementObject>()->children) links.emplace(child, b.all.at(child));
  store_all(*b.bare, links);
  return b;
}

// The texts kept by the check of the first batch against an empty store.
std::unique_ptr<verify::KeptTexts> kept_after(const ObjectMap& first, std::size_t room = std::size_t{1} << 20) {
  auto kept = std::make_unique<verify::KeptTexts>(std::make_shared<verify::TextRoom>(room));
  EXPECT_TRUE(block_on(verify::check_objects(first, MemoryStore(), {}, {}, kept.get())));
  return kept;
}

// What a check of `batch` says, with the root's text when it passed.
std::string said(const ObjectMap& batch, const MemoryStore& stored, verify::KeptTexts* kept,
                 const ContentHash& root) {
  std::string text;
  const verify::CheckedText receive = [&](const ContentHash& h, std::string t) {
    if (h == root) text = std::move(t);
  };
  auto checked = block_on(verify::check_objects(batch, stored, receive, {}, kept));
  return checked ? "passed " + text : checked.error().display();
}

// A batch above elements checked in an earlier batch writes them with their
// kept texts, so the store need not hold what lies below them; it says what
// a check without kept texts says, and refuses a forged root alike.
TEST(KeptTexts, ABatchAboveEarlierTopsIsWrittenWithTheirTextsAndJudgedAsWithout) {
  struct Case {
    std::string xml;
    bool reused;  // every element below the root reads the same in any scope
  };
  const std::vector<Case> cases = {
      {"<r>t<a k='1'><b>x</b><c/></a><d><e>y</e></d></r>", true},
      {"<p:r xmlns:p='urn:p'><p:a><p:b>x</p:b></p:a><q:d xmlns:q='urn:q' q:k='v'><q:e/></q:d></p:r>", true},
      {"<r xmlns:q='urn:q'><a><q:b>x</q:b></a><d q:k='1'><e/></d></r>", true},
      {"<r><a><b xmlns:q='urn:q'><q:c/></b></a><d/></r>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const TwoBatches b = two_batches(c.xml);
    const std::string passed = "passed " + korvane_repo::export_::build_xml_from_objects(b.all, b.root).value();
    EXPECT_EQ(said(b.above, *b.full, nullptr, b.root), passed);
    EXPECT_EQ(said(b.above, *b.full, kept_after(b.below).get(), b.root), passed);
    EXPECT_NE(said(b.above, *b.bare, nullptr, b.root), passed);
    EXPECT_EQ(said(b.above, *b.bare, kept_after(b.below).get(), b.root) == passed, c.reused);
    // No room: nothing kept.
    EXPECT_NE(said(b.above, *b.bare, kept_after(b.below, 0).get(), b.root), passed);

    for (const auto& [what, change] : forgeries()) {
      SCOPED_TRACE(what);
      object::ElementObject root = *b.all.at(b.root).as<object::ElementObject>();
      ObjectMap batch;
      change(root, batch);
      batch.insert_or_assign(b.root, root);
      const std::string refused = said(batch, *b.full, nullptr, b.root);
      if (!refused.starts_with("passed")) {
        EXPECT_EQ(refused, hash_said(b.root));
      }
      EXPECT_EQ(said(batch, *b.full, kept_after(b.below).get(), b.root), refused);
      if (c.reused) {
        EXPECT_EQ(said(batch, *b.bare, kept_after(b.below).get(), b.root), refused);
      }
    }
  }
}

// A push of a larger document in batches, deepest elements first, each
// checked with the texts kept by the ones before: each says what a check
// without them says, on one thread and in pieces.
TEST(KeptTexts, BatchesOfAPushSayWhatTheySayWithoutKeptTexts) {
  Spread spread;
  std::vector<std::string> documents = {book(0)};
  korvane_test::XmlGenerator generator(31);
  for (int i = 0; i < 8; ++i) documents.push_back(generator.document());
  for (const auto& xml : documents) {
    SCOPED_TRACE(xml);
    const ObjectMap all = objects_of(xml);
    // Elements by depth, deepest first; each batch closed under links with the earlier ones.
    std::map<ContentHash, std::size_t> depth;
    const std::function<std::size_t(const ContentHash&)> depth_of = [&](const ContentHash& h) -> std::size_t {
      if (const auto it = depth.find(h); it != depth.end()) return it->second;
      std::size_t d = 0;
      if (const auto* e = all.at(h).as<object::ElementObject>())
        for (const auto& child : e->children) d = std::max(d, depth_of(child) + 1);
      return depth[h] = d;
    };
    std::vector<std::pair<std::size_t, ContentHash>> order;
    for (const auto& [h, o] : all)
      if (!o.as<object::DocumentObject>()) order.emplace_back(depth_of(h), h);
    std::ranges::sort(order);
    for (const verify::Spread* how : std::vector<const verify::Spread*>{&spread.spread, nullptr}) {
      const verify::Spread used = how != nullptr ? *how : one_thread();
      verify::KeptTexts kept(std::make_shared<verify::TextRoom>(std::size_t{1} << 20));
      MemoryStore with, without;
      for (std::size_t from = 0; from < order.size(); from += 7) {
        ObjectMap batch;
        for (std::size_t i = from; i < std::min(order.size(), from + 7); ++i)
          batch.emplace(order[i].second, all.at(order[i].second));
        std::map<ContentHash, std::string> texts_with, texts_without;
        const auto receive = [](std::map<ContentHash, std::string>& into) {
          return verify::CheckedText([&into](const ContentHash& h, std::string t) { into.emplace(h, std::move(t)); });
        };
        auto a = block_on(verify::check_objects(batch, with, receive(texts_with), used, &kept));
        auto b = block_on(verify::check_objects(batch, without, receive(texts_without), used));
        ASSERT_TRUE(b) << b.error().display();
        ASSERT_TRUE(a) << a.error().display();
        EXPECT_EQ(texts_with, texts_without);
        store_all(with, batch);
        store_all(without, batch);
      }
    }
  }
}

// What a check of `batch` says, with the texts it hands on.
Verdict verdict_with(const ObjectMap& batch, const CountedReads& stored, const verify::Spread& spread,
                     verify::KeptTexts* kept) {
  Verdict verdict;
  const verify::CheckedText receive = [&verdict](const ContentHash& h, std::string text) {
    verdict.texts.emplace(h, std::move(text));
  };
  auto checked = block_on(verify::check_objects(batch, stored, receive, spread, kept));
  verdict.said = checked ? "passed" : checked.error().display();
  return verdict;
}

// Versions of a document, each an edit of the one before.
std::vector<std::pair<std::string, std::vector<std::string>>> series() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  out.emplace_back("book", std::vector{book(0), book(1), book(2), book(3)});
  std::vector<std::string> chain;
  for (int level = 0; level <= 4; ++level) chain.push_back(chained(Shape::Wide, level));
  out.emplace_back("chain", chain);
  std::mt19937 rng(7);
  Nested nested = Nested::random(rng, 0);
  std::vector<std::string> edits{nested.xml()};
  for (int round = 0; round < 8; ++round) {
    nested.edit(rng, round);
    edits.push_back(nested.xml());
  }
  out.emplace_back("nested", edits);
  return out;
}

// Each version pushed as what it adds to the ones before, checked with the
// texts kept by the checks before it (as a server keeps them for a
// repository) and without: it says what it says without them and reads no
// more of the store; less, and far less below the large unchanged chapters
// of a book. A forged root or chapter of the last edit is refused alike.
TEST(KeptTexts, EditsCheckedWithTheTextsOfEarlierChecksSayWhatTheySayWithoutAndReadLess) {
  Spread spread;
  for (const auto& [name, versions] : series()) {
    for (const verify::Spread& used : {one_thread(), spread.spread}) {
      SCOPED_TRACE(name + (used.pool != nullptr ? " in pieces" : " on one thread"));
      verify::KeptTexts kept(std::make_shared<verify::TextRoom>(std::size_t{1} << 20));
      CountedReads with, without;
      std::size_t reads_with = 0, reads_without = 0;
      Edit last;
      for (const auto& xml : versions) {
        SCOPED_TRACE(xml);
        last.all = objects_of(xml);
        last.batch.clear();
        for (const auto& [h, o] : last.all)
          if (!o.as<object::DocumentObject>() && !block_on(with.inner().contains(h)).value()) last.batch.emplace(h, o);
        with.reads = without.reads = 0;
        const Verdict a = verdict_with(last.batch, with, used, &kept);
        const Verdict b = verdict_with(last.batch, without, used, nullptr);
        ASSERT_EQ(b.said, "passed");
        EXPECT_EQ(a, b);
        EXPECT_LE(with.reads, without.reads);
        reads_with += with.reads;
        reads_without += without.reads;
        store_all(with.inner(), last.batch);
        store_all(without.inner(), last.batch);
      }
      if (name != "nested") {
        EXPECT_LT(reads_with, reads_without);
      }
      if (name != "book") continue;
      EXPECT_LT(reads_with * 4, reads_without);
      // The last version again, forged: the stored versions lack its root.
      const ContentHash root = root_of(last.all);
      for (const ContentHash& target : {root, element_with(last.batch, "ch", "2")}) {
        for (const auto& [what, change] : forgeries()) {
          SCOPED_TRACE(what);
          const ObjectMap batch = forged(last, target, change);
          const Verdict refused = verdict_with(batch, without, used, nullptr);
          EXPECT_EQ(refused.said, hash_said(target));
          EXPECT_EQ(verdict_with(batch, with, used, &kept), refused);
        }
      }
    }
  }
}

// A repository's texts parked when its last connection goes are taken up by
// the next one; a keep that lacks room gives up parked texts first, then the
// keeper's own oldest.
TEST(KeptTexts, ParkedTextsGoToTheNextConnectionAndGiveWayFirst) {
  const auto parked = std::make_shared<verify::ParkedTexts>();
  const auto room = std::make_shared<verify::TextRoom>(100, [weak = std::weak_ptr(parked)] {
    const auto texts = weak.lock();
    return texts && texts->give_up_oldest();
  });
  const auto text = [](const std::string& xml) {
    const ObjectMap objects = objects_of(xml);
    const ContentHash root = root_of(objects);
    return std::pair(root, korvane_repo::export_::write_element(
                               [&](const ContentHash& h) { return &objects.at(h); }, root, {})
                               .value());
  };
  const auto [a, a_text] = text("<a>" + std::string(50, 'a') + "</a>");
  const auto [b, b_text] = text("<b>" + std::string(50, 'b') + "</b>");
  const auto [c, c_text] = text("<c>" + std::string(50, 'c') + "</c>");

  {
    auto first = std::make_shared<verify::KeptTexts>(room);
    first->keep(a, a_text);
    parked->park("repo", first);
    EXPECT_EQ(parked->resume("other"), nullptr);
    EXPECT_EQ(parked->resume("repo"), first);
    ASSERT_NE(first->find(a), nullptr);
    EXPECT_EQ(first->find(a)->text, a_text.text);
    parked->park("repo", std::move(first));
  }

  // No room left beside the parked text: it goes.
  verify::KeptTexts second(room);
  second.keep(b, b_text);
  EXPECT_NE(second.find(b), nullptr);
  EXPECT_EQ(parked->resume("repo"), nullptr);
  // Nothing parked: the keeper's own oldest text goes.
  second.keep(c, c_text);
  EXPECT_EQ(second.find(b), nullptr);
  EXPECT_NE(second.find(c), nullptr);
}

// A text that reads the same anywhere is found wherever it is asked for; one
// written in a scope only where that scope is open.
TEST(KeptTexts, ATextWrittenInAScopeIsFoundOnlyWhereThatScopeIsOpen) {
  verify::KeptTexts kept(std::make_shared<verify::TextRoom>(1 << 10));
  const ContentHash anywhere = root_of(objects_of("<a>1</a>"));
  const ContentHash scoped = root_of(objects_of("<b>2</b>"));
  const auto in_scope = std::make_shared<const std::string>("p=urn:p");
  const std::string other_scope = "q=urn:q";
  kept.keep(anywhere, {"<a>1</a>", 2, 1, true, nullptr, {}});
  kept.keep(scoped, {"<b>2</b>", 2, 1, false, in_scope, {}});

  EXPECT_NE(kept.find(anywhere), nullptr);
  EXPECT_NE(kept.find(anywhere, &other_scope), nullptr);
  EXPECT_EQ(kept.find(scoped), nullptr);
  EXPECT_EQ(kept.find(scoped, &other_scope), nullptr);
  const auto found = kept.find(scoped, in_scope.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text, "<b>2</b>");
  EXPECT_EQ(*found->scope, *in_scope);
}

}  // namespace kept

}  // namespace KORVANE_TEST_FILE
}  // namespace
